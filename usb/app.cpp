// The application object of the USB library: start-up when the library is loaded (the device
// object and the binding of the key-hook component), shut-down when it is unloaded, the log and
// the settings file.
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/usb_layout.h"
#include "platform/ini.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "usb/device.h"
#include "usb/keyhook.h"
#include "usb/settings.h"

namespace zpxusb {

namespace {

// The shut-down waits this long (system milliseconds) for the input thread to end.
constexpr std::int64_t kThreadEndWait = 5000;

// What the input thread reaches through the application object: kept apart, so that it can
// outlive the object when a thread that would not end still holds on to it.
struct AppState {
  std::mutex log_mutex;
  bool log_on = false;
  std::string log_path;
  std::uint64_t log_limit = 0;  // bytes; 0: the platform's default
  std::recursive_mutex command_mutex;
  std::atomic<void (*)(std::int32_t)> callback{nullptr};
  std::atomic<CZelkHid*> pZelkHid{nullptr};
  std::mutex failure_mutex;
  std::string start_failure;
};

// Made before the application object; a plain pointer, so that it stays valid after the
// object's end.
AppState* const state = new AppState;

class CZpxUsbApp {
 public:
  // Nothing may escape into the loader: a start-up that throws failed.
  CZpxUsbApp() {
    try {
      started_ = InitInstance();
    } catch (...) {
      started_ = false;
      shut_down();
    }
  }
  ~CZpxUsbApp() {
    if (started_) shut_down();
    if (released_) delete state;
  }
  bool started() const { return started_; }

 private:
  bool InitInstance();
  void ExitInstance();
  void shut_down() {
    try {
      ExitInstance();
    } catch (...) {
    }
  }
  bool started_ = false;
  bool released_ = true;  // false: a live input thread may still use the state
};

CZpxUsbApp theApp;

bool CZpxUsbApp::InitInstance() {
  log("InitInstance ");
  auto* dev = new CZelkHid();
  log("Konstruktor CZelkHid() ");
  state->pZelkHid = dev;
  if (!LoadKeyhook(*dev)) {
    // The log setting is read here too, so that the log says why the library did not load.
    read_log_setting();
    log("LoadKeyhook FALSE: %s ", start_failure().c_str());
    ExitInstance();
    return false;
  }
  log("InitInstance TRUE ");
  return true;
}

void CZpxUsbApp::ExitInstance() {
  log("ExitInstance ");
  CZelkHid* dev = state->pZelkHid.load();
  if (!dev) return;
  // Nothing of the device object may go while the input thread still uses it. A thread that
  // does not end (a callback that never returns) keeps the device object, the component, its
  // memory and events, and the library's state: they are left to the end of the process.
  if (!stop_read_thread(*dev, kThreadEndWait)) {
    log("ExitInstance: the input thread has not ended, its device object is kept ");
    state->pZelkHid = nullptr;
    released_ = false;
    return;
  }
  if (dev->bInit) {
    for (KeyhookFn fn : {dev->DeleteKeyboard, dev->DeleteMSR, dev->DeleteTCO, dev->DeleteKeylock})
      if (fn) fn();
    if (dev->ReleaseKeyhook && dev->ReleaseKeyhook() != 0) {
      log("Release Keyhook ");
      dev->bInit = false;
    }
  }
  CloseKeyhook(*dev);
  state->pZelkHid = nullptr;
  delete dev;
}

}  // namespace

CZelkHid* device() { return state->pZelkHid.load(); }

std::recursive_mutex& command_mutex() { return state->command_mutex; }

void notify(std::int32_t event) {
  if (auto* fn = state->callback.load()) fn(event);
}

void set_callback(void (*fn)(std::int32_t)) { state->callback = fn; }

bool library_started() { return theApp.started(); }

void set_start_failure(const std::string& reason) {
  std::lock_guard lock(state->failure_mutex);
  state->start_failure = reason;
}

std::string start_failure() {
  std::lock_guard lock(state->failure_mutex);
  return state->start_failure;
}

std::string settings_path() {
  const std::string dir = platform::executable_dir();
  if (dir.empty()) return {};
  return dir == "/" ? "/zpxusb.ini" : dir + "/zpxusb.ini";
}

void read_log_setting() {
  const std::string path = settings_path();
  if (path.empty()) return;
  const platform::IniFile ini = load_settings(path);
  const std::string file = ini.read_string("DEBUG", "Logfile", "", 256);
  if (file.size() <= 1) return;
  const long long limit = std::atoll(ini.read_string("DEBUG", "LogLimit", "", 256).c_str());
  {
    std::lock_guard lock(state->log_mutex);
    state->log_path = file;
    state->log_limit = limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
    state->log_on = true;
  }
  if (const std::string why = number_problem(ini, "DEBUG", "LogLimit"); !why.empty())
    log("%s ", why.c_str());
}

void log(const char* format, ...) {
  std::lock_guard lock(state->log_mutex);
  if (!state->log_on) return;
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%m/%d %H:%M:%S", &local);
  std::string text(256, '\0');
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(text.data(), text.size(), format, args);
  if (n >= static_cast<int>(text.size())) {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
  }
  va_end(again);
  va_end(args);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // Private to the user, never through a link, renamed to NAME.1 beyond its limit; a line that
  // cannot be written is dropped.
  platform::append_private(state->log_path, std::string(stamp) + " " + text + "()\n",
                           state->log_limit);
}

}  // namespace zpxusb
