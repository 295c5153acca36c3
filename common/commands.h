// Bytes of the keyboard command protocol: the programming commands of the interface library, the
// device commands of the service library, the display sequences, the keyboard's answers and the
// LED-nibble form of the Windows 95/98/ME keyboard port. Frame layouts are in common/frames.h.
#pragma once

#include <cstdint>

namespace zpx::cmd {

// Every command starts with a prefix byte; a display sequence with its own and ends with 00h.
inline constexpr std::uint8_t kPrefix = 0xEF;         // programming and device commands
inline constexpr std::uint8_t kDisplayPrefix = 0xEC;  // display sequences
inline constexpr std::uint8_t kEndOfText = 0x00;      // ends a text or a display sequence

// Programming commands (after EFh).
inline constexpr std::uint8_t kIdentity = 0x00;          // identity query
inline constexpr std::uint8_t kReset = 0x88;             // reset (also sent alone, unprefixed)
inline constexpr std::uint8_t kBlockWrite = 0x0F;        // block write + frame
inline constexpr std::uint8_t kSerialBlockWrite = 0x55;  // block write of a serial-number file
inline constexpr std::uint8_t kChecksumUpdate = 0x12;    // checksum update
inline constexpr std::uint8_t kBlockRead = 0x0E;         // block read + request
inline constexpr std::uint8_t kVersion = 0x10;           // version text
inline constexpr std::uint8_t kSecureStart = 0x57;       // secure download over USB HID

// Device commands of the service library (after EFh).
inline constexpr std::uint8_t kMsrAutoinputOn = 0x18;
inline constexpr std::uint8_t kMsrAutoinputOff = 0x19;
inline constexpr std::uint8_t kMsrReadData = 0x1A;
inline constexpr std::uint8_t kFcAutoinputOn = 0x1B;
inline constexpr std::uint8_t kFcAutoinputOff = 0x1C;
inline constexpr std::uint8_t kFcReadData = 0x1D;
inline constexpr std::uint8_t kKlAutoinputOn = 0x1E;
inline constexpr std::uint8_t kKlAutoinputOff = 0x1F;
inline constexpr std::uint8_t kKlReadData = 0x20;
inline constexpr std::uint8_t kBarAutoinputOn = 0x21;
inline constexpr std::uint8_t kBarAutoinputOff = 0x22;
inline constexpr std::uint8_t kBarReadData = 0x23;
inline constexpr std::uint8_t kKvkMode2 = 0x24;
inline constexpr std::uint8_t kKvkMode1 = 0x25;
inline constexpr std::uint8_t kKvkReadData = 0x26;
inline constexpr std::uint8_t kBarcodeConfig = 0x27;  // + text + 00h
inline constexpr std::uint8_t kBarcodeData = 0x28;    // + text + 00h
inline constexpr std::uint8_t kBeep = 0x2B;
inline constexpr std::uint8_t kMsrDeleteData = 0x31;
inline constexpr std::uint8_t kFatFingerOff = 0x32;
inline constexpr std::uint8_t kFatFingerOn = 0x33;
inline constexpr std::uint8_t kMsrSetTracks = 0x36;  // + value 0-7
inline constexpr std::uint8_t kMsrCancelRead = 0x37;
inline constexpr std::uint8_t kMsrSetLeds = 0x42;  // + LED value 0, 1 or 2: 42h, 43h, 44h

// Device commands of a USB keyboard (after EFh).
namespace usb {
inline constexpr std::uint8_t kVersionPrefix = 0x50;  // + EF 10: firmware version as a TCO text
inline constexpr std::uint8_t kVersionItem = 0x59;    // + kItemMarker + item: a TCO text
inline constexpr std::uint8_t kItemMarker = 0x31;
inline constexpr std::uint8_t kSerialNumberItem = 0x9B;
inline constexpr std::uint8_t kKeylockRequest = 0x07;  // answered by a keylock report
inline constexpr std::uint8_t kSound = 0x47;
inline constexpr std::uint8_t kSoundParameters = 0x30;  // + three dividers, three volumes
inline constexpr std::uint8_t kSoundTone = 0x7F;        // + tone number
inline constexpr std::uint8_t kAcceptLedOff = 0x42;     // 43h green, 44h red
inline constexpr std::uint8_t kAcceptLedGreen = 0x43;
inline constexpr std::uint8_t kAcceptLedRed = 0x44;
inline constexpr std::uint8_t kFnLayerSet = 0x0B;
inline constexpr std::uint8_t kFnLayerClear = 0x0C;
// The encrypted channel: EF 49 7F and one of these.
inline constexpr std::uint8_t kChannel = 0x49;
inline constexpr std::uint8_t kChannelMarker = 0x7F;
inline constexpr std::uint8_t kChannelText = 0x40;    // + text + 00h (challenge, re-key reply)
inline constexpr std::uint8_t kChannelSelect = 0x42;  // + flags of the kinds to encrypt
inline constexpr std::uint8_t kChannelStart = 0x44;   // start of keyboard encryption
}  // namespace usb

// Display sequence bytes (after ECh, first byte of the sequence); any other byte is a character.
inline constexpr std::uint8_t kDisplayClear = 0x01;
inline constexpr std::uint8_t kDisplayControl = 0xC8;  // + 08h + 4 x on + 2 x cursor + blink
inline constexpr std::uint8_t kDisplayCursor =
    0xC9;                                           // + 80h + column (row 1), 40h + column (row 2)
inline constexpr std::uint8_t kDisplayRow1 = 0xC0;  // cursor to the start of row 1
inline constexpr std::uint8_t kDisplayRow2 = 0xC1;  // cursor to the start of row 2
inline constexpr std::uint8_t kControlBase = 0x08;
inline constexpr std::uint8_t kControlOn = 0x04;
inline constexpr std::uint8_t kControlCursor = 0x02;
inline constexpr std::uint8_t kControlBlink = 0x01;
inline constexpr std::uint8_t kCursorRow1 = 0x80;
inline constexpr std::uint8_t kCursorRow2 = 0x40;

// Plain keyboard commands and the per-byte replies of the keyboard port and the serial line.
inline constexpr std::uint8_t kEnable = 0xF4;      // keyboard enable
inline constexpr std::uint8_t kLedCommand = 0xED;  // LED command; carrier of the LED-nibble form
inline constexpr std::uint8_t kEcho = 0xEE;        // serial line echo
inline constexpr std::uint8_t kAck = 0xFA;         // acknowledged
inline constexpr std::uint8_t kResend = 0xFE;      // send again

// LED-nibble form: a protocol byte b travels as ED (10h | low nibble of b), ED (marker | high
// nibble of b). EFh and ECh are not sent; they choose the marker of the bytes that follow.
inline constexpr std::uint8_t kNibbleTagMask = 0xF0;
inline constexpr std::uint8_t kNibbleLow = 0x10;            // argument carrying the low nibble
inline constexpr std::uint8_t kNibbleMarkerCommand = 0x20;  // high nibble of an EFh command byte
inline constexpr std::uint8_t kNibbleMarkerDisplay = 0x30;  // high nibble of a display byte
inline constexpr std::uint8_t kLedValueMask = 0x07;         // a plain LED argument (00h-0Fh)

// Identity answers typed after EF 00.
inline constexpr char kAnswerOld = '0';         // hex frames, no block answers
inline constexpr char kAnswerNew = '1';         // packed frames, block answers, read-back
inline constexpr char kAnswerNewUsb = '2';      // new USB keyboard needing the mode-2 handling
inline constexpr char kAnswerUsbChannel = ',';  // answers through the USB read channel

// Answers to packed block writes and the checksum update on new keyboards.
inline constexpr std::uint8_t kBlockAnswerBase = 0x20;  // 20h + (sequence & 3): block taken
inline constexpr std::uint8_t kBlockAnswerBad = 0x10;   // block refused
inline constexpr std::uint8_t kChecksumAnswer = 0x02;

}  // namespace zpx::cmd
