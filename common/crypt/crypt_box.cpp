/*
 * Keys and draws with RC4's two loops but with every index taken modulo 64, so the state remains a
 * permutation of 0 to 63.
 */
#include "common/crypt/crypt_box.h"

#include <utility>

#include "common/crypt/keys.h"

namespace zpx::crypt {

void CryptBox::reset() {
  for (std::size_t k = 0; k < s_.size(); ++k) s_[k] = static_cast<std::uint8_t>(k);
  i_ = 0;
  j_ = 0;
}

void CryptBox::key(const BoxKey& k) {
  unsigned j = 0;
  for (std::size_t n = 0; n < s_.size(); ++n) {
    // With 64 entries and a 32-byte key, each key byte is mixed in twice.
    j = (j + s_[n] + k[n % kBoxKeySize]) % 64;
    std::swap(s_[n], s_[j]);
  }
  i_ = 0;
  j_ = 0;
}

std::uint8_t CryptBox::next() {
  i_ = static_cast<std::uint8_t>((i_ + 1) % 64);
  j_ = static_cast<std::uint8_t>((j_ + s_[i_]) % 64);
  std::swap(s_[i_], s_[j_]);
  return s_[(s_[i_] + s_[j_]) % 64];
}

void CryptBox::wipe() {
  zpx::crypt::wipe(s_.data(), s_.size());
  zpx::crypt::wipe(&i_, 1);
  zpx::crypt::wipe(&j_, 1);
  reset();
}

void CryptBox::discard(int n) {
  for (int k = 0; k < n; ++k) next();
}

}  // namespace zpx::crypt
