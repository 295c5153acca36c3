#include "platform/output_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/private_files.h"

namespace platform {

namespace {

// As many links in a chain as the kernel follows before it gives up.
constexpr int kMaxLinks = 40;

// The text of the link at path; empty when it cannot be read.
std::string link_text(const std::string& path) {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::string foreign_link_problem(const std::string& path, std::string* target) {
  std::string name = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat link {};
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    const std::size_t slash = name.find_last_of('/');
    const std::string prefix = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    struct stat folder {};
    if (::stat(prefix.empty() ? "." : prefix.c_str(), &folder) == 0 &&
        (folder.st_mode & S_IWOTH) != 0 && link.st_uid != ::geteuid() &&
        link.st_uid != folder.st_uid)
      return name + " is a link of " + user_text(link.st_uid) + " in a folder others can write";
    const std::string to = link_text(name);
    if (to.empty()) break;  // the open that follows says what is wrong
    name = to.front() == '/' ? to : prefix + to;
  }
  if (target) *target = name;
  return {};
}

int open_output(const std::string& path, int flags, mode_t mode, std::string* problem) {
  // Whatever is no link is opened at once; a name created here is the user's own.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0 || errno != ELOOP) return fd;
  if (std::string why = foreign_link_problem(path); !why.empty()) {
    if (problem) *problem = why;
    errno = EPERM;
    return -1;
  }
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

}  // namespace platform
