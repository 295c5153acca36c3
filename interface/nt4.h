// The keyboard port under Windows NT 4.0 (id 2): the keyboard device "\\.\KEYBOARD", opened
// anew for every control call. The vdd_ controls are exported for the service library.
#pragma once

#include <cstdint>

namespace zpxi {

int vdd_translate_on();
int vdd_translate_off();
int vdd_kbd_capture();
int vdd_kbd_release();
int vdd_kbd_clr();
std::uint32_t vdd_EF_available();
int vdd_EF_get();
int vdd_sendbyte(int b);

// One byte to the keyboard: 0 acknowledged, 1 not (three attempts of at most 1500 ms each).
int nt4_send(std::uint8_t b);
// The keyboard check of id 2: 0 done, 1 no keyboard.
int check_nt4();

}  // namespace zpxi
