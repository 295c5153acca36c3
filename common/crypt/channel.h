// What travels on the encrypted channel, as pure functions over the crypt box and the key
// material: the challenge and the answer of the handshake, the re-key reply, and the encryption
// of key codes, keylock positions and track texts. The host side and the keyboard side are both
// here so that each is the exact inverse of the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/crypt/crypt_box.h"
#include "common/crypt/keys.h"

namespace zpx::crypt {

// ---- Handshake --------------------------------------------------------------------------------

// The 12 challenge bytes and the check value derived from them.
struct Challenge {
  std::array<std::uint8_t, 12> ch{};
  std::uint32_t check = 0;  // C
};

// The four random numbers a challenge draws: base, step, mask, and the table-mode base.
struct ChallengeRandoms {
  std::uint32_t base = 0;
  std::uint32_t step = 0;
  std::uint32_t mask = 0;
  std::uint32_t table_base = 0;
};
// Where random bytes come from: fills size bytes at buffer, false when it cannot. The system's
// source by default; a test puts one in that fails.
using RandomSource = bool (*)(void* buffer, std::size_t size);
bool system_random(void* buffer, std::size_t size);
// Makes source the process's random source (nullptr: the system's); returns the one before.
RandomSource set_random_source(RandomSource source);
// Four numbers from the random source; false (out unchanged) when it fails: a challenge is never
// built of fixed values.
bool random_challenge_numbers(ChallengeRandoms& out);
// One random byte; false (out unchanged) when the source fails.
bool random_byte(std::uint8_t& out);
// The same where no failure can be handled (the virtual keyboard): throws when the source fails.
ChallengeRandoms random_challenge_numbers();
std::uint8_t random_byte();

// Byte p of the challenge block table as the channel sees it: block (p AND FF0)/16 decrypted
// with the verification key, byte p AND 0F of it.
std::uint8_t table_byte(const KeyMaterial& m, unsigned p);

// C of ch[2] to ch[9].
std::uint32_t check_value(const std::array<std::uint8_t, 12>& ch);
// Builds the 12 challenge bytes from the firmware image (firmware) or the table.
Challenge build_challenge(const KeyMaterial& m, bool firmware, const ChallengeRandoms& r);
// The 24 characters sent for a challenge, drawing two values per byte from the box.
std::string encode_challenge(const Challenge& c, CryptBox& box);

// On every card event both ends reset the box, key it with the card stream key and discard this
// many values.
inline constexpr int kDiscardPerCard = 433;

// The answer: a[0] to a[19] carry the ten checked bytes, a[20] and a[21] follow, a[22] holds the
// kinds the keyboard wants encrypted. A keyboard that wants none has no a[22] (a zero would end
// the text), so 20 to 22 characters are a whole answer without flags; fewer than 20 are refused.
inline constexpr std::size_t kAnswerLength = 23;
inline constexpr std::size_t kAnswerCheckedLength = 20;
inline constexpr std::size_t kAnswerFlagsAt = 22;
inline constexpr int kAnswerTooShort = -1;
// Checks an answer against the challenge's check value, drawing one value per character a[0]
// to a[19]. The number of unequal bytes (0: verified), or kAnswerTooShort, in which case nothing
// is drawn and flags is unchanged; otherwise a[22], when the answer has it, is ORed into flags.
int verify_answer(const KeyMaterial& m, const std::string& answer, std::uint32_t check,
                  CryptBox& box, std::uint8_t& flags);

// Keyboard side: the 12 challenge bytes of 24 received characters (drawing two values per
// byte), or nothing when the characters do not form a challenge.
std::optional<std::array<std::uint8_t, 12>> decode_challenge(const std::string& chars,
                                                             CryptBox& box);
// How the keyboard answers.
enum class AnswerFault { None, WrongByte, Short };
struct AnswerChoice {
  std::uint8_t r8 = 0;  // the two free bytes that choose the table region
  std::uint8_t r9 = 0;
  std::uint8_t flags = 0x40;  // a[22]: the kinds the keyboard itself wants encrypted, 40h set
  AnswerFault fault = AnswerFault::None;
};
// The answer text (23 characters; 22 when flags is 0, as the channel carries it; 19 with
// AnswerFault::Short), drawing one value per
// character a[0] to a[19].
std::string build_answer(const KeyMaterial& m, const std::array<std::uint8_t, 12>& ch,
                         const AnswerChoice& choice, CryptBox& box);

// ---- Re-key reply ----------------------------------------------------------------------------

// The three characters answering a re-key request: r in two, then the request's index byte.
std::string encode_rekey_reply(std::uint8_t r, std::uint8_t index, CryptBox& box);
struct RekeyReply {
  std::uint8_t r = 0;
  std::uint8_t index = 0;
};
// Keyboard side; nothing when the two characters of r disagree.
std::optional<RekeyReply> decode_rekey_reply(const std::string& chars, CryptBox& box);

// ---- Data -------------------------------------------------------------------------------------

// Host: a key code word becomes the sign-extended byte (low byte XOR value), bit 24 kept.
std::uint32_t decrypt_key_word(std::uint32_t word, CryptBox& box);
// Host: a keylock word becomes the sign-extended byte ((low byte + 10h) XOR value).
std::uint32_t decrypt_keylock_word(std::uint32_t word, CryptBox& box);
// Both directions of a track character: ((c - 20h) XOR value) + 20h.
inline std::uint8_t track_char(std::uint8_t c, CryptBox& box) {
  return static_cast<std::uint8_t>(((c - 0x20) ^ box.next()) + 0x20);
}
// Keyboard: a key code as it is sent encrypted.
inline std::uint8_t encrypt_key_code(std::uint8_t code, CryptBox& box) { return box.apply(code); }
// Keyboard: a keylock position as it is sent encrypted (its low byte).
inline std::uint8_t encrypt_keylock(std::uint8_t position, CryptBox& box) {
  return static_cast<std::uint8_t>((position ^ box.next()) - 0x10);
}

}  // namespace zpx::crypt
