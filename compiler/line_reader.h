// Reading and normalising source lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace compiler {

// One normalised line.
struct Line {
  std::string raw;       // up to 499 characters as read, with the line feed if it had one
  std::string keyword;   // leading run of letters and digits, upper-cased
  std::string argument;  // the rest, normalised
};

inline constexpr std::size_t kRawLineMax = 499;
inline constexpr std::size_t kNormalisedMax = 500;

// The lines of a source held in memory, read as from a file opened in text mode.
class SourceText {
 public:
  explicit SourceText(std::string_view text) : text_(text) {}
  // Reads the next line; false at the end of the text (the line is then empty).
  bool read_line(Line& line);
  // Skips the next line as read_line would read it; false at the end of the text.
  bool skip_line();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reads the next line; false at the end of the file (the line is then empty).
bool read_line(std::FILE* source, Line& line);

// Normalises a raw line into keyword and argument text.
void normalise(const std::string& raw, Line& line);

}  // namespace compiler
