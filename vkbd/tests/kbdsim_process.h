// zpx-kbdsim in a process of its own for the tests that drive a serial keyboard on a
// pseudo-terminal (or a USB keyboard, --usb): started with its arguments, its first output line
// (the terminal's device path, the socket's path) read, lines written to its input, stopped by a
// signal. Header-only, so that the tests of every part share it; other helper programs of the
// tests run the same way.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

extern char** environ;

namespace zpx_test {

class Kbdsim {
 public:
  // Bound on every wait for the process, in system time: it only ends a test that has already
  // failed, so it is wide enough for a sanitized process starting on a busy machine.
  static constexpr std::int64_t kWaitMs = 600000;

  Kbdsim(const std::string& exe, const std::vector<std::string>& args) {
    ::signal(SIGPIPE, SIG_IGN);  // a process that has ended fails send(), not the test
    int out[2], in[2];
    if (::pipe(out) != 0) return;
    if (::pipe(in) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdout_ = out[0];
    stdin_ = in[1];
  }
  ~Kbdsim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
    if (stdin_ >= 0) ::close(stdin_);
  }
  Kbdsim(const Kbdsim&) = delete;
  Kbdsim& operator=(const Kbdsim&) = delete;

  bool running() const { return pid_ > 0; }

  // The first line of its output (the device path), waited for at most kWaitMs.
  std::string first_line() { return next_line(); }

  // The next line of its output, waited for at most kWaitMs ("" when none came).
  std::string next_line() {
    std::string line;
    platform::Deadline d(kWaitMs);
    while (!d.expired()) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, poll_ms(d)) <= 0) continue;
      char c;
      if (::read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  // Writes a line (a line feed is added) to its input; false when it cannot take it.
  bool send(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Sends a signal and waits for the exit: the exit status, or -1 when it did not end in time.
  int stop(int sig) {
    ::kill(pid_, sig);
    platform::Deadline d(kWaitMs);
    int status = 0;
    while (!d.expired()) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      platform::sleep_ms(10);
    }
    return -1;
  }

  static int poll_ms(const platform::Deadline& d) {
    return static_cast<int>(
               std::chrono::duration_cast<std::chrono::milliseconds>(d.remaining()).count()) +
           1;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int stdin_ = -1;
};

}  // namespace zpx_test
