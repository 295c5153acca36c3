// The keyboard served by zpx-kbdsim --usb, as one process's key-hook component reaches it: command
// bytes go to the server and its result comes back; scan codes the keyboard types in answer are
// typed into this process's input as they arrive.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace keyhook {

class RemoteKeyboard {
 public:
  // How long a command waits for the server's result (system milliseconds): only a server that
  // hangs without closing its end runs into it.
  static constexpr std::int64_t kResultMs = 60000;

  // nullptr when no server listens on the path.
  static std::unique_ptr<RemoteKeyboard> connect(const std::string& path);
  ~RemoteKeyboard();
  RemoteKeyboard(const RemoteKeyboard&) = delete;
  RemoteKeyboard& operator=(const RemoteKeyboard&) = delete;

  // True when the server's keyboard took all the bytes; false also when the server has gone.
  bool command(const std::uint8_t* bytes, std::size_t count);

 private:
  explicit RemoteKeyboard(int fd);
  void read_frames();

  int fd_;
  std::mutex command_;  // one command at a time
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::uint8_t> result_;
  bool gone_ = false;
  std::thread reader_;
};

}  // namespace keyhook
