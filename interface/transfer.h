// The transfers of download, refresh and upload: writing a keytable into the keyboard block by
// block, and reading keyboard memory back into a ZPX file. The download's file checks are in
// place; its block transfer is not part of this build yet and reports a failure.
#pragma once

#include <cstdint>

namespace zpxi {

// The file checks and the download: end address, or -5, -6, -7.
int zpx_write(const char* path, int refresh_end, std::uint8_t fill);
// The upload run by zpx_upload: end address, 0 or a negative code.
int upload(const char* path);

}  // namespace zpxi
