// The serial port that card data go to once Install_COM succeeded: opening and setting up the
// port of section COM_INIT, and writing each track formatted by its TRACKn section.
//
// A repeated Install_COM keeps what works: the port already open is set up again when the
// configured name is unchanged (an exclusive port cannot be opened twice), a new port replaces
// it only once the new one is open and set up, and a failure leaves the earlier port and its
// output as they were.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/serial.h"

namespace zpxusb::card_output {

class CardOutputHost {
 public:
  virtual ~CardOutputHost() = default;
  virtual int open_usb() = 0;  // Open_USB
  // Full path of zpxusb.ini; empty when the executable's path is not available.
  virtual std::string settings_path() = 0;
  virtual void log(const std::string& text) = 0;
};

class SerialCardOutput {
 public:
  explicit SerialCardOutput(CardOutputHost& host) : host_(host) {}

  // 0 port open and output on; 1 Open_USB failed or no settings path; 2 port does not open;
  // 3 settings not accepted; 4 state not applied; 5 time-outs not applied.
  int install_com();
  bool on() const;
  void write_track(int n, const char* text, std::size_t size);
  std::string port_name() const;

 private:
  int set_up(platform::SerialPort& port, std::string settings);

  CardOutputHost& host_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::SerialPort> port_;
  std::string port_name_;
  bool on_ = false;
};

}  // namespace zpxusb::card_output
