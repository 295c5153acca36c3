// The crypt box: a 64-entry permutation in the manner of RC4 that both ends of the encrypted
// channel run in step. Each value drawn is a number from 0 to 63; keyboard and host must draw
// values in the same order, so a box is used by one thread at a time for each whole
// reset/key/draw sequence (the owner's lock, not the box's).
#pragma once

#include <array>
#include <cstdint>

namespace zpx::crypt {

inline constexpr std::size_t kBoxKeySize = 32;
using BoxKey = std::array<std::uint8_t, kBoxKeySize>;

class CryptBox {
 public:
  CryptBox() { reset(); }

  // S[k] = k, i = j = 0.
  void reset();
  // Mixes a 32-byte key into the permutation (after a reset), then i = j = 0.
  void key(const BoxKey& k);
  // The next value, 0 to 63.
  std::uint8_t next();
  // A byte XOR the next value.
  std::uint8_t apply(std::uint8_t x) { return static_cast<std::uint8_t>(x ^ next()); }
  // Draws and discards n values.
  void discard(int n);

  // Reset and key in one step, as every use of the box begins.
  void rekey(const BoxKey& k) {
    reset();
    key(k);
  }

  // Overwrites the state (it follows from the key) and starts again from a reset.
  void wipe();

  const std::array<std::uint8_t, 64>& state() const { return s_; }

 private:
  std::array<std::uint8_t, 64> s_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace zpx::crypt
