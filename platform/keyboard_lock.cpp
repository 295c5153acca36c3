#include "platform/keyboard_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/named.h"
#include "platform/private_files.h"
#include "platform/serial.h"
#include "platform/stop.h"

namespace platform {

namespace {

constexpr std::int64_t kPollMs = 100;
constexpr std::size_t kHolderMax = 200;

// The process's holds: one descriptor per lock file, with the number of holds on it.
struct Held {
  int fd = -1;
  int count = 0;
};

std::mutex g_mutex;
std::map<std::string, Held>& held() {
  static std::map<std::string, Held> map;
  return map;
}

// A child of fork shares the parent's locked descriptors: its holds are not its own.
void forget_after_fork() {
  for (auto& [path, h] : held()) ::close(h.fd);
  held().clear();
}

void install_fork_handler() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, forget_after_fork); });
}

bool usable_folder(const char* path) {
  struct stat st {};
  return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path, W_OK | X_OK) == 0;
}

std::string runtime_folder() {
  const char* runtime = ::secure_getenv("XDG_RUNTIME_DIR");
  if (usable_folder(runtime)) return runtime;
  if (usable_folder("/run/lock")) return "/run/lock";
  return "/tmp";
}

std::string file_word(const std::string& text) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "PID program operation" as the message shows it: "PID (program operation)".
std::string holder_of(int fd) {
  char buf[kHolderMax + 1] = {};
  const ssize_t n = ::pread(fd, buf, kHolderMax, 0);
  std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  const std::size_t blank = text.find(' ');
  if (text.empty() || blank == std::string::npos) return text;
  return text.substr(0, blank) + " (" + text.substr(blank + 1) + ")";
}

// Why an existing lock file that the system does not let us open may not be used.
std::string unopened(const std::string& path, int error) {
  struct stat st {};
  if (error == EACCES && ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
    return path + " belongs to " + user_text(st.st_uid) + ": not opened";
  return path + ": " + std::strerror(error) + ": not opened";
}

// The lock file, opened: made with only the user's rights, or when it exists used only when it
// is a regular file of the user that nobody else may read or write; never through a link. A lock
// file of another user is left alone: its holder may be locking a keyboard of its own.
int open_lock_file(const std::string& path, std::string& why) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0 && ::fchmod(fd, 0600) == 0) return fd;  // the process's mask is not ours to keep
  if (fd >= 0) {
    why = path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  if (errno == EEXIST) fd = ::open(path.c_str(), kFlags);
  if (fd < 0) {
    why = errno == ELOOP ? path + " is a link: not opened" : unopened(path, errno);
    return -1;
  }
  struct stat st {};
  why = ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) ? path + " is not a regular file"
                                                      : private_object_problem(fd, path);
  if (why.empty()) return fd;
  why += ": not opened";
  ::close(fd);
  return -1;
}

// True when the path still names the file the descriptor has open: a holder that released the
// lock removed it, and whoever waited on the removed file must open the new one.
bool still_named(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

void write_holder(int fd, const std::string& operation) {
  const std::string text =
      std::to_string(::getpid()) + " " + program_invocation_short_name + " " + operation + "\n";
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) < 0) {
    // The lock holds without the text; a waiter then names no process.
  }
}

enum class Try { Taken, Busy, Again, Failed };

// One attempt at the lock; the descriptor stays open in fd when it was taken.
Try try_lock(const std::string& path, int& fd, std::string& holder) {
  fd = open_lock_file(path, holder);
  if (fd < 0) return Try::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK) {
      const std::string h = holder_of(fd);
      if (!h.empty()) holder = h;
    } else {
      holder = path + ": " + std::strerror(e);
    }
    ::close(fd);
    return e == EWOULDBLOCK ? Try::Busy : Try::Failed;
  }
  if (still_named(fd, path)) return Try::Taken;
  ::close(fd);
  return Try::Again;
}

