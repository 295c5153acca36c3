// zpxkbd's answer to Ctrl-C, SIGTERM and SIGHUP. The first signal asks the running keyboard
// operation to stop after its frame in flight (through the platform's stop request) and zpxkbd
// ends with 128 + the signal's number once it has said what the keyboard now holds; a second
// signal ends it at once. With several ports the starting zpxkbd passes each signal on to the
// ports' processes, which run in process groups of their own so that a terminal's Ctrl-C
// reaches each of them once.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zpxkbd::stop {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP.
void install();
// The ports' processes, which are told of every signal from now on.
void pass_on_to(const pid_t* pids, std::size_t count);
// In a port's process: it passes nothing on and tells of the first signal only in its result.
void in_port_process();
// The first signal received, 0 when none came.
int received();
// The exit code of a run that ended with code: 128 + the signal when one came.
int exit_code(int code);

}  // namespace zpxkbd::stop
