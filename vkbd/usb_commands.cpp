/*
 * Parses the device commands that follow EFh with a small state machine. begin() takes the command
 * byte and either acts at once or sets a state; byte() then hands each later byte to the handler
 * for that state. Each handler calls finish() to return to idle before it notes or answers.
 * collected_ holds the parameter bytes of the command in progress and is cleared by every begin().
 * Channel messages go to the owned UsbChannel, and its replies are reported as TCO texts.
 */
#include "vkbd/usb_commands.h"

#include <cstdio>

#include "common/commands.h"
#include "common/hex.h"

namespace vkbd {

namespace {

using namespace zpx::cmd::usb;

constexpr std::size_t kSoundParameterBytes = 7;  // 30h, three dividers, three volumes
constexpr std::size_t kChannelLimit = 64;        // longest channel message kept

std::string hex(unsigned v) { return zpx::hex::text(v); }

}  // namespace

UsbCommands::UsbCommands(const Config& config, Peripherals& peripherals, Transcript& transcript,
                         Answer answer)
    : config_(config),
      peripherals_(peripherals),
      transcript_(transcript),
      answer_(std::move(answer)),
      channel_(config.channel) {}

void UsbCommands::abandon(const char* why) {
  // With no command in progress, nothing is noted.
  if (state_ == State::kIdle) return;
  transcript_.note(why);
  finish();
}

bool UsbCommands::begin(std::uint8_t code) {
  collected_.clear();
  switch (code) {
    case kVersionPrefix:
      state_ = State::kVersionPrefix;
      return true;
    case kVersionItem:
      state_ = State::kItem;
      return true;
    case kSound:
      state_ = State::kSound;
      return true;
    case kChannel:
      state_ = State::kChannel;
      return true;
    case kKeylockRequest:
      // This is answered at once, with no state: position 3 is answered as the text "3".
      transcript_.note("keylock request: position " +
                       std::to_string(peripherals_.keylock_position));
      answer_(AnswerKind::kKeylock, std::to_string(peripherals_.keylock_position));
      return true;
    case kFnLayerSet:
    case kFnLayerClear:
      peripherals_.fn_layer = code == kFnLayerSet;
      transcript_.note(code == kFnLayerSet ? "FN layer set" : "FN layer cleared");
      return true;
    default:
      break;
  }
  // Codes outside 42h-44h are no device command; inside, code minus 42h indexes kLeds, so 43h
  // gives 1, "green".
  if (code < kAcceptLedOff || code > kAcceptLedRed) return false;
  static const char* const kLeds[] = {"off", "green", "red"};
  peripherals_.accept_led = code - kAcceptLedOff;
  transcript_.note(std::string("accept LED ") + kLeds[peripherals_.accept_led]);
  return true;
}

void UsbCommands::byte(std::uint8_t b) {
  switch (state_) {
    case State::kIdle:
      // Bytes while idle are ignored; callers use busy() to tell whether a command still wants
      // them.
      return;
    case State::kVersionPrefix:
      if (b != zpx::cmd::kPrefix) return abandon("firmware version request broken off");
      state_ = State::kVersionCommand;
      return;
    case State::kVersionCommand:
      // The command ends before the byte is checked, so a wrong byte still ends it, with only a
      // note.
      finish();
      if (b != zpx::cmd::kVersion) return transcript_.note("firmware version request broken off");
      transcript_.note("firmware version request");
      return answer_(AnswerKind::kTco, config_.version);
    case State::kItem:
      return item(b);
    case State::kSound:
    case State::kSoundParameters:
    case State::kTone:
      return sound(b);
    case State::kChannel:
      return channel_byte(b);
  }
}

void UsbCommands::item(std::uint8_t b) {
  collected_.push_back(b);
  // The answer waits for two bytes, the 31h marker and the item.
  if (collected_.size() < 2) return;
  finish();
  const std::uint8_t s = collected_[1];
  if (collected_[0] != kItemMarker)
    return transcript_.note("version item request without 31h: ignored");
  if (s == kSerialNumberItem) {
    transcript_.note("serial number request");
    return answer_(AnswerKind::kTco, config_.serial_number);
  }
  transcript_.note("version item " + hex(s) + " request");
  // Item 05h is answered as "ITEM 05".
  answer_(AnswerKind::kTco, "ITEM " + hex(s));
}

void UsbCommands::sound(std::uint8_t b) {
  if (state_ == State::kSound) {
    if (b == kSoundTone) {
      state_ = State::kTone;
    } else if (b == kSoundParameters) {
      state_ = State::kSoundParameters;
      // 30h is stored, so the dividers land at collected_[1..3] and the volumes at [4..6].
      collected_.push_back(b);
    } else {
      finish();
      transcript_.note("sounder command " + hex(b) + "h ignored");
    }
    return;
  }
  if (state_ == State::kTone) {
    finish();
    ++peripherals_.tones;
    peripherals_.last_tone = b;
    transcript_.note("tone " + hex(b) + "h played");
    return;
  }
  collected_.push_back(b);
  // For example, 30 10 20 30 01 02 03 sets dividers 10h, 20h, 30h and volumes 01h, 02h, 03h.
  if (collected_.size() < kSoundParameterBytes) return;
  finish();
  peripherals_.sound_set = true;
  for (std::size_t i = 0; i < 3; ++i) {
    peripherals_.sound_dividers[i] = collected_[1 + i];
    peripherals_.sound_volumes[i] = collected_[4 + i];
  }
  char text[96];
  std::snprintf(text, sizeof text, "sounder dividers %02X %02X %02X, volumes %02X %02X %02X",
                collected_[1], collected_[2], collected_[3], collected_[4], collected_[5],
                collected_[6]);
  transcript_.note(text);
}

void UsbCommands::channel_byte(std::uint8_t b) {
  // n counts the bytes before this one: collected_[0] is 7Fh and collected_[1] the channel
  // command.
  const std::size_t n = collected_.size();
  if (n == 0 && b != kChannelMarker) {
    finish();
    return transcript_.note("encrypted channel command without 7Fh: ignored");
  }
  // Past 64 bytes further bytes are dropped, but each is still checked, so an overlong text still
  // ends at 00h, cut short.
  if (n < kChannelLimit) collected_.push_back(b);
  bool complete = false;
  // A command byte other than 40h (text) or 42h (select) completes at once, as 44h does. A select
  // completes with its flag byte, 7F 42 05 at the third byte; a text completes only at 00h.
  if (n == 1) {
    complete = b != kChannelText && b != kChannelSelect;
  } else if (n >= 2) {
    complete = collected_[1] == kChannelSelect || b == zpx::cmd::kEndOfText;
  }
  if (!complete) return;
  finish();
  channel_message(collected_);
}

void UsbCommands::channel_message(const std::vector<std::uint8_t>& message) {
  ++peripherals_.channel_messages;
  std::string text = "encrypted channel message";
  for (std::uint8_t b : message) text += " " + hex(b);
  transcript_.note(text);
  // From the command byte after 7Fh on; an answer to a challenge goes back as a TCO text.
  std::string reply = channel_.command(message.data() + 1, message.size() - 1);
  if (!reply.empty()) answer_(AnswerKind::kTco, std::move(reply));
}

}  // namespace vkbd
