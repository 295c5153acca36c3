// The library's operations as its exports run them: each reads the settings, opens the
// interface (and the answer capture where it needs answers), runs its exchange, closes what it
// opened and hands the result text to the caller.
#pragma once

#include <cstdint>

#include "interface/state.h"

namespace zpxi {

int refresh(const char* path, char* iface, int refresh_end, std::uint8_t fill, Progress progress);
int download(const char* path, char* iface, Progress progress);
int upload_entry(const char* path, char* iface, Progress progress);
int get_header(std::uint8_t* out, char* iface);
// A serial reply comes back in the byte buffer with its count; with reply_in_iface also as text in
// the interface string (the serial variant of the library, whose callers look for it there).
int snd_cmd(std::int32_t* count, std::uint8_t* buffer, char* iface, bool reply_in_iface = false);
int snd_interface(int b);
int snd_direct(int b);
int chk_interface();
int echo_check();

// The largest byte count zpx_snd_cmd takes: its buffer holds at least 257 bytes.
inline constexpr int kSndCmdMax = 257;
// zpx_snd_cmd refuses a missing count or buffer and a count outside 0-257.
inline constexpr int kSndCmdRefused = -1;

}  // namespace zpxi
