/*
 * Opens, configures and drives the serial port a keyboard is reached through. serial_open
 * upper-cases the interface string and derives the device name. It then either applies the
 * parameters after a colon, or walks kSearch, setting up the port for each text and keeping the
 * first that answers the echo. The one Port behind port() holds the open port, its device and the
 * timeouts that serial_send applies again before every acknowledge read. fail and serial_close
 * reset it, so serial_port_open is false afterwards. Each failure leaves its message in the status
 * text and returns a numeric code.
 */
#include "interface/serial.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "common/commands.h"
#include "interface/state.h"
#include "platform/msgbox.h"
#include "platform/serial.h"

namespace zpxi {

namespace {

// The 24 parameter texts the search tries in this order, every baud rate with parity E, then O,
// then N; the first that answers the echo wins.
constexpr const char* kSearch[] = {
    "9600,E,8,1", "9600,O,8,1", "9600,N,8,1", "4800,E,8,1",  "4800,O,8,1",  "4800,N,8,1",
    "2400,E,8,1", "2400,O,8,1", "2400,N,8,1", "38400,E,8,1", "38400,O,8,1", "38400,N,8,1",
    "1200,E,8,1", "1200,O,8,1", "1200,N,8,1", "19200,E,8,1", "19200,O,8,1", "19200,N,8,1",
    "600,E,8,1",  "600,O,8,1",  "600,N,8,1",  "300,E,8,1",   "300,O,8,1",   "300,N,8,1",
};
constexpr std::size_t kBufferSize = 512;

// port is null whenever the port is closed; device is set by serial_open before serial_setup uses
// it.
struct Port {
  std::unique_ptr<platform::SerialPort> port;
  std::string device;  // "COM1"
  platform::Timeouts timeouts;
};

Port& port() {
  static Port p;
  return p;
}

// No interval limit; a read waits up to the multiplier per byte plus the constant, so a one-byte
// read gets 250 and a write 200, in the platform's units.
platform::Timeouts line_timeouts() {
  platform::Timeouts t;
  t.read_interval = 0;
  t.read_total_multiplier = 50;
  t.read_total_constant = 200;
  t.write_total_multiplier = 0;
  t.write_total_constant = 200;
  return t;
}

platform::LineSettings line_settings(const SerialParams& p) {
  platform::LineSettings s;
  s.baud = p.baud;
  // Any letter other than E or N becomes odd, which is also the default parity of SerialParams.
  s.parity = p.parity == 'E'   ? platform::Parity::Even
             : p.parity == 'N' ? platform::Parity::None
                               : platform::Parity::Odd;
  s.data_bits = static_cast<std::uint8_t>(p.data_bits);
  s.stop_bits = platform::StopBits::One;
  s.binary = true;
  s.parity_check = true;
  return s;
}

// The name of a running process ("zpxkbd"), empty when it cannot be read.
std::string process_name(int pid) {
  // A missing entry leaves the stream failed and getline leaves the name empty.
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A failing step closes the port and leaves its message.
int fail(int code, const std::string& text) {
  port().port.reset();
  set_status(text);
  return code;
}

// The device name: the first four characters, or "COM" and the digit after "COM ".
std::string device_name(const std::string& text) {
  // "COM 2" gives "COM2"; "COM1:9600" gives "COM1"; a text under four characters is taken whole.
  if (text.size() >= 5 && text[3] == ' ' && std::isdigit(static_cast<unsigned char>(text[4])))
    return std::string("COM") + text[4];
  return text.substr(0, 4);
}

// The echo test: 0 answered, 1 not, 9 the echo could not be sent.
int echo_test() {
  platform::SerialPort& p = *port().port;
  const std::uint8_t echo = zpx::cmd::kEcho;
  std::size_t done = 0;
  // A failed write returns 9 after a message box, which ends the search in serial_open at once.
  if (!p.write(&echo, 1, done) || done == 0) {
    set_status("Can't send data (0xEE).");
    platform::message_box(state().status, "", platform::MsgButtons::Ok);
    return 9;
  }
  // Two one-byte reads, each within the port's timeouts; a timeout or any other byte uses up a
  // try.
  for (int i = 0; i < 2; ++i) {
    std::uint8_t c = 0;
    if (p.read(&c, 1, done) && done == 1 && c == zpx::cmd::kEcho) return 0;
  }
  return 1;
}

// Why a port could not be opened, in words a technician acts on.
std::string open_failure(const std::string& device, platform::SerialError error,
                         const std::string& os_text) {
  const std::string path = platform::SerialPort::device_path(device);
  switch (error) {
    case platform::SerialError::Busy: {
      // A holder of 0 or less gives the general text; otherwise, for example, " It is in use by
      // process 812 (zpxkbd)." and without the brackets when the name is empty.
      const int pid = platform::SerialPort::holder(device);
      if (pid <= 0) return " It is in use by another program.";
      const std::string name = process_name(pid);
      return format(" It is in use by process %d%s%s%s.", pid, name.empty() ? "" : " (",
                    name.c_str(), name.empty() ? "" : ")");
    }
    case platform::SerialError::NotFound:
      return format(" There is no port %s: map %s to its device in the registry file.",
                    path.c_str(), device.c_str());
    case platform::SerialError::AccessDenied:
      return format(
          " No permission for %s (the user needs read and write access, on Debian "
          "the group dialout).",
          path.c_str());
    default:
      return " " + os_text;
  }
}

}  // namespace

// "19200,E,7,1" gives 19200, 'E', 7; a rate under 300 or not a multiple of 300 ("1000") keeps
// 9600, and any missing or invalid field keeps its default.
SerialParams parse_serial_params(const std::string& text) {
  SerialParams p;
  const char* s = text.c_str();
  char* end = nullptr;
  const long baud = std::strtol(s, &end, 10);
  // strtol stops at the first comma, so only the leading digits count.
  if (end != s && baud >= 300 && baud % 300 == 0) p.baud = static_cast<std::uint32_t>(baud);
  const std::size_t c1 = text.find(',');
  if (c1 == std::string::npos) return p;
  if (c1 + 1 < text.size()) {
    const char letter = text[c1 + 1];
    if (letter == 'E' || letter == 'N' || letter == 'O') p.parity = letter;
  }
  const std::size_t c2 = text.find(',', c1 + 1);
  if (c2 == std::string::npos) return p;
  const long bits = std::strtol(text.c_str() + c2 + 1, nullptr, 10);
  if (bits == 7 || bits == 8) p.data_bits = static_cast<int>(bits);
  return p;
}

// Each step in turn returns its own code, from 1 (open) to 8 (receive purge); fail closes the
// port, so no half-configured port stays open.
int serial_setup(const std::string& params) {
  Port& pt = port();
  platform::SerialError error = platform::SerialError::None;
  std::string os_text;
  pt.port = platform::SerialPort::open(pt.device, &error, &os_text);
  if (!pt.port)
    return fail(
        1, format("Can't open %s.", pt.device.c_str()) + open_failure(pt.device, error, os_text));
  platform::LineSettings current;
  if (!pt.port->get_settings(current))
    return fail(2, format("Can't get state of %s", pt.device.c_str()));
  const SerialParams p = parse_serial_params(params);
  if (!pt.port->set_settings(line_settings(p)))
    return fail(3, format("Can\xB4t set com state of %s.", pt.device.c_str()));
  if (!pt.port->set_buffer_sizes(kBufferSize, kBufferSize))
    return fail(4, format("Can\xB4t setup buffer size of %s.", pt.device.c_str()));
  platform::Timeouts t;
  if (!pt.port->get_timeouts(t))
    return fail(5, format("Can\xB4t get timeout of %s.", pt.device.c_str()));
  // Stored so that serial_send can apply them again before each acknowledge read.
  pt.timeouts = line_timeouts();
  if (!pt.port->set_timeouts(pt.timeouts))
    return fail(6, format("Can\xB4t set timeout of %s.", pt.device.c_str()));
  if (!pt.port->purge(false, true))
    return fail(7, format("Can't clear transmit buffer of %s.", pt.device.c_str()));
  if (!pt.port->purge(true, false)) return fail(8, "Can't clear receive buffer ");
  // On success the status reads, for example, "COM1: 9600, O, 8".
  set_status(format("%s: %u, %c, %d", pt.device.c_str(), p.baud, p.parity, p.data_bits));
  return 0;
}

// A null string counts as empty; any port still open is closed before the new device is named.
int serial_open(const char* interface_string) {
  std::string text = interface_string ? interface_string : "";
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  port().port.reset();
  port().device = device_name(text);
  const std::size_t colon = text.find(':');
  // Explicit parameters are applied without the echo test.
  if (colon != std::string::npos) return serial_setup(text.substr(colon + 1));
  for (const char* params : kSearch) {
    // A setup failure ends the search with its code; fail has already closed the port.
    if (int r = serial_setup(params)) return r;
    const int echo = echo_test();
    if (echo == 0) return 0;
    // The port is closed before the next parameter text is tried.
    port().port.reset();
    if (echo == 9) return 9;
  }
  set_status("Can't find correct COM parameter.");
  // The same code 2 that serial_setup returns when the line state cannot be read.
  return 2;
}

int serial_close() {
  Port& pt = port();
  // Closing a port that is not open succeeds.
  if (!pt.port) return 0;
  const bool ok = pt.port->close();
  // The port is dropped even when closing fails, so it is never closed twice.
  pt.port.reset();
  if (ok) return 0;
  append_status(" (close failed).");
  return 15;
}

bool serial_port_open() { return port().port != nullptr; }

int serial_send(std::uint8_t b) {
  Port& pt = port();
  if (!pt.port) {
    set_status(" unable to send data ");
    return 0x92;
  }
  platform::SerialPort& p = *pt.port;
  // The receive buffer is cleared before the write, so a stale byte is not taken as the reply.
  if (!p.purge(true, false)) {
    set_status(" error clear receive buffer ");
    return 0x91;
  }
  std::size_t done = 0;
  if (!p.write(&b, 1, done) || done == 0) {
    set_status(" unable to send data ");
    return 0x92;
  }
  if (!p.set_timeouts(pt.timeouts)) {
    set_status(" can\xB4t setup timeout ");
    return 0x93;
  }
  if (!p.purge(false, true)) {
    set_status(" error clear transmit buffer ");
    return 0x94;
  }
  std::uint8_t reply = 0;
  // A timeout, a short read or any byte but the acknowledge ends in 0x95.
  const bool read = p.read(&reply, 1, done) && done == 1;
  if (read && reply == zpx::cmd::kAck) return 0;
  // Each byte is written once: a keyboard that asks for it again fails it.
  if (read && reply == zpx::cmd::kResend)
    state().send_note =
        "The keyboard asked for a byte again (resend, FEh); the serial line does not repeat "
        "bytes. Check the cable and the line settings, then try again.";
  set_status(" download failed ");
  return 0x95;
}

bool serial_read(std::uint8_t* buffer, std::size_t size, std::size_t& done) {
  // done is reset first, so a closed port reports 0 bytes read.
  done = 0;
  if (!port().port) return false;
  return port().port->read(buffer, size, done);
}

}  // namespace zpxi
