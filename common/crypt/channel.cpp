/*
 * Implements both ends of the channel's handshake, re-key reply and data encryption. Each encoder
 * is paired with a decoder that draws the same number of box values in the same order, so the two
 * ends stay in step only when they call matching functions in matching sequence. Challenges take
 * bytes from the firmware image or the AES-decrypted challenge table, and answers take table bytes
 * chosen by the check value and two free bytes. Random numbers come from a replaceable
 * process-wide source.
 */
#include "common/crypt/channel.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zpx::crypt {

namespace {

// Null selects the system source; fill_random loads it once per call, so a swapped source takes
// effect from the next draw.
std::atomic<RandomSource> g_source{nullptr};

bool fill_random(void* buffer, std::size_t size) {
  const RandomSource source = g_source.load();
  return (source ? source : system_random)(buffer, size);
}

// With x below 40h, as the challenge parts are, (x XOR value) stays below 40h and adding 20h keeps
// the character within 20h to 5Fh; dec undoes the steps in reverse.
std::uint8_t enc(std::uint8_t x, CryptBox& box) {
  return static_cast<std::uint8_t>((x ^ box.next()) + 0x20);
}
std::uint8_t dec(std::uint8_t c, CryptBox& box) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(c - 0x20) ^ box.next());
}

}  // namespace

