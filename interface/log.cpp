#include "interface/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "interface/state.h"

namespace zpxi {

namespace {

constexpr std::size_t kLineMax = 255;

bool exists(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

// A text-mode write: every line feed goes to the file as carriage return and line feed.
void write_text(FILE* f, const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '\n') out += '\r';
    out += c;
  }
  std::fwrite(out.data(), 1, out.size(), f);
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
  if (const char* appdata = std::getenv("APPDATA")) return std::string(appdata) + "/Zelk/" + name;
  const char* tmp = std::getenv("TMP");
  if (!tmp) tmp = std::getenv("TEMP");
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
  if (path.empty()) return;
  if (!exists(path)) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fputc(' ', f);
      std::fclose(f);
    }
  }
  if (!exists(path)) return;
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return;
  std::string line = value == -1 ? format("%s: %s \n", time_of_day().c_str(), text.c_str())
                                 : format("%s: %s = %02X \n", time_of_day().c_str(), text.c_str(),
                                          static_cast<unsigned>(value));
  if (line.size() > kLineMax) line.resize(kLineMax);
  write_text(f, line);
  std::fclose(f);
}

}  // namespace zpxi
