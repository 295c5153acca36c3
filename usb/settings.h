// zpxusb.ini, the settings of the USB device library: it names the log, the serial port for card
// data and the keys of the encrypted channel, so it is used only when nobody but its owner (root
// or the running user) can change it or its folder. Programs that show what the library does
// (zpxpos, r4t) read it the same way.
#pragma once

#include <string>

#include "platform/ini.h"

namespace zpxusb {

// The settings at path; empty (every value its default) when the file is missing or may not be
// trusted. An untrusted file is named once per process on the standard error, with the reason
// and ": not used".
platform::IniFile load_settings(const std::string& path);

// Why a switch (ON, OFF, TRUE, FALSE, 1, 0 in any case) or a number of zpxusb.ini cannot be read,
// said once per process on the standard error and returned for the library's log; empty when it
// can be read or is not written. The setting reads as it always did (a switch not on is off).
std::string switch_problem(const platform::IniFile& ini, const char* section, const char* key);
std::string number_problem(const platform::IniFile& ini, const char* section, const char* key);

// Which keys the encrypted channel runs on, as the settings choose them (the values of the
// library's zpx_usb_channel_keys).
enum class ChannelKeys { kNone = 0, kPublished = 1, kOwn = 2 };
ChannelKeys channel_keys(const platform::IniFile& ini);

// What the log, zpxpos and r4t say of a channel without a key file of its own.
inline constexpr char kPublishedKeysNotice[] =
    "encrypted with the published keys: set KeyFile in zpxusb.ini";

}  // namespace zpxusb
