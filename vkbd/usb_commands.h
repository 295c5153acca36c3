// The keyboard's device commands on USB, each after the prefix EFh: the firmware version and
// the version items (the serial number among them) answered as TCO texts, the keylock position,
// the sounder, the accept LED, the FN layer, and the messages of the encrypted channel. What
// they leave behind is kept in the peripherals; their answers go to the answer hook.
//
//   EF 50 EF 10               the firmware version (the configured version text) as a TCO text
//   EF 59 31 s                version item s as a TCO text: 9Bh the serial number, any other
//                             item "ITEM " and its two hexadecimal digits
//   EF 07                     a keylock report of the current position
//   EF 47 30 D1 D2 D3 V1 V2 V3  sounder dividers and volumes
//   EF 47 7F n                play tone n
//   EF 42, EF 43, EF 44       accept LED off, green, red
//   EF 0B, EF 0C              FN layer set, clear
//   EF 49 7F 40 text 00, EF 49 7F 42 f, EF 49 7F 44   encrypted channel messages
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vkbd/api.h"
#include "vkbd/config.h"
#include "vkbd/display.h"
#include "vkbd/transcript.h"
#include "vkbd/usb_channel.h"

namespace vkbd {

// One thing the keyboard sends back over USB.
struct UsbReport {
  enum class Kind {
    kKey,      // a key-down report carrying an answer byte (the ',' mode)
    kTyped,    // a scan code typed (answers of a keyboard not in the ',' mode)
    kTco,      // a TCO text
    kKeylock,  // a keylock report
  };
  Kind kind = Kind::kKey;
  std::uint8_t byte = 0;
  std::string text;
  std::int32_t position = 0;

  static UsbReport key(std::uint8_t code) { return {Kind::kKey, code, {}, 0}; }
  static UsbReport typed(std::uint8_t scan) { return {Kind::kTyped, scan, {}, 0}; }
  static UsbReport tco(std::string text) { return {Kind::kTco, 0, std::move(text), 0}; }
  static UsbReport keylock(std::int32_t position) { return {Kind::kKeylock, 0, {}, position}; }
  bool operator==(const UsbReport&) const = default;
};

class UsbCommands {
 public:
  // An answer: the text of a TCO answer, or the decimal position of a keylock answer.
  using Answer = std::function<void(AnswerKind, std::string)>;

  UsbCommands(const Config& config, Peripherals& peripherals, Transcript& transcript,
              Answer answer);

  // The command byte after EFh: true when it is a device command, which is then taken.
  bool begin(std::uint8_t code);
  // Whether a device command still takes parameter bytes.
  bool busy() const { return state_ != State::kIdle; }
  void byte(std::uint8_t b);
  // Drops the command in progress, noting why.
  void abandon(const char* why);
  // The keyboard's half of the encrypted channel.
  UsbChannel& channel() { return channel_; }

 private:
  enum class State {
    kIdle,
    kVersionPrefix,   // after EF 50: EFh follows
    kVersionCommand,  // after EF 50 EF: 10h follows
    kItem,            // after EF 59: 31h and the item
    kSound,           // after EF 47: 30h (parameters) or 7Fh (tone)
    kSoundParameters,
    kTone,
    kChannel,  // after EF 49: a message of the encrypted channel
  };

  void sound(std::uint8_t b);
  void item(std::uint8_t b);
  void channel_byte(std::uint8_t b);
  // A complete message of the encrypted channel (from its 7Fh on).
  void channel_message(const std::vector<std::uint8_t>& message);
  void finish() { state_ = State::kIdle; }

  const Config& config_;
  Peripherals& peripherals_;
  Transcript& transcript_;
  Answer answer_;
  State state_ = State::kIdle;
  std::vector<std::uint8_t> collected_;
  UsbChannel channel_;
};

}  // namespace vkbd
