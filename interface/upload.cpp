// The upload run by zpx_upload: the keyboard's keytable read into the memory image and written
// as a ZPX file. The file is written beside its final name and renamed over it only when every
// byte reached the disk, so a failed upload never leaves a partial file or spoils an old one.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/memory_header.h"
#include "interface/block_read.h"
#include "interface/capture.h"
#include "interface/log.h"
#include "interface/selection.h"
#include "interface/state.h"
#include "interface/transfer.h"
#include "platform/output_files.h"

namespace zpxi {

namespace {

constexpr char kUploadError[] = "Upload Error.\n";
constexpr int kCreateTries = 8;

// Six letters and digits no one can guess, for a temporary name.
std::string random_word() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  std::string word;
  for (unsigned char b : bytes) word += kLetters[b % (sizeof kLetters - 1)];
  return word;
}

// A file of its own in the folder of path, created for writing with the mode a new file gets
// (0666 less the process's mask, which the system applies; the mask itself is left alone);
// its name in temp.
FILE* create_beside(const char* path, std::string& temp) {
  for (int tries = 0; tries < kCreateTries; ++tries) {
    const std::string name = std::string(path) + "." + random_word();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;  // taken meanwhile: another name
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
      ::close(fd);
      ::unlink(name.c_str());
      return nullptr;
    }
    temp = name;
    return f;
  }
  return nullptr;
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
  // A link that somebody else put into a folder others can write is not replaced.
  if (const std::string why = platform::foreign_link_problem(path); !why.empty()) {
    to_interface_string(format("File '%s' creation failed. ", path) + why + ".");
    return false;
  }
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
  const auto& m = state().memory;
  if ((sum & 0xFF) != m[3] || (sum >> 8) != m[2]) {
    // The keyboard's checksum does not match what it holds (a write that was cut short): its
    // keytable is no file to keep or to write into other keyboards, so none is written.
    const auto stored = static_cast<std::uint16_t>(m[2] << 8 | m[3]);
    to_interface_string(format("Upload of %X Bytes done. Checksum %X. failure: ", end, sum) +
                        zpx::damaged_text(stored, static_cast<std::uint16_t>(sum)));
    return 0;
  }
  if (!write_file(path, end)) return 0;
  to_interface_string(format("Upload of %X Bytes done. Checksum %X.", end, sum));
  return read;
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
    const bool capture = OpenKeyboard() == 0;
    if (capture) {
      log("OpenKeyboard() ok ");
      read = upload_keytable(0, kEndUnknown);
    }
    CloseKeyboard();
    if (read == kStopped) {
      to_interface_string("Upload stopped: no file written.");
      result = read;
    } else if (read <= 0) {
      // A read that gave up keeps its negative code; either way no file is written.
      // The cause after the text: the keyboard's own request for a byte again when it made
      // one, else what went wrong with the read.
      const std::string cause =
          !capture ? "The keyboard's answers cannot be received: the service library's answer "
                     "capture did not open."
                   : read_failure_text(read);
      to_interface_string(state().send_note.empty() ? "Upload Error. " + cause + "\n"
                                                    : with_send_note(kUploadError));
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
