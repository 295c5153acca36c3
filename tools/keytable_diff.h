// What differs between two renderings of a keytable, as ZPF lines: "-" and a line of the first
// (the file), "+" and a line of the second (the keyboard). The header settings come first, then
// each key that differs, by key number, with its definitions in list order. Within the header and
// within a key, the lines both hold in the same order stay out, so a key changed in one
// definition gives one "-" and one "+" line.
#pragma once

#include <string>
#include <vector>

#include "tools/keytable_text.h"

namespace keytable_text {

std::vector<std::string> diff(const Rendering& first, const Rendering& second);

// The lines of a against b: the lines of a longest common subsequence stay out; between two
// kept lines, the removed lines of a come before the added lines of b.
std::vector<std::string> diff_lines(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b);

}  // namespace keytable_text
