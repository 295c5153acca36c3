// Card data written to a serial port instead of the card queue, once Install_COM succeeded.
#pragma once

#include <cstddef>

namespace zpxusb::card_output {

// Install_COM: 0 port open and output on, 1 Open_USB failed or no executable path, 2 the port
// does not open, 3 settings not accepted, 4 state not applied, 5 time-outs not applied.
int install_com();
// Serial output is on: the read thread writes tracks instead of queueing them.
bool on();
// Formats track n (1-3; text bounded by `size`) by the settings of its section and writes it.
void write_track(int n, const char* text, std::size_t size);

}  // namespace zpxusb::card_output
