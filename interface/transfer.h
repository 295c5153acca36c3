// The transfers of download, refresh and upload: writing a keytable into the keyboard block by
// block, and reading keyboard memory back. The file checks are in place; the block transfers
// themselves are not part of this build yet and report a failure (see transfer.cpp).
#pragma once

#include <cstdint>

namespace zpxi {

// The file checks and the download: end address, or -5, -6, -7.
int zpx_write(const char* path, int refresh_end, std::uint8_t fill);
// The upload run by zpx_upload: end address, 0 or a negative code.
int upload(const char* path);
// Reads keyboard memory from start up to end into the memory image: the end address when the
// read reached it, the negative block-read code after five failed tries of a block.
int upload_keytable(std::uint16_t start, std::uint16_t end);

}  // namespace zpxi
