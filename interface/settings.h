// The library's settings under HKEY_LOCAL_MACHINE\Software\Zelk\Keyboard\zpxi, read afresh at
// the start of every keyboard operation. Each read first switches logging off, sets bCheck to 1
// and nchecktime to 100; every other value keeps what it had when it is absent. Nothing here
// writes the registry.
#pragma once

namespace zpxi {

inline constexpr char kSettingsKey[] = "\\Software\\Zelk\\Keyboard\\zpxi";

void read_settings();

}  // namespace zpxi
