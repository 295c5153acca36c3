// Card output to a serial port not available: cards always go to the card queue.
#include "usb/card_output.h"
#include "usb/connection.h"

namespace zpxusb::card_output {

int install_com() { return open_usb() != 0 ? 1 : 2; }
bool on() { return false; }
void write_track(int, const char*, std::size_t) {}

}  // namespace zpxusb::card_output
