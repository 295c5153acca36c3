// How the key-hook component talks to zpx-kbdsim --usb: a Unix stream socket, private to the
// user, whose path follows from the namespace of the named objects, so that a component meets the
// server that holds the same shared memories and events.
//
// Frames both ways: one type byte, the payload's length (32 bits, little-endian), the payload.
//   'C' component -> server  the bytes of one zpx_command call
//   'R' server -> component  its result: one byte, 0 taken, 1 refused
//   'T' server -> component  scan codes the keyboard typed for the process that sent the command
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vkbd::usb_wire {

inline constexpr std::uint8_t kCommand = 'C';
inline constexpr std::uint8_t kResult = 'R';
inline constexpr std::uint8_t kTyped = 'T';
inline constexpr std::uint32_t kPayloadLimit = 1u << 20;

// Writes all bytes; false when the other end has gone.
inline bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

inline bool read_all(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// The other end of a connected socket runs as the same user (a socket in /tmp could have been
// put there by another one).
inline bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

inline bool write_frame(int fd, std::uint8_t type, const std::uint8_t* data, std::size_t n) {
  if (n > kPayloadLimit) return false;
  std::vector<std::uint8_t> f{type, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                              static_cast<std::uint8_t>(n >> 16),
                              static_cast<std::uint8_t>(n >> 24)};
  f.insert(f.end(), data, data + n);
  return write_all(fd, f.data(), f.size());
}

// Blocks for the next frame; false at the end of the stream or on a frame over the limit.
inline bool read_frame(int fd, std::uint8_t& type, std::vector<std::uint8_t>& payload) {
  std::uint8_t h[5];
  if (!read_all(fd, h, sizeof h)) return false;
  const std::uint32_t n = h[1] | h[2] << 8 | h[3] << 16 | static_cast<std::uint32_t>(h[4]) << 24;
  if (n > kPayloadLimit) return false;
  type = h[0];
  payload.resize(n);
  return read_all(fd, payload.data(), n);
}

}  // namespace vkbd::usb_wire
