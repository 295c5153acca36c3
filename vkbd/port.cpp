/*
 * Separates the keyboard port's bytes into plain LED commands and protocol bytes carried in the
 * LED-nibble form. feed() keeps, between calls, whether an LED argument is due and any low nibble
 * waiting for its high nibble, so bytes must be fed in the order they arrive.
 */
#include "vkbd/port.h"

#include "common/commands.h"
#include "common/hex.h"

namespace vkbd {

namespace cmd = zpx::cmd;
using zpx::hex::text;

std::optional<PortDecoder::Decoded> PortDecoder::feed(std::uint8_t b, bool raw_expected,
                                                      std::string& meaning) {
  if (!led_pending_) {
    // With raw_expected set, even the LED command byte passes through as data and opens no
    // argument.
    if (b == cmd::kLedCommand && !raw_expected) {
      led_pending_ = true;
      meaning = "LED command";
      return std::nullopt;
    }
    meaning.clear();
    return Decoded{b, Context::kRaw};
  }

  // The argument of an LED command.
  led_pending_ = false;
  switch (b & cmd::kNibbleTagMask) {
    case 0x00:
      leds_ = static_cast<std::uint8_t>(b & cmd::kLedValueMask);
      low_.reset();
      meaning = "LEDs " + text(b);
      return std::nullopt;
    case cmd::kNibbleLow:
      low_ = static_cast<std::uint8_t>(b & 0x0F);
      meaning = "low nibble " + text(b, 1);
      return std::nullopt;
    case cmd::kNibbleMarkerCommand:
    case cmd::kNibbleMarkerDisplay: {
      if (!low_) {
        meaning = "high nibble without a low nibble, ignored";
        return std::nullopt;
      }
      // Example: low nibble 0Ah, then a high-nibble byte with value 3 gives 3Ah. The low nibble is
      // used up, so a second high nibble alone is ignored.
      std::uint8_t value = static_cast<std::uint8_t>((b & 0x0F) << 4 | *low_);
      low_.reset();
      bool display = (b & cmd::kNibbleTagMask) == cmd::kNibbleMarkerDisplay;
      meaning = "high nibble: byte " + text(value) + (display ? " (EC)" : " (EF)");
      return Decoded{value, display ? Context::kNibbleEC : Context::kNibbleEF};
    }
    default:
      if (b == cmd::kLedCommand) {
        led_pending_ = true;  // a new LED command in place of the argument
        meaning = "LED command";
      } else {
        meaning = "LED argument " + text(b) + " ignored";
      }
      return std::nullopt;
  }
}

}  // namespace vkbd
