// AES-256 decryption of single 16-byte blocks (no chaining, no padding) through OpenSSL's
// libcrypto; the channel uses the block cipher only in this direction.
#pragma once

#include <array>
#include <cstdint>

namespace zpx::crypt {

using AesKey = std::array<std::uint8_t, 32>;
using AesBlock = std::array<std::uint8_t, 16>;

// False only when libcrypto fails; out is then all zero.
bool aes256_decrypt_block(const AesKey& key, const AesBlock& in, AesBlock& out);
// For tests and the keyboard's tools: the other direction.
bool aes256_encrypt_block(const AesKey& key, const AesBlock& in, AesBlock& out);

}  // namespace zpx::crypt
