#include "interface/selection.h"

#include <cctype>
#include <cstring>
#include <string>

#include "common/interfaces.h"
#include "interface/log.h"
#include "interface/serial.h"
#include "interface/settings.h"
#include "interface/state.h"
#include "interface/usb.h"
#include "platform/sysversion.h"

namespace zpxi {

namespace {

void clear_selection() {
  for (bool& f : state().selected) f = false;
}

// Applies CHECK and NOCHECK anywhere in the upper-cased string; NOCHECK is tested second.
void apply_check_words(const char* text) {
  if (std::strstr(text, "CHECK")) state().bCheck = 1;
  if (std::strstr(text, "NOCHECK")) state().bCheck = 0;
}

// A serial open failure code with every bit above the low five set: 1 gives -31, 9 gives -23.
int failure_code(int code) { return code | ~0x1F; }
// The USB device library not loaded or the keyboard not opened.
constexpr int kUsbOpenFailed = -47;

int open_usb() {
  State& s = state();
  s.selected[zpx::kInterfaceUsb] = true;
  if (usb_open() != 0) {
    to_interface_string("Open Zelk USB Keyboard failed");
    return kUsbOpenFailed;
  }
  set_interface(zpx::kInterfaceUsb);
  to_interface_string("");
  return 0;
}

int open_serial(const char* text) {
  const int code = serial_open(text);
  // The port's message ("Can't open COM1. ...") goes to the caller with the code: without it a
  // failed open reached the caller as a bare number.
  if (code != 0) {
    to_interface_string(state().status);
    return failure_code(code);
  }
  state().serial = true;
  to_interface_string("");
  return 0;
}

}  // namespace

bool selected(int id) { return id >= 1 && id <= 4 && state().selected[id]; }

int automatic_interface() {
  const platform::SystemVersion v = platform::system_version();
  if (v.platform_id == platform::kPlatformNt && v.major == 4) return zpx::kInterfaceNt4;
  if (v.platform_id == platform::kPlatformNt && v.major >= 5 && v.major <= 8)
    return zpx::kInterfaceDriver;
  return zpx::kInterfacePort95;
}

int set_interface(int id) {
  log("zpx_set_interface ", id);
  clear_selection();
  State& s = state();
  if (id == zpx::kInterfaceAuto) {
    id = automatic_interface();
    if (id == zpx::kInterfaceNt4)
      log("zpx_set_interface Windows NT");
    else if (id == zpx::kInterfaceDriver)
      log("zpx_set_interface Windows 2000\n");
    else
      log("zpx_set_interface Windows 95/98/ME\n");
  } else if (id < 1 || id > 4) {
    // Nothing stays half selected: with every flag clear the next sender selects afresh.
    s.interface_set = false;
    return 1;
  }
  s.selected[id] = true;
  s.interface_set = true;
  return 0;
}

int get_interface() {
  log("zpx_get_interface");
  for (int id = 1; id <= 4; ++id)
    if (state().selected[id]) return id;
  return 0;
}

void select_if_unset() {
  if (!state().interface_set) set_interface(zpx::kInterfaceAuto);
}

int OpenInterface() {
  read_settings();
  log("OpenInterface");
  State& s = state();
  s.send_note.clear();
  char* text = s.interface_string;
  if (!text) {
    set_status("Unknown interface!");
    return -10;
  }
  for (char* p = text; *p; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  select_if_unset();
  apply_check_words(text);
  if (std::strncmp(text, "USB", 3) == 0) return open_usb();
  if (std::strncmp(text, "COM", 3) == 0) return open_serial(text);
  if (std::strncmp(text, "AT", 2) == 0) {
    to_interface_string("");
    return 0;
  }
  set_status("Unknown interface!");
  return -10;
}

int CloseInterface() {
  log("CloseInterface");
  int result = 0;
  if (selected(zpx::kInterfaceUsb)) result = usb_close();
  if (!state().serial) return result;
  // The flag ends with the port: a later sender or keyboard-port operation must not be led to a
  // port that is closed (its descriptor may already belong to another file).
  state().serial = false;
  return serial_close();
}

}  // namespace zpxi
