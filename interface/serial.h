// The serial transport: a keyboard on "COM1" to "COM4". The port is opened by OpenInterface
// (finding working line parameters with the echo 0xEE when none are given) and closed by
// CloseInterface; every protocol byte has its own acknowledge read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zpxi {

// Opens the port the interface string names: 0 or a code 1 to 9.
int serial_open(const char* interface_string);
// Applies a parameter text ("9600,E,8,1") to a freshly opened port: 0 or a code 1 to 8.
int serial_setup(const std::string& params);
// 0, or 15 when closing fails (" (close failed)." appended to the status text).
int serial_close();
bool serial_port_open();

// One byte with its acknowledge read: 0 acknowledged, 0x91 to 0x95 on failure.
int serial_send(std::uint8_t b);
// Reads up to size bytes within the port's timeouts; false when the read failed.
bool serial_read(std::uint8_t* buffer, std::size_t size, std::size_t& done);

// The baud rate, parity letter and data bits a parameter text gives (tests).
struct SerialParams {
  std::uint32_t baud = 9600;
  char parity = 'O';
  int data_bits = 8;
};
SerialParams parse_serial_params(const std::string& text);

}  // namespace zpxi
