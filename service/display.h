// The customer display: two text images (what the application wants shown and what the display
// is believed to show) and a tick that sends the differences to the keyboard in small blocks,
// holding back while keys are typed. Command words change the display's settings.
#pragma once

#include <cstdint>

namespace service {

// zpx_display_open: 0 opened (or open already), 1 the clear sequence was not acknowledged.
std::uint8_t display_open();
// zpx_display: text into a row, or a command word with its value; 0 done, 1 refused.
std::uint8_t display_write(const char* text, std::uint8_t row, std::int32_t value);
// zpx_display_close: 0 closed, 1 not open.
std::uint8_t display_close();

bool display_is_open();
std::int32_t display_key_delay();

// Timer procedures: the display tick and the full redraw.
void display_tick();
void display_refresh();

// Stops the display's timers (the library is being unloaded).
void shut_display();
// Closes the display and restores every setting (tests).
void reset_display();

}  // namespace service
