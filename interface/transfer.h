// The transfers of download, refresh and upload: writing a keytable into the keyboard block by
// block, and reading keyboard memory back into a ZPX file.
#pragma once

#include <cstdint>

namespace zpxi {

// The file checks and the download: end address, or -5, -6, -7; the result text is left in the
// status text.
int zpx_write(const char* path, int refresh_end, std::uint8_t fill);
// The upload run by zpx_upload: end address, 0 or a negative code.
int upload(const char* path);

}  // namespace zpxi
