#include "common/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace zpx {

namespace {

constexpr int kBarWidth = 40;

}  // namespace

ProgressLine::ProgressLine(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

void ProgressLine::show(const std::string& label, int percent) {
  if (!terminal_) return;
  const int p = std::clamp(percent, 0, 100);
  const int filled = p * kBarWidth / 100;
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", p);
  std::string line = label.empty() ? std::string() : label + " ";
  line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " + number;
  if (line == drawn_) return;
  // A shorter line than the one before is padded, so that nothing of the earlier one stays.
  std::string out = "\r" + line;
  if (line.size() < drawn_.size()) out += std::string(drawn_.size() - line.size(), ' ');
  put(out);
  drawn_ = line;
}

void ProgressLine::clear() {
  if (drawn_.empty()) return;
  put("\r" + std::string(drawn_.size() + 1, ' ') + "\r");
  drawn_.clear();
}

void ProgressLine::put(const std::string& bytes) const {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that is gone: nobody to show it to
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace zpx
