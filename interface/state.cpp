/*
 * Holds the single State, created on the first call to state(), and the helpers around it. They
 * write the status text and the caller's interface string, each cut to 255 characters, report
 * progress, end the wait timer and format text.
 */
#include "interface/state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/timer.h"

namespace zpxi {

State& state() {
  static State s;
  return s;
}

void set_status(const std::string& text) { state().status = text.substr(0, kStatusSize - 1); }

void append_status(const std::string& text) { set_status(state().status + text); }

std::string with_send_note(const std::string& text) {
  const std::string& note = state().send_note;
  if (note.empty()) return text;
  // "failed\r\n" with note N gives "failed N\r\n"; for a text of line ends only, npos + 1 wraps to
  // 0 and no space is added.
  const std::size_t end = text.find_last_not_of("\r\n") + 1;  // 0 for a text of line ends
  return text.substr(0, end) + (end ? " " : "") + note + text.substr(end);
}

void to_interface_string(const std::string& text) {
  char* out = state().interface_string;
  if (!out) return;
  const std::size_t n = std::min(text.size(), kStatusSize - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void report_progress(int percent) {
  Progress p = state().progress;
  if (!p) return;
  // A value of 150 reaches the caller as 100, and -5 as 0.
  p(std::clamp(percent, 0, 100));
}

void kill_wait_timer() {
  State& s = state();
  if (s.timer != 0) platform::kill_timer(s.timer);
  s.timer = 0;
}

std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Output beyond 1023 characters is cut; the buffer stays terminated.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

}  // namespace zpxi
