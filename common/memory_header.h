// The keyboard memory header: the 8 bytes at keyboard addresses 0 to 7. Numbers are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace zpx {

inline constexpr std::size_t kMemoryHeaderSize = 8;
inline constexpr std::size_t kHeaderFirmwareId = 0;  // firmware identification, 2 bytes
inline constexpr std::size_t kHeaderChecksum = 2;    // sum of memory bytes 4 to the end, 2 bytes
inline constexpr std::size_t kHeaderLanguage = 4;    // language (upper four bits) and options
inline constexpr std::size_t kHeaderOptions = 5;
inline constexpr std::size_t kHeaderLength = 6;  // keytable length = end address, 2 bytes
// The keytable checksum sums the memory from this address on.
inline constexpr std::size_t kChecksumStart = 4;

struct MemoryHeader {
  std::array<std::uint8_t, kMemoryHeaderSize> bytes{};

  // The header at the start of a memory image (missing bytes read as 0).
  static MemoryHeader of(std::span<const std::uint8_t> memory) {
    MemoryHeader h;
    for (std::size_t i = 0; i < kMemoryHeaderSize && i < memory.size(); ++i) h.bytes[i] = memory[i];
    return h;
  }

  std::uint16_t firmware_id() const { return be16(kHeaderFirmwareId); }
  std::uint16_t checksum() const { return be16(kHeaderChecksum); }
  // Bytes 4 and 5: language and options; the language index is the upper four bits of byte 4.
  std::uint8_t language_index() const {
    return static_cast<std::uint8_t>(bytes[kHeaderLanguage] >> 4);
  }
  std::uint16_t language_options() const { return be16(kHeaderLanguage); }
  std::uint16_t length() const { return be16(kHeaderLength); }

 private:
  std::uint16_t be16(std::size_t at) const {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
  }
};

// The words for a keyboard whose keytable checksum (header bytes 2 and 3) does not match the sum
// of its contents, as after an interrupted write. The interface library adds them to its upload
// text; the tools find them there by the phrase.
inline constexpr char kDamagedPhrase[] = "the keytable in the keyboard is damaged";
inline std::string damaged_text(std::uint16_t stored, std::uint16_t contents) {
  char buf[112];
  std::snprintf(buf, sizeof buf, "%s (checksum %04Xh, contents give %04Xh): write it again",
                kDamagedPhrase, static_cast<unsigned>(stored), static_cast<unsigned>(contents));
  return buf;
}
inline bool names_damage(const std::string& text) {
  return text.find(kDamagedPhrase) != std::string::npos;
}

}  // namespace zpx
