// The library's process-wide state: the interface selection, the capability flags the keyboard
// checks learn, the settings values, the status text, the interface string of the running call
// and the keyboard memory image. One call at a time runs in the library; nothing here is locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/queue.h"

namespace zpxi {

using Progress = void (*)(std::int32_t percent);

inline constexpr std::size_t kStatusSize = 256;
inline constexpr std::size_t kMemorySize = 8192;
// Results beside the specified codes (include/zpxi32.h): the operation was stopped on request
// between two frames, or another process held the keyboard for the whole wait.
inline constexpr int kStopped = -60;
inline constexpr int kKeyboardInUse = -61;

struct Settings {
  bool logging = false;
  std::string log_name = "zpxi32.log";
  std::uint32_t log_limit = 0;  // bytes beyond which the log starts anew; 0: the default
  int nW95Check = 0;
  int nXPCheck = 0;
  int nNTCheck = 0;
  int nUSBCheck = 0;
  int nSecure = 0;
  int nchecktime = 100;
  int nUSBResponseTimeout = 5000;
};

struct State {
  // Selection flags of ids 1 to 4 (index 0 unused) and the interface-set flag.
  std::array<bool, 5> selected{};
  bool interface_set = false;
  bool serial = false;

  int bCheck = 1;
  int bNewDownloadMode = 0;
  int bHIDUSBDownloadMode = 0;
  int bVerifyBlock = 0;
  int bMode2 = 0;
  bool serial_number_mode = false;

  Settings settings;

  std::string status;                // last result message, at most kStatusSize - 1 bytes
  char* interface_string = nullptr;  // the caller's buffer of the running call
  std::array<std::uint8_t, kMemorySize> memory{};
  Progress progress = nullptr;  // the caller's progress function of the running call

  // Why a byte did not go through, when the transport knows it better than a send code: set by
  // a sender whose keyboard asked for a byte again on a transport that does not repeat bytes,
  // emptied when an operation opens the interface. The failure texts carry it.
  std::string send_note;

  // Block sequence counter of packed frames and the marker of the LED-nibble form live with the
  // protocol (protocol.h). The running timer of every wait:
  platform::TimerId timer = 0;
};

State& state();

// The status text, cut to its 255 characters.
void set_status(const std::string& text);
void append_status(const std::string& text);

// A failure text followed by the send note, when there is one (before the text's line end).
std::string with_send_note(const std::string& text);

// Copies a text into the running call's interface string (at least 256 bytes, cut to 255
// characters and terminated); nothing when there is none.
void to_interface_string(const std::string& text);

// Calls the running call's progress function, when it gave one, with a value kept in 0-100.
void report_progress(int percent);

// Kills the running wait timer, if any.
void kill_wait_timer();

// Formats like printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zpxi
