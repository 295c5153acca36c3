/*
 * Finds what differs between two keytable renderings with a longest-common-subsequence table. diff
 * compares the header lines first, then pairs the keys of both renderings by number in an ordered
 * map, so keys come out in ascending number. A key present on one side only is compared against an
 * empty list and gives only "-" or only "+" lines. diff_lines walks both sequences with the table,
 * holding removed and added lines until the next common line or the end.
 */
#include "tools/keytable_diff.h"

#include <algorithm>
#include <cstddef>
#include <map>

namespace keytable_text {

namespace {

using Lines = std::vector<std::string>;

// lcs[i][j]: length of the longest common subsequence of a[i..] and b[j..].
std::vector<std::vector<std::size_t>> lcs_table(const Lines& a, const Lines& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Filled from the last row and column backwards so t[i+1][j+1], t[i+1][j] and t[i][j+1] are
  // ready; the extra row and column stay zero. For a = {x, y}, b = {y}: t[1][0] = 1, so t[0][0] =
  // 1.
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t;
}

Lines key_lines(const KeyText* key) {
  Lines out;
  if (key)
    for (const auto& l : key->lines) out.push_back(l.text);
  return out;
}

void append(Lines& out, const Lines& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

Lines diff_lines(const Lines& a, const Lines& b) {
  const auto t = lcs_table(a, b);
  Lines out, removed, added;
  auto flush = [&] {
    append(out, removed);
    append(out, added);
    removed.clear();
    added.clear();
  };
  std::size_t i = 0, j = 0;
  // Each removed or added run is flushed before the next common line, so the output keeps the
  // order of both inputs.
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      flush();
      ++i, ++j;
    } else if (j == b.size() || (i < a.size() && t[i + 1][j] >= t[i][j + 1])) {
      removed.push_back("-" + a[i++]);
    } else {
      added.push_back("+" + b[j++]);
    }
  }
  flush();
  return out;
}

Lines diff(const Rendering& first, const Rendering& second) {
  Lines out = diff_lines(first.header, second.header);
  std::map<int, std::pair<const KeyText*, const KeyText*>> keys;
  for (const auto& k : first.keys) keys[k.number].first = &k;
  for (const auto& k : second.keys) keys[k.number].second = &k;
  for (const auto& [number, pair] : keys)
    append(out, diff_lines(key_lines(pair.first), key_lines(pair.second)));
  return out;
}

}  // namespace keytable_text
