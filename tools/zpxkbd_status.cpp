/*
 * Carries a port process's progress to the starting zpxkbd as text lines on a pipe and turns those
 * lines back into a Report there. On the port side, file globals hold the pipe, the last percent
 * sent and the pending result. step and progress send at once; outcome only stores text and bytes,
 * which finish sends in the R line, so outcome must come before finish. The starting side appends
 * the bytes it reads to a pending buffer per port and applies each complete line.
 */
#include "tools/zpxkbd_status.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zpxkbd::status {

namespace {

int g_fd = -1;
// -1 means nothing sent yet, so the first progress call always sends; step resets it so that 0 is
// sent again for the next step.
int g_percent = -1;
std::string g_text;
std::int64_t g_bytes = -1;

// Line ends and other control bytes would break the line protocol and the table.
std::string one_line(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // For example "\n  ok\r\n" becomes "ok"; text made only of spaces becomes empty.
  return out.substr(std::min(out.find_first_not_of(' '), out.size()));
}

void send(const std::string& line) {
  if (g_fd < 0) return;
  const std::string l = line + "\n";
  for (std::size_t done = 0; done < l.size();) {
    const ssize_t n = ::write(g_fd, l.data() + done, l.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the starting zpxkbd is gone: nobody to tell
    done += static_cast<std::size_t>(n);
  }
}

bool apply(Report& r, const std::string& line) {
  // A line needs a letter and a space, as in "P 45"; any other line is ignored and counts as no
  // change.
  if (line.size() < 2 || line[1] != ' ') return false;
  const std::string rest = line.substr(2);
  if (line[0] == 'S') {
    r.step = rest;
    r.percent = 0;
  } else if (line[0] == 'P') {
    r.percent = std::atoi(rest.c_str());
  } else if (line[0] == 'R') {
    char* end = nullptr;
    // "R 0 1186 text" gives code 0, bytes 1186 and text "text"; strtoll skips the space before the
    // bytes.
    r.code = static_cast<int>(std::strtol(rest.c_str(), &end, 10));
    r.bytes = std::strtoll(end, &end, 10);
    r.text = *end == ' ' ? end + 1 : end;
    r.finished = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void attach(int fd) { g_fd = fd; }

bool attached() { return g_fd >= 0; }

void step(const std::string& name) {
  g_percent = -1;
  send("S " + one_line(name));
}

void progress(int percent) {
  if (percent == g_percent) return;
  g_percent = percent;
  send("P " + std::to_string(percent));
}

void outcome(const std::string& text, std::int64_t bytes) {
  g_text = one_line(text);
  g_bytes = bytes;
}

void finish(int code) {
  // A stored outcome text wins; without one, the exit code chooses between "done" and "failed".
  const std::string text = !g_text.empty() ? g_text : code == 0 ? "done" : "failed";
  send("R " + std::to_string(code) + " " + std::to_string(g_bytes) + " " + text);
}

bool take(Report& report, std::string& pending, const char* data, std::size_t size) {
  pending.append(data, size);
  bool changed = false;
  // A line split across reads stays in pending until its line end arrives.
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    changed |= apply(report, pending.substr(0, end));
    pending.erase(0, end + 1);
  }
  return changed;
}

}  // namespace zpxkbd::status
