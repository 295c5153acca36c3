// The structural check of a ZPX keytable as a whole: what must hold before a single byte of it
// goes to a keyboard, and before a tool reads it into its parts. The compiler's reader and the
// interface library both use it, so a file that one accepts the other accepts too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zpx {

// The smallest keytable: the header, the first-block field and the model block (4 data bytes).
inline constexpr std::size_t kSmallestKeytable = 304 + 8;

// True when the bytes are a whole, consistent keytable: the magic, a size from 302 to 8192, the
// length in bytes 6 and 7 equal to the size, a parameter block chain (ids 1 to 10, each once, in
// rising order, the model block among them) that stays inside the table and ends with 012Eh, the
// extended layout's marker, and every key table entry either empty, a direct entry or the offset
// of a chain of definition records inside the table, each ended by a zero byte. Otherwise false
// with a one-line reason that names what is wrong.
bool check_image(std::span<const std::uint8_t> bytes, std::string& reason);

}  // namespace zpx
