// The host's side of the exchanges, built with the frame layouts the interface library uses, to
// drive the virtual keyboard in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/commands.h"
#include "common/frames.h"
#include "vkbd/keyboard.h"
#include "vkbd/keys.h"

namespace vkbd::test {

using Bytes = std::vector<std::uint8_t>;

// EF cmd and a hex frame: address, length and header sum as hexadecimal digits, then the data
// digits and their sum.
inline Bytes hex_frame(std::uint8_t cmd, unsigned address, const Bytes& data) {
  Bytes out{zpx::cmd::kPrefix, cmd};
  Bytes frame = zpx::frame::hex_frame(static_cast<std::uint16_t>(address), data);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// EF 0E and the block-read request.
inline Bytes read_request(unsigned address, unsigned length) {
  Bytes out{zpx::cmd::kPrefix, zpx::cmd::kBlockRead};
  Bytes request = zpx::frame::read_request(static_cast<std::uint16_t>(address),
                                           static_cast<std::uint8_t>(length));
  out.insert(out.end(), request.begin(), request.end());
  return out;
}

// EF cmd and the sixteen bytes of a packed frame of eight data bytes.
inline Bytes packed_frame(std::uint8_t cmd, unsigned address, const Bytes& d, unsigned sequence) {
  auto frame = zpx::frame::packed_frame(static_cast<std::uint16_t>(address),
                                        static_cast<std::uint8_t>(sequence),
                                        std::span<const std::uint8_t, 8>(d.data(), 8));
  Bytes out{zpx::cmd::kPrefix, cmd};
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// Protocol bytes in the LED-nibble form: EF and EC only choose the marker.
inline Bytes led_nibbles(const Bytes& protocol) { return zpx::frame::led_nibbles(protocol); }

// The characters typed by hexadecimal keys (releases skipped).
inline std::string typed_hex(const Bytes& typed) {
  std::string s;
  for (std::uint8_t c : typed) {
    if (c & kBreakBit) continue;
    s += zpx::frame::hex_key_digit(c).value_or('?');
  }
  return s;
}

// Decodes a block-read answer: the data, or nothing when it is damaged.
inline std::optional<Bytes> decode_read(const std::string& text) {
  if (text.size() < 2 || text.size() % 2) return std::nullopt;
  auto answer = zpx::frame::decode_answer(text, text.size() / 2 - 1);
  if (answer.fault != zpx::frame::AnswerFault::kNone) return std::nullopt;
  return answer.data;
}

// A keyboard whose typed scan codes are collected, its memory kept nowhere unless a path is given.
struct Rig {
  explicit Rig(Config config = {}, std::string state = "")
      : keyboard(std::move(config), std::move(state),
                 [this](std::uint8_t c) { typed.push_back(c); }) {}

  // Sends bytes on the keyboard port; the replies in order (0 for no reply). Returns when the
  // answers they completed are typed.
  Bytes port(const Bytes& bytes) {
    Bytes replies;
    for (std::uint8_t b : bytes) replies.push_back(keyboard.host_byte(b).value_or(0));
    keyboard.wait_typed();
    return replies;
  }
  Bytes line(const Bytes& bytes) {
    Bytes out;
    for (std::uint8_t b : bytes) {
      Bytes r = keyboard.line_bytes(b);
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  }
  Bytes take_typed() { return std::exchange(typed, {}); }
  // Waits for everything the keyboard still has to type, then takes it.
  Bytes take_typed_all() {
    keyboard.wait_typed();
    return take_typed();
  }

  Bytes typed;
  Keyboard keyboard;
};

}  // namespace vkbd::test
