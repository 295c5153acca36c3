// Fuzz target: the virtual keyboard's decoding of host bytes, on the keyboard port (plain bytes
// and LED commands), in the LED-nibble form and on the serial line: commands, hex and packed
// frames, block-read requests, texts and display sequences, in any order and broken off anywhere.
//
// The first byte chooses the keyboard and the way in: bits 0-1 the identity answer, bit 2 secure
// mode (every byte three times), bits 3-4 the transport (port, serial line, protocol bytes
// encoded in the LED-nibble form, or port and line taking turns every 16 bytes), bit 5 fault
// injection. The other bytes are sent one by one.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/commands.h"
#include "common/frames.h"
#include "vkbd/keyboard.h"

namespace {

enum Transport { kPort = 0, kLine = 1, kNibbles = 2, kTurns = 3 };

void check(bool ok) {
  if (!ok) std::abort();
}

vkbd::Config config_of(std::uint8_t setup) {
  static constexpr char kIdentities[] = {zpx::cmd::kAnswerOld, zpx::cmd::kAnswerNew,
                                         zpx::cmd::kAnswerNewUsb, zpx::cmd::kAnswerUsbChannel};
  vkbd::Config c;
  c.identity = kIdentities[setup & 3];
  c.secure = setup & 4;
  c.version = "V1.0";
  c.answer_delay_ms = vkbd::Config::kTypeAtOnce;  // what is typed matters here, not when
  if (setup & 0x20) {
    c.faults.resend_every = 7;
    c.faults.corrupt_block = 1;
    c.faults.drop_any = true;
    c.faults.drop_nth = 2;
  }
  return c;
}

// One byte on the keyboard port: acknowledged, or refused with "send again" under faults.
void port_byte(vkbd::Keyboard& k, std::uint8_t b, bool faults) {
  auto reply = k.host_byte(b);
  check(reply == zpx::cmd::kAck || (faults && reply == zpx::cmd::kResend));
}

// One byte on the serial line: always a reply, answers after it.
void line_byte(vkbd::Keyboard& k, std::uint8_t b) { check(!k.line_bytes(b).empty()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t setup = data[0];
  const bool faults = setup & 0x20;
  const auto transport = static_cast<Transport>((setup >> 3) & 3);
  std::size_t typed = 0;
  vkbd::Keyboard k(config_of(setup), "", [&](std::uint8_t) { ++typed; });
  k.set_transcript_sink(nullptr, false);
  zpx::frame::NibbleEncoder encoder;
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t b = data[i];
    switch (transport) {
      case kPort:
        port_byte(k, b, faults);
        break;
      case kLine:
        line_byte(k, b);
        break;
      case kNibbles:
        if (auto four = encoder.encode(b))
          for (std::uint8_t e : *four) port_byte(k, e, faults);
        break;
      case kTurns:
        if ((i / 16) % 2)
          line_byte(k, b);
        else
          port_byte(k, b, faults);
        break;
    }
  }
  // Whatever came in, the memory header still reads and the memory keeps its size.
  vkbd::Memory m = k.memory();
  check(m.bytes().size() == zpx::kMemorySize);
  (void)m.header();
  return 0;
}
