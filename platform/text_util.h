// Small text helpers of the platform layer (internal).
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace platform::detail {

// Upper-cases a copy byte by byte; the cast to unsigned char keeps bytes above 0x7F valid for
// toupper, and whether such bytes change depends on the current C locale.
inline std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

inline std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Unequal sizes fail at once, so std::equal never reads past b; bytes are then compared after
// tolower, so "DLL" equals "dll".
inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Leading '\n' is kept but trailing '\n' is stripped, so " \nabc\r\n" becomes "\nabc".
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace platform::detail
