// The connection operations of the USB library, as the exports and the other units call them.
#pragma once

#include <cstdint>

namespace zpxusb {

std::uint8_t open_usb();
std::uint8_t check_usb();
std::uint8_t close_usb();
std::uint8_t clear_usb();
std::uint8_t get_counter();

}  // namespace zpxusb