// Takes the lock file for this process, waiting while another process holds it.
KeyboardLockError acquire(const std::string& path, std::int64_t wait_ms, int& fd,
                          std::string& holder) {
  const Deadline deadline(wait_ms);
  for (;;) {
    switch (try_lock(path, fd, holder)) {
      case Try::Taken:
        return KeyboardLockError::None;
      case Try::Failed:
        return KeyboardLockError::System;
      case Try::Again:
        continue;
      case Try::Busy:
        break;
    }
    if (stop_requested()) return KeyboardLockError::Stopped;
    if (deadline.expired()) return KeyboardLockError::InUse;
    sleep_ms(kPollMs);
  }
}

}  // namespace

std::string keyboard_of_interface(const std::string& interface_text) {
  const std::string t = upper(interface_text.substr(0, interface_text.find(':')));
  if (t.rfind("AT", 0) == 0) return "AT";
  if (t.rfind("USB", 0) == 0) return "USB";
  if (t.rfind("COM", 0) != 0 || t.size() < 4) return "";
  // "COM 3" names COM3 by its digit, "COM12" is COM12.
  std::size_t k = t[3] == ' ' ? 4 : 3;
  std::string digits;
  while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) digits += t[k++];
  return digits.empty() ? "" : "COM" + digits;
}

// The keyboard behind the keyboard port and USB: a real keyboard's device, or the virtual
// keyboard, which is one keyboard for the processes that share its state file and a keyboard of
// this process alone when it keeps no state file (ZPX_VKBD_STATE set but empty).
std::string port_keyboard(const std::string& keyboard) {
  const char* device = ::secure_getenv("ZPX_KEYBOARD_PORT");
  if (keyboard == "AT" && device && *device) return keyboard + device;
  const char* state = ::secure_getenv("ZPX_VKBD_STATE");
  if (!state) return keyboard;
  if (!*state) return keyboard + "-process" + std::to_string(::getpid());
  char hash[32];
  std::snprintf(hash, sizeof hash, "-%zx", std::hash<std::string>{}(state));
  return keyboard + hash;
}

std::string keyboard_lock_path(const std::string& keyboard) {
  // A serial keyboard is locked by its device: two names of one line share one lock.
  const std::string what =
      keyboard.rfind("COM", 0) == 0 ? SerialPort::device_path(keyboard) : port_keyboard(keyboard);
  return runtime_folder() + "/zpx-" + file_word(named_object_namespace()) + "-keyboard" +
         file_word(what) + ".lock";
}

std::unique_ptr<KeyboardLock> KeyboardLock::take(const std::string& keyboard,
                                                 const std::string& operation, std::int64_t wait_ms,
                                                 KeyboardLockError* error, std::string* holder) {
  install_fork_handler();
  const std::string path = keyboard_lock_path(keyboard);
  std::lock_guard<std::mutex> guard(g_mutex);
  Held& h = held()[path];
  if (h.count == 0) {
    std::string who;
    const KeyboardLockError e = acquire(path, wait_ms, h.fd, who);
    if (e != KeyboardLockError::None) {
      held().erase(path);
      if (error) *error = e;
      if (holder) *holder = who;
      return nullptr;
    }
    write_holder(h.fd, operation);
  }
  ++h.count;
  if (error) *error = KeyboardLockError::None;
  return std::unique_ptr<KeyboardLock>(new KeyboardLock(path));
}

KeyboardLock::~KeyboardLock() {
  std::lock_guard<std::mutex> guard(g_mutex);
  auto it = held().find(path_);
  if (it == held().end() || --it->second.count > 0) return;
  // Removed while still locked, so a waiter that opened it finds it gone and opens it anew; only
  // while the name is still the file this process locked.
  if (still_named(it->second.fd, path_)) ::unlink(path_.c_str());
  ::close(it->second.fd);
  held().erase(it);
}

std::string keyboard_lock_text(const std::string& keyboard, KeyboardLockError error,
                               const std::string& holder) {
  const std::string on = "the keyboard on " + keyboard;
  switch (error) {
    case KeyboardLockError::None:
      return "";
    case KeyboardLockError::InUse:
      return on + " is in use by " + (holder.empty() ? "another process" : "process " + holder);
    case KeyboardLockError::Stopped:
      return on + " is in use; the wait for it was stopped";
    case KeyboardLockError::System:
      break;
  }
  return on + " cannot be locked: " + holder;
}

}  // namespace platform
