// Writes the seed corpus of fuzz_vkbd into a folder: the exchanges of the protocol tests, each
// with the setup byte of the transport it travels on (see fuzz_vkbd.cpp), built with the same
// frame builders the host side uses.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/commands.h"
#include "common/frames.h"

namespace {

namespace cmd = zpx::cmd;
namespace frame = zpx::frame;
using Bytes = std::vector<std::uint8_t>;

// Bits 0-1 of the setup byte pick the keyboard's identity answer (1 the new, 0 the old) and bit 2
// turns on secure mode, as fuzz_vkbd decodes them.
constexpr std::uint8_t kNew = 1, kOld = 0, kSecure = 4;
// The transport sits in bits 3-4, so for example kNew | kNibbles is 1 | 16 = 0x11.
constexpr std::uint8_t kPort = 0 << 3, kLine = 1 << 3, kNibbles = 2 << 3, kTurns = 3 << 3;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every protocol command travels as kPrefix, then the command byte, then its body.
Bytes with(std::uint8_t command, const Bytes& body) { return cat({{cmd::kPrefix, command}, body}); }

// Builds a block write of eight equal bytes. The frame comes from the host's packed-frame builder,
// with the given address and sequence number.
Bytes packed(std::uint16_t address, std::uint8_t seq, std::uint8_t fill) {
  const Bytes d(8, fill);
  auto f = frame::packed_frame(address, seq, std::span<const std::uint8_t, 8>(d.data(), 8));
  return with(cmd::kBlockWrite, Bytes(f.begin(), f.end()));
}

// Secure mode expects every byte three times, so {1, 2} becomes {1, 1, 1, 2, 2, 2}.
Bytes triple(const Bytes& in) {
  Bytes out;
  for (std::uint8_t b : in) out.insert(out.end(), 3, b);
  return out;
}

}  // namespace

// The one argument is the target folder. Any other count prints the usage and exits with 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vkbd_seeds FOLDER\n");
    return 2;
  }
  const Bytes identity{cmd::kPrefix, cmd::kIdentity};
  const Bytes hex_write = with(cmd::kBlockWrite, frame::hex_frame(0x0004, Bytes{1, 2, 3, 0x77}));
  const Bytes serial_write = with(cmd::kSerialBlockWrite, frame::hex_frame(0x1F00, Bytes{9, 8}));
  const Bytes read = with(cmd::kBlockRead, frame::read_request(0x0000, 8));
  const Bytes checksum{cmd::kPrefix, cmd::kChecksumUpdate};
  const Bytes version{cmd::kPrefix, cmd::kVersion};
  // Three display sequences follow each other: cursor with text, control, and clear. Each begins
  // with kDisplayPrefix and is closed by a zero byte.
  const Bytes display{cmd::kDisplayPrefix,
                      cmd::kDisplayCursor,
                      0x83,
                      'H',
                      'i',
                      0,
                      cmd::kDisplayPrefix,
                      cmd::kDisplayControl,
                      0x0F,
                      0,
                      cmd::kDisplayPrefix,
                      cmd::kDisplayClear,
                      0};
  const Bytes devices{cmd::kPrefix,
                      cmd::kBeep,
                      cmd::kPrefix,
                      cmd::kMsrSetLeds + 1,
                      cmd::kPrefix,
                      cmd::kMsrSetTracks,
                      5,
                      cmd::kPrefix,
                      cmd::kBarcodeConfig,
                      'C',
                      cmd::kLedCommand,
                      'G',
                      0};
  // Two packed writes eight bytes apart, at 0x0004 and 0x000C, one per eight-byte frame, with
  // sequence numbers 1 and 2. They are followed by a checksum update and a read of the first
  // block.
  const Bytes download = cat({packed(0x0004, 1, 0x11), packed(0x000C, 2, 0x22), checksum, read});
  // name is the file name inside the folder. setup becomes the file's first byte, ahead of bytes.
  struct Seed {
    const char* name;
    std::uint8_t setup;
    Bytes bytes;
  } seeds[] = {
      {"identity-port", kNew | kPort, identity},
      {"identity-nibbles-old", kOld | kNibbles, identity},
      {"led-commands",
       kNew | kPort,
       {cmd::kLedCommand, 0x07, cmd::kLedCommand, 0x12, cmd::kEnable}},
      {"nibble-bytes", kNew | kPort, frame::led_nibbles(cat({identity, display}))},
      {"hex-write-port", kOld | kPort, cat({hex_write, serial_write, read})},
      {"hex-write-line", kOld | kLine, cat({{cmd::kEcho}, hex_write, read})},
      {"download-nibbles", kNew | kNibbles, download},
      {"download-port", kNew | kPort, download},
      {"download-turns", kNew | kTurns, download},
      {"version-line", kNew | kLine, version},
      {"display-nibbles", kNew | kNibbles, display},
      {"display-port", kNew | kPort, display},
      {"devices-nibbles", kNew | kNibbles, devices},
      {"secure-line", kNew | kSecure | kLine, triple(cat({hex_write, identity}))},
      {"secure-port", kNew | kSecure | kPort, triple(frame::led_nibbles(identity))},
      {"faults-port", kNew | 0x20 | kPort, cat({download, read})},
  };
  // Each seed is written in the layout fuzz_vkbd reads: data[0] is the setup byte, and the rest
  // are sent one by one.
  for (const auto& s : seeds) {
    std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary);
    out.put(static_cast<char>(s.setup));
    out.write(reinterpret_cast<const char*>(s.bytes.data()),
              static_cast<std::streamsize>(s.bytes.size()));
    // A failed open or write stops the run with exit code 1. Seeds already written stay in the
    // folder.
    if (!out) {
      std::fprintf(stderr, "vkbd_seeds: cannot write %s\n", s.name);
      return 1;
    }
  }
  return 0;
}
