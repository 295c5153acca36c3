#include "tools/zpxkbd_stop.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/stop.h"

namespace zpxkbd::stop {

namespace {

constexpr std::size_t kMaxPorts = 64;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kStopping[] =
    "\nzpxkbd: stopping after the frame in flight (once more to stop at once)\n";

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_port_process = 0;
pid_t g_ports[kMaxPorts];
volatile sig_atomic_t g_port_count = 0;

// Only async-signal-safe calls: kill, write, signal, raise and the platform's atomic flag.
void on_signal(int sig) {
  const int saved = errno;
  for (sig_atomic_t k = 0; k < g_port_count; ++k)
    if (g_ports[k] > 0) ::kill(g_ports[k], sig);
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
  if (!g_port_process && ::write(STDERR_FILENO, kStopping, sizeof kStopping - 1) < 0) {
    // Nothing to be done about a closed standard error.
  }
  errno = saved;
}

}  // namespace

void install() {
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

void pass_on_to(const pid_t* pids, std::size_t count) {
  std::size_t n = 0;
  for (; n < count && n < kMaxPorts; ++n) g_ports[n] = pids[n];
  g_port_count = static_cast<sig_atomic_t>(n);
}

void in_port_process() {
  g_port_count = 0;
  g_port_process = 1;
}

int received() { return g_signal; }

int exit_code(int code) { return g_signal ? 128 + g_signal : code; }

}  // namespace zpxkbd::stop
