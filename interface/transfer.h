// The transfers of download, refresh and upload: writing a keytable into the keyboard block by
// block, and reading keyboard memory back into a ZPX file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zpxi {

// A file to be written into the keyboard, read and checked before the keyboard is touched.
struct Keytable {
  std::vector<std::uint8_t> bytes;  // the file's bytes, at most one beyond the keyboard's memory
  std::size_t size = 0;             // the file's size
  bool zps = false;                 // a serial-number file
};

// Reads and checks the file (a keytable as a whole; a serial-number file by its magic): 0, or
// -7 (not found) or -6 (not a keytable, the reason after "zpx fileformat invalid: ") with the
// text in the status text.
int load_keytable(const char* path, Keytable& out);
// The download of a checked file: end address, or -5; the result text is left in the status
// text.
int zpx_write(const Keytable& k, int refresh_end, std::uint8_t fill);
// The upload run by zpx_upload: end address, 0 or a negative code.
int upload(const char* path);

}  // namespace zpxi
