#include "service/binding.h"

#include <cstring>

#include "platform/kbddev.h"
#include "platform/library.h"
#include "platform/sysversion.h"

namespace service {
namespace {

using ByteCall = std::int32_t (*)(std::int32_t);
using ControlCall = std::int32_t (*)();
using ByteGet = std::uint8_t (*)();

// The interface library's entry points in binding order; the number load_interface() gives when
// one is missing is its position, except get_zpx_header, which shares 12 with zpx_snd_interface.
constexpr const char* kEntryNames[] = {
    "vdd_sendbyte",      "vdd_kbd_capture",   "vdd_EF_available",  "vdd_kbd_clr",
    "vdd_kbd_release",   "vdd_EF_get",        "zpx_download",      "zpx_upload",
    "zpx_set_interface", "zpx_get_interface", "zpx_chk_interface", "zpx_snd_interface",
    "get_zpx_header",
};
constexpr int kEntries = sizeof kEntryNames / sizeof kEntryNames[0];

enum Entry {
  kVddSendbyte,
  kVddCapture,
  kVddAvailable,
  kVddClear,
  kVddRelease,
  kVddGet,
  kDownload,
  kUpload,
  kSetInterface,
  kGetInterface,
  kChkInterface,
  kSndInterface,
  kGetHeader,
};

struct Binding {
  std::string name = "zpxi32.dll";
  platform::Library library;
  void* entries[kEntries] = {};
  bool loaded = false;
  bool bound = false;
  bool family_known = false;
  bool nt_family = false;
  bool interface_set = false;
  bool busy = false;
  bool in_bracket = false;
  int sending = 0;
};

Binding& binding() {
  static Binding b;
  return b;
}

template <typename Fn>
Fn entry(Entry e) {
  return reinterpret_cast<Fn>(binding().entries[e]);
}

void forget_entries(Binding& b) {
  for (void*& e : b.entries) e = nullptr;
  b.bound = false;
  b.loaded = false;
  b.in_bracket = false;
}

// The NT family is every system whose packed version has the high bit clear.
void learn_family(Binding& b) {
  if (b.family_known) return;
  b.nt_family = (platform::packed_version(platform::system_version()) & 0x80000000u) == 0;
  b.family_known = true;
}

// The keyboard controller's answer to one byte (Windows 95/98/ME): the byte is written with the
// keyboard interrupt switched off and the status polled for the answer.
constexpr int kPortPolls = 12287;

bool wait_input_empty() {
  for (int i = 0; i < kPortPolls; ++i)
    if (!(platform::port_read(platform::kKbcStatusPort) & platform::kKbcInputFull)) return true;
  return false;
}

void write_command_byte(std::uint8_t value) {
  wait_input_empty();
  platform::port_write(platform::kKbcStatusPort, platform::kKbcWriteCommandByte);
  wait_input_empty();
  platform::port_write(platform::kKbcDataPort, value);
}

std::uint8_t send_through_ports(std::uint8_t byte) {
  constexpr std::uint8_t kAuxAndTimeout = platform::kKbcAuxiliary | platform::kKbcTimeout;
  write_command_byte(0x00);
  wait_input_empty();
  platform::port_write(platform::kKbcDataPort, byte);
  std::uint8_t answer = 0;
  for (int i = 0; i < kPortPolls; ++i) {
    const std::uint8_t status = platform::port_read(platform::kKbcStatusPort);
    if (!(status & platform::kKbcOutputFull)) continue;
    answer = platform::port_read(platform::kKbcDataPort);
    if ((status & kAuxAndTimeout) != kAuxAndTimeout) break;
  }
  write_command_byte(0x41);
  return answer == 0xFA ? 0 : 1;
}

// The NT family: the byte through the keyboard device, its answer from the device's queue.
constexpr int kDevicePolls = 8191;

std::uint8_t send_through_device(std::uint8_t byte) {
  const bool own_bracket = !binding().in_bracket;
  if (own_bracket && !open_bracket()) return 1;
  // Inside a command's bracket the device may have been released since: the interface library's
  // NT 4.0 sender holds and releases it around each byte of its own. The answer is read here.
  if (!own_bracket) entry<ControlCall>(kVddCapture)();
  entry<ByteCall>(kVddSendbyte)(byte);
  std::uint8_t result = 1;
  for (int i = 0; i < kDevicePolls; ++i) {
    if (entry<ControlCall>(kVddAvailable)() == 0) continue;
    const std::uint8_t answer = entry<ByteGet>(kVddGet)();
    if (answer == 0xFA || answer == 0xFE) entry<ControlCall>(kVddClear)();
    result = answer == 0xFA ? 0 : 1;
    break;
  }
  if (own_bracket) close_bracket();
  return result;
}

}  // namespace

std::uint8_t load_interface() {
  Binding& b = binding();
  learn_family(b);
  if (b.loaded) return 0;
  b.library = platform::Library::load(b.name);
  if (!b.library) return kInterfaceNotLoaded;
  for (int i = 0; i < kEntries; ++i) {
    b.entries[i] = b.library.symbol(kEntryNames[i]);
    if (b.entries[i]) continue;
    b.library.release();
    forget_entries(b);
    return static_cast<std::uint8_t>(i < kGetHeader ? i + 1 : kGetHeader);
  }
  b.bound = true;
  b.loaded = true;
  return 0;
}

std::int32_t unload_interface() {
  Binding& b = binding();
  if (!b.bound) return 0;
  b.library.release();
  forget_entries(b);
  return 0;
}

bool open_bracket() {
  Binding& b = binding();
  if (load_interface() != 0) return false;
  b.busy = true;
  if (b.nt_family && !b.in_bracket) entry<ControlCall>(kVddCapture)();
  b.in_bracket = true;
  return true;
}

std::uint8_t close_bracket() {
  Binding& b = binding();
  b.busy = false;
  if (!b.in_bracket || !b.nt_family || !b.bound) return 1;
  entry<ControlCall>(kVddClear)();
  entry<ControlCall>(kVddRelease)();
  b.in_bracket = false;
  return 0;
}

std::int32_t send_byte(std::int32_t byte) {
  Binding& b = binding();
  // A byte sent on its own (zpx_snd_data) closes the bracket it opened: left open, it would keep
  // the keyboard device captured, so that typing never reached the application and sendbyte
  // waited for acknowledges the device no longer collects. A command's bracket stays open.
  const bool own_bracket = !b.in_bracket;
  if (!open_bracket()) return 1;
  if (!b.interface_set) {
    entry<ByteCall>(kSetInterface)(0);
    b.interface_set = true;
  }
  b.busy = false;
  ++b.sending;
  const std::int32_t result = entry<ByteCall>(kSndInterface)(byte & 0xFF);
  --b.sending;
  if (own_bracket) close_bracket();
  return result;
}

bool sending() { return binding().sending > 0; }

std::int32_t send_sequence(const std::uint8_t* bytes, int count) {
  std::int32_t result = 0;
  for (int i = 0; i < count && result == 0; ++i) result = send_byte(bytes[i]);
  close_bracket();
  return result;
}

std::uint8_t send_raw(std::int32_t byte) {
  Binding& b = binding();
  learn_family(b);
  const auto value = static_cast<std::uint8_t>(byte);
  if (b.nt_family) return send_through_device(value);
  return send_through_ports(value);
}

std::uint8_t send_string(const char* text) {
  if (!text) return 0;
  int attempts = 0;
  for (const char* p = text; *p;) {
    if (send_raw(static_cast<std::uint8_t>(*p)) == 0) {
      attempts = 1;
      ++p;
    } else if (++attempts >= 100) {
      return 0;
    }
  }
  return 1;
}

std::uint8_t select_interface(const char* name) {
  struct Choice {
    const char* prefix;
    std::int32_t id;
  };
  static constexpr Choice kChoices[] = {
      {"AUTO", 0}, {"USB", 4}, {"2000", 3}, {"NT", 2}, {"W95", 1}, {"W98", 1}, {"ME", 1},
  };
  if (!name || !open_bracket()) return 1;
  Binding& b = binding();
  for (const Choice& c : kChoices) {
    if (std::strncmp(name, c.prefix, std::strlen(c.prefix)) != 0) continue;
    const std::int32_t result = entry<ByteCall>(kSetInterface)(c.id);
    // A selection the interface library refused leaves the automatic selection to the next send.
    b.interface_set = result == 0;
    close_bracket();
    return static_cast<std::uint8_t>(result);
  }
  close_bracket();
  return 1;
}

bool busy() { return binding().busy; }
void set_busy(bool value) { binding().busy = value; }

void set_interface_library_name(const std::string& name) { binding().name = name; }

void reset_binding() {
  Binding& b = binding();
  const std::string name = b.name;
  b.library.release();
  b = Binding{};
  b.name = name;
}

}  // namespace service
