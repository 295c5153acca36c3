/*
 * Serial ports on POSIX terminal devices, addressed either by path or by a COM name that
 * device_path maps through the registry's SERIALCOMM map or to /dev/ttySn. open locks the device
 * for one user with flock and TIOCEXCL, reads the present speed and framing into settings_, then
 * reapplies them in raw mode through set_settings. read and write work on the non-blocking
 * descriptor, with time budgets from timeouts_ and ppoll between attempts. Each failing method
 * records its error through fail and returns false. close sets fd_ to -1, after which every method
 * fails with Closed.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/registry.h"

namespace platform {

namespace {

// Pairs a numeric baud rate with its termios speed code; kSpeeds lists the only rates set_settings
// accepts.
struct Speed {
  std::uint32_t baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Linear search of kSpeeds; a rate missing from it, such as 14400, returns false, which
// set_settings reports as InvalidParameter.
bool speed_code(std::uint32_t baud, speed_t& code) {
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) {
      code = s.code;
      return true;
    }
  return false;
}

// Reverse lookup; a code outside the table reads as 9600, so open starts from a rate that
// set_settings can apply.
std::uint32_t baud_of(speed_t code) {
  for (const Speed& s : kSpeeds)
    if (s.code == code) return s.baud;
  return 9600;
}

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Waits until fd is ready for `events` or `deadline` passes (none: no limit). Returns the
// events that occurred (0 on timeout).
short wait_ready(int fd, short events, const Deadline* deadline) {
  pollfd p{fd, events, 0};
  timespec ts{};
  if (deadline) {
    auto ns = deadline->remaining().count();
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  // A null timeout makes ppoll wait without limit; an error or signal returns 0 like a timeout, so
  // callers loop and check again.
  int r = ppoll(&p, 1, deadline ? &ts : nullptr, nullptr);
  return r > 0 ? p.revents : 0;
}

// The sooner of two optional deadlines, null only when both are; on a tie a is chosen.
const Deadline* earlier(const Deadline* a, const Deadline* b) {
  if (!a) return b;
  if (!b) return a;
  return a->when() <= b->when() ? a : b;
}

}  // namespace

// Only "COM" followed by at least one digit, optionally after a "\\.\" prefix, is mapped; other
// names come back with the prefix removed. The first SERIALCOMM value whose data equals the name,
// ignoring case, gives the path. Otherwise "\\.\com3" becomes "COM3" and then /dev/ttyS2.
std::string SerialPort::device_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string n = name;
  if (n.rfind("\\\\.\\", 0) == 0) n = n.substr(4);
  std::string u = upper(n);
  if (u.size() < 4 || u.rfind("COM", 0) != 0 || !std::all_of(u.begin() + 3, u.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      }))
    return n;
  const char* kMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
  // The registry file is read afresh on every call.
  Registry reg = Registry::open_default();
  for (const std::string& value : reg.value_names(kMap)) {
    std::string data;
    if (reg.read_string(kMap, value, data) == RegResult::Ok && upper(data) == u) return value;
  }
  // An overflowing number gives ULONG_MAX, which fails the range test, so "COM0" and "COM300" are
  // returned unchanged.
  unsigned long number = std::strtoul(u.c_str() + 3, nullptr, 10);
  if (number == 0 || number > 256) return n;
  return "/dev/ttyS" + std::to_string(number - 1);
}

// Finds the process holding a flock on the device by matching device number and inode, not path; 0
// when stat fails or no holder is listed.
int SerialPort::holder(const std::string& name) {
  struct stat st {};
  if (::stat(device_path(name).c_str(), &st) != 0) return 0;
  // Each line: "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF" (device in hex, inode decimal).
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    if (!(in >> number >> kind)) continue;
    // A waiter's line carries an extra "->" field; skipping it lines the remaining fields up with
    // a holder's.
    if (kind == "->") in >> kind;  // a lock someone waits for
    if (!(in >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // Example: "00:05:3" gives major 0, minor 5, inode 3.
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (makedev(major, minor) == st.st_dev && inode == st.st_ino && pid > 0)
      return static_cast<int>(pid);
  }
  return 0;
}

// error and error_text may be null; on success *error is set to None and error_text is left
// untouched.
std::unique_ptr<SerialPort> SerialPort::open(const std::string& name, SerialError* error,
                                             std::string* error_text) {
  std::string path = device_path(name);
  auto fail = [&](SerialError e, int os) {
    if (error) *error = e;
    if (error_text) *error_text = path + ": " + std::strerror(os);
    return std::unique_ptr<SerialPort>();
  };
  // Non-blocking, so read and write can rely on EAGAIN and ppoll to apply their timeouts; O_NOCTTY
  // keeps the port from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENXIO || e == ENODEV) return fail(SerialError::NotFound, e);
    if (e == EBUSY) return fail(SerialError::Busy, e);
    if (e == EACCES || e == EPERM) return fail(SerialError::AccessDenied, e);
    return fail(SerialError::Io, e);
  }
  // A file that is not a terminal is reported as NotFound, with ENOTTY in the text.
  if (!isatty(fd)) {
    ::close(fd);
    return fail(SerialError::NotFound, ENOTTY);
  }
  // One user at a time, as the port is opened without sharing.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    // Another process holds the lock (holder() can name it); this is reported as Busy with EBUSY
    // text.
    if (e == EWOULDBLOCK) return fail(SerialError::Busy, EBUSY);
    return fail(SerialError::AccessDenied, e);
  }
  // Exclusive mode makes other opens of the terminal fail with EBUSY, except for root; its result
  // is ignored.
  ioctl(fd, TIOCEXCL);
  std::unique_ptr<SerialPort> port(new SerialPort(fd, path));
  // Ports are binary: apply the present speed and framing in raw mode.
  termios t{};
  // If tcgetattr fails, settings_ keeps its defaults.
  if (tcgetattr(fd, &t) == 0) {
    LineSettings& s = port->settings_;
    s.baud = baud_of(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
      case CS5:
        s.data_bits = 5;
        break;
      case CS6:
        s.data_bits = 6;
        break;
      case CS7:
        s.data_bits = 7;
        break;
      default:
        s.data_bits = 8;
        break;
    }
    // With CMSPAR, PARODD selects mark parity and its absence selects space, the same mapping
    // set_settings writes.
    s.parity = !(t.c_cflag & PARENB)  ? Parity::None
               : (t.c_cflag & CMSPAR) ? ((t.c_cflag & PARODD) ? Parity::Mark : Parity::Space)
               : (t.c_cflag & PARODD) ? Parity::Odd
                                      : Parity::Even;
    s.stop_bits = (t.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
  }
  // If the present settings are rejected, LineSettings{} is tried; only when both fail does open
  // fail, with the second attempt's error, and destroying port closes fd.
  if (!port->set_settings(port->settings_)) {
    port->settings_ = LineSettings{};
    if (!port->set_settings(port->settings_)) {
      SerialError e = port->error_;
      if (error) *error = e;
      if (error_text) *error_text = port->error_text_;
      return nullptr;
    }
  }
  if (error) *error = SerialError::None;
  return port;
}

SerialPort::SerialPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

SerialPort::~SerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

// With os_error 0 the text is just the path; it always returns false so callers can return it
// directly.
bool SerialPort::fail(SerialError e, int os_error) {
  error_ = e;
  error_text_ = os_error ? path_ + ": " + std::strerror(os_error) : path_;
  return false;
}

bool SerialPort::get_settings(LineSettings& out) {
  if (fd_ < 0) return fail(SerialError::Closed, EBADF);
  out = settings_;
  return true;
}

// settings_ changes only when every step succeeds, so get_settings keeps reporting the last
// accepted settings.
bool SerialPort::set_settings(const LineSettings& s) {
  if (fd_ < 0) return fail(SerialError::Closed, EBADF);
  speed_t speed;
  if (!speed_code(s.baud, speed) || s.data_bits < 5 || s.data_bits > 8)
    return fail(SerialError::InvalidParameter, EINVAL);
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return fail(SerialError::Io, errno);
  // Clears all input translation, flow control and parity handling so bytes pass through
  // unchanged; the lines below re-enable only what s asks for.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL ignores modem status lines for open and read; CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // data_bits was checked to be 5..8 above, so the index is 0..3.
  t.c_cflag |= kSizes[s.data_bits - 5];
  switch (s.parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::Even:
      t.c_cflag |= PARENB;
      break;
    case Parity::Mark:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::Space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (s.stop_bits != StopBits::One) t.c_cflag |= CSTOPB;  // 1.5 stop bits are sent as 2
  if (s.parity_check && s.parity != Parity::None) t.c_iflag |= INPCK;
  // CRTSCTS covers both directions, so either request turns on hardware flow control.
  if (s.cts_flow || s.rts == RtsControl::Handshake) t.c_cflag |= CRTSCTS;
  if (s.xon_xoff_out) t.c_iflag |= IXON;
  if (s.xon_xoff_in) t.c_iflag |= IXOFF;
  // Reads return at once with whatever is buffered; read() applies its own timing.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd_, TCSANOW, &t) != 0)
    return fail(errno == EINVAL ? SerialError::InvalidParameter : SerialError::Io, errno);
  // The system reports success when any of the settings took; a speed it kept from before is a
  // speed the port cannot take. (The framing is not compared: a pseudo-terminal keeps 8 data
  // bits without parity whatever it is given.)
  termios applied{};
  if (tcgetattr(fd_, &applied) != 0) return fail(SerialError::Io, errno);
  if (cfgetospeed(&applied) != speed || cfgetispeed(&applied) != speed)
    return fail(SerialError::InvalidParameter, EINVAL);
  // Modem lines; a pseudo-terminal has none, which is no failure.
  int dtr = TIOCM_DTR, rts = TIOCM_RTS;
  // With DTR handshake the line is left as it is; Enable raises it and any other value lowers it.
  if (s.dtr != DtrControl::Handshake)
    ioctl(fd_, s.dtr == DtrControl::Enable ? TIOCMBIS : TIOCMBIC, &dtr);
  // Any other RTS mode, such as Handshake under CRTSCTS, leaves the RTS line unchanged.
  if (s.rts == RtsControl::Enable || s.rts == RtsControl::Disable)
    ioctl(fd_, s.rts == RtsControl::Enable ? TIOCMBIS : TIOCMBIC, &rts);
  settings_ = s;
  return true;
}

// The sizes are only validated; nothing is applied to the device.
bool SerialPort::set_buffer_sizes(std::size_t in, std::size_t out) {
  if (fd_ < 0) return fail(SerialError::Closed, EBADF);
  if (in == 0 || out == 0) return fail(SerialError::InvalidParameter, EINVAL);
  return true;
}

bool SerialPort::get_timeouts(Timeouts& out) {
  if (fd_ < 0) return fail(SerialError::Closed, EBADF);
  out = timeouts_;
  return true;
}

// Stored only; read and write consult timeouts_ on each call.
bool SerialPort::set_timeouts(const Timeouts& timeouts) {
  if (fd_ < 0) return fail(SerialError::Closed, EBADF);
  timeouts_ = timeouts;
  return true;
}

bool SerialPort::purge(bool receive, bool transmit) {
  if (fd_ < 0) return fail(SerialError::Closed, EBADF);
  if (transmit) {
    // Let what was written leave first, for at most twice the time it takes on the line.
    int pending = 0;
    if (ioctl(fd_, TIOCOUTQ, &pending) == 0 && pending > 0) {
      // Bits per character are the start bit, one stop bit, the data bits and any parity bit. For
      // 8N1 at 9600 baud with 960 bytes pending: 10 bits, so 960*10*2000/9600 + 100 = 2100 ms.
      std::uint32_t bits = settings_.data_bits + 2u + (settings_.parity != Parity::None ? 1u : 0u);
      std::int64_t ms = static_cast<std::int64_t>(pending) * bits * 2000 /
                            std::max<std::uint32_t>(settings_.baud, 1) +
                        100;
      Deadline limit(ms);
      while (ioctl(fd_, TIOCOUTQ, &pending) == 0 && pending > 0 && !limit.expired()) sleep_ms(1);
    }
    // Only what could not leave is discarded. Flushing an already empty queue is not harmless:
    // on a pseudo-terminal it discards what the other side has not read yet.
    if (ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending > 0)
      if (tcflush(fd_, TCOFLUSH) != 0) return fail(SerialError::Io, errno);
  }
  // Discards received bytes not yet read.
  if (receive && tcflush(fd_, TCIFLUSH) != 0) return fail(SerialError::Io, errno);
  return true;
}

// done counts the bytes stored even when the call fails; a timeout returns true with done below
// size.
bool SerialPort::read(void* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  if (fd_ < 0) return fail(SerialError::Closed, EBADF);
  if (size == 0) return true;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const Timeouts& t = timeouts_;
  constexpr std::uint32_t kMax = kReadReturnAtOnce;
  bool at_once =
      t.read_interval == kMax && t.read_total_multiplier == 0 && t.read_total_constant == 0;
  // Interval "at once" with a total multiplier of all ones: wait up to the constant for the
  // first byte, then return what is there.
  bool first_byte = t.read_interval == kMax && t.read_total_multiplier == kMax &&
                    t.read_total_constant > 0 && t.read_total_constant < kMax;
  // Total budget is multiplier times size plus constant, e.g. 10*50 + 100 = 600 ms; with neither
  // set there is no total limit.
  std::unique_ptr<Deadline> total;
  if (first_byte) {
    total = std::make_unique<Deadline>(t.read_total_constant);
  } else if (!at_once && (t.read_total_multiplier || t.read_total_constant)) {
    total = std::make_unique<Deadline>(static_cast<std::int64_t>(t.read_total_multiplier) *
                                           static_cast<std::int64_t>(size) +
                                       t.read_total_constant);
  }
  // Restarted after each chunk that arrives, so it limits the gap between arrivals and never the
  // wait for the first byte.
  std::unique_ptr<Deadline> interval;
  bool hung_up = false;
  for (;;) {
    ssize_t n = ::read(fd_, out + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      hung_up = false;
      if (done == size || at_once || first_byte) return true;
      if (t.read_interval && t.read_interval != kMax)
        interval = std::make_unique<Deadline>(t.read_interval);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(SerialError::Io, errno);
    if (at_once) return true;
    // With no deadline at all the loop waits until size bytes have arrived.
    const Deadline* until = earlier(total.get(), interval.get());
    if (until && until->expired()) return true;
    // A line that hung up reports itself readable; the read that follows finds nothing.
    if (hung_up) return fail(SerialError::Io, EIO);
    // A hang-up is remembered; if the next read again finds nothing, the call fails with EIO.
    hung_up = (wait_ready(fd_, POLLIN, until) & (POLLHUP | POLLERR)) != 0;
  }
}

// With no total timeout it waits until every byte is written; on expiry it returns true with done
// below size.
bool SerialPort::write(const void* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  if (fd_ < 0) return fail(SerialError::Closed, EBADF);
  auto* in = static_cast<const std::uint8_t*>(buffer);
  const Timeouts& t = timeouts_;
  std::unique_ptr<Deadline> total;
  if (t.write_total_multiplier || t.write_total_constant)
    total = std::make_unique<Deadline>(static_cast<std::int64_t>(t.write_total_multiplier) *
                                           static_cast<std::int64_t>(size) +
                                       t.write_total_constant);
  while (done < size) {
    ssize_t n = ::write(fd_, in + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(SerialError::Io, errno);
    if (total && total->expired()) return true;
    short ev = wait_ready(fd_, POLLOUT, total.get());
    // A hang-up or error without writability fails with EIO rather than looping.
    if ((ev & (POLLHUP | POLLERR)) && !(ev & POLLOUT)) return fail(SerialError::Io, EIO);
  }
  return true;
}

// fd_ is cleared before ::close, so a failed close still leaves the port closed and the destructor
// does not close it again.
bool SerialPort::close() {
  if (fd_ < 0) return fail(SerialError::Closed, EBADF);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(SerialError::Io, errno);
  return true;
}

}  // namespace platform
