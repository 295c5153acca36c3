#include "interface/transfer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "interface/block_read.h"
#include "interface/capture.h"
#include "interface/log.h"
#include "interface/selection.h"
#include "interface/state.h"

namespace zpxi {

namespace {

constexpr long kMinimumZpxSize = 302;
constexpr char kNotBuilt[] = "transfer not available in this build";

// The block transfer of a checked file image: the end address, or 0 with the reason in the
// status text. Not built yet: it reports the failure and sends nothing.
int run_transfer(const std::vector<std::uint8_t>& /*image*/, int /*refresh_end*/,
                 std::uint8_t /*fill*/) {
  log("zpx_write transfer: ", -1);
  set_status(kNotBuilt);
  return 0;
}

}  // namespace

int zpx_write(const char* path, int refresh_end, std::uint8_t fill) {
  log("zpx_write");
  log(path ? path : "");
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    set_status("zpx file not found");
    return -7;
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  char magic[4] = {};
  const bool magic_ok = std::fread(magic, 1, 4, f) == 4 && magic[0] == 'Z' && magic[1] == 'e' &&
                        magic[2] == 'l' && magic[3] == 'k';
  if ((!state().serial_number_mode && size < kMinimumZpxSize) || !magic_ok) {
    std::fclose(f);
    set_status("zpx fileformat invalid");
    return -6;
  }
  std::vector<std::uint8_t> image(static_cast<std::size_t>(size) + 8, 0);
  if (size > 4) {
    const std::size_t want = static_cast<std::size_t>(size - 4);
    const std::size_t got = std::fread(image.data() + 4, 1, want, f);
    image.resize(4 + got + 8);
  }
  std::fclose(f);
  const int result = run_transfer(image, refresh_end, fill);
  return result < size ? -5 : result;
}

namespace {

// Writes the image up to the end as a ZPX file: the magic, then bytes 4 to end - 1.
bool write_file(const char* path, std::uint16_t end) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    to_interface_string(format("File '%s' creation failed.", path));
    return false;
  }
  for (char c : {'Z', 'e', 'l', 'k'}) {
    if (std::fputc(c, f) == EOF) {
      std::fclose(f);
      to_interface_string(format("Can't write into file '%s'.", path));
      return false;
    }
  }
  if (end > 4) std::fwrite(state().memory.data() + 4, 1, end - 4u, f);
  std::fclose(f);
  return true;
}

// The file and the checksum text after a read that gave something.
int finish_upload(const char* path, int read) {
  const std::uint16_t end = std::min<std::uint16_t>(read_end(), kMemorySize);
  unsigned sum = 0;
  for (std::size_t i = 4; i < end; ++i) sum = (sum + state().memory[i]) & 0xFFFF;
  if (!write_file(path, end)) return 0;
  const auto& m = state().memory;
  if ((sum & 0xFF) == m[3] && (sum >> 8) == m[2]) {
    to_interface_string(format("Upload of %X Bytes done. Checksum %X.", end, sum));
    return read;
  }
  to_interface_string(format("Upload of %X Bytes done. Checksum %X. failure", end, sum));
  return 0;
}

}  // namespace

int upload(const char* path) {
  report_progress(0);
  if (!path) {
    log("no file specified");
    set_status(" no file specified");
    return -1;
  }
  int result = OpenInterface();
  if (result == 0) {
    int read = 0;
    if (OpenKeyboard() == 0) {
      log("OpenKeyboard() ok ");
      read = upload_keytable(0, kEndUnknown);
    }
    CloseKeyboard();
    if (read == 0) {
      to_interface_string("Upload Error.\n");
      result = 0;
    } else {
      result = finish_upload(path, read);
    }
    CloseInterface();
  }
  report_progress(result > 255 ? 100 : 0);
  return result;
}

}  // namespace zpxi
