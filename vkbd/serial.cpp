/*
 * Serves the keyboard on a pseudo-terminal. open() creates the master and slave ends, makes the
 * slave raw and adds a non-blocking wake pipe. serve() polls the master and the pipe, and hands
 * each byte read, along with the line speed read at that moment, to the keyboard's line_byte(),
 * whose replies are written back to the master. stop() writes one byte to the pipe, which makes
 * serve() return true at its next poll.
 */
#include "vkbd/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vkbd {

namespace {

// Loops over partial writes and retries on EINTR; a write of zero bytes or any other error returns
// false.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The speed the host set on its end of the line; 0 when it cannot be read. A pseudo-terminal
// keeps the speed it is given (but neither parity nor data bits).
std::uint32_t line_baud(int fd) {
  struct Speed {
    speed_t code;
    std::uint32_t baud;
  };
  static constexpr Speed kSpeeds[] = {
      {B110, 110},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},
      {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
      {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  // Reads the output speed; a code missing from the table gives 0, the same as a failed read.
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return 0;
  const speed_t code = ::cfgetospeed(&t);
  for (const Speed& s : kSpeeds)
    if (s.code == code) return s.baud;
  return 0;
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::open(std::string* error) {
  // Each failure adds strerror(errno) to the message. Returning nullptr destroys line, and the
  // destructor closes whatever descriptors were already open.
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return nullptr;
  };
  std::unique_ptr<PtyLine> line(new PtyLine);
  line->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->master_ < 0) return fail("cannot open a pseudo-terminal");
  if (::grantpt(line->master_) != 0 || ::unlockpt(line->master_) != 0)
    return fail("cannot unlock the pseudo-terminal");
  char name[128];
  if (::ptsname_r(line->master_, name, sizeof name) != 0)
    return fail("cannot name the pseudo-terminal");
  line->device_ = name;
  line->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->slave_ < 0) return fail("cannot open the pseudo-terminal's device");
  // Raw until the host sets its own line settings: no echo, no line editing, no translation.
  termios t{};
  if (::tcgetattr(line->slave_, &t) != 0) return fail("cannot read the pseudo-terminal's settings");
  ::cfmakeraw(&t);
  if (::tcsetattr(line->slave_, TCSANOW, &t) != 0)
    return fail("cannot make the pseudo-terminal raw");
  // The non-blocking write end means stop() never blocks, even if the pipe is full.
  if (::pipe2(line->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("cannot create a pipe");
  return line;
}

PtyLine::~PtyLine() {
  for (int fd : {master_, slave_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void PtyLine::stop() {
  char c = 1;
  // The result is ignored; one byte already in the pipe is enough to wake serve().
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
}

bool PtyLine::serve(Keyboard& keyboard, std::string* error) {
  std::uint8_t buffer[256];
  bool ok = true;
  auto writer = [&](const std::vector<std::uint8_t>& bytes) {
    if (!write_all(master_, bytes)) ok = false;
  };
  for (;;) {
    // Blocks with no timeout until the host sends, the line fails, or stop() writes to the pipe.
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (error) *error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    // Any event on the wake pipe ends serving, even when the master also has input, so unread
    // bytes stay unread.
    if (fds[1].revents) return true;
    // Hang-up and error events also lead to a read, so a closed or failed line shows up as a read
    // result of zero or an error.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (error) *error = std::string("line read: ") + (n == 0 ? "closed" : std::strerror(errno));
      return false;
    }
    // The speed is read once per batch, so a speed change by the host applies from the next read.
    const std::uint32_t baud = line_baud(slave_);
    for (ssize_t i = 0; i < n; ++i) keyboard.line_byte(buffer[i], writer, baud);
    // The writer records only the first failure; the batch is finished before serve() gives up.
    if (!ok) {
      if (error) *error = std::string("line write: ") + std::strerror(errno);
      return false;
    }
  }
}

}  // namespace vkbd
