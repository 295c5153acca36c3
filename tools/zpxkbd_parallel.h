// Several ports served at once, as a shop's tills are programmed: one process per port, forked
// after the keytable was prepared (a source is compiled once), because the interface library
// keeps the state of one transfer per process.
//
// While the ports run, standard error shows one line per port on a terminal (its step, progress
// bar and percentage, redrawn in place); elsewhere it gets a line per port as it finishes. What
// each port's run printed is collected and given out afterwards in the order the ports were
// named: its standard output under "[PORT]", then its standard error. A table of every port's
// result, bytes and time ends standard error.
#pragma once

#include <string>
#include <vector>

#include "tools/zpxkbd_commands.h"

namespace zpxkbd {

// Runs the request on every port at once; the highest exit code of the ports (0 when every port
// succeeded).
int run_parallel(const Request& r, const std::vector<Interface>& ports, Shared& shared);

// The port an interface text names, for telling whether two name the same one: "COM1",
// "COM1:9600,N,8,1" and "com 1" are all "COM1"; every keyboard-port interface is "AT".
std::string port_of(const std::string& interface_text);

}  // namespace zpxkbd
