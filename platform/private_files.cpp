/*
 * Checks and writes files that must stay private to the running user, giving each problem as a
 * reason text where empty means acceptable, so callers chain checks and return the first reason.
 * Logs are opened without following links, judged on the open descriptor, made private, rotated
 * when full and written in a retry loop. Shared objects and key files are judged with fstat on a
 * descriptor the caller already holds. Files that may hold code are judged by path, for both the
 * path as given and its resolved target, each with its folder.
 */
#include "platform/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

std::string mode_text(mode_t mode) {
  char buf[16];
  // Keeps the permission, setuid, setgid and sticky bits only, so a regular file of mode 0100644
  // prints as "0644".
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Compares with the effective user, not the real one.
bool own_or_root(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why a file or folder that may hold code may not be trusted; empty when it may.
std::string unsafe_entry(const std::string& path, bool folder) {
  struct stat st {};
  // stat follows links, so a link is judged by what it points to.
  if (::stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (!folder && !S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (!own_or_root(st.st_uid)) return path + " belongs to " + user_text(st.st_uid);
  // Read bits are not looked at here: only who may change the entry counts.
  if (st.st_mode & S_IWOTH) return path + " is writable by others";
  if (st.st_mode & S_IWGRP) return path + " is writable by its group";
  return {};
}

int open_log(const std::string& path, std::string* why) {
  // With O_NOFOLLOW a link as the last component fails with ELOOP; mode 0600 applies only when the
  // file is created.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    *why = path + ": " + (errno == ELOOP ? "a link, not followed" : std::strerror(errno));
    return -1;
  }
  struct stat st {};
  // The checks use the opened descriptor, so the file judged is the one written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = path + " is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    *why = path + " belongs to " + user_text(st.st_uid);
  } else {
    // An own log that others may read (written before logs were private) is closed to them.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) *why = path + " cannot be made private";
    // The caller's why must be empty on entry: only a failed fchmod sets it on this branch.
    if (why->empty()) return fd;
  }
  ::close(fd);
  return -1;
}

std::uint64_t size_of(int fd) {
  struct stat st {};
  // A failed fstat reads as size 0, which makes append_private skip rotation.
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Renames a full log to NAME.1 (replacing an older one) and opens a new one; where the rename is
// refused (NAME.1 belongs to somebody else in a shared folder) the own log is emptied instead.
int rotate(int fd, const std::string& path, std::string* why) {
  // rename replaces an existing NAME.1; after ftruncate the O_APPEND writes start again at offset
  // 0.
  if (::rename(path.c_str(), (path + ".1").c_str()) != 0) {
    if (::ftruncate(fd, 0) == 0) return fd;
    *why = path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  ::close(fd);
  // The new file goes through every check of open_log again.
  return open_log(path, why);
}

}  // namespace

std::string user_text(uid_t uid) {
  char buf[1024];
  passwd pw{};
  passwd* found = nullptr;
  const std::string id = "uid " + std::to_string(uid);
  // A name that does not fit buf makes getpwuid_r fail, which falls back to "uid N".
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
    return std::string(found->pw_name) + " (" + id + ")";
  return id;
}

bool append_private(const std::string& path, std::string_view text, std::uint64_t limit,
                    std::string* error) {
  std::string why;
  if (limit == 0) limit = kLogLimitDefault;
  int fd = path.empty() ? -1 : open_log(path, &why);
  // An empty log is never rotated, so a text larger than limit is still written. With a 10 MiB
  // limit, a log 100 bytes short of it and 200 bytes of text, the log is rotated and the new one
  // holds the 200 bytes.
  if (fd >= 0 && size_of(fd) > 0 && size_of(fd) + text.size() > limit) fd = rotate(fd, path, &why);
  bool written = fd >= 0;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = path + ": " + std::strerror(errno);
      written = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (fd >= 0) ::close(fd);
  // With an empty path why stays empty, so a fixed reason is given instead.
  if (!written && error) *error = path.empty() ? "no log file named" : why;
  return written;
}

std::string private_object_problem(int fd, const std::string& what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return what + ": " + std::strerror(errno);
  if (st.st_uid != ::geteuid()) return what + " belongs to " + user_text(st.st_uid);
  // 077 covers read, write and execute for group and others.
  if ((st.st_mode & 077) != 0)
    return what + " is open to other users (mode " + mode_text(st.st_mode) + ")";
  return {};
}

std::string untrusted_file_problem(const std::string& path) {
  if (path.empty()) return "no file named";
  if (std::string why = unsafe_entry(path, false); !why.empty()) return why;
  if (std::string why = unsafe_entry(folder_of(path), true); !why.empty()) return why;
  // realpath resolves every link and "..", so a file reached through a link is also checked where
  // it really lives.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path + ": " + std::strerror(errno);
  const std::string resolved = real;
  ::free(real);
  // A path that is already canonical would only repeat the checks above.
  if (resolved == path) return {};
  if (std::string why = unsafe_entry(resolved, false); !why.empty()) return why;
  return unsafe_entry(folder_of(resolved), true);
}

std::string key_file_problem(int fd, const std::string& path, std::uint64_t max_size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (!own_or_root(st.st_uid)) return path + " belongs to " + user_text(st.st_uid);
  // 066 is read or write for group or others; 044 picks the read bits and 022 the write bits, so
  // 0644 reports "readable".
  if (st.st_mode & 066) {
    const char* how = (st.st_mode & 044) && (st.st_mode & 022) ? "readable and writable"
                      : (st.st_mode & 044)                     ? "readable"
                                                               : "writable";
    return path + " is " + how + " by others (mode " + mode_text(st.st_mode) + ")";
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_size)
    return path + " is larger than a key file can be (" + std::to_string(st.st_size) +
           " bytes, at most " + std::to_string(max_size) + ")";
  return {};
}

const char* trusted_env(const char* name) { return ::secure_getenv(name); }

}  // namespace platform
