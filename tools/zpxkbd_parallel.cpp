/*
 * Runs one request on several ports by forking one process per port, each with three pipes
 * (standard output, standard error, status lines) whose read ends the starting process keeps in
 * that port's Port record. collect polls every open read end, stores output and error text, and
 * feeds status bytes through status::take into the port's Report, redrawing the Display when a
 * report changes. When all three pipes of a port have closed, reap waits for its process and
 * settles its exit code. Once every pipe is closed, the stored texts are printed in port order,
 * then the table, and the highest exit code is returned.
 */
#include "tools/zpxkbd_parallel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/clock.h"
#include "tools/stop_signals.h"
#include "tools/zpxkbd_status.h"

namespace zpxkbd {

namespace {

constexpr int kBarWidth = 24;
// kStreams counts the streams and sizes each port's fds and each pipes array; kOut, kErr and
// kStatus index them.
enum Stream { kOut, kErr, kStatus, kStreams };

struct Port {
  Interface interface;
  pid_t pid = -1;
  // A port counts as running while any of its three read ends is open; -1 marks one closed or
  // never opened.
  int fds[kStreams] = {-1, -1, -1};  // read ends: its standard output, standard error, status
  // pending keeps the status bytes after the last complete line until their line end arrives.
  std::string out, err, pending;
  status::Report report;
  // started is taken just before the fork and ended when the process is reaped, or set to started
  // when it could not start, so the table's time is their difference.
  std::int64_t started = 0, ended = 0;  // system ms

