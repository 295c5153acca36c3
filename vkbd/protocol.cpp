/*
 * Runs the keyboard's protocol as a state machine in state_: byte() takes each protocol byte, and
 * command() dispatches the code that follows the prefix, trying the peripheral switches first.
 * Digits, frame bytes and texts build up in collected_ until a finish_ method applies them to
 * memory, peripherals, transcript and the answer hook, then returns to idle. A byte that breaks a
 * frame abandons it and is fed again, so it can still start something new. nibbles_ records
 * whether the command came in the LED-nibble form, so a byte fed again keeps that context.
 */
#include "vkbd/protocol.h"

#include <cstdio>

#include "common/commands.h"
#include "common/frames.h"
#include "common/hex.h"

namespace vkbd {

namespace cmd = zpx::cmd;
namespace frame = zpx::frame;

namespace {

// Beyond this many bytes, further text is dropped, but bytes are still consumed until the
// terminating 00h.
constexpr std::size_t kTextLimit = 512;  // longest peripheral text kept

// Only bytes this accepts count as frame or request digits; any other byte ends a hex frame or
// read request.
bool is_digit(std::uint8_t b) { return zpx::hex::is_upper_digit(static_cast<char>(b)); }

// Takes up to three unsigned values for the format string; snprintf cuts the result to 95
// characters.
std::string format(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

Engine::Engine(const Config& config, Memory& memory, Display& display, Peripherals& peripherals,
               Transcript& transcript, Hooks hooks)
    : config_(config),
      memory_(memory),
      display_(display),
      peripherals_(peripherals),
      transcript_(transcript),
      hooks_(std::move(hooks)) {}

// Ends an open display sequence before going idle, so every display_.begin() is paired with an
// end(). command_ is left as it was.
void Engine::reset() {
  if (state_ == State::kDisplay) display_.end();
  state_ = State::kIdle;
  nibbles_ = false;
  collected_.clear();
}

void Engine::abandon(const char* why) {
  transcript_.note(why);
  reset();
}

void Engine::answer(AnswerKind kind, std::string text) {
  if (hooks_.answer) hooks_.answer(kind, std::move(text));
}

// The context is handled before the switch, so a display-marked byte switches to kDisplay first
// and is then stored as display data in the same call.
void Engine::byte(std::uint8_t b, Context context) {
  // The nibble marker tells a display byte from a command byte even where the prefix that
  // chose it never travelled: a display byte opens a display sequence, a command byte ends one.
  if (context == Context::kNibbleEC && state_ != State::kDisplay) {
    // A half-received command is dropped and noted before the display opens, so none of its
    // collected bytes remain.
    if (state_ != State::kIdle) abandon("command broken off by a display sequence");
    state_ = State::kDisplay;
    nibbles_ = true;
    display_.begin();
    transcript_.note("display sequence (ECh)");
  } else if (context == Context::kNibbleEF && state_ == State::kDisplay) {
    abandon("display sequence broken off by a command");
  }

  switch (state_) {
    case State::kIdle:
      // In the nibble form the EFh prefix never arrives, so an EF-marked byte met while idle is
      // itself the command code.
      if (context == Context::kNibbleEF) {
        nibbles_ = true;
        command(b);
        return;
      }
      nibbles_ = false;
      if (b == cmd::kPrefix) {
        state_ = State::kCommand;
      } else if (b == cmd::kDisplayPrefix) {
        state_ = State::kDisplay;
        display_.begin();
        transcript_.note("display sequence (ECh)");
      } else if (b == cmd::kEnable) {
        transcript_.note("keyboard enable");
      } else if (b == cmd::kReset) {
        transcript_.note("reset");
      } else {
        transcript_.note(format("byte %02Xh ignored", b));
      }
      return;
    case State::kCommand:
      command(b);
      return;
    case State::kFrameStart:
      if (is_digit(b)) {
        state_ = State::kHexFrame;
        hex_digit(b);
      } else if ((b & frame::kTagMask) == frame::packed_tag(0)) {
        state_ = State::kPackedFrame;
        packed_byte(b);
      } else {
        abandon("block write without a frame");
        // After abandon() the engine is idle, so the byte fed again is read as a possible prefix
        // and does not loop back here.
        byte(b, context);
      }
      return;
    case State::kHexFrame:
      if (!is_digit(b)) {
        abandon("hex frame broken off");
        byte(b, context);
        return;
      }
      hex_digit(b);
      return;
    case State::kPackedFrame:
      packed_byte(b);
      return;
    case State::kReadRequest:
      if (!is_digit(b)) {
        abandon("block read request broken off");
        byte(b, context);
        return;
      }
      read_digit(b);
      return;
    case State::kText:
      // Which peripheral field receives the text depends on the command that opened it:
      // kBarcodeConfig sets the configuration, and anything else sets the data.
      if (b == cmd::kEndOfText) {
        std::string text(collected_.begin(), collected_.end());
        if (command_ == cmd::kBarcodeConfig) {
          peripherals_.barcode_config = text;
          transcript_.note("barcode configuration \"" + text + "\"");
        } else {
          peripherals_.barcode_data = text;
          transcript_.note("barcode data \"" + text + "\"");
        }
        reset();
      } else if (collected_.size() < kTextLimit) {
        collected_.push_back(b);
      }
      return;
    case State::kValue:
      // The single byte after the MSR track command is stored whole, with no range check, and ends
      // the command.
      peripherals_.msr_tracks = b;
      transcript_.note(format("MSR tracks %u", b));
      reset();
      return;
    case State::kDisplay:
      if (b == cmd::kEndOfText) {
        reset();
      } else {
        display_.byte(b);
      }
      return;
  }
}

// The state is set to idle first, so a command that needs no further bytes leaves the engine idle;
// only commands that carry a payload move it on.
void Engine::command(std::uint8_t code) {
  command_ = code;
  collected_.clear();
  state_ = State::kIdle;
  if (peripheral_command(code)) return;
  switch (code) {
    case cmd::kIdentity:
      transcript_.note(std::string("identity query: answer '") + config_.identity + "'");
      answer(AnswerKind::kIdentity, std::string(1, config_.identity));
      break;
    case cmd::kReset:
      transcript_.note("reset");
      break;
    case cmd::kBlockWrite:
    case cmd::kSerialBlockWrite:
      state_ = State::kFrameStart;
      break;
    case cmd::kChecksumUpdate: {
      std::uint16_t sum = memory_.update_checksum();
      transcript_.note(format("checksum update: %04X over 0004h-%04Xh", sum,
                              memory_.length() ? memory_.length() - 1u : 0u));
      if (hooks_.memory_changed) hooks_.memory_changed();
      // Only a keyboard configured as new answers the checksum update; an old one takes it
      // silently.
      if (config_.new_keyboard())
        answer(AnswerKind::kChecksum, std::string(1, static_cast<char>(cmd::kChecksumAnswer)));
      break;
    }
    case cmd::kBlockRead:
      state_ = State::kReadRequest;
      break;
    case cmd::kVersion:
      transcript_.note("version request");
      answer(AnswerKind::kVersion, config_.version);
      break;
    case cmd::kSecureStart:
      transcript_.note("secure download start");
      break;
    default:
      transcript_.note(format("command %02Xh ignored", code));
      break;
  }
}

bool Engine::peripheral_command(std::uint8_t code) {
  // Switches of the automatic input and the fat-finger mode, and the KVK modes.
  struct Switch {
    std::uint8_t code;
    bool Peripherals::*flag;
    bool on;
    const char* text;
  };
  static constexpr Switch kSwitches[] = {
      {cmd::kMsrAutoinputOn, &Peripherals::msr_autoinput, true, "MSR automatic input on"},
      {cmd::kMsrAutoinputOff, &Peripherals::msr_autoinput, false, "MSR automatic input off"},
      {cmd::kFcAutoinputOn, &Peripherals::fc_autoinput, true, "function card automatic input on"},
      {cmd::kFcAutoinputOff, &Peripherals::fc_autoinput, false,
       "function card automatic input off"},
      {cmd::kKlAutoinputOn, &Peripherals::kl_autoinput, true, "keylock automatic input on"},
      {cmd::kKlAutoinputOff, &Peripherals::kl_autoinput, false, "keylock automatic input off"},
      {cmd::kBarAutoinputOn, &Peripherals::bar_autoinput, true, "barcode automatic input on"},
      {cmd::kBarAutoinputOff, &Peripherals::bar_autoinput, false, "barcode automatic input off"},
      {cmd::kFatFingerOff, &Peripherals::fat_finger, false, "fat finger off"},
      {cmd::kFatFingerOn, &Peripherals::fat_finger, true, "fat finger on"},
  };
  // A linear search of the switch table; a match sets its flag through the member pointer and
  // counts as handled.
  for (const auto& s : kSwitches) {
    if (s.code != code) continue;
    peripherals_.*s.flag = s.on;
    transcript_.note(s.text);
    return true;
  }
  switch (code) {
    case cmd::kKvkMode2:
    case cmd::kKvkMode1:
      peripherals_.kvk_mode = code == cmd::kKvkMode2 ? 2 : 1;
      transcript_.note(code == cmd::kKvkMode2 ? "KVK mode 2" : "KVK mode 1");
      return true;
    case cmd::kMsrReadData:
    case cmd::kFcReadData:
    case cmd::kKlReadData:
    case cmd::kBarReadData:
    case cmd::kKvkReadData:
      transcript_.note(format("read request %02Xh: no data waiting", code));
      return true;
    case cmd::kBarcodeConfig:
    case cmd::kBarcodeData:
      state_ = State::kText;
      return true;
    case cmd::kBeep:
      ++peripherals_.beeps;
      transcript_.note("beep");
      return true;
    case cmd::kMsrDeleteData:
      transcript_.note("MSR data deleted");
      return true;
    case cmd::kMsrSetTracks:
      state_ = State::kValue;
      return true;
    case cmd::kMsrCancelRead:
      transcript_.note("MSR read cancelled");
      return true;
    case cmd::kMsrSetLeds:
    // Three consecutive codes store the offset from kMsrSetLeds: for example, kMsrSetLeds + 2 sets
    // msr_leds to 2.
    case cmd::kMsrSetLeds + 1:
    case cmd::kMsrSetLeds + 2:
      peripherals_.msr_leds = code - cmd::kMsrSetLeds;
      transcript_.note(format("MSR LEDs %u", code - unsigned{cmd::kMsrSetLeds}));
      return true;
    default:
      return false;
  }
}

void Engine::hex_digit(std::uint8_t b) {
  collected_.push_back(b);
  auto header = frame::read_header(collected_);
  // A frame finishes only once the header can be read and the digit count equals the count its
  // declared length needs; until then digits keep collecting.
  if (header && collected_.size() == frame::hex_frame_digits(header->length)) finish_hex_frame();
}

void Engine::finish_hex_frame() {
  auto header = frame::read_header(collected_);
  auto body = frame::read_hex_data(collected_);
  const char* kind = command_ == cmd::kSerialBlockWrite ? "serial-number " : "";
  unsigned address = header->address, length = header->length;
  // The checks run in order: header sum, data sum, then whether the block fits in kMemorySize.
  // Memory is written and the hook called only when all three pass.
  if (!header->sum_ok()) {
    transcript_.note(
        format("hex frame refused: header sum %02X, sent %02X", header->sum, header->sent));
  } else if (!body->sum_ok()) {
    transcript_.note(format("hex frame refused: data sum %02X, sent %02X", body->sum, body->sent));
  } else if (address + length > kMemorySize) {
    transcript_.note(
        format("hex frame refused: %04Xh + %u bytes is beyond the memory", address, length));
  } else {
    memory_.write(address, body->data);
    transcript_.note(std::string(kind) +
                     format("block write %04Xh, %u bytes (hex frame)", address, length));
    if (hooks_.memory_changed) hooks_.memory_changed();
  }
  // The engine goes idle whether the frame was written or refused.
  reset();
}

void Engine::packed_byte(std::uint8_t b) {
  std::size_t i = collected_.size();
  // Only the first kPackedTagged bytes carry a position tag. A wrong tag abandons the frame, and
  // the byte is fed again as EF-marked if the command came in nibbles, so it stays a command byte.
  if (i < frame::kPackedTagged && (b & frame::kTagMask) != frame::packed_tag(i)) {
    abandon("packed frame broken off");
    byte(b, nibbles_ ? Context::kNibbleEF : Context::kRaw);
    return;
  }
  collected_.push_back(b);
  if (collected_.size() == frame::kPackedBytes) finish_packed_frame();
}

void Engine::finish_packed_frame() {
  auto f = frame::read_packed_frame(
      std::span<const std::uint8_t, frame::kPackedBytes>(collected_.data(), frame::kPackedBytes));
  unsigned address = f.address, sequence = f.sequence;
  // An old keyboard sends no block answer, not even the bad one.
  if (!config_.new_keyboard()) {
    transcript_.note("packed frame not understood by an old keyboard");
  } else if (!f.ok()) {
    transcript_.note(format("packed frame %04Xh refused: ", address) +
                     (!f.check_ok ? "check byte" : "data XOR"));
    answer(AnswerKind::kBlock, std::string(1, static_cast<char>(cmd::kBlockAnswerBad)));
  } else {
    memory_.write(address, f.data);
    transcript_.note(
        std::string(command_ == cmd::kSerialBlockWrite ? "serial-number " : "") +
        format("block write %04Xh, 8 bytes (packed frame, sequence %u)", address, sequence));
    if (hooks_.memory_changed) hooks_.memory_changed();
    // The acknowledge byte comes from the frame's sequence number, which lets the host match
    // answers to frames.
    answer(AnswerKind::kBlock, std::string(1, static_cast<char>(frame::block_answer(sequence))));
  }
  reset();
}

void Engine::read_digit(std::uint8_t b) {
  collected_.push_back(b);
  if (collected_.size() == frame::kHeaderDigits) finish_read_request();
}

void Engine::finish_read_request() {
  auto request = frame::read_header(collected_);
  // The reset comes before the checks, so the engine is idle whether the request is refused or
  // answered.
  reset();
  if (!request->sum_ok()) {
    transcript_.note(
        format("block read request refused: sum %02X, sent %02X", request->sum, request->sent));
    return;
  }
  // Addresses beyond the memory read as 00h, so the answer always has the requested length.
  unsigned address = request->address, length = request->length;
  // A length of 0 gives an empty data vector, and that is what read_answer receives.
  std::vector<std::uint8_t> data(length);
  for (unsigned i = 0; i < length; ++i) data[i] = memory_.at(address + i);
  transcript_.note(format("block read %04Xh, %u bytes", address, length));
  answer(AnswerKind::kRead, frame::read_answer(data));
}

}  // namespace vkbd
