// One writer per keyboard: a lock across processes on each keyboard (the keyboard port "AT",
// each serial port by its device, "USB") that every programming operation holds for its whole
// run, so that two programs never mix their frames in one keyboard's memory.
//
// The lock is a lock file in the runtime folder ($XDG_RUNTIME_DIR, else /run/lock, else /tmp),
// named after the namespace of named objects (ZPX_NAMESPACE) and the keyboard (a real keyboard's
// device, or the virtual keyboard's state file: without one it is this process's own), locked with
// flock: the system releases it when its holder ends, also by a crash, so a dead holder never
// blocks the next one. The holder writes "PID program operation" into it for the message of
// whoever has to wait. One process holds one descriptor per keyboard with a count of its holds,
// so holds nest: a program may hold its keyboard across several library calls, each of which
// takes it again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/api.h"

namespace platform {

// How long a second operation waits for the keyboard before it gives up (system ms).
inline constexpr std::int64_t kKeyboardLockWaitMs = 5000;

enum class KeyboardLockError {
  None,
  InUse,    // another process held it for the whole wait
  Stopped,  // a stop was requested while waiting
  System,   // the lock file cannot be made or locked
};

// The keyboard an interface text names: "AT" for the keyboard port (any text beginning with
// "AT"), "USB", "COMn" for a serial port ("COM n" and line settings after ":" dropped); empty
// when it names none. Case does not matter.
ZPX_PLATFORM_API std::string keyboard_of_interface(const std::string& interface_text);

// The lock file of a keyboard ("AT", "USB", "COMn").
ZPX_PLATFORM_API std::string keyboard_lock_path(const std::string& keyboard);

class ZPX_PLATFORM_API KeyboardLock {
 public:
  // Takes the keyboard's lock for the operation ("download", "header", ...), waiting up to
  // wait_ms system ms while another process holds it. nullptr when it was not taken: error says
  // why, holder (when given) the other process's "PID (program operation)" or the system's text.
  static std::unique_ptr<KeyboardLock> take(const std::string& keyboard,
                                            const std::string& operation,
                                            std::int64_t wait_ms = kKeyboardLockWaitMs,
                                            KeyboardLockError* error = nullptr,
                                            std::string* holder = nullptr);
  // Gives up this hold; the last hold of the process releases the lock and removes the file.
  ~KeyboardLock();
  KeyboardLock(const KeyboardLock&) = delete;
  KeyboardLock& operator=(const KeyboardLock&) = delete;

 private:
  explicit KeyboardLock(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The text for a lock not taken: "the keyboard on AT is in use by process 123 (zpxkbd
// download)", "... was not waited for: stopped", or why the lock file failed.
ZPX_PLATFORM_API std::string keyboard_lock_text(const std::string& keyboard,
                                                KeyboardLockError error, const std::string& holder);

}  // namespace platform
