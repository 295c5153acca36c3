#include "tools/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/stop.h"

namespace stop_signals {

namespace {

constexpr std::size_t kMaxChildren = 64;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

char g_stopping[128];  // "\nzpxkbd: stopping after the frame in flight (...)\n"
volatile sig_atomic_t g_stopping_length = 0;
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_wake_read = -1;
volatile sig_atomic_t g_wake_write = -1;
pid_t g_children[kMaxChildren];
volatile sig_atomic_t g_child_count = 0;

void say(const char* text, std::size_t length) {
  if (::write(STDERR_FILENO, text, length) < 0) {
    // Nothing to be done about a closed standard error.
  }
}

// One byte into the wake pipe (a full pipe is readable already).
void wake(int fd) {
  const char byte = 1;
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
    // Readable already, or no pipe.
  }
}

// Only async-signal-safe calls: kill, write, signal, raise and the platform's atomic flag.
void on_signal(int sig) {
  const int saved = errno;
  for (sig_atomic_t k = 0; k < g_child_count; ++k)
    if (g_children[k] > 0) ::kill(g_children[k], sig);
  const bool again = g_count > 0;
  g_count = 1;
  if (again) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);  // delivered as the handler returns
    errno = saved;
    return;
  }
  g_signal = sig;
  platform::request_stop();
  if (!g_child) say(g_stopping, static_cast<std::size_t>(g_stopping_length));
  wake(g_wake_write);
  errno = saved;
}

}  // namespace

void install(const char* program) {
  const int n = std::snprintf(g_stopping, sizeof g_stopping,
                              "\n%s: stopping after the frame in flight (once more to stop at "
                              "once)\n",
                              program);
  g_stopping_length = n < 0 ? 0 : n < static_cast<int>(sizeof g_stopping) ? n : 0;
  // Bound now, so that the handler never has to resolve it.
  platform::request_stop();
  platform::clear_stop();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;  // the library's reads and writes go on; its loops look at the flag
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

int wake_fd() {
  if (g_wake_read >= 0) return g_wake_read;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_wake_read = fds[0];
  g_wake_write = fds[1];
  if (g_signal) wake(fds[1]);  // a signal that came before the pipe still wakes the loop
  return fds[0];
}

void pass_on_to(const pid_t* pids, std::size_t count) {
  std::size_t n = 0;
  for (; n < count && n < kMaxChildren; ++n) g_children[n] = pids[n];
  g_child_count = static_cast<sig_atomic_t>(n);
}

void in_child_process() {
  g_child_count = 0;
  g_child = 1;
}

int received() { return g_signal; }

int exit_code(int code) { return g_signal ? 128 + g_signal : code; }

}  // namespace stop_signals
