/*
 * Emulates the keyboard controller's ports and two keyboard devices that can be opened, all of
 * which pass bytes to the keyboard link. port_write on the data port sends a byte to the keyboard
 * and latches the reply for port_read, while status-port writes handle the command byte. A
 * Kind::Keyboard device sends bytes and, while capturing, queues replies and typed scan codes as
 * answers that the caller drains through control; a Kind::Driver device only sends a byte, with
 * retries. Controller, Nt4Device and Driver each have their own mutex and are never freed.
 */
#include "platform/kbddev.h"

#include <strings.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/input_detail.h"
#include "platform/keyboard_link.h"

namespace platform {

namespace {

// Answers the NT 4.0 device keeps while it captures; more are dropped.
constexpr std::size_t kAnswerLimit = 4096;
// The driver's sends of one byte the keyboard asks for again (FEh).
constexpr int kDriverTries = 3;
constexpr std::uint8_t kResendReply = 0xFE;

// output is latched by a reply or a command-byte read and cleared as full by a data-port read.
// expect_command_byte makes the next data write set command_byte instead of going to the keyboard.
struct Controller {
  std::mutex m;
  std::uint8_t output = 0;
  bool output_full = false;
  bool timeout = false;
  bool command_last = false;
  bool expect_command_byte = false;
  std::uint8_t command_byte = 0x41;
};

// open allows one handle at a time. While sending is above zero, scan codes typed by the keyboard
// go to typed_while_sending instead of answers.
struct Nt4Device {
  std::mutex m;
  bool open = false;
  bool capturing = false;
  bool translate = true;
  std::deque<std::uint8_t> answers;
  // While a byte is with the keyboard, what it types waits here: its reply to the byte comes
  // first, as on the wire.
  int sending = 0;
  std::deque<std::uint8_t> typed_while_sending;
};

struct Driver {
  std::mutex m;
  bool open = false;
};

Controller& controller() {
  static Controller* c = new Controller;
  return *c;
}
Nt4Device& nt4() {
  static Nt4Device* d = new Nt4Device;
  return *d;
}
Driver& driver() {
  static Driver* d = new Driver;
  return *d;
}

// present tells the caller whether a link existed, so that a missing reply can be told apart as
// IoError or NotFound.
std::optional<std::uint8_t> send_to_keyboard(std::uint8_t byte, bool& present) {
  auto link = keyboard_link();
  present = link != nullptr;
  if (!link) return std::nullopt;
  return link->host_byte(byte);
}

}  // namespace

std::uint8_t port_read(std::uint16_t port) {
  Controller& c = controller();
  std::lock_guard<std::mutex> lock(c.m);
  if (port == kKbcDataPort) {
    // A read clears the full flag even when nothing was latched, and gives the last byte again.
    c.output_full = false;
    return c.output;
  }
  if (port == kKbcStatusPort) {
    std::uint8_t status = kKbcSystemFlag;
    if (c.output_full) status |= kKbcOutputFull;
    if (c.command_last) status |= kKbcCommandLast;
    if (c.timeout) status |= kKbcTimeout;
    return status;
  }
  return 0xFF;  // nothing on other ports
}

void port_write(std::uint16_t port, std::uint8_t value) {
  Controller& c = controller();
  if (port == kKbcStatusPort) {
    std::lock_guard<std::mutex> lock(c.m);
    c.command_last = true;
    // Any status write cancels a pending command-byte write that never got its data byte.
    c.expect_command_byte = false;
    if (value == kKbcWriteCommandByte) {
      c.expect_command_byte = true;
    } else if (value == kKbcReadCommandByte) {
      c.output = c.command_byte;
      c.output_full = true;
    }
    return;
  }
  if (port != kKbcDataPort) return;
  {
    std::lock_guard<std::mutex> lock(c.m);
    c.command_last = false;
    // The byte after the write-command-byte command is stored and never reaches the keyboard.
    if (c.expect_command_byte) {
      c.expect_command_byte = false;
      c.command_byte = value;
      return;
    }
  }
  // The keyboard is called without the controller's lock: it may type while it answers.
  bool present = false;
  auto reply = send_to_keyboard(value, present);
  std::lock_guard<std::mutex> lock(c.m);
  // On a timeout, output is left as it was, so the data port keeps giving the older byte.
  c.timeout = !reply.has_value();
  if (reply) {
    c.output = *reply;
    c.output_full = true;
  }
}

std::uint8_t kbc_command_byte() {
  Controller& c = controller();
  std::lock_guard<std::mutex> lock(c.m);
  return c.command_byte;
}

std::unique_ptr<KeyboardDevice> KeyboardDevice::open(const std::string& name, DeviceError* error) {
  auto fail = [&](DeviceError e) {
    if (error) *error = e;
    return std::unique_ptr<KeyboardDevice>();
  };
  Kind kind;
  // Names match without regard to case. Each kind allows one handle at a time, so a second open
  // gets SharingViolation until the first closes.
  if (strcasecmp(name.c_str(), kKeyboardDeviceName) == 0)
    kind = Kind::Keyboard;
  else if (strcasecmp(name.c_str(), kKeyboardDriverName) == 0)
    kind = Kind::Driver;
  else
    return fail(DeviceError::NotFound);
  // Without a keyboard behind them neither device exists.
  if (!keyboard_link()) return fail(DeviceError::NotFound);
  if (kind == Kind::Keyboard) {
    Nt4Device& d = nt4();
    std::lock_guard<std::mutex> lock(d.m);
    if (d.open) return fail(DeviceError::SharingViolation);
    d.open = true;
  } else {
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.m);
    if (d.open) return fail(DeviceError::SharingViolation);
    d.open = true;
  }
  if (error) *error = DeviceError::None;
  return std::unique_ptr<KeyboardDevice>(new KeyboardDevice(kind));
}

