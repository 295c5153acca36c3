// The service library's keyboard hook over any sequence of keystrokes, raw captures, language
// changes and reads of the buffers: blocks, captures and the translation stay inside their
// buffers whatever the keyboard types.
//
// Input: pairs of bytes (operation, argument). Operations 0-9 are keystrokes of scan code
// `argument` with the flag bits taken from the operation's upper four bits (release, extended,
// Alt held, and one of the bits no keystroke of a block carries).
#include <cstddef>
#include <cstdint>

#include "platform/input.h"
#include "service/capture.h"

namespace {

void count(std::int32_t) {}

std::uint32_t flags_of(std::uint8_t op) {
  std::uint32_t flags = 0;
  if (op & 0x10) flags |= platform::kKeyRelease | platform::kKeyWasDown;
  if (op & 0x20) flags |= platform::kKeyExtended;
  if (op & 0x40) flags |= platform::kKeyAltDown;
  if (op & 0x80) flags |= 1u << 28;
  return flags;
}

void step(std::uint8_t op, std::uint8_t arg) {
  switch (op & 0x0F) {
    case 10:
      service::arm_capture(arg * 3 - 10, arg % 5);
      break;
    case 11:
      service::set_language(arg - 2);
      break;
    case 12:
      for (int type = 0; type <= 7; ++type) service::block_char(type, arg * 3 - 10);
      break;
    case 13:
      service::capture_timer_fired();
      break;
    default: {
      const std::uint32_t param = platform::make_keystroke_param(arg, flags_of(op));
      service::keyboard_hook(0, 0, platform::keystroke_lparam(param));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool opened = [] {
    service::open_hook();
    for (int slot = service::kTrack1; slot <= service::kCaptureCallback; ++slot)
      if (slot != service::kKeystrokeCallback) service::register_callback(slot, count);
    return true;
  }();
  (void)opened;
  for (std::size_t i = 0; i + 1 < size; i += 2) step(data[i], data[i + 1]);
  return 0;
}
