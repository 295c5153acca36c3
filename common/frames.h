// Frames of the keyboard command protocol, built by the host and decoded by the keyboard (and
// the other way round for the answers): the hex frame of old keyboards, the packed frame of new
// ones, the block-read request and its answer, the LED-nibble form and the keys a keyboard
// types hexadecimal answers with. Every function here is pure; the bytes are those that follow
// the prefix and command byte (EF 0F, EF 55, EF 0E), which the sender sends on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/commands.h"

namespace zpx::frame {

using Bytes = std::vector<std::uint8_t>;

// --- Hex frame and block-read request -------------------------------------------------------
// Four digits of the address and two of the length, each digit's value added to an 8-bit
// header sum, then the sum's two digits; a hex frame goes on with two digits per data byte (high
// nibble first) and the two digits of the 8-bit sum of the data nibbles.

inline constexpr std::size_t kHeaderDigits = 8;
inline constexpr std::size_t kMaxHexData = 255;  // the length travels as one byte

// Appends the digits of value, most significant first, adding each digit's value to *sum.
void put_digits(Bytes& out, unsigned value, int digits, unsigned* sum = nullptr);

// The request after EF 0E.
Bytes read_request(std::uint16_t address, std::uint8_t length);
// The frame after EF 0F or EF 55. At most kMaxHexData bytes; more throws std::length_error.
Bytes hex_frame(std::uint16_t address, std::span<const std::uint8_t> data);

// The first eight digits of a hex frame or a block-read request as a keyboard reads them.
struct HexHeader {
  std::uint16_t address;
  std::uint8_t length;
  std::uint8_t sum;   // 8-bit sum of the six address and length digits
  std::uint8_t sent;  // the sum the frame carries
  bool sum_ok() const { return sum == sent; }
};
// Nullopt when fewer than eight bytes are given or one is not an upper-case digit.
std::optional<HexHeader> read_header(std::span<const std::uint8_t> digits);

// Number of digits of a whole hex frame that carries `length` data bytes.
constexpr std::size_t hex_frame_digits(std::size_t length) {
  return kHeaderDigits + 2 * length + 2;
}

// The data of a whole hex frame (hex_frame_digits(header.length) upper-case digits) and whether
// its data sum matches. Nullopt when the size or a digit is wrong.
struct HexData {
  Bytes data;
  std::uint8_t sum;
  std::uint8_t sent;
  bool sum_ok() const { return sum == sent; }
};
std::optional<HexData> read_hex_data(std::span<const std::uint8_t> frame);

// --- Block-read answer ----------------------------------------------------------------------
// 2 x length digits (each byte high nibble first) and the two digits of the 8-bit sum of all data
// nibble values.

std::string read_answer(std::span<const std::uint8_t> data);

// What is wrong with a block-read answer, as the upload counts it.
enum class AnswerFault {
  kNone = 0,
  kCount = 2,    // not 2 x length + 2 characters
  kSumHigh = 3,  // the sum's high digit differs
  kSumLow = 4,   // the sum's low digit differs
  kNotHex = 5,   // a data character is not an upper-case digit
};
struct DecodedAnswer {
  Bytes data;  // the bytes decoded, one per pair of data characters
  AnswerFault fault = AnswerFault::kNone;
};
// Decodes an answer to a request for `length` bytes. Every character pair before the last is
// data; when several faults are found, the one found last counts (the count first, then each
// character in order, the sum digits last).
DecodedAnswer decode_answer(std::string_view text, std::size_t length);

// --- Packed frame ---------------------------------------------------------------------------
// Fifteen bytes whose top two bits are a tag cycling 80h, 40h, 00h: address bits 15-10, address
// bits 9-4, (sequence & 3) in bits 5-4 with address bits 3-0, then the 72 bits of d0..d7 and
// their XOR in twelve groups of six bits; then the XOR of the fifteen bytes masked with 3Fh.

inline constexpr std::size_t kPackedData = 8;
inline constexpr std::size_t kPackedTagged = 15;
inline constexpr std::size_t kPackedBytes = 16;
inline constexpr std::uint8_t kTagMask = 0xC0;
inline constexpr std::uint8_t kGroupMask = 0x3F;

// Tag of the packed frame's byte at index i (0-14).
constexpr std::uint8_t packed_tag(std::size_t i) {
  constexpr std::uint8_t kTags[3] = {0x80, 0x40, 0x00};
  return kTags[i % 3];
}

using PackedFrameBytes = std::array<std::uint8_t, kPackedBytes>;
PackedFrameBytes packed_frame(std::uint16_t address, std::uint8_t sequence,
                              std::span<const std::uint8_t, kPackedData> data);

struct PackedFrame {
  std::uint16_t address;
  std::uint8_t sequence;  // 0-3
  std::array<std::uint8_t, kPackedData> data;
  bool check_ok;  // the check byte matches the fifteen tagged bytes
  bool xor_ok;    // the ninth byte is the XOR of the eight data bytes
  bool ok() const { return check_ok && xor_ok; }
};
// Decodes sixteen bytes; the tags are not checked here (a receiver checks them as they come).
PackedFrame read_packed_frame(std::span<const std::uint8_t, kPackedBytes> frame);

// The keyboard's answer to a packed frame it took.
constexpr std::uint8_t block_answer(unsigned sequence) {
  return static_cast<std::uint8_t>(cmd::kBlockAnswerBase + (sequence & 3));
}

// --- LED-nibble form ------------------------------------------------------------------------

using NibbleBytes = std::array<std::uint8_t, 4>;

// The host's side: keeps the marker that EFh and ECh choose. The marker starts at 20h and falls
// back to it after a 00h, which ends a display sequence.
class NibbleEncoder {
 public:
  // The four keyboard bytes that carry b; nullopt for EFh and ECh, which only set the marker.
  std::optional<NibbleBytes> encode(std::uint8_t b);
  std::uint8_t marker() const { return marker_; }

 private:
  std::uint8_t marker_ = cmd::kNibbleMarkerCommand;
};

// The bytes of a whole protocol sequence in the LED-nibble form.
Bytes led_nibbles(std::span<const std::uint8_t> protocol);

// --- Typed answers --------------------------------------------------------------------------
// On the keyboard port a keyboard types the characters of hexadecimal answers with the digit and
// letter keys (scan code set 1 make codes).

// Make code of the key of an upper-case digit; nullopt for any other character.
std::optional<std::uint8_t> hex_key(char digit);
// The digit a make code types; nullopt for any other scan code.
std::optional<char> hex_key_digit(std::uint8_t make);

}  // namespace zpx::frame
