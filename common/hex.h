// Hexadecimal digits as the system writes and reads them: upper-case when written; read in
// either case from sources and settings, upper-case only on the keyboard protocol.
#pragma once

#include <cstdint>
#include <string>

namespace zpx::hex {

// The upper-case digit of the low four bits of v.
constexpr char digit(unsigned v) { return "0123456789ABCDEF"[v & 0x0F]; }

// The value 0-15 of a digit of either case; -1 for any other character.
constexpr int value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of an upper-case digit ('0'-'9', 'A'-'F'), the only digits the keyboard protocol
// knows; -1 for any other character.
constexpr int upper_value(char c) { return c >= 'a' && c <= 'f' ? -1 : value(c); }

constexpr bool is_digit(char c) { return value(c) >= 0; }
constexpr bool is_upper_digit(char c) { return upper_value(c) >= 0; }

// `digits` upper-case digits of v, most significant first ("%0*X" without the printf).
inline std::string text(unsigned v, int digits = 2) {
  std::string s(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = digit(v);
  return s;
}

}  // namespace zpx::hex
