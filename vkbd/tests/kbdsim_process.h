// zpx-kbdsim in a process of its own for the tests that drive a serial keyboard on a
// pseudo-terminal: started with its arguments, its first output line (the terminal's device
// path) read, stopped by a signal. Header-only, so that the tests of every part share it.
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
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
  }
  ~Kbdsim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  Kbdsim(const Kbdsim&) = delete;
  Kbdsim& operator=(const Kbdsim&) = delete;

  bool running() const { return pid_ > 0; }

  // The first line of its output (the device path), waited for at most kWaitMs.
  std::string first_line() {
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
};

}  // namespace zpx_test
