#include "common/card_mask.h"

#include <cstddef>

namespace zpx {

namespace {

constexpr std::size_t kShortestNumber = 6;
constexpr std::size_t kLongestNumber = 19;
// Below this many digits first six and last four would show nearly all of the number.
constexpr std::size_t kShownFrom = 13;
constexpr std::size_t kFirstShown = 6;
constexpr std::size_t kLastShown = 4;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The digits of a card number at [begin, begin + n) of out, masked in place.
void mask_number(std::string& out, std::size_t begin, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const bool shown = n >= kShownFrom && (k < kFirstShown || k >= n - kLastShown);
    if (!shown) out[begin + k] = '*';
  }
}

// The length of the run of digits at pos.
std::size_t digits_at(std::string_view s, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < s.size() && digit(s[pos + n])) ++n;
  return n;
}

}  // namespace

std::string mask_track(std::string_view track) {
  std::string out(track);
  std::size_t front = 0;
  if (!track.empty() && (track[0] == '%' || track[0] == ';')) {
    front = 1;
    if (track[0] == '%' && track.size() > 1 && letter(track[1])) front = 2;
  }
  bool number_seen = false;
  for (std::size_t k = front; k < track.size();) {
    const std::size_t n = digits_at(track, k);
    if (n == 0) {
      if (track[k] != '^' && track[k] != '=') out[k] = '*';
      ++k;
      continue;
    }
    if (!number_seen && n >= kShortestNumber && n <= kLongestNumber) {
      number_seen = true;
      mask_number(out, k, n);
    } else {
      for (std::size_t d = 0; d < n; ++d) out[k + d] = '*';
    }
    k += n;
  }
  return out;
}

std::string track_log_text(std::string_view track) {
  std::string out = "len " + std::to_string(track.size());
  if (!track.empty()) out += " " + mask_track(track);
  return out;
}

std::string mask_card_numbers(std::string_view text) {
  std::string out(text);
  for (std::size_t k = 0; k < text.size();) {
    const std::size_t n = digits_at(text, k);
    if (n >= kShownFrom && n <= kLongestNumber) mask_number(out, k, n);
    k += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace zpx
