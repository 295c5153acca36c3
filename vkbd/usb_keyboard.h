// The virtual keyboard on USB: the command bytes the key-hook component forwards, and what the
// keyboard reports back through the component (keys, cards, keylock, TCO texts, scanner and
// device changes). With the identity ',' the answers of the command protocol travel as key
// codes through the USB read channel (the byte 00h as FCh, 80h as FDh; a block read as its data
// bytes and the nibble sum as one byte more), except the identity answer and the version text,
// which are typed; with any other identity answers are typed as scan codes, as on the keyboard
// port. The device commands (vkbd/usb_commands.h) answer with TCO texts and keylock reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vkbd/api.h"
#include "vkbd/keyboard.h"

namespace vkbd {

// Where the keyboard's reports go: the key-hook component's shared memory and events (in-process
// or in zpx-kbdsim --usb), or a test's recorder. Each call may block until the kind is free.
class UsbSink {
 public:
  virtual ~UsbSink() = default;
  // A key code: low byte the code, bit 24 an extended key.
  virtual void key(std::uint32_t code, bool up) = 0;
  virtual void card(const std::string& track1, const std::string& track2,
                    const std::string& track3) = 0;
  virtual void keylock(std::int32_t position) = 0;
  // A TCO text (first byte A0h: a channel message), without its terminating zero.
  virtual void tco(const std::string& text) = 0;
  virtual void scanner() = 0;
  virtual void device_change() = 0;
  // A scan code the keyboard types (answers of a keyboard not in the ',' mode).
  virtual void typed(std::uint8_t scan) = 0;
};

class UsbKeyboard {
 public:
  UsbKeyboard(std::shared_ptr<Keyboard> keyboard, UsbSink& sink);
  ~UsbKeyboard();
  UsbKeyboard(const UsbKeyboard&) = delete;
  UsbKeyboard& operator=(const UsbKeyboard&) = delete;

  // The bytes of one zpx_command call: true when the keyboard took them all (a byte a fault
  // makes fail ends the call). Answers are reported afterwards, when they are due, in order.
  bool command(const std::uint8_t* bytes, std::size_t count);
  // Waits until every answer of the commands so far has been reported.
  void wait_reported();

  // What a user does at the keyboard; each returns when its report is delivered (so not to be
  // called from inside the sink). A track text is cut to 255 characters; a turned keylock is
  // also the position EF 07 reports.
  void press_key(std::uint8_t code, bool extended = false);
  void release_key(std::uint8_t code, bool extended = false);
  void swipe(const std::string& track1, const std::string& track2, const std::string& track3);
  void turn_keylock(std::int32_t position);
  void scan();
  void replug();
  // Messages of the encrypted channel (vkbd/usb_channel.h): "1" asks the host to re-key the card
  // stream key at index 0-15, "2" renews both boxes, "3" asks for a new handshake.
  void request_rekey(std::uint8_t index);
  void renew_box();
  void request_handshake();

  Keyboard& keyboard();

 private:
  // Hidden, so that its members are not exported with the class.
  struct __attribute__((visibility("hidden"))) Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vkbd
