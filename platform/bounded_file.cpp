/*
 * Opens the path without blocking or taking a controlling terminal and refuses anything but a
 * regular file. It then reads the file in 64 KiB chunks; text keeps the contents only when the
 * result is Whole and is emptied otherwise.
 */
#include "platform/bounded_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::detail {

namespace {

FileRead read_all(int fd, std::size_t limit, std::string& text) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::Failed;
  // The size is judged before reading and again as data arrives, since the file can grow in the
  // meantime.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return FileRead::TooLarge;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried rather than failed.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileRead::Failed;
    if (n == 0) return FileRead::Whole;
    if (text.size() + static_cast<std::size_t>(n) > limit) return FileRead::TooLarge;  // grew
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

FileRead read_bounded(const std::string& path, std::size_t limit, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileRead::Failed;
  const FileRead r = read_all(fd, limit, text);
  ::close(fd);
  if (r != FileRead::Whole) text.clear();
  return r;
}

}  // namespace platform::detail
