// The keyboard's USB side: bytes from the host without acknowledge, answers reported.
#include <algorithm>

#include "common/commands.h"
#include "common/hex.h"
#include "common/usb_layout.h"
#include "vkbd/keyboard.h"

namespace vkbd {

namespace {

// The bytes an answer carries through the USB read channel: a block read's hexadecimal text as
// the data bytes and the nibble sum as one byte more, any other answer as its own bytes.
std::vector<std::uint8_t> channel_bytes(AnswerKind kind, const std::string& text) {
  if (kind != AnswerKind::kRead) return {text.begin(), text.end()};
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = zpx::hex::upper_value(text[i]);
    const int low = zpx::hex::upper_value(text[i + 1]);
    bytes.push_back(static_cast<std::uint8_t>((high << 4 | low) & 0xFF));
  }
  return bytes;
}

// Whether the ',' mode sends the answer through the read channel. The identity answer and the
// version text are typed in every mode: the host reads the one through its answer capture
// before it knows the mode, and the download utility shows the other as typed keystrokes.
bool through_channel(AnswerKind kind) {
  return kind != AnswerKind::kIdentity && kind != AnswerKind::kVersion;
}

// A key code of the read channel: 00h and 80h cannot travel as themselves.
std::uint8_t channel_code(std::uint8_t b) {
  if (b == 0x00) return zpx::usb::kKeyCodeFor00;
  if (b == 0x80) return zpx::usb::kKeyCodeFor80;
  return b;
}

std::string bounded_tco(std::string text) {
  if (text.size() >= zpx::usb::kTcoDataSize) text.resize(zpx::usb::kTcoDataSize - 1);
  return text;
}

}  // namespace

Keyboard::Fault Keyboard::usb_fault(std::uint8_t b) {
  ++host_bytes_;
  const Faults& f = config_.faults;
  if (f.silent_after > 0 && host_bytes_ > f.silent_after) {
    transcript_.add(Direction::kHost, b, "taken, not looked at: the keyboard has fallen silent");
    return Fault::kSilent;
  }
  if (f.usb_fail_byte == host_bytes_ || (f.resend_every > 0 && host_bytes_ % f.resend_every == 0)) {
    transcript_.add(Direction::kHost, b, "failed: not taken");
    return Fault::kResend;
  }
  return Fault::kNone;
}

Keyboard::UsbReply Keyboard::usb_byte(std::uint8_t b) {
  std::lock_guard lock(mutex_);
  UsbReply reply;
  reply.delay_ms = std::max(0, answer_delay_ms());
  switch (usb_fault(b)) {
    case Fault::kSilent:
      return reply;
    case Fault::kResend:
      // The host ends the command at a failed byte: what comes next starts anew.
      usb_.abandon("command broken off by a failed byte");
      if (!engine_.idle()) engine_.abandon("command broken off by a failed byte");
      reply.taken = false;
      return reply;
    case Fault::kNone:
      break;
  }
  if (config_.secure && !repeats_.take(b)) {
    transcript_.add(Direction::kHost, b, "repetition");
    return reply;
  }
  transcript_.add(Direction::kHost, b);
  usb_take(b);
  reply.reports = take_usb_answers();
  return reply;
}

void Keyboard::usb_take(std::uint8_t b) {
  if (usb_.busy()) {
    usb_.byte(b);
  } else if (engine_.awaits_command() && usb_.begin(b)) {
    engine_.reset();
  } else {
    engine_.byte(b, Context::kRaw);
  }
}

std::vector<UsbReport> Keyboard::take_usb_answers() {
  std::vector<UsbReport> out;
  const bool channel = config_.identity == zpx::cmd::kAnswerUsbChannel;
  const Faults& f = config_.faults;
  for (auto& p : pending_) {
    const std::string name = answer_kind_name(p.kind);
    if ((p.kind == AnswerKind::kTco && f.silent_tco) ||
        (p.kind == AnswerKind::kKeylock && f.silent_keylock)) {
      transcript_.note(name + " answer withheld");
      continue;
    }
    auto text = answer_after_faults(p);
    if (!text) continue;
    if (p.kind == AnswerKind::kTco) {
      out.push_back(UsbReport::tco(bounded_tco(*text)));
      transcript_.note("TCO text \"" + out.back().text + "\" reported");
    } else if (p.kind == AnswerKind::kKeylock) {
      out.push_back(UsbReport::keylock(std::stoi(*text)));
      transcript_.note("keylock position " + *text + " reported");
    } else if (channel && through_channel(p.kind)) {
      for (std::uint8_t b : channel_bytes(p.kind, *text)) {
        out.push_back(UsbReport::key(channel_code(b)));
        transcript_.add(Direction::kReport, out.back().byte, name + " key down");
      }
    } else {
      for (std::uint8_t b : typed_answer(p.kind, *text)) {
        out.push_back(UsbReport::typed(b));
        transcript_.add(Direction::kTyped, b, name + (b & kBreakBit ? " break" : " make"));
      }
    }
  }
  pending_.clear();
  return out;
}

void Keyboard::usb_key_report(std::uint32_t code, bool up) {
  std::lock_guard lock(mutex_);
  std::string meaning = up ? "key up" : "key down";
  if (code & zpx::usb::kKeyExtendedBit) meaning += " (extended)";
  transcript_.add(Direction::kReport, static_cast<std::uint8_t>(code & 0xFF), meaning);
}

void Keyboard::usb_note(std::string meaning) {
  std::lock_guard lock(mutex_);
  transcript_.note(std::move(meaning));
}

void Keyboard::turn_keylock(std::int32_t position) {
  std::lock_guard lock(mutex_);
  peripherals_.keylock_position = position;
  transcript_.note("keylock turned to " + std::to_string(position));
}

void Keyboard::usb_replugged() {
  std::lock_guard lock(mutex_);
  transcript_.note("device change: unplugged and plugged in again");
  usb_.abandon("command dropped by the device change");
  if (!engine_.idle()) engine_.abandon("command dropped by the device change");
}

}  // namespace vkbd
