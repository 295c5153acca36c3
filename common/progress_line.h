// A progress line on a terminal: "label [##########          ]  45%", redrawn in place with a
// carriage return while a keyboard operation runs, and erased when it ends so that the next
// message starts on a clean line. Nothing is written when the descriptor is no terminal: a log
// or a pipe gets no carriage returns and no bars.
#pragma once

#include <string>

namespace zpx {

class ProgressLine {
 public:
  // The line goes to fd; terminal says whether fd is a terminal (by default: isatty).
  explicit ProgressLine(int fd);
  ProgressLine(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool terminal() const { return terminal_; }
  // Draws the label and the percentage (clamped to 0-100); the same line again is not redrawn.
  void show(const std::string& label, int percent);
  // Erases the line drawn; nothing when none is.
  void clear();

 private:
  void put(const std::string& bytes) const;

  int fd_;
  bool terminal_;
  std::string drawn_;  // the line on the terminal, empty for none
};

}  // namespace zpx
