// The lines zpxkbd diff prints between two renderings of a keytable.
#include "tools/keytable_diff.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;
using keytable_text::KeyText;
using keytable_text::Rendering;

// A run of adjacent changed lines gives all its removals before its additions, while separate
// changes each give their own pair. Swapped lines are reported as one removed and re-added,
// because the diff matches B and not A.
TEST(KeytableDiff, ChangedLinesComeInPairs) {
  struct Case {
    const char* what;
    Lines a, b, expected;
  } cases[] = {
      {"equal", {"A", "B"}, {"A", "B"}, {}},
      {"one changed", {"A", "B", "C"}, {"A", "X", "C"}, {"-B", "+X"}},
      {"two changed apart", {"A", "B", "C", "D"}, {"X", "B", "C", "Y"}, {"-A", "+X", "-D", "+Y"}},
      {"two changed together", {"A", "B", "C"}, {"X", "Y", "C"}, {"-A", "-B", "+X", "+Y"}},
      {"moved", {"A", "B"}, {"B", "A"}, {"-A", "+A"}},
      {"only in a", {"A", "B"}, {"A"}, {"-B"}},
      {"only in b", {}, {"A"}, {"+A"}},
  };
  // The case name labels a failing comparison.
  for (const Case& c : cases) EXPECT_EQ(keytable_text::diff_lines(c.a, c.b), c.expected) << c.what;
}

// Header lines first, then the keys by number, each key against the same key of the other.
TEST(KeytableDiff, HeaderThenEachKey) {
  // Header lines are compared first. Key 0 exists only in kbd, key 5 is identical, and key 1
  // differs only in its second line, so only that line shows.
  Rendering file, kbd;
  file.header = {"TYPE ZK01", "LANG US"};
  kbd.header = {"TYPE ZK01", "LANG GR"};
  file.keys = {KeyText{1, {{"A02 :\"2\"", false}, {"A02 /N1:\"{F2}\"", true}}},
               KeyText{5, {{"A06 :\"6\"", false}}}};
  kbd.keys = {KeyText{0, {{"A01 :\"1\"", false}}},
              KeyText{1, {{"A02 :\"2\"", false}, {"A02 /N1:\"{F5}\"", true}}},
              KeyText{5, {{"A06 :\"6\"", false}}}};
  EXPECT_EQ(keytable_text::diff(file, kbd), (Lines{"-LANG US", "+LANG GR", "+A01 :\"1\"",
                                                   "-A02 /N1:\"{F2}\"", "+A02 /N1:\"{F5}\""}));
}

}  // namespace
