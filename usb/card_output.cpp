// Card output to a serial port for the library: one port for the process, wired to Open_USB,
// the settings file and the log.
#include "usb/card_output.h"

#include "usb/card_serial.h"
#include "usb/connection.h"
#include "usb/device.h"

namespace zpxusb::card_output {

namespace {

class LibraryHost : public CardOutputHost {
 public:
  int open_usb() override { return zpxusb::open_usb(); }
  std::string settings_path() override { return zpxusb::settings_path(); }
  void log(const std::string& text) override { zpxusb::log("%s", text.c_str()); }
};

SerialCardOutput& output() {
  static LibraryHost host;
  static SerialCardOutput output(host);
  return output;
}

}  // namespace

int install_com() { return output().install_com(); }
bool on() { return output().on(); }
void write_track(int n, const char* text, std::size_t size) { output().write_track(n, text, size); }

}  // namespace zpxusb::card_output
