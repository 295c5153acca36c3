// Device commands: the peripheral modes, sounder, LEDs, tracks, barcode settings and direct
// display text, each sent as its command bytes inside a send bracket.
#pragma once

#include <cstdint>

namespace service {

// A two-byte command EFh, `command`: 0 both acknowledged, else 1 (also without the interface
// library).
std::uint8_t send_command(std::uint8_t command);
// zpx_msr_set_leds: 0, 1 or 2 (low byte); another value gives 1.
std::uint8_t set_msr_leds(std::int32_t value);
// zpx_msr_set_tracks: a value 0-7 (low byte); above 7 gives 1 without sending.
std::uint8_t set_msr_tracks(std::int32_t value);
// zpx_barcode_config, zpx_barcode_data: EFh, `command`, the text, 00h. 0 or the send code of the
// byte not acknowledged; 1 without text.
std::int32_t send_text_command(std::uint8_t command, const char* text);
// zpx_display_data: ECh, the text, 00h at the display's cursor.
std::int32_t send_display_text(const char* text);

}  // namespace service
