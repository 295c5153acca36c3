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

// The two single-byte code pages of the system: Windows-1252 for the texts of the programs and
// libraries (" Error: Can\xB4t load ..."), code page 850 for the keyboard's own characters (ZPF
// sources and their strings, text the keyboard types, card data, the customer display).
enum class CodePage { Windows1252, Dos850 };

// Converts code page 850 bytes to UTF-8.
ZPX_PLATFORM_API std::string cp850_to_utf8(const std::string& text);

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG as the C library reads them) shows text as
// UTF-8. The program's own locale is left as it is. A C or POSIX locale is not UTF-8.
ZPX_PLATFORM_API bool terminal_is_utf8();

// Text in a code page as the terminal shows it: UTF-8 on a UTF-8 locale, else the bytes
// unchanged (a C locale gets what it always got).
ZPX_PLATFORM_API std::string to_terminal(const std::string& text, CodePage page);

// Text typed in the terminal's character set in a code page: UTF-8 on a UTF-8 locale is
// converted, any other is taken as the code page's bytes already. False when a character has no
// code in the code page or the UTF-8 is malformed; bad then says which, naming the character as
// typed and its code point ("'...' (U+03A9) has no code in code page 850", "byte FF is not
// UTF-8").
ZPX_PLATFORM_API bool from_terminal(const std::string& text, CodePage page, std::string& out,
                                    std::string& bad);

}  // namespace platform
