/*
 * Loads the service library, binds its exported functions by the names in kServiceNames, and keeps
 * typed pointers to the six functions the capture calls. arm or capture_data starts a raw capture.
 * DataCapture, the registered callback, sets g_data_received and stores the count.
 * wait_for_capture and Receive_char start the wait timer and pump the thread's messages through
 * wait_for until the timer id in state().timer reads 0 or data arrived. The captured text is then
 * read from the library's buffer. OpenKeyboard must succeed before any capture call, and arm sets
 * the wait that Receive_char later uses.
 */
#include "interface/capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "interface/log.h"
#include "interface/state.h"
#include "platform/clock.h"
#include "platform/library.h"
#include "platform/msgbox.h"
#include "platform/queue.h"
#include "platform/timer.h"

namespace zpxi {

// Index i of this table is also index i of Service::fn, so the binding loop and find stay in step
// only while both use this order.
const char* const kServiceNames[49] = {
    "load_zpxi32",
    "unload_zpxi32",
    "zpx_msr_autoinput_on",
    "zpx_msr_autoinput_off",
    "zpx_msr_read_data",
    "zpx_fc_autoinput_on",
    "zpx_fc_autoinput_off",
    "zpx_fc_read_data",
    "zpx_kl_autoinput_on",
    "zpx_kl_autoinput_off",
    "zpx_kl_read_data",
    "zpx_bar_autoinput_on",
    "zpx_bar_autoinput_off",
    "zpx_bar_read_data",
    "zpx_kvk_mode2",
    "zpx_kvk_mode1",
    "zpx_kvk_read_data",
    "zpx_display_data",
    "zpx_beep",
    "zpx_open",
    "zpx_close",
    "zpx_msr_get_track1",
    "zpx_msr_get_track2",
    "zpx_msr_get_track3",
    "zpx_msr_callback_track1",
    "zpx_msr_callback_track2",
    "zpx_msr_callback_track3",
    "zpx_get_barcode",
    "zpx_get_keylock",
    "zpx_get_functioncard",
    "zpx_callback_barcode",
    "zpx_callback_keylock",
    "zpx_callback_functioncard",
    "zpx_display_open",
    "zpx_display",
    "zpx_callback_displaycomplete",
    "zpx_display_close",
    "zpx_msr_delete_data",
    "zpx_barcode_data",
    "zpx_barcode_config",
    "sendbyte",
    "zpx_set_language",
    "zpx_get_language",
    "zpx_vba_display",
    "zpx_callback_data_capture",
    "zpx_get_data_capture",
    "zpx_capture_data",
    "zpx_captured",
    "zpx_callback_keyhook",
};

namespace {

using Callback = void (*)(std::int32_t);
using ByteFn = std::uint8_t (*)();
using SetLanguageFn = std::uint8_t (*)(std::int32_t);
using RegisterFn = std::uint8_t (*)(Callback);
using CaptureFn = std::uint8_t (*)(std::int32_t, std::int32_t, std::int32_t);
using TextFn = const char* (*)();

// Sizes Service::fn from the table, so adding a name needs no second count.
constexpr std::size_t kNames = std::size(kServiceNames);
// The functions the capture calls; a missing one fails the binding whatever the answer.
constexpr const char* kUsed[] = {"zpx_open",         "zpx_close",
                                 "zpx_set_language", "zpx_callback_data_capture",
                                 "zpx_capture_data", "zpx_get_data_capture"};
constexpr int kCaptureLanguage = 1;

// fn holds every bound address by table index, and the typed pointers are filled from it only
// after a successful binding; release_service resets all of it to null.
struct Service {
  platform::Library library;
  void* fn[kNames] = {};
  ByteFn open = nullptr;
  ByteFn close = nullptr;
  SetLanguageFn set_language = nullptr;
  RegisterFn callback_data_capture = nullptr;
  CaptureFn capture_data = nullptr;
  TextFn get_data_capture = nullptr;
};

Service& service() {
  static Service s;
  return s;
}

// Set only by DataCapture and cleared by arm and clear_data_received; the wait predicates poll it.
std::atomic<bool> g_data_received{false};
std::atomic<int> g_captured{0};
// Set by arm to units x 10 ms and used by Receive_char; for example, arm(2, 50) gives a 500 ms
// wait. capture_data leaves it alone.
int g_wait_ms = 0;

bool used(const char* name) {
  for (const char* u : kUsed)
    if (std::strcmp(u, name) == 0) return true;
  return false;
}

void* find(const char* name) {
  for (std::size_t i = 0; i < kNames; ++i)
    if (std::strcmp(kServiceNames[i], name) == 0) return service().fn[i];
  return nullptr;
}

// A missing name: OK ends the binding with failure, Cancel goes on with the next name.
bool missing_name_goes_on(const char* name) {
  const platform::MsgAnswer a =
      platform::message_box(std::string("Unable to get function ") + name, "   Error     ",
                            platform::MsgButtons::OkCancel, platform::MsgIcon::Error);
  return a == platform::MsgAnswer::Cancel;
}

// The loop stops at the first failure. A missing name fails the binding when OK is chosen or when
// it is in kUsed, so on true all six typed pointers are non-null; a missing unused name answered
// with Cancel just stays null.
bool get_function_dll() {
  Service& s = service();
  bool ok = true;
  for (std::size_t i = 0; i < kNames && ok; ++i) {
    s.fn[i] = s.library.symbol(kServiceNames[i]);
    if (s.fn[i]) continue;
    if (!missing_name_goes_on(kServiceNames[i]) || used(kServiceNames[i])) ok = false;
  }
  if (!ok) return false;
  s.open = reinterpret_cast<ByteFn>(find("zpx_open"));
  s.close = reinterpret_cast<ByteFn>(find("zpx_close"));
  s.set_language = reinterpret_cast<SetLanguageFn>(find("zpx_set_language"));
  s.callback_data_capture = reinterpret_cast<RegisterFn>(find("zpx_callback_data_capture"));
  s.capture_data = reinterpret_cast<CaptureFn>(find("zpx_capture_data"));
  s.get_data_capture = reinterpret_cast<TextFn>(find("zpx_get_data_capture"));
  return true;
}

void error_box(const char* text) {
  platform::message_box(text, "Error", platform::MsgButtons::Ok, platform::MsgIcon::Error);
}

// Resetting the whole struct after the release means no stale function pointer survives into the
// next OpenKeyboard.
void release_service() {
  Service& s = service();
  s.library.release();
  s = Service{};
}

// System milliseconds left until a deadline, rounded up.
std::int64_t system_ms_left(const platform::Deadline& deadline) {
  const double real_ms = std::chrono::duration<double, std::milli>(deadline.remaining()).count();
  return static_cast<std::int64_t>(std::ceil(real_ms / platform::time_scale()));
}

// Any earlier timer is killed first, so only one wait timer runs and state().timer holds its id.
void start_wait_timer(int wait_ms) {
  kill_wait_timer();
  state().timer = platform::set_timer(wait_ms, [](platform::TimerId) { upload_timer_fired(); });
}

}  // namespace

// done() is checked before each wait, so a condition that already holds returns at once. Pending
// messages are dispatched before the deadline is looked at, and each wait is capped by poll_ms
// when it is given.
bool wait_for(const std::function<bool()>& done, std::int64_t timeout_ms, std::int64_t poll_ms) {
  const platform::Deadline deadline(timeout_ms);
  for (;;) {
    if (done()) return true;
    platform::ThreadMessage m;
    if (platform::peek_message(m, true)) {
      if (m.id == platform::kMessageQuit) {
        // The outer loop ends the program; it gets its message back.
        platform::post_message(platform::current_thread_id(), m);
        return done();
      }
      platform::dispatch_message(m);
      continue;
    }
    if (deadline.expired()) return done();
    std::int64_t wait = system_ms_left(deadline);
    if (poll_ms >= 0) wait = std::min(wait, poll_ms);
    if (!platform::wait_message(wait) && platform::current_thread_id() == 0) {
      // Without a queue nothing can arrive: only the clock is left to wait for.
      platform::sleep_ms(wait);
    }
  }
}

bool keyboard_open() { return service().library.loaded(); }

// Returns 0 without loading anything in serial mode or when the library is already loaded. The
// language is set before DataCapture is registered.
int OpenKeyboard() {
  log("OpenKeyboard: ");
  if (state().serial || keyboard_open()) return 0;
  Service& s = service();
  s.library = platform::Library::load("ZPXFUNC.DLL");
  if (!s.library.loaded()) {
    error_box("Unable to load ZPXFUNC.DLL ");
    return 16;
  }
  if (!get_function_dll()) {
    error_box("get_function_dll() failed ");
    release_service();
    return 1;
  }
  if (s.open() != 0) {
    error_box("lpzpx_open() ZPXFunction DLL failed ");
    // Without its hook the library is of no use; it is released at once, so that no caller's
    // early return can leave it loaded.
    release_service();
    return 2;
  }
  s.set_language(kCaptureLanguage);
  s.callback_data_capture(&DataCapture);
  return 0;
}

// In serial mode this returns before the wait timer is killed.
void CloseKeyboard() {
  log("CloseKeyboard: ");
  if (state().serial) return;
  Service& s = service();
  if (s.library.loaded()) {
    // Nothing of the service library may call back into this library once it is released.
    s.callback_data_capture(nullptr);
    s.close();
  }
  kill_wait_timer();
  release_service();
}

void remove_capture_callback() {
  if (keyboard_open()) service().callback_data_capture(nullptr);
}

// The flag and g_wait_ms are reset even when the library is not open, before 1 is returned. The
// callback is registered again before each capture. Only the low byte of the library's answer
// counts.
int arm(int count, int units) {
  g_data_received = false;
  g_wait_ms = units * 10;
  if (!keyboard_open()) return 1;
  Service& s = service();
  s.callback_data_capture(&DataCapture);
  return (s.capture_data(count, 0, units) & 0xFF) != 0 ? 1 : 0;
}

// Unlike arm, this neither clears the received flag nor registers the callback.
int capture_data(int count, int mode, int units) {
  if (!keyboard_open()) return 1;
  return (service().capture_data(count, mode, units) & 0xFF) != 0 ? 1 : 0;
}

bool data_received() { return g_data_received.load(); }
void clear_data_received() {
  g_data_received = false;
  g_captured = 0;
}

bool wait_for_capture(int wait_ms) {
  start_wait_timer(wait_ms);
  // The timer ends the wait; the deadline only guards against a thread without a queue.
  wait_for([] { return state().timer == 0 || g_data_received.load(); },
           static_cast<std::int64_t>(wait_ms) + 1000);
  // The flag is read before the timer is killed, so a report that arrived during the wait is not
  // lost.
  const bool received = g_data_received.load();
  kill_wait_timer();
  return received;
}

// The received flag is not cleared here; the caller's arm has already done that. A captured first
// character of 0 is indistinguishable from no answer.
int Receive_char() {
  g_captured = 0;
  start_wait_timer(g_wait_ms);
  log("DLLUPLOAD: Receive_char TimeoutTimer", static_cast<int>(state().timer));
  wait_for([] { return state().timer == 0 || g_data_received.load(); },
           static_cast<std::int64_t>(g_wait_ms) + 1000);
  log("DLLUPLOAD: Receive_char TimeoutTimer", static_cast<int>(state().timer));
  log("DLLUPLOAD: Receive_char bData_Received", g_data_received ? 1 : 0);
  kill_wait_timer();
  if (!g_data_received || !keyboard_open()) return 0;
  const char* text = service().get_data_capture();
  // A null capture buffer is taken as no character.
  const int c = text ? static_cast<unsigned char>(text[0]) : 0;
  log("DLLUPLOAD: Receive_char chdata", c);
  return c;
}

const std::uint8_t* captured_text() {
  if (!keyboard_open()) return nullptr;
  return reinterpret_cast<const std::uint8_t*>(service().get_data_capture());
}

int captured_count() { return g_captured; }

// value is the count that captured_count later returns.
void DataCapture(std::int32_t value) {
  g_data_received = true;
  log("DLLUPLOAD: DataCapture value", value);
  g_captured = value;
}

// Runs as the wait timer's procedure; killing the timer ends both waits, whose predicates look at
// state().timer.
void upload_timer_fired() { kill_wait_timer(); }

}  // namespace zpxi
