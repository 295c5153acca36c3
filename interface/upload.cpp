// The upload run by zpx_upload: the keyboard's keytable read into the memory image and written
// as a ZPX file. The file is written beside its final name and renamed over it only when every
// byte reached the disk, so a failed upload never leaves a partial file or spoils an old one.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "interface/block_read.h"
#include "interface/capture.h"
#include "interface/log.h"
#include "interface/selection.h"
#include "interface/state.h"
#include "interface/transfer.h"

namespace zpxi {

namespace {

constexpr char kUploadError[] = "Upload Error.\n";

// A file of its own in the folder of path, opened for writing; its name in temp.
FILE* create_beside(const char* path, std::string& temp) {
  temp = std::string(path) + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return nullptr;
  // As fopen would have created it: readable by whoever the process's mask lets read it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(temp.c_str());
  }
  return f;
}

// The magic, then image bytes 4 to end - 1; flushed to the disk and closed. False on any
// failure (a full disk shows at the latest when the data is flushed).
bool write_image(FILE* f, std::uint16_t end) {
  for (char c : {'Z', 'e', 'l', 'k'}) {
    if (std::fputc(c, f) == EOF) {
      std::fclose(f);
      return false;
    }
  }
  const std::size_t n = end > 4 ? end - 4u : 0;
  const bool written = std::fwrite(state().memory.data() + 4, 1, n, f) == n;
  const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  const bool closed = std::fclose(f) == 0;
  return written && flushed && closed;
}

// Writes the image up to the end as a ZPX file under path.
bool write_file(const char* path, std::uint16_t end) {
  std::string temp;
  FILE* f = create_beside(path, temp);
  if (!f) {
    to_interface_string(format("File '%s' creation failed.", path));
    return false;
  }
  if (!write_image(f, end) || std::rename(temp.c_str(), path) != 0) {
    ::unlink(temp.c_str());
    to_interface_string(format("Can't write into file '%s'.", path));
    return false;
  }
  return true;
}

// The file and the checksum text after a read that reached its end.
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
    if (read <= 0) {
      // A read that gave up keeps its negative code; either way no file is written.
      to_interface_string(with_send_note(kUploadError));
      result = read;
    } else {
      result = finish_upload(path, read);
    }
    CloseInterface();
  }
  report_progress(result > 255 ? 100 : 0);
  return result;
}

}  // namespace zpxi
