// Windows-1252 texts: the system's texts cross every boundary as these single bytes.
#pragma once

#include <string>

#include "platform/api.h"

namespace platform {

// Converts Windows-1252 bytes to UTF-8 (for terminals and toolkits).
ZPX_PLATFORM_API std::string cp1252_to_utf8(const std::string& text);
// Converts UTF-8 to Windows-1252; characters it cannot hold and malformed sequences become '?'.
ZPX_PLATFORM_API std::string utf8_to_cp1252(const std::string& text);

// The bytes of a text file as Windows-1252: a file with a UTF-16 byte-order mark (as Windows
// editors write "Unicode" files) or a UTF-8 byte-order mark is converted, any other file is taken
// as Windows-1252 already.
ZPX_PLATFORM_API std::string text_file_to_cp1252(const std::string& bytes);

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG as the C library reads them) shows text as
// UTF-8. The program's own locale is left as it is. A C or POSIX locale is not UTF-8.
ZPX_PLATFORM_API bool terminal_is_utf8();

// Windows-1252 text as the terminal shows it: UTF-8 on a UTF-8 locale, else the bytes unchanged
// (a C locale gets what it always got).
ZPX_PLATFORM_API std::string to_terminal(const std::string& text);

// Text typed in the terminal's character set as Windows-1252: UTF-8 on a UTF-8 locale is
// converted, any other is taken as Windows-1252 already. False when a character has no code in
// Windows-1252 or the UTF-8 is malformed; bad then names it ("'\xCE\xA9' (U+03A9)", or
// "a byte 0xFF that is not UTF-8").
ZPX_PLATFORM_API bool from_terminal(const std::string& text, std::string& out, std::string& bad);

}  // namespace platform
