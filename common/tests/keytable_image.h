// Keytables for tests that write keyboards: whole, consistent images of any size from
// kSmallestTestKeytable to 8192 bytes, whose bytes from the definition record on follow a
// pattern, so that a transfer that drops or moves a byte shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zpx_test {

inline constexpr std::size_t kSmallestTestKeytable = 323;

// The default pattern of the filled bytes; never zero.
inline std::uint8_t pattern_byte(std::size_t i) {
  const auto b = static_cast<std::uint8_t>(i * 13 + 7);
  return b == 0 ? 1 : b;
}

// A keytable of size bytes: the magic, language byte 10h, its length, the first-block field,
// the model block (ZK01) and the typematic block, and key 0 defined by one record at 317 whose
// code string fills the rest with pattern bytes (never zero) up to its closing zero byte.
inline std::vector<std::uint8_t> keytable_image(std::size_t size,
                                                std::uint8_t (*pattern)(std::size_t) = nullptr) {
  std::vector<std::uint8_t> f(size < kSmallestTestKeytable ? kSmallestTestKeytable : size, 0);
  auto be16 = [&](std::size_t at, std::size_t v) {
    f[at] = static_cast<std::uint8_t>(v >> 8);
    f[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
  };
  f[0] = 'Z', f[1] = 'e', f[2] = 'l', f[3] = 'k';
  f[4] = 0x10;
  be16(6, f.size());
  be16(8, 317);  // key 0: its record
  be16(302, 304);
  be16(304, 312), f[306] = 1, f[307] = 3, f[308] = 1;        // model block, model index 1
  be16(312, 0x012E), f[314] = 2, f[315] = 0, f[316] = 0x2C;  // typematic block, the last
  f[321] = 0x1B;                                             // record: next 0, value, mask, mode
  for (std::size_t i = 322; i + 1 < f.size(); ++i) {
    const std::uint8_t b = pattern ? pattern(i) : pattern_byte(i);
    f[i] = b == 0 ? 1 : b;
  }
  return f;
}

}  // namespace zpx_test
