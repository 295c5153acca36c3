// USB through the USB device library ("ZPXUSB.DLL"), loaded by name when an interface string
// names USB or a USB function needs it, and released when the operation ends.
#pragma once

#include <cstdint>

namespace zpxi {

// 0 opened, 1 not (library missing, a name missing, or the keyboard not opened).
int usb_open();
// 0 closed, 1 nothing was loaded.
int usb_close();
bool usb_loaded();

// One byte to the keyboard: 0 sent, else the USB device library's code (1 when it cannot be
// loaded). With nSecure set the byte goes three times; the last result counts.
int snd_data_USB(int b);
// The USB keyboard check: 0 done, 1 no keyboard, else the code of Check_USB.
int check_usb();

// The USB exports of the library.
int zpx_clear_USB_impl();
int zpx_read_USB_impl(int wait_ms);
int zpx_get_block_USB_impl(std::uint8_t* buffer, int count, int wait_ms);

}  // namespace zpxi
