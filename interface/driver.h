// The keyboard port under Windows 2000/XP (id 3): the kernel driver "\\.\ZelkZpxDrv", opened
// anew for every byte, one control call per byte.
#pragma once

#include <cstdint>

namespace zpxi {

// One byte to the keyboard: 0 sent, 1 driver not opened or call failed.
int driver_send(std::uint8_t b);
// The keyboard check of id 3: 0 done, 1 no keyboard.
int check_w2000();

}  // namespace zpxi
