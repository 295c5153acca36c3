// What a test reaches of the USB device library's stand-in besides the six names the interface
// library binds (zpxusb_double.cpp).
#pragma once

#include <cstdint>

// The calls the stand-in counts.
enum UsbDoubleCall { kUsbOpen, kUsbClose, kUsbCheck, kUsbClear, kUsbRead, kUsbDoubleCallKinds };

extern "C" {
// Forgets everything: no bytes sent or queued, every result 0, no keyboard, no calls.
using UsbDoubleReset = void (*)();
// The results of Open_USB and Check_USB; snddata_USB answers send for every send from the
// send_fails_from-th on (counted from 0; -1: none fails).
using UsbDoubleResults = void (*)(std::int32_t open, std::int32_t check, std::int32_t send,
                                  std::int32_t send_fails_from);
// Where the bytes sent go besides the record (the keyboard is the process's keyboard link).
enum UsbDoubleMode { kUsbDoubleScripted, kUsbDoublePort, kUsbDoubleUsb };
using UsbDoubleKeyboard = void (*)(std::int32_t mode);
// Bytes for the read channel, behind those queued before.
using UsbDoubleQueue = void (*)(const std::uint8_t* bytes, std::int32_t n);
// A gap behind the queued bytes: the read that meets it ends short.
using UsbDoubleGap = void (*)();
// The number of bytes (and gaps) still queued.
using UsbDoubleQueued = std::int32_t (*)();
// The bytes sent so far (at most size of them copied to out); the result is their number.
using UsbDoubleSent = std::int32_t (*)(std::uint8_t* out, std::int32_t size);
// How often a kind of call came.
using UsbDoubleCalls = std::int32_t (*)(std::int32_t kind);
}
