/*
 * Connects to the zpx-kbdsim --usb server over a Unix stream socket, after checking the peer with
 * same_user. A reader thread types the server's typed frames into this process's input and hands
 * each one-byte result frame to the waiting command. command holds a lock so only one is in
 * flight, sends its frame and waits for that result. When reading fails, the reader marks the
 * server gone and wakes any waiter.
 */
#include "vkbd/keyhook/remote.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "platform/clock.h"
#include "platform/keyboard_link.h"
#include "vkbd/usb_wire.h"

namespace keyhook {

namespace w = vkbd::usb_wire;

std::unique_ptr<RemoteKeyboard> RemoteKeyboard::connect(const std::string& path) {
  sockaddr_un a{};
  // A path too long to fit with its terminating zero is refused, not cut short.
  if (path.size() >= sizeof a.sun_path) return nullptr;
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !w::same_user(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RemoteKeyboard>(new RemoteKeyboard(fd));
}

RemoteKeyboard::RemoteKeyboard(int fd) : fd_(fd), reader_([this] { read_frames(); }) {}

RemoteKeyboard::~RemoteKeyboard() {
  ::shutdown(fd_, SHUT_RDWR);
  reader_.join();
  ::close(fd_);
}

bool RemoteKeyboard::command(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard one(command_);
  std::unique_lock lock(mutex_);
  if (gone_) return false;
  // Clearing the previous result keeps it from answering this command.
  result_.reset();
  lock.unlock();
  if (!w::write_frame(fd_, w::kCommand, bytes, count)) return false;
  lock.lock();
  platform::Deadline d(kResultMs);
  changed_.wait_until(lock, d.when(), [&] { return result_.has_value() || gone_; });
  // Only a result byte of 0 means taken: a timeout, a gone server or any other byte gives false.
  return result_ == std::uint8_t{0};
}

void RemoteKeyboard::read_frames() {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  while (w::read_frame(fd_, type, payload)) {
    if (type == w::kTyped) {
      for (std::uint8_t b : payload) platform::keyboard_typed(b);
    } else if (type == w::kResult && payload.size() == 1) {
      std::lock_guard lock(mutex_);
      result_ = payload[0];
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  gone_ = true;
  changed_.notify_all();
}

}  // namespace keyhook
