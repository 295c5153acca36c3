#include "vkbd/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vkbd {

std::size_t Memory::write(std::size_t address, std::span<const std::uint8_t> data) {
  std::size_t n = 0;
  for (; n < data.size() && address + n < kMemorySize; ++n) bytes_[address + n] = data[n];
  return n;
}

void Memory::set_firmware_id(std::uint16_t id) {
  zpx::put_be16(&bytes_[zpx::kHeaderFirmwareId], id);
}

std::uint16_t Memory::update_checksum() {
  std::size_t end = std::min<std::size_t>(length(), kMemorySize);
  std::uint16_t sum = zpx::checksum(std::span<const std::uint8_t>(bytes_).first(end));
  zpx::put_be16(&bytes_[zpx::kHeaderChecksum], sum);
  return sum;
}

bool Memory::load(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  if (std::filesystem::file_size(path, ec) != kMemorySize || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::array<std::uint8_t, kMemorySize> buffer{};
  if (!in.read(reinterpret_cast<char*>(buffer.data()), kMemorySize)) return false;
  bytes_ = buffer;
  return true;
}

namespace {

// The folders of a state file that are missing, created for the running user alone.
void make_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// A new file of the running user beside path, under a name no other process uses (its process
// id and a count), created exclusively: nothing that is there already is written into.
int create_beside(const std::string& path, std::string& temp) {
  static std::atomic<unsigned> serial{0};
  for (int tries = 0; tries < 8; ++tries) {
    temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool Memory::save(const std::string& path, std::string* error) const {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  make_folders(path);
  std::string temp;
  const int fd = create_beside(path, temp);
  if (fd < 0) return fail("cannot create " + temp);
  std::size_t done = 0;
  while (done < kMemorySize) {
    ssize_t n = ::write(fd, bytes_.data() + done, kMemorySize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = saved;
      return fail("cannot write " + temp);
    }
    done += static_cast<std::size_t>(n);
  }
  // No fsync: the rename keeps the file whole if the process dies, which is what matters for a
  // keyboard written to block by block; a flush per block would slow every download down.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return fail("cannot write " + temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return fail("cannot replace " + path);
  }
  return true;
}

bool Memory::rewrite(const std::string& path) const {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_size == static_cast<off_t>(kMemorySize);
  // A state file written before state files were private is closed to others now.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < kMemorySize) {
    const ssize_t n =
        ::pwrite(fd, bytes_.data() + done, kMemorySize - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace vkbd
