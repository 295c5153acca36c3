// Keyboard-hook capture: the data blocks the keyboard types between marker keys (magnetic stripe
// tracks, barcode, keylock, function card), the raw capture of scan codes for the interface
// library's keyboard answers, and the keystroke callback.
//
// The hook runs on the input thread for every keystroke. Keystrokes of a block or of a raw
// capture are taken out of the input, so they never reach the application.
#pragma once

#include <cstdint>

namespace service {

// Callbacks take one 32-bit value: the count of a block or capture, the keystroke for the
// keystroke callback, 1 for the display.
using Callback = void (*)(std::int32_t);

// Block types 1-6, whose start and end marker is the scan code 61h + type.
enum BlockType : std::uint8_t {
  kTrack1 = 1,
  kTrack2,
  kTrack3,
  kBarcode,
  kKeylock,
  kFunctionCard,
};

// Callback slots: the six block types, then these.
enum CallbackSlot : int {
  kKeystrokeCallback = 7,
  kCaptureCallback = 8,
  kDisplayCallback = 9,
};

inline constexpr int kBlockSize = 512;    // characters kept of a block
inline constexpr int kCaptureSize = 512;  // scan codes kept of a raw capture

// zpx_open: 0 hook installed (or installed already), 1 refused.
std::uint8_t open_hook();
// zpx_close: 0 hook removed, 1 there was none. Also ends a raw capture, forgets its callback,
// stops the capture and key timers and clears the three tracks of the last card.
std::uint8_t close_hook();
bool hook_open();

// The hook procedure itself (KeybrdHook): nonzero takes the keystroke out of the input.
std::intptr_t keyboard_hook(int code, std::uintptr_t virtual_key, std::intptr_t param);

// Registration: 1 when the hook is not open (nothing is stored), else 0.
std::uint8_t register_callback(int slot, Callback callback);
// The registered callback of a slot (nullptr when none).
Callback callback(int slot);

// A block type's buffer (513 bytes: the characters and a zero byte), nullptr for another type.
const char* block_buffer(int type);
// The character at a position 0-512 of a block type's buffer; 0 for any other position.
std::uint8_t block_char(int type, std::int32_t position);

// zpx_capture_data: 0 armed; 1 not armed (a length outside 1-512, a timeout of 0 or below),
// nothing changed then.
std::uint8_t arm_capture(std::int32_t length, std::int32_t timeout_units);
// zpx_captured: 1 no raw capture runs, 0 one runs.
std::uint8_t captured();
// The raw capture buffer (always followed by a zero byte).
const char* capture_buffer();

// Timer procedures.
void capture_timer_fired();
void key_timer_fired();
// The key timer holds the display back while keys are typed.
bool key_timer_running();

// The language of the translation, 0-7 (starts as 1).
std::uint8_t language();
// zpx_set_language: 0 set, 1 refused (outside 0-7).
std::uint8_t set_language(std::int32_t language);

// Removes the hook and stops every timer of the capture (the library is being unloaded).
void shut_capture();
// Closes the hook and forgets every callback, block, capture and key state (tests).
void reset_capture();

}  // namespace service
