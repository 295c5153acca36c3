/*
 * Collects, as set-1 scan code bytes, every keystroke that reaches the key sink installed for the
 * calling thread, and timestamps each one. wait then pumps messages until the keystrokes go quiet,
 * and text translates the collected codes into characters on the US layout.
 */
#include "tools/zpxkbd_typed.h"

#include "common/languages.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/queue.h"
#include "service/translate.h"

namespace zpxkbd {

TypedKeys::TypedKeys() {
  platform::set_input_thread(platform::current_thread_id());
  platform::set_key_sink([this](std::uint32_t, std::uint32_t param) {
    if (param & platform::kKeyExtended) codes_ += '\xE0';
    const std::uint8_t release = (param & platform::kKeyRelease) ? 0x80 : 0x00;
    codes_ += static_cast<char>(platform::keystroke_scan(param) | release);
    last_ = platform::tick_ms();
  });
}

// The sink's lambda captures this, so the sink is cleared before the object goes away.
TypedKeys::~TypedKeys() { platform::set_key_sink(nullptr); }

void TypedKeys::wait(std::int64_t limit_ms, std::int64_t quiet_ms) {
  platform::pump_until([&] { return !codes_.empty() && platform::tick_ms() - last_ >= quiet_ms; },
                       limit_ms);
}

std::string TypedKeys::text() const {
  service::KeyState state;
  std::string out = service::deliver_keystrokes(state, codes_, zpx::kUS);
  for (char& c : out)
    if (c == '\r') c = '\n';
  return out;
}

}  // namespace zpxkbd
