// zpxpos usb: the USB device library ("ZPXUSB.DLL") from the command line, bound by name as a POS
// application binds it.
#pragma once

#include <string>
#include <vector>

namespace zpxpos {

// The usage lines and the help text of the usb command.
extern const char kUsbSynopsis[];
extern const char kUsbHelp[];

// A text in double quotes, with quotes, backslashes and bytes outside printable ASCII escaped.
std::string quoted(const char* text);

// Runs "usb WORD..." (the words after "usb"); the result is the program's exit code: 0 done,
// 1 the command failed, 2 usage, 4 the library cannot be loaded or lacks a function.
int usb_command(const std::vector<std::string>& words);

}  // namespace zpxpos
