#include "interface/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "interface/state.h"
#include "platform/private_files.h"

namespace zpxi {

namespace {

constexpr std::size_t kLineMax = 255;

// A missing log is created for the running user alone with a single blank in it; it is never
// taken over from a name that somebody else prepared. False when there is no log to write to
// (its folder is missing): that is no error, the log stays off.
bool start_log(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return errno == EEXIST;
  const bool written = ::write(fd, " ", 1) == 1;
  ::close(fd);
  return written;
}

// A log that may not be written (a link, a file of another user) is named once on standard
// error, the only place left to say it; the line itself is dropped.
void refused(const std::string& why) {
  static std::string last;
  if (why == last) return;
  last = why;
  std::fprintf(stderr, "libzpxi32: %s: not written\n", why.c_str());
}

// A text-mode write: every line feed goes to the file as carriage return and line feed.
std::string text_mode(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string time_of_day() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::string log_path(const std::string& name) {
  // A program run with raised privileges takes no folder from its caller's environment.
  if (const char* appdata = platform::trusted_env("APPDATA"))
    return std::string(appdata) + "/Zelk/" + name;
  const char* tmp = platform::trusted_env("TMP");
  if (!tmp) tmp = platform::trusted_env("TEMP");
  if (!tmp) return {};
  return std::string(tmp) + "/" + name;
}

void logf(const char* fmt, ...) {
  if (!state().settings.logging) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  log(buf);
}

void log(const std::string& text, int value) {
  if (!state().settings.logging) return;
  const std::string path = log_path(state().settings.log_name);
  if (path.empty() || !start_log(path)) return;
  std::string line = value == -1 ? format("%s: %s \n", time_of_day().c_str(), text.c_str())
                                 : format("%s: %s = %02X \n", time_of_day().c_str(), text.c_str(),
                                          static_cast<unsigned>(value));
  if (line.size() > kLineMax) line.resize(kLineMax);
  std::string why;
  if (!platform::append_private(path, text_mode(line), state().settings.log_limit, &why))
    refused(why);
}

}  // namespace zpxi
