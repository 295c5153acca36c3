// What the keyboard types on the keyboard port: the keystrokes no hook takes, collected while the
// thread pumps its messages (the keyboard types its version text, and some command answers, as
// keystrokes into the focused control of an application).
#pragma once

#include <cstdint>
#include <string>

namespace zpxkbd {

class TypedKeys {
 public:
  // Declares the calling thread the input thread and takes the keystrokes no hook takes.
  TypedKeys();
  ~TypedKeys();
  TypedKeys(const TypedKeys&) = delete;
  TypedKeys& operator=(const TypedKeys&) = delete;

  // Pumps the thread's messages until quiet_ms of system time passed without a keystroke after
  // the first one, or limit_ms passed in all.
  void wait(std::int64_t limit_ms, std::int64_t quiet_ms);

  // The keystrokes as set-1 scan codes: E0h before an extended key, bit 7 set for a release.
  const std::string& scan_codes() const { return codes_; }
  // The characters they type on the US layout (the keyboard types its texts on it).
  std::string text() const;

 private:
  std::string codes_;
  std::int64_t last_ = 0;  // system ms of the last keystroke
};

}  // namespace zpxkbd
