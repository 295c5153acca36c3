/*
 * Writes and reads the keyboard protocol frames declared in frames.h. Hex frames and block-read
 * requests are built digit by digit through put_digits, which also keeps the nibble sums; the
 * readers parse them back with digit_value, which accepts only upper-case digits. A packed frame
 * spreads the address, sequence and nine bytes (eight data bytes and their XOR) over six-bit
 * groups under cycling tags and ends with an XOR check byte, and read_packed_frame undoes it bit
 * for bit. NibbleEncoder keeps its marker across calls, so led_nibbles feeds one encoder the whole
 * sequence in order. hex_key and hex_key_digit share one table indexed by digit value.
 */
#include "common/frames.h"

#include <stdexcept>

#include "common/hex.h"

namespace zpx::frame {

namespace {

// The hexadecimal keys: digits 0-9 and letters A-F.
constexpr std::array<std::uint8_t, 16> kHexKeys = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                                   0x09, 0x0A, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21};

// Value of the protocol digit b, -1 for anything else.
int digit_value(std::uint8_t b) { return hex::upper_value(static_cast<char>(b)); }

}  // namespace

// Value bits above the digits written are dropped. put_digits(out, 0x1234, 4, &s) appends "1234"
// and adds 1+2+3+4 = 10 to s.
void put_digits(Bytes& out, unsigned value, int digits, unsigned* sum) {
  for (int i = digits - 1; i >= 0; --i) {
    unsigned v = (value >> (4 * i)) & 0x0F;
    out.push_back(static_cast<std::uint8_t>(hex::digit(v)));
    if (sum) *sum += v;
  }
}

Bytes read_request(std::uint16_t address, std::uint8_t length) {
  Bytes out;
  unsigned sum = 0;
  put_digits(out, address, 4, &sum);
  put_digits(out, length, 2, &sum);
  // Only the low byte of the six-digit sum is written. Address 0x1234 with length 0x10 sums to 11
  // and gives "1234100B".
  put_digits(out, sum & 0xFF, 2);
  return out;
}

Bytes hex_frame(std::uint16_t address, std::span<const std::uint8_t> data) {
  if (data.size() > kMaxHexData) throw std::length_error("hex frame longer than 255 bytes");
  Bytes out = read_request(address, static_cast<std::uint8_t>(data.size()));
  // The data sum restarts at zero and covers only data nibbles; data {0xAB} adds "AB" and then
  // "15" (10 + 11 = 21).
  unsigned sum = 0;
  for (std::uint8_t b : data) put_digits(out, b, 2, &sum);
  put_digits(out, sum & 0xFF, 2);
  return out;
}

std::optional<HexHeader> read_header(std::span<const std::uint8_t> digits) {
  if (digits.size() < kHeaderDigits) return std::nullopt;
  unsigned v[kHeaderDigits];
  for (std::size_t i = 0; i < kHeaderDigits; ++i) {
    int d = digit_value(digits[i]);
    if (d < 0) return std::nullopt;
    v[i] = static_cast<unsigned>(d);
  }
  // The six digits sum to at most 90, so the byte holds it; v[6] and v[7] are the sum the frame
  // carries.
  unsigned sum = v[0] + v[1] + v[2] + v[3] + v[4] + v[5];
  return HexHeader{static_cast<std::uint16_t>(v[0] << 12 | v[1] << 8 | v[2] << 4 | v[3]),
                   static_cast<std::uint8_t>(v[4] << 4 | v[5]), static_cast<std::uint8_t>(sum),
                   static_cast<std::uint8_t>(v[6] << 4 | v[7])};
}