// On a device that is already closed, close only sets InvalidHandle and returns false.
KeyboardDevice::~KeyboardDevice() { close(); }

bool KeyboardDevice::close() {
  if (!open_) {
    error_ = DeviceError::InvalidHandle;
    return false;
  }
  open_ = false;
  if (kind_ == Kind::Keyboard) {
    std::lock_guard<std::mutex> lock(nt4().m);
    nt4().open = false;
  } else {
    std::lock_guard<std::mutex> lock(driver().m);
    driver().open = false;
  }
  return true;
}

bool KeyboardDevice::control(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                             std::size_t out_size, std::size_t* returned) {
  // Reset first, so every failure reports 0 bytes returned; error_ is set on every path.
  if (returned) *returned = 0;
  auto fail = [&](DeviceError e) {
    error_ = e;
    return false;
  };
  if (!open_) return fail(DeviceError::InvalidHandle);
  auto* out_bytes = static_cast<std::uint8_t*>(out);
  auto* in_bytes = static_cast<const std::uint8_t*>(in);
  auto need_out = [&](std::size_t n) { return out_bytes != nullptr && out_size >= n; };
  auto give = [&](std::size_t n) {
    if (returned) *returned = n;
    error_ = DeviceError::None;
    return true;
  };

  if (kind_ == Kind::Driver) {
    if (code != kDrvSendByte) return fail(DeviceError::InvalidFunction);
    if (!in_bytes || in_size < 4 || !need_out(1)) return fail(DeviceError::InvalidParameter);
    // Two little-endian 16-bit words: for example, bytes 2 and 3 of 34h 12h give data 0x1234,
    // which is above 0xFF and fails with InvalidFunction.
    std::uint16_t request = static_cast<std::uint16_t>(in_bytes[0] | (in_bytes[1] << 8));
    std::uint16_t data = static_cast<std::uint16_t>(in_bytes[2] | (in_bytes[3] << 8));
    if (request != kDrvRequestSend || data > 0xFF) return fail(DeviceError::InvalidFunction);
    // Like the port driver it stands for, the driver sends a byte again while the keyboard asks
    // for it (FEh); a byte the keyboard never takes fails the call.
    bool present = false;
    std::optional<std::uint8_t> reply;
    // At most three sends, stopping at the first missing reply or at any reply other than FEh. If
    // all three answers are FEh, out still gets FEh and the call fails with IoError.
    for (int tries = 0; tries < kDriverTries; ++tries) {
      reply = send_to_keyboard(static_cast<std::uint8_t>(data), present);
      if (!reply || *reply != kResendReply) break;
    }
    if (!reply) return fail(present ? DeviceError::IoError : DeviceError::NotFound);
    out_bytes[0] = *reply;
    if (*reply == kResendReply) return fail(DeviceError::IoError);
    return give(1);
  }

  Nt4Device& d = nt4();
  switch (code) {
    case kKbdTranslateOn:
    case kKbdTranslateOff:
    case kKbdCapture:
    case kKbdRelease:
    case kKbdClear: {
      // Each of these answers with a single 0 byte; clear empties answers but not bytes held back
      // during a send.
      if (!need_out(1)) return fail(DeviceError::InvalidParameter);
      std::lock_guard<std::mutex> lock(d.m);
      if (code == kKbdTranslateOn) d.translate = true;
      if (code == kKbdTranslateOff) d.translate = false;
      if (code == kKbdCapture) d.capturing = true;
      if (code == kKbdRelease) d.capturing = false;
      if (code == kKbdClear) d.answers.clear();
      out_bytes[0] = 0;
      return give(1);
    }
    case kKbdAnswerAvailable: {
      if (!need_out(4)) return fail(DeviceError::InvalidParameter);
      std::uint32_t n;
      {
        std::lock_guard<std::mutex> lock(d.m);
        n = static_cast<std::uint32_t>(d.answers.size());
      }
      // The count in little-endian order: for example, 300 answers give 2Ch 01h 00h 00h.
      for (int i = 0; i < 4; ++i) out_bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
      return give(4);
    }
    case kKbdAnswerGet: {
      if (!need_out(1)) return fail(DeviceError::InvalidParameter);
      std::lock_guard<std::mutex> lock(d.m);
      // An empty queue still succeeds and gives 0; kKbdAnswerAvailable tells the two apart.
      out_bytes[0] = 0;
      if (!d.answers.empty()) {
        out_bytes[0] = d.answers.front();
        d.answers.pop_front();
      }
      return give(1);
    }
    case kKbdSendByte: {
      if (!in_bytes || in_size < 1 || !need_out(1)) return fail(DeviceError::InvalidParameter);
      {
        std::lock_guard<std::mutex> lock(d.m);
        // The lock is released before the keyboard is called, so capture_typed can run while it
        // answers; what it types is held back so the reply comes first.
        ++d.sending;
      }
      bool present = false;
      auto reply = send_to_keyboard(in_bytes[0], present);
      {
        std::lock_guard<std::mutex> lock(d.m);
        // The reply is queued only while capturing. Held bytes follow only when the last send in
        // progress ends, so sends running at the same time keep holding them back.
        if (reply && d.capturing && d.answers.size() < kAnswerLimit) d.answers.push_back(*reply);
        if (--d.sending == 0) {
          for (auto b : d.typed_while_sending)
            if (d.answers.size() < kAnswerLimit) d.answers.push_back(b);
          d.typed_while_sending.clear();
        }
      }
      if (!reply) return fail(present ? DeviceError::IoError : DeviceError::NotFound);
      out_bytes[0] = *reply;
      return give(1);
    }
    default:
      return fail(DeviceError::InvalidFunction);
  }
}

bool keyboard_device_capturing() {
  Nt4Device& d = nt4();
  std::lock_guard<std::mutex> lock(d.m);
  return d.capturing;
}

// The open flags and the sending count are left alone, so open handles and sends in progress stay
// consistent.
void reset_keyboard_devices() {
  {
    Controller& c = controller();
    std::lock_guard<std::mutex> lock(c.m);
    c.output = 0;
    c.output_full = c.timeout = c.command_last = c.expect_command_byte = false;
    c.command_byte = 0x41;
  }
  {
    Nt4Device& d = nt4();
    std::lock_guard<std::mutex> lock(d.m);
    d.capturing = false;
    d.translate = true;
    d.answers.clear();
    d.typed_while_sending.clear();
  }
}

namespace detail {

// True whenever capturing, even when the queue is full and the byte is dropped; false leaves the
// byte to the caller.
bool capture_typed(std::uint8_t scancode) {
  Nt4Device& d = nt4();
  std::lock_guard<std::mutex> lock(d.m);
  if (!d.capturing) return false;
  auto& to = d.sending ? d.typed_while_sending : d.answers;
  if (to.size() < kAnswerLimit) to.push_back(scancode);
  return true;
}

}  // namespace detail

}  // namespace platform
