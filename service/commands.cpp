#include "service/commands.h"

#include "common/commands.h"
#include "service/binding.h"

namespace service {
namespace {

namespace cmd = zpx::cmd;

// A prefix, a command byte, a text and the closing 00h. The 00h goes inside the bracket, so that
// on the NT family the keyboard device is released after the last byte and the keyboard's typing
// reaches the hook again.
std::int32_t send_prefixed_text(std::uint8_t prefix, const std::uint8_t* command,
                                const char* text) {
  if (!text || !open_bracket()) return 1;
  std::int32_t result = send_byte(prefix);
  if (result == 0 && command) result = send_byte(*command);
  for (const char* p = text; result == 0 && *p; ++p)
    result = send_byte(static_cast<std::uint8_t>(*p));
  if (result == 0) result = send_byte(cmd::kEndOfText);
  close_bracket();
  return result;
}

}  // namespace

std::uint8_t send_command(std::uint8_t command) {
  if (!open_bracket()) return 1;
  const std::uint8_t bytes[] = {cmd::kPrefix, command};
  return send_sequence(bytes, 2) == 0 ? 0 : 1;
}

std::uint8_t set_msr_leds(std::int32_t value) {
  if (!open_bracket()) return 1;
  const auto led = static_cast<std::uint8_t>(value);
  if (led > 2) {
    close_bracket();
    return 1;
  }
  const std::uint8_t bytes[] = {cmd::kPrefix, static_cast<std::uint8_t>(cmd::kMsrSetLeds + led)};
  return send_sequence(bytes, 2) == 0 ? 0 : 1;
}

std::uint8_t set_msr_tracks(std::int32_t value) {
  const auto tracks = static_cast<std::uint8_t>(value);
  if (tracks > 7 || !open_bracket()) return 1;
  const std::uint8_t bytes[] = {cmd::kPrefix, cmd::kMsrSetTracks, tracks};
  return send_sequence(bytes, 3) == 0 ? 0 : 1;
}

std::int32_t send_text_command(std::uint8_t command, const char* text) {
  return send_prefixed_text(cmd::kPrefix, &command, text);
}

std::int32_t send_display_text(const char* text) {
  return send_prefixed_text(cmd::kDisplayPrefix, nullptr, text);
}

}  // namespace service
