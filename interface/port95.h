// The keyboard port under Windows 95/98/ME (id 1): the library drives the keyboard controller's
// ports 60h and 64h itself, with the keyboard interrupt switched off during the exchange.
#pragma once

#include <cstdint>

namespace zpxi {

// One byte to the keyboard: 0 acknowledged (FAh), 1 not.
int port95_send(std::uint8_t b);
// The keyboard check of id 1: 0 done, 1 no keyboard.
int check_w95();

}  // namespace zpxi