std::optional<HexData> read_hex_data(std::span<const std::uint8_t> frame) {
  auto header = read_header(frame);
  // The size must match the declared length exactly. This makes the data part even, so frame[i +
  // 1] is always in range.
  if (!header || frame.size() != hex_frame_digits(header->length)) return std::nullopt;
  HexData out{{}, 0, 0};
  unsigned sum = 0;
  for (std::size_t i = kHeaderDigits; i < frame.size(); i += 2) {
    int hi = digit_value(frame[i]), lo = digit_value(frame[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    auto byte = static_cast<std::uint8_t>(hi << 4 | lo);
    // The last pair is the carried sum: stored in sent and kept out of the data and the sum.
    if (i + 2 == frame.size()) {
      out.sent = byte;
    } else {
      out.data.push_back(byte);
      sum += static_cast<unsigned>(hi + lo);
    }
  }
  out.sum = static_cast<std::uint8_t>(sum);
  return out;
}

std::string read_answer(std::span<const std::uint8_t> data) {
  std::string text;
  unsigned sum = 0;
  for (std::uint8_t v : data) {
    text += hex::digit(v >> 4);
    text += hex::digit(v);
    // The sum adds both nibbles of every byte. {0x12, 0xFF} sums to 1+2+15+15 = 33 and gives
    // "12FF21".
    sum += (v >> 4) + (v & 0x0Fu);
  }
  text += hex::text(sum & 0xFF, 2);
  return text;
}

DecodedAnswer decode_answer(std::string_view text, std::size_t length) {
  // 0x20 is above any nibble value, so a bad sum character can never match a sum digit.
  constexpr unsigned kInvalid = 0x20;
  DecodedAnswer out;
  // A count fault is noted but decoding goes on, and any later fault replaces it.
  if (text.size() != 2 * length + 2) out.fault = AnswerFault::kCount;
  unsigned sum = 0, high = 0;
  std::size_t n = text.size();
  for (char c : text) {
    // n is the number of characters after this one: 1 for the sum's high digit, 0 for its low
    // digit.
    --n;
    int d = hex::upper_value(c);
    unsigned v = d < 0 ? kInvalid : static_cast<unsigned>(d);
    if (n == 1) {
      if (v != ((sum >> 4) & 0x0F)) out.fault = AnswerFault::kSumHigh;
    } else if (n == 0) {
      if (v != (sum & 0x0F)) out.fault = AnswerFault::kSumLow;
    } else if (v == kInvalid) {
      out.fault = AnswerFault::kNotHex;
    } else {
      // A non-digit data character is not summed.
      sum = (sum + v) & 0xFF;
    }
    if (n < 2) continue;
    // With an even length the first character has an odd n, so odd n marks a high nibble. A
    // non-digit contributes 0 (0x20 & 0x0F).
    if (n % 2) {
      high = v & 0x0F;
    } else {
      out.data.push_back(static_cast<std::uint8_t>(high << 4 | (v & 0x0F)));
    }
  }
  return out;
}

PackedFrameBytes packed_frame(std::uint16_t address, std::uint8_t sequence,
                              std::span<const std::uint8_t, kPackedData> data) {
  PackedFrameBytes f{};
  f[0] = static_cast<std::uint8_t>(packed_tag(0) | ((address >> 10) & kGroupMask));
  f[1] = static_cast<std::uint8_t>(packed_tag(1) | ((address >> 4) & kGroupMask));
  // Only the low two bits of sequence are kept, in bits 5-4 under the low four address bits.
  f[2] = static_cast<std::uint8_t>(packed_tag(2) | (sequence & 3) << 4 | (address & 0x0F));
  std::uint8_t nine[kPackedData + 1] = {};
  for (std::size_t i = 0; i < kPackedData; ++i) {
    nine[i] = data[i];
    // The ninth byte accumulates the XOR of the eight data bytes.
    nine[kPackedData] ^= data[i];
  }
  for (std::size_t g = 0; g < 12; ++g) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 6; ++k) {
      std::size_t bit = g * 6 + k;
      // Bits are taken from the nine bytes most significant first. Group 1 gets bits 6 to 11: the
      // low two bits of data[0] and the top four of data[1].
      v = v << 1 | ((nine[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    f[3 + g] = static_cast<std::uint8_t>(packed_tag(3 + g) | v);
  }
  std::uint8_t check = 0;
  // The check covers the tags too, but is stored masked to six bits without a tag.
  for (std::size_t i = 0; i < kPackedTagged; ++i) check ^= f[i];
  f[kPackedTagged] = check & kGroupMask;
  return f;
}

PackedFrame read_packed_frame(std::span<const std::uint8_t, kPackedBytes> f) {
  PackedFrame out{};
  out.address = static_cast<std::uint16_t>((f[0] & kGroupMask) << 10 | (f[1] & kGroupMask) << 4 |
                                           (f[2] & 0x0F));
  out.sequence = static_cast<std::uint8_t>((f[2] >> 4) & 3u);
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < kPackedTagged; ++i) check ^= f[i];
  out.check_ok = (check & kGroupMask) == f[kPackedTagged];
  // Twelve groups of six bits: d0..d7 and their XOR, most significant bit first.
  std::uint8_t nine[kPackedData + 1] = {};
  for (std::size_t bit = 0; bit < 72; ++bit) {
    // Reverses the packing: bit 5 of each group byte first, masked so the tag bits are skipped.
    unsigned v = (f[3 + bit / 6] >> (5 - bit % 6)) & 1u;
    nine[bit / 8] = static_cast<std::uint8_t>(nine[bit / 8] | v << (7 - bit % 8));
  }
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < kPackedData; ++i) {
    out.data[i] = nine[i];
    x ^= nine[i];
  }
  out.xor_ok = x == nine[kPackedData];
  return out;
}

std::optional<NibbleBytes> NibbleEncoder::encode(std::uint8_t b) {
  // The two prefixes send nothing and only choose the marker for the high nibble of the bytes that
  // follow.
  if (b == cmd::kDisplayPrefix) {
    marker_ = cmd::kNibbleMarkerDisplay;
    return std::nullopt;
  }
  if (b == cmd::kPrefix) {
    marker_ = cmd::kNibbleMarkerCommand;
    return std::nullopt;
  }
  NibbleBytes out = {cmd::kLedCommand, static_cast<std::uint8_t>(cmd::kNibbleLow | (b & 0x0F)),
                     cmd::kLedCommand, static_cast<std::uint8_t>(marker_ | (b >> 4))};
  // The byte that ends a display sequence still goes out with the old marker; only the bytes after
  // it use the command marker.
  if (b == cmd::kEndOfText) marker_ = cmd::kNibbleMarkerCommand;
  return out;
}

Bytes led_nibbles(std::span<const std::uint8_t> protocol) {
  Bytes out;
  NibbleEncoder encoder;
  // One encoder for the whole sequence, so each prefix's marker reaches the bytes behind it. Every
  // other byte adds four bytes.
  for (std::uint8_t b : protocol)
    if (auto four = encoder.encode(b)) out.insert(out.end(), four->begin(), four->end());
  return out;
}

std::optional<std::uint8_t> hex_key(char digit) {
  int v = hex::upper_value(digit);
  // Lower-case digits are refused here, as the protocol knows only upper-case ones.
  if (v < 0) return std::nullopt;
  return kHexKeys[static_cast<std::size_t>(v)];
}

std::optional<char> hex_key_digit(std::uint8_t make) {
  // The table index is the digit's value, so a match gives its upper-case digit.
  for (std::size_t i = 0; i < kHexKeys.size(); ++i)
    if (kHexKeys[i] == make) return hex::digit(static_cast<unsigned>(i));
  return std::nullopt;
}

}  // namespace zpx::frame
