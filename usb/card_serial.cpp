#include "usb/card_serial.h"

#include "platform/ini.h"
#include "usb/card_format.h"
#include "usb/settings.h"

namespace zpxusb::card_output {

namespace {

// Time-outs of the card port: reads return at once, a write may take 1 ms per byte plus 250 ms.
constexpr platform::Timeouts kTimeouts = {platform::kReadReturnAtOnce, 0, 0, 1, 250};
constexpr const char* kDevicePrefix = "\\\\.\\";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool same(const platform::LineSettings& a, const platform::LineSettings& b) {
  return a.baud == b.baud && a.parity == b.parity && a.data_bits == b.data_bits &&
         a.stop_bits == b.stop_bits && a.cts_flow == b.cts_flow && a.dsr_flow == b.dsr_flow &&
         a.dsr_sensitivity == b.dsr_sensitivity && a.dtr == b.dtr && a.rts == b.rts &&
         a.xon_xoff_out == b.xon_xoff_out && a.xon_xoff_in == b.xon_xoff_in;
}

}  // namespace

int SerialCardOutput::set_up(platform::SerialPort& port, std::string settings) {
  platform::LineSettings current;
  port.get_settings(current);
  platform::LineSettings state = current;
  if (settings.size() < 5) settings = kDefaultSettings;
  if (!apply_settings_string(upper(settings), state)) return 3;
  // A port set up again with what it has needs no change (a pseudo-terminal, which keeps no
  // parity, would refuse one that changes nothing).
  if (!same(state, current) && !port.set_settings(state)) return 4;
  if (!port.set_timeouts(kTimeouts)) return 5;
  return 0;
}

int SerialCardOutput::install_com() {
  host_.log("Install_COM  ");
  if (host_.open_usb() != 0) return 1;
  const std::string path = host_.settings_path();
  if (path.empty()) return 1;
  const auto ini = load_settings(path);
  // The port's name as configured ("COM1"); the device form "\\.\COM1" names the same port.
  std::string name = ini.read_string("COM_INIT", "COMPort", "", 256);
  host_.log("COMPort = " + name + " ");
  if (name.rfind(kDevicePrefix, 0) == 0) name.erase(0, 4);
  const std::string settings = ini.read_string("COM_INIT", "Settings", "", 256);

  std::lock_guard lock(mutex_);
  std::unique_ptr<platform::SerialPort> fresh;
  platform::SerialPort* port = port_.get();
  if (!port_ || name != port_name_) {
    fresh = platform::SerialPort::open(name);
    if (!fresh) return 2;
    port = fresh.get();
  }
  if (const int code = set_up(*port, settings); code != 0) {
    if (fresh) fresh->close();
    return code;
  }
  if (fresh) {
    if (port_) port_->close();
    port_ = std::move(fresh);
    port_name_ = name;
  }
  on_ = true;
  return 0;
}

bool SerialCardOutput::on() const {
  std::lock_guard lock(mutex_);
  return on_;
}

std::string SerialCardOutput::port_name() const {
  std::lock_guard lock(mutex_);
  return port_name_;
}

void SerialCardOutput::write_track(int n, const char* text, std::size_t size) {
  const std::string path = host_.settings_path();
  const auto ini = load_settings(path);
  const std::string out = format_track(read_track_settings(ini, n), text, size);
  if (out.size() < 2) return;  // one character or none is not written
  std::lock_guard lock(mutex_);
  if (!on_ || !port_) return;
  std::size_t done = 0;
  port_->write(out.data(), out.size(), done);  // a failed write is not reported
}

}  // namespace zpxusb::card_output
