/*
 * Encrypts or decrypts one 16-byte block with AES-256 in ECB mode through libcrypto's EVP
 * interface, with padding switched off so exactly one block comes out. Both public functions share
 * one helper that differs only in the direction flag.
 */
#include "common/crypt/aes.h"

#include <openssl/evp.h>

#include <memory>

namespace zpx::crypt {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool run_block(const AesKey& key, const AesBlock& in, AesBlock& out, int encrypt) {
  // Zeroed first so that every failing return leaves out all zero; the result is copied into out
  // only after the final step succeeds with no leftover bytes.
  out.fill(0);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt) != 1)
    return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  AesBlock result{};
  int len = 0;
  if (EVP_CipherUpdate(ctx.get(), result.data(), &len, in.data(), static_cast<int>(in.size())) !=
          1 ||
      len != static_cast<int>(in.size()))
    return false;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), result.data() + len, &tail) != 1 || tail != 0) return false;
  out = result;
  return true;
}

}  // namespace

bool aes256_decrypt_block(const AesKey& key, const AesBlock& in, AesBlock& out) {
  return run_block(key, in, out, 0);
}

bool aes256_encrypt_block(const AesKey& key, const AesBlock& in, AesBlock& out) {
  return run_block(key, in, out, 1);
}

}  // namespace zpx::crypt