  bool running() const {
    return std::any_of(std::begin(fds), std::end(fds), [](int fd) { return fd >= 0; });
  }
};

std::string pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// For example 1234 ms gives "1.2 s".
std::string seconds(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
  return buf;
}

// ---- the port's process ----

[[noreturn]] void serve(const Request& r, const Interface& i, Shared& shared, std::size_t index) {
  // The index makes the prefix differ between the port processes: "port0-" for the first, "port1-"
  // for the second.
  shared.scratch = "port" + std::to_string(index) + "-";
  int code;
  try {
    code = run(r, i, shared);
  } catch (const Failure& f) {
    std::fprintf(stderr, "zpxkbd: %s\n", f.what());
    status::outcome(f.what());
    code = f.code();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zpxkbd: %s: %s\n", i.text.c_str(), e.what());
    status::outcome(e.what());
    code = kFailed;
  } catch (...) {
    code = kFailed;
  }
  // The code passes through stop_signals::exit_code before it goes both into the R line and into
  // the exit status, so the report and the reaped status carry the same value.
  code = stop_signals::exit_code(code);
  // _exit skips the flushing stdio does at a normal exit, so anything still buffered would never
  // reach the pipes.
  std::fflush(nullptr);
  status::finish(code);
  _exit(code);  // the starting zpxkbd's objects (its temporary folder) are not this process's
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts the port's process with its three pipes; the reason when that is impossible.
std::string start(std::vector<Port>& ports, std::size_t index, const Request& r, Shared& shared) {
  int pipes[kStreams][2];
  // The pipes are made one by one; when one fails, only those made so far are closed and the
  // reason is returned before any fork, so the port keeps pid -1 and no read ends.
  int made = 0;
  for (; made < kStreams; ++made)
    if (::pipe2(pipes[made], O_CLOEXEC) != 0) break;
  if (made < kStreams) {
    const std::string why = std::strerror(errno);
    for (int k = 0; k < made; ++k) ::close(pipes[k][0]), ::close(pipes[k][1]);
    return why;
  }
  std::fflush(nullptr);  // nothing buffered here may be written twice
  Port& p = ports[index];
  p.started = platform::tick_ms();
  const pid_t pid = ::fork();
  // The reason is taken at once, before later calls can change errno.
  const std::string why = pid < 0 ? std::strerror(errno) : "";
  if (pid == 0) {
    // A group of its own: a terminal's Ctrl-C reaches the starting zpxkbd, which passes it on.
    ::setpgid(0, 0);
    stop_signals::in_child_process();
    // The child also holds copies of the read ends already opened for earlier ports; they are
    // closed here so that only the starting process reads them.
    for (Port& other : ports)
      for (int& fd : other.fds) close_fd(fd);
    ::dup2(pipes[kOut][1], STDOUT_FILENO);
    ::dup2(pipes[kErr][1], STDERR_FILENO);
    // Standard output and error now refer to their pipes, so those write ends are closed; the
    // status write end stays open for status::attach.
    for (int k = 0; k < kStreams; ++k) {
      ::close(pipes[k][0]);
      if (k != kStatus) ::close(pipes[k][1]);
    }
    status::attach(pipes[kStatus][1]);
    serve(r, p.interface, shared, index);
  }
  // The starting process closes every write end, so a read end reaches end of file once the
  // child's copies are gone; when the fork failed, the read ends are closed as well and fds stay
  // -1.
  for (int k = 0; k < kStreams; ++k) {
    ::close(pipes[k][1]);
    if (pid > 0)
      p.fds[k] = pipes[k][0];
    else
      ::close(pipes[k][0]);
  }
  // pid stays -1 when the fork failed; run_parallel then marks the port failed.
  p.pid = pid;
  return why;
}

// ---- what the ports show while they run ----

class Display {
 public:
  explicit Display(const std::vector<Port>& ports) : ports_(ports) {
    // columns_ stays 80 unless the terminal answers TIOCGWINSZ with more than one column.
    terminal_ = ::isatty(STDERR_FILENO);
    for (const Port& p : ports) width_ = std::max(width_, p.interface.text.size());
    winsize ws{};
    if (terminal_ && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
      columns_ = ws.ws_col;
  }

  // Draws every port's line again, in place of the lines drawn before.
  void draw() {
    if (!terminal_) return;
    std::string text;
    // The cursor moves up by the port count to overwrite the previous block; each line is cut to
    // columns_ - 1 characters so none wraps and that count stays right.
    if (drawn_) text += "\x1b[" + std::to_string(ports_.size()) + "A";
    for (const Port& p : ports_) text += "\r\x1b[K" + line(p).substr(0, columns_ - 1) + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  // Off a terminal: a line for the port that finished.
  void finished(const Port& p) {
    if (terminal_) return;
    std::fprintf(stderr, "zpxkbd: %s: finished (exit code %d) after %s\n", p.interface.text.c_str(),
                 p.report.code, seconds(p.ended - p.started).c_str());
    std::fflush(stderr);
  }

  // Removes the lines before the ports' texts and the table are written.
  void clear() {
    if (!drawn_) return;
    // The cursor goes up over the block, and everything from there to the end of the screen is
    // cleared.
    std::fprintf(stderr, "\x1b[%zuA\r\x1b[J", ports_.size());
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  std::string line(const Port& p) const {
    const status::Report& r = p.report;
    std::string l = pad(p.interface.text, width_) + "  ";
    if (r.finished) return l + (r.code == 0 ? "done: " : "failed: ") + r.text;
    // The percentage is clamped to 0..100 first; at 45 percent, 45 * 24 / 100 = 10 '#' followed by
    // 14 spaces.
    const int filled = std::clamp(r.percent, 0, 100) * kBarWidth / 100;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", std::clamp(r.percent, 0, 100));
    return l + "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " + percent + "  " +
           (r.step.empty() ? "starting" : r.step);
  }

  const std::vector<Port>& ports_;
  bool terminal_ = false, drawn_ = false;
  std::size_t width_ = 0, columns_ = 80;
};

// ---- collecting ----

// The port's process has closed its pipes: its exit code, and a result when it sent none.
void reap(Port& p) {
  int st = 0;
  // waitpid is retried while a signal interrupts it.
  while (::waitpid(p.pid, &st, 0) < 0 && errno == EINTR) {
  }
  p.ended = platform::tick_ms();
  status::Report& r = p.report;
  // A normal exit keeps the text from the R line, but its exit status replaces the code; "ended
  // without a result" is used only when no R line arrived. A process killed by a signal counts as
  // kFailed.
  if (WIFEXITED(st)) {
    r.code = WEXITSTATUS(st);
    if (!r.finished) r.text = "ended without a result";
  } else {
    r.code = kFailed;
    r.text = WIFSIGNALED(st) ? "ended by signal " + std::to_string(WTERMSIG(st)) : "ended";
  }
  r.finished = true;
}

// Reads what one pipe has; true when a port's line may have changed.
bool drain(Port& p, int stream) {
  char buf[4096];
  const ssize_t n = ::read(p.fds[stream], buf, sizeof buf);
  // An interruption or nothing ready leaves the pipe open.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  // End of file or an error closes this pipe; the process is reaped only after its last pipe
  // closes, because waitpid with no flags blocks until it exits.
  if (n <= 0) {
    close_fd(p.fds[stream]);
    if (p.running()) return false;
    reap(p);
    return true;
  }
  const auto size = static_cast<std::size_t>(n);
  if (stream == kOut) p.out.append(buf, size);
  if (stream == kErr) p.err.append(buf, size);
  // Only status lines can change a drawn line; output and error text are kept for the end.
  return stream == kStatus && status::take(p.report, p.pending, buf, size);
}

// Waits for the ports' pipes until every process has ended.
void collect(std::vector<Port>& ports, Display& display) {
  for (;;) {
    // The poll set is rebuilt each round so that closed pipes drop out; whose maps each entry back
    // to its port and stream.
    std::vector<pollfd> polled;
    std::vector<std::pair<std::size_t, int>> whose;
    for (std::size_t k = 0; k < ports.size(); ++k)
      for (int s = 0; s < kStreams; ++s)
        if (ports[k].fds[s] >= 0) {
          polled.push_back({ports[k].fds[s], POLLIN, 0});
          whose.emplace_back(k, s);
        }
    if (polled.empty()) return;
    // No timeout is used; an interruption by a signal starts another round, and any other poll
    // error ends the collection.
    if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
    bool changed = false;
    for (std::size_t k = 0; k < polled.size(); ++k) {
      if (!polled[k].revents) continue;
      Port& p = ports[whose[k].first];
      if (!drain(p, whose[k].second)) continue;
      changed = true;
      if (!p.running()) display.finished(p);
    }
    if (changed) display.draw();
  }
}

// ---- the end ----

void print_parts(const std::vector<Port>& ports) {
  for (const Port& p : ports) {
    std::printf("[%s]\n", p.interface.text.c_str());
    std::fwrite(p.out.data(), 1, p.out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(p.err.data(), 1, p.err.size(), stderr);
    std::fflush(stderr);
  }
}

void print_table(const std::vector<Port>& ports) {
  // The starting widths are those of the headers "Port" and "Result".
  std::size_t port_w = 4, result_w = 6;
  for (const Port& p : ports) {
    port_w = std::max(port_w, p.interface.text.size());
    result_w = std::max(result_w, p.report.text.size());
  }
  std::fprintf(stderr, "%s  %s  %8s  %8s\n", pad("Port", port_w).c_str(),
               pad("Result", result_w).c_str(), "Bytes", "Time");
  int done = 0;
  for (const Port& p : ports) {
    const status::Report& r = p.report;
    // "-" stands for -1, no bytes reported.
    const std::string bytes = r.bytes < 0 ? "-" : std::to_string(r.bytes);
    std::fprintf(stderr, "%s  %s  %8s  %8s\n", pad(p.interface.text, port_w).c_str(),
                 pad(r.text, result_w).c_str(), bytes.c_str(),
                 seconds(p.ended - p.started).c_str());
    // Only exit code 0 counts as done.
    done += r.code == 0;
  }
  std::fprintf(stderr, "zpxkbd: %d of %zu ports done\n", done, ports.size());
  std::fflush(stderr);
}

}  // namespace

int run_parallel(const Request& r, const std::vector<Interface>& interfaces, Shared& shared) {
  std::vector<Port> ports(interfaces.size());
  for (std::size_t k = 0; k < ports.size(); ++k) ports[k].interface = interfaces[k];
  Display display(ports);
  for (std::size_t k = 0; k < ports.size(); ++k) {
    const std::string why = start(ports, k, r, shared);
    if (why.empty()) continue;
    Port& p = ports[k];
    // A port that could not start gets a finished report with kFailed, bytes -1 and zero time.
    p.ended = p.started;
    p.report = {"", 0, true, kFailed, -1, "cannot be started: " + why};
  }
  std::vector<pid_t> pids;
  for (const Port& p : ports) pids.push_back(p.pid);
  // The pids, -1 for ports that did not start, are handed to stop_signals while collecting and
  // withdrawn afterwards.
  stop_signals::pass_on_to(pids.data(), pids.size());
  display.draw();
  collect(ports, display);
  stop_signals::pass_on_to(nullptr, 0);
  display.clear();
  print_parts(ports);
  print_table(ports);
  int worst = kDone;
  // For example, port codes 0, 1 and 4 give 4.
  for (const Port& p : ports) worst = std::max(worst, p.report.code);
  return worst;
}

std::string port_of(const std::string& interface_text) {
  std::string t;
  // Only the text before ':' counts, without spaces and in upper case, so "com 1:9600,N,8,1" gives
  // "COM1" and "at" gives "AT".
  for (char c : interface_text.substr(0, interface_text.find(':')))
    if (c != ' ') t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (t.rfind("AT", 0) == 0) return "AT";
  if (t.rfind("USB", 0) == 0) return "USB";
  return t.substr(0, 4);  // COMn: the library takes the digit after COM
}

}  // namespace zpxkbd
