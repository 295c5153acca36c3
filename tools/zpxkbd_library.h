// zpxkbd's calls into the keyboard interface library ("zpxi32.dll", for the COM ports its serial
// variant "zpxirs232.dll", as the download utility chooses). Each call loads the library by name,
// binds the one function it needs, runs it with a 260-byte interface string (the interface text and
// " check", as the download utility passes it) and releases the library again, as the download
// utility does for every action: no state the library keeps (the interface chosen, the
// capabilities learnt) carries over from one call to the next.
//
// While a call runs, its progress is drawn on standard error when that is a terminal (or sent to
// the starting zpxkbd when several ports are served at once); after it, the text the library
// left in the interface string goes to standard error, after the interface.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zpxkbd {

// Exit codes.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kFileError = 3;
inline constexpr int kNoLibrary = 4;

// A failure that ends the run with an exit code; what() is the message for standard error.
class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// One interface as the user gave it: "AT", "USB", "COM2", "COM1:9600,N,8,1".
struct Interface {
  std::string text;
  bool serial() const;
};

// The result of a call: the library's code and the text it left in the interface string (empty
// when it left the string as it was).
struct Call {
  std::int32_t code = 0;
  std::string text;
};

// Every call reports its text on standard error (unless quiet) and throws Failure(kNoLibrary)
// when the library cannot be loaded or lacks the function.
Call download(const Interface& i, const std::string& path);
Call refresh(const Interface& i, const std::string& path, std::int32_t end, std::uint8_t fill);
Call upload(const Interface& i, const std::string& path);
Call header(const Interface& i, std::uint8_t (&out)[8]);
// Sends the bytes; on return they hold the reply the library handed back (serial port).
// suffix follows the interface text in the interface string (" check", or "" for none).
Call send(const Interface& i, std::vector<std::uint8_t>& bytes, const std::string& suffix);

// A line on standard error: "zpxkbd: INTERFACE: text" (trailing line ends dropped).
void report(const Interface& i, const std::string& text);

}  // namespace zpxkbd
