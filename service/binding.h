// The service library's side of the interface library: loading and binding libzpxi32.so by
// name, the send bracket around command bytes, the byte senders and the interface selection by
// name.
//
// Every device command sends its bytes through send_byte(), which opens a bracket when none is
// open (loading the interface library first) and selects the transport automatically unless
// select_interface() chose one before. On the NT family a bracket holds the keyboard device's
// capture, so that the keyboard's acknowledges are read by the sender and not typed.
#pragma once

#include <cstdint>
#include <string>

namespace service {

// Result of load_interface() when the interface library cannot be loaded; a missing entry point
// gives its number, 1 to 12.
inline constexpr std::uint8_t kInterfaceNotLoaded = 99;

// load_zpxi32: 0 loaded and bound, 99 not loadable, 1-12 the first missing entry point (the
// library is released again then).
std::uint8_t load_interface();
// unload_zpxi32: 0 released (or nothing bound), -1 the release failed.
std::int32_t unload_interface();

// Send bracket. open_bracket() fails (false) when the interface library cannot be loaded.
bool open_bracket();
// 0 when a bracket was open on the NT family and is now closed, else 1 (nothing else changes).
std::uint8_t close_bracket();

// zpx_snd_data: one protocol byte through the interface library; 0 acknowledged, else its send
// code (1 when no bracket can be opened).
std::int32_t send_byte(std::int32_t byte);
// sendbyte: one raw byte, waiting for the keyboard's acknowledge here; 0 acknowledged, 1 not.
std::uint8_t send_raw(std::int32_t byte);
// zpx_sendstring: 1 every byte sent, 0 given up after 100 attempts (or no text).
std::uint8_t send_string(const char* text);
// zpx_set_interface by name: the interface library's result, 1 for an unknown name or no text.
std::uint8_t select_interface(const char* name);

// True while a byte is on its way through the interface library (which may dispatch messages
// meanwhile): the display tick waits for the next one then.
bool sending();
// Sends bytes one by one through send_byte(), stopping at the first one not acknowledged, and
// closes the bracket; 0 or the send code of that byte.
std::int32_t send_sequence(const std::uint8_t* bytes, int count);

// The busy flag: a command sequence is being sent (display commands refuse to start meanwhile).
bool busy();
void set_busy(bool busy);

// The interface library's name or path ("zpxi32.dll" unless changed). For tests that bind a
// stand-in instead; it takes effect at the next load.
void set_interface_library_name(const std::string& name);
// Releases the interface library and forgets every flag, as at load (tests).
void reset_binding();

}  // namespace service
