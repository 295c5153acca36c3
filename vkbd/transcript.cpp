#include "vkbd/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/hex.h"
#include "platform/private_files.h"

namespace vkbd {

namespace {

const char* prefix(Direction d) {
  switch (d) {
    case Direction::kHost:
      return ">";
    case Direction::kReply:
      return "<";
    case Direction::kTyped:
      return "~";
    case Direction::kLine:
      return "=";
    case Direction::kReport:
      return "^";
    case Direction::kNote:
      return "#";
  }
  return "?";
}

}  // namespace

void Transcript::add(Direction d, std::uint8_t byte, std::string meaning) {
  Entry e{d, byte, std::move(meaning)};
  if (sink_) sink_(e);
  if (!keep_) return;
  if (entries_.size() >= kLimit)
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(kLimit / 2));
  entries_.push_back(std::move(e));
}

std::string Transcript::compact() const {
  std::string out;
  for (const auto& e : entries_) {
    if (e.direction == Direction::kNote) continue;
    if (!out.empty()) out += ' ';
    out += prefix(e.direction);
    out += zpx::hex::text(e.byte);
  }
  return out;
}

std::string Transcript::line(const Entry& e) {
  if (e.direction == Direction::kNote) return std::string("# ") + e.meaning;
  std::string s = std::string(prefix(e.direction)) + zpx::hex::text(e.byte);
  if (!e.meaning.empty()) s += "  " + e.meaning;
  return s;
}

TranscriptFile::TranscriptFile(const std::string& path, bool replace) {
  // A transcript holds whatever the keyboard typed, card tracks included: it is the running
  // user's alone. Created with mode 0600, never opened through a link, an own file open to others
  // is closed to them, and a file of somebody else is not written (nor emptied) at all.
  fd_ =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = path + ": " + (errno == ELOOP ? "a link, not followed" : std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = path + " is not a regular file";
  } else if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::fchmod(fd_, 0600) != 0) {
    error_ = path + " cannot be made private";
  } else {
    error_ = platform::private_object_problem(fd_, path);
  }
  if (error_.empty() && replace && ::ftruncate(fd_, 0) != 0)
    error_ = path + ": " + std::strerror(errno);
  if (error_.empty()) return;
  ::close(fd_);
  fd_ = -1;
}

TranscriptFile::~TranscriptFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TranscriptFile::write(const Entry& e) {
  if (fd_ < 0) return;
  // One write per line: lines of processes appending to the same file do not mix.
  const std::string text = Transcript::line(e) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace vkbd
