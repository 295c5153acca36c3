// How the virtual keyboard presents itself and which faults it plays, read from an INI file
// (named by ZPX_VKBD):
//
//   [Keyboard]
//   Identity   = 1          ; answer to the identity query: 0, 1, 2 or ","
//   FirmwareId = 0130       ; hexadecimal, memory bytes 0-1
//   Version    = text       ; typed (or written on the serial line) for the version request
//   Language   = 10         ; hexadecimal, memory byte 4 of a fresh memory
//   StateFile  = path       ; where the memory is kept; empty: not kept at all
//   Secure     = 1          ; the host sends every protocol byte three times
//   AnswerDelayMs = 20      ; from the acknowledge to the first keystroke of a typed answer
//   Transcript = path       ; every byte in and out, one line each, appended to the file
//   SerialNumber = ZV0000001 ; on USB: the answer to the serial-number request (EF 59 31 9B)
//   [Link]
//   ByteTimeUs = 0          ; system microseconds each byte takes on the link, either way:
//                           ; the host's bytes, the replies, typed scan codes, line bytes
//   [Faults]
//   ResendEvery  = N        ; answer every Nth byte with FEh (send again) and ignore it
//   DropAnswer   = kind/N   ; swallow the Nth answer of a kind (identity, block, checksum,
//                           ; read, version, tco, keylock or any); N defaults to 1
//   CorruptBlock = N        ; spoil one digit of the Nth block-read answer
//   SilentAfter  = N        ; after N bytes from the host, answer nothing at all
//   SlowAnswerMs = N        ; wait N ms of system time before every typed or written answer
//                           ; (on USB: before every answer report)
//   UsbFailByte  = N        ; on USB: the Nth byte from the host (counting from the start)
//                           ; fails; ResendEvery = N makes every Nth byte fail on USB
//   SilentTco    = 1        ; on USB: no TCO text ever answers a version or serial-number request
//   SilentKeylock = 1       ; on USB: the keylock request (EF 07) is never answered
//   WrongAnswer, ShortAnswer, SkipCardRekey, and [Keyboard] KeyFile: the encrypted channel
//                           ; on USB (vkbd/usb_channel.h)
//   [Serial]
//   Baud = 9600             ; the line speed the keyboard listens at on a serial line; bytes the
//                           ; host sends at another speed are not understood (no echo, no
//                           ; acknowledge). Absent or 0: any speed
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/commands.h"
#include "vkbd/api.h"
#include "vkbd/usb_channel.h"

namespace vkbd {

// kTco and kKeylock are answers of the USB device commands only.
enum class AnswerKind { kIdentity, kBlock, kChecksum, kRead, kVersion, kTco, kKeylock };
inline constexpr std::size_t kAnswerKinds = 7;

const char* answer_kind_name(AnswerKind kind);

struct Faults {
  int resend_every = 0;
  std::optional<AnswerKind> drop_kind;  // with drop_any unset: the kind whose answer is dropped
  bool drop_any = false;
  int drop_nth = 0;  // 0: nothing dropped
  int corrupt_block = 0;
  int silent_after = 0;  // 0: never silent
  int slow_answer_ms = 0;
  int usb_fail_byte = 0;  // 0: no USB byte fails on its own
  bool silent_tco = false;
  bool silent_keylock = false;
};

struct ZPX_VKBD_API Config {
  char identity = zpx::cmd::kAnswerNew;
  std::optional<std::uint16_t> firmware_id;  // applied at every start; unset keeps the memory's
  std::string version = "Zelk virtual keyboard V1.00";
  std::string serial_number = "ZV0000001";
  std::uint8_t language = 0x00;           // byte 4 of a fresh memory; bits 4-7 the language
  std::optional<std::string> state_file;  // unset: the default place; "" keeps nothing
  bool secure = false;
  // System ms from the acknowledge of the byte that completes a command to the first keystroke
  // of its typed answer. kTypeAtOnce (not from the file) types the answer while the keyboard
  // handles the byte, before its acknowledge: for harnesses that look only at what is typed and
  // need the speed (the fuzz target), never for a host.
  static constexpr int kTypeAtOnce = -1;
  int answer_delay_ms = 20;
  // The file every transcript line is appended to; empty: none.
  std::string transcript;
  // System microseconds each byte takes on the link (vkbd/link.h); 0: no time at all.
  int byte_time_us = 0;
  Faults faults;
  std::uint32_t serial_baud = 0;  // 0: the keyboard understands the serial line at any speed
  UsbChannelConfig channel;       // the keyboard's half of the encrypted channel on USB

  // A keyboard that answers the new download mode: packed frames, block answers, EF 12 answer.
  bool new_keyboard() const { return identity != zpx::cmd::kAnswerOld; }
  // The layout peripheral data is typed on: the language index of byte 4 (0 US ... 7 SP; an
  // index above 7 types on the US layout).
  int layout() const { return language >> 4 <= 7 ? language >> 4 : 0; }

  // Reads the file; a missing file gives the defaults. Values that cannot be read keep theirs.
  static Config load(const std::string& path);
  static Config from_text(const std::string& text);
  // The file named by ZPX_VKBD (defaults when unset).
  static Config from_environment();
};

// Where the memory is kept: ZPX_VKBD_STATE when set, else the configuration's StateFile, else
// $XDG_STATE_HOME/zelk/vkbd.bin, else ~/.local/state/zelk/vkbd.bin. An empty result means the
// memory lives only as long as the keyboard.
ZPX_VKBD_API std::string state_path(const Config& config);

}  // namespace vkbd
