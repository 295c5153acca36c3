#include "interface/transfer.h"

#include <cstdio>
#include <vector>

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

int upload_keytable(std::uint16_t start, std::uint16_t end) {
  log(format(" upload_keytable usStartAddr = %04X usEndAddr = %02X\n", start, end));
  state().bMode2 = 1;
  // The block read is not built yet: nothing is read.
  set_status(kNotBuilt);
  return 0;
}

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
      read = upload_keytable(0, 0x2000);
    }
    CloseKeyboard();
    // Writing the file follows the block read, which is not built yet.
    if (read == 0) to_interface_string("Upload Error.\n");
    result = 0;
    CloseInterface();
  }
  report_progress(result > 255 ? 100 : 0);
  return result;
}

}  // namespace zpxi