bool system_random(void* buffer, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(p, size, 0);
    // An interrupted call is retried; any other error, or a zero return, gives up with false.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

RandomSource set_random_source(RandomSource source) { return g_source.exchange(source); }

bool random_challenge_numbers(ChallengeRandoms& out) {
  ChallengeRandoms r;
  if (!fill_random(&r, sizeof r)) return false;
  out = r;
  return true;
}

bool random_byte(std::uint8_t& out) {
  std::uint8_t b = 0;
  if (!fill_random(&b, 1)) return false;
  out = b;
  return true;
}

ChallengeRandoms random_challenge_numbers() {
  ChallengeRandoms r;
  if (!random_challenge_numbers(r)) throw std::runtime_error("no random source");
  return r;
}

std::uint8_t random_byte() {
  std::uint8_t b = 0;
  if (!random_byte(b)) throw std::runtime_error("no random source");
  return b;
}

std::uint8_t table_byte(const KeyMaterial& m, unsigned p) {
  // Masking with FF0h keeps the block within 0 to 255 whatever p is: p = 4984 (1378h) reads block
  // 55, byte 8.
  std::size_t block = (p & 0xFF0) / 16;
  AesBlock in{};
  std::memcpy(in.data(), m.challenge_table.data() + block * 16, 16);
  AesBlock out{};
  aes256_decrypt_block(kVerificationKey, in, out);
  return out[p & 0x0F];
}

std::uint32_t check_value(const std::array<std::uint8_t, 12>& ch) {
  // Bytes 2, 4, 6 and 8 sum into the high part and bytes 3, 5, 7 and 9 into the low part;
  // expected_bytes takes its mask from the low byte and its step from bits 8 to 15.
  return ((static_cast<std::uint32_t>(ch[2]) + ch[4] + ch[6] + ch[8]) << 8) + ch[3] + ch[5] +
         ch[7] + ch[9];
}

Challenge build_challenge(const KeyMaterial& m, bool firmware, const ChallengeRandoms& r) {
  // Firmware mode reads at most 3FFFh + 7 * 7Fh = 17272, inside the 20480-byte image.
  unsigned base = r.base & 0x3FFF;
  const unsigned step = r.step & 0x7F;
  const std::uint8_t mask = static_cast<std::uint8_t>(r.mask);
  Challenge c;
  c.ch[0] = static_cast<std::uint8_t>(step);
  c.ch[1] = mask;
  unsigned b = 0;
  if (firmware) {
    for (unsigned n = 0; n < 8; ++n) c.ch[2 + n] = m.firmware_image[base + n * step] ^ mask;
    b = base;
  } else {
    base = r.table_base & 0xFFF;
    for (unsigned n = 0; n < 8; ++n) c.ch[2 + n] = table_byte(m, base + n * step) ^ mask;
    // In table mode bit 15 of b is set; for base 123h, ch[10] = 23h and ch[11] = 81h + 40h = C1h.
    b = base + 0x8000;
  }
  c.ch[10] = static_cast<std::uint8_t>(b & 0xFF);
  c.ch[11] = static_cast<std::uint8_t>(((b >> 8) + 0x40) & 0xFF);
  c.check = check_value(c.ch);
  return c;
}

std::string encode_challenge(const Challenge& c, CryptBox& box) {
  std::string out;
  for (std::uint8_t x : c.ch) {
    // Bits 0-5 and then bits 4-7 are sent, so bits 4 and 5 travel twice and the decoder can check
    // them: A7h goes as 27h and 0Ah.
    out += static_cast<char>(enc(x & 0x3F, box));
    out += static_cast<char>(enc(x >> 4, box));
  }
  return out;
}

namespace {

// The 8 bytes an answer must give for a check value and the two free bytes.
std::array<std::uint8_t, 8> expected_bytes(const KeyMaterial& m, std::uint32_t check,
                                           std::uint8_t r8, std::uint8_t r9) {
  // The C000h offset drops out under table_byte's FF0h mask, so only the 7FFh part of the free
  // bytes, plus the steps, chooses the region.
  const unsigned base2 = ((r8 + (static_cast<unsigned>(r9) << 8)) & 0x7FF) + 0xC000;
  const std::uint8_t mask2 = check & 0xFF;
  const unsigned step2 = (check >> 8) & 0xFF;
  std::array<std::uint8_t, 8> r{};
  for (unsigned n = 0; n < 8; ++n) r[n] = table_byte(m, base2 + n * step2) ^ mask2;
  return r;
}

}  // namespace

int verify_answer(const KeyMaterial& m, const std::string& answer, std::uint32_t check,
                  CryptBox& box, std::uint8_t& flags) {
  if (answer.size() < kAnswerCheckedLength) return kAnswerTooShort;
  // flags is taken before decoding, whether or not the bytes then match.
  if (answer.size() > kAnswerFlagsAt) flags |= static_cast<std::uint8_t>(answer[kAnswerFlagsAt]);
  std::array<std::uint8_t, 10> r{};
  for (std::size_t n = 0; n < r.size(); ++n) {
    const unsigned lo = (static_cast<std::uint8_t>(answer[2 * n] - 0x30) ^ box.next()) & 0x0F;
    const unsigned hi = (static_cast<std::uint8_t>(answer[2 * n + 1] - 0x30) ^ box.next()) & 0x0F;
    r[n] = static_cast<std::uint8_t>(lo + (hi << 4));
  }
  const auto want = expected_bytes(m, check, r[8], r[9]);
  int unequal = 0;
  // Counts every mismatch instead of stopping at the first, so a full-length answer yields 0 to 8.
  for (std::size_t n = 0; n < want.size(); ++n) unequal += r[n] != want[n];
  return unequal;
}

std::optional<std::array<std::uint8_t, 12>> decode_challenge(const std::string& chars,
                                                             CryptBox& box) {
  if (chars.size() != 24) return std::nullopt;
  std::array<std::uint8_t, 12> ch{};
  bool ok = true;
  for (std::size_t k = 0; k < ch.size(); ++k) {
    const std::uint8_t lo = dec(static_cast<std::uint8_t>(chars[2 * k]), box);
    const std::uint8_t hi = dec(static_cast<std::uint8_t>(chars[2 * k + 1]), box);
    // All 24 characters are decoded even after one fails, so the box draws the same 24 values
    // either way.
    ok = ok && lo < 0x40 && hi < 0x10 && (lo >> 4) == (hi & 0x03);
    ch[k] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
  }
  if (!ok) return std::nullopt;
  return ch;
}

std::string build_answer(const KeyMaterial& m, const std::array<std::uint8_t, 12>& ch,
                         const AnswerChoice& choice, CryptBox& box) {
  std::array<std::uint8_t, 10> r{};
  const auto want = expected_bytes(m, check_value(ch), choice.r8, choice.r9);
  std::copy(want.begin(), want.end(), r.begin());
  r[8] = choice.r8;
  r[9] = choice.r9;
  // Changes r[3] alone, so verify_answer counts exactly one unequal byte.
  if (choice.fault == AnswerFault::WrongByte) r[3] ^= 0x5A;
  std::string a;
  for (std::uint8_t x : r) {
    // ((a - 30h) XOR value) AND 0Fh gives the nibble back on the host.
    a += static_cast<char>(0x30 + (((x & 0x0F) ^ box.next()) & 0x3F));
    a += static_cast<char>(0x30 + (((x >> 4) ^ box.next()) & 0x3F));
  }
  a += "00";
  if (choice.flags != 0) a += static_cast<char>(choice.flags);
  // 19 characters: one fewer than verify_answer accepts.
  if (choice.fault == AnswerFault::Short) a.resize(kAnswerCheckedLength - 1);
  return a;
}

std::string encode_rekey_reply(std::uint8_t r, std::uint8_t index, CryptBox& box) {
  std::string out;
  out += static_cast<char>(enc(r & 0x3F, box));
  out += static_cast<char>(enc(r >> 4, box));
  out += static_cast<char>(enc(index, box));
  return out;
}

std::optional<RekeyReply> decode_rekey_reply(const std::string& chars, CryptBox& box) {
  if (chars.size() != 3) return std::nullopt;
  const std::uint8_t lo = dec(static_cast<std::uint8_t>(chars[0]), box);
  const std::uint8_t hi = dec(static_cast<std::uint8_t>(chars[1]), box);
  const std::uint8_t index = dec(static_cast<std::uint8_t>(chars[2]), box);
  // The check comes after all three decodes, so a refused reply still uses three values.
  if (lo >= 0x40 || hi >= 0x10 || (lo >> 4) != (hi & 0x03)) return std::nullopt;
  return RekeyReply{static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F)), index};
}

namespace {
std::uint32_t sign_extend(std::uint8_t b) {
  // Going through int8_t, a byte of 80h or more fills bits 8 to 31 with ones: 85h becomes
  // FFFFFF85h.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
}
}  // namespace

std::uint32_t decrypt_key_word(std::uint32_t word, CryptBox& box) {
  // Bit 24 is read from the word before decryption; a decrypted byte of 80h or more has it set by
  // sign extension anyway.
  const bool extended = (word & (1u << 24)) != 0;
  std::uint32_t out = sign_extend(box.apply(static_cast<std::uint8_t>(word)));
  if (extended) out |= 1u << 24;
  return out;
}

std::uint32_t decrypt_keylock_word(std::uint32_t word, CryptBox& box) {
  // Undoes encrypt_keylock: position 5 with value 3 is sent as 06h - 10h = F6h, and F6h + 10h =
  // 06h, XOR 3 gives 5.
  return sign_extend(box.apply(static_cast<std::uint8_t>(word + 0x10)));
}

}  // namespace zpx::crypt
