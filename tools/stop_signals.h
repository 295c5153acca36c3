// A program's answer to Ctrl-C, SIGTERM and SIGHUP while it programs a keyboard (zpxkbd, r4t).
// The first signal asks the running keyboard operation to stop after its frame in flight
// (through the platform's stop request), says so on standard error, and the program ends with
// 128 + the signal's number once it has said what the keyboard now holds; a second signal ends
// it at once. A program with processes of its own (zpxkbd's ports, each in a process group of
// its own so that a terminal's Ctrl-C reaches each of them once) passes every signal on to them.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace stop_signals {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP; program names the program in the
// message of the first signal.
void install(const char* program);
// A descriptor that becomes readable at the first signal, for a program whose event loop has
// to notice it while no keyboard operation runs; -1 when none could be made.
int wake_fd();
// The child processes, which are told of every signal from now on.
void pass_on_to(const pid_t* pids, std::size_t count);
// In a child process: it passes nothing on and tells of the first signal only in its result.
void in_child_process();
// The first signal received, 0 when none came.
int received();
// The exit code of a run that ended with code: 128 + the signal when one came.
int exit_code(int code);

}  // namespace stop_signals
