/*
 * Tests for the crypt library. They check the CryptBox stream against the known-answer rows in
 * crypt_box_kat.inc, and AES-256 single blocks both ways. They also cover the generated key tables
 * and MSR key steps, key-file parsing and the refusals of load_key_file, and the handshake between
 * host and keyboard. The channel's rekey reply, key code, keylock and track encryptions are
 * checked last. The handshake and channel tests use two boxes keyed alike, so each byte one side
 * draws must be drawn by the other in the same order; the test that draws one extra byte on the
 * host expects the answer to fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/crypt/aes.h"
#include "common/crypt/channel.h"
#include "common/crypt/crypt_box.h"
#include "common/crypt/keys.h"

namespace {

using namespace zpx::crypt;

// One known-answer row: the 64-byte state right after rekey(key), the first 16 bytes next()
// returns, and the 8 bytes that follow a discard of 433.
struct BoxKat {
  const char* name;
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, 64> state;
  std::array<std::uint8_t, 16> first;
  std::array<std::uint8_t, 8> after433;
};
// Sixteen expected bytes at offset in firmware_image when firmware is true, otherwise in
// challenge_table.
struct TableKat {
  bool firmware;
  std::size_t offset;
  std::array<std::uint8_t, 16> bytes;
};
#include "crypt_box_kat.inc"

// Each row uses a fresh box. The second rekey before discard(433) means after433 must match the
// stream from a freshly keyed box, so discard has to advance the box exactly as 433 calls to
// next() would.
TEST(CryptBox, KnownAnswers) {
  for (const auto& kat : kBoxKats) {
    SCOPED_TRACE(kat.name);
    CryptBox box;
    box.rekey(kat.key);
    EXPECT_EQ(box.state(), kat.state);
    std::array<std::uint8_t, 16> first{};
    for (auto& v : first) v = box.next();
    EXPECT_EQ(first, kat.first);
    // A reset forgets everything before it, as the card re-key relies on.
    box.rekey(kat.key);
    box.discard(433);
    std::array<std::uint8_t, 8> after{};
    for (auto& v : after) v = box.next();
    EXPECT_EQ(after, kat.after433);
  }
}

// Whatever rekey and discard did, reset must leave the state as the identity 0, 1, ..., 63.
TEST(CryptBox, ResetIsIdentity) {
  CryptBox box;
  box.rekey(kHandshakeKey);
  box.discard(5);
  box.reset();
  for (std::size_t k = 0; k < 64; ++k) EXPECT_EQ(box.state()[k], k);
}

TEST(Aes, Fips197Aes256Vector) {
  AesKey key{};
  // The key is the bytes 0 to 31 in order.
  for (std::size_t k = 0; k < key.size(); ++k) key[k] = static_cast<std::uint8_t>(k);
  const AesBlock plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  const AesBlock cipher = {0x8E, 0xA2, 0xB7, 0xCA, 0x51, 0x67, 0x45, 0xBF,
                           0xEA, 0xFC, 0x49, 0x90, 0x4B, 0x49, 0x60, 0x89};
  AesBlock out{};
  ASSERT_TRUE(aes256_decrypt_block(key, cipher, out));
  EXPECT_EQ(out, plain);
  // out still holds the decrypted block here; encrypt overwrites it with the cipher block.
  ASSERT_TRUE(aes256_encrypt_block(key, plain, out));
  EXPECT_EQ(out, cipher);
}

TEST(Keys, GeneratedTablesAndCompletedMsrKey) {
  // A default KeyMaterial already carries the generated tables, so no key file is involved.
  const KeyMaterial m;
  for (const auto& kat : kTableKats) {
    const auto& table = kat.firmware ? m.firmware_image : m.challenge_table;
    // Guards std::equal below from reading past the table; the last offset allowed is table.size()
    // - 16.
    ASSERT_LE(kat.offset + 16, table.size());
    EXPECT_TRUE(std::equal(kat.bytes.begin(), kat.bytes.end(), table.begin() + kat.offset))
        << (kat.firmware ? "image " : "table ") << kat.offset;
  }
  EXPECT_EQ(m.challenge_table.size(), kChallengeTableSize);
  EXPECT_EQ(m.firmware_image.size(), kFirmwareImageSize);
  const BoxKey completed = completed_msr_key(m);
  EXPECT_TRUE(std::equal(completed.begin(), completed.end(), kCompletedMsrKey));

  // Both ways to a challenge leave the same key, whatever re-keys XORed into it before.
  BoxKey by_open = m.msr_stream_key;
  // The first path starts from msr_stream_key and goes Open, Install, Settings, Challenge.
  for (auto s :
       {MsrKeyStep::Open, MsrKeyStep::Install, MsrKeyStep::Settings, MsrKeyStep::Challenge})
    write_msr_step(by_open, m, s);
  BoxKey by_reset = by_open;
  // The second path starts from the key the first path left, re-keys it with 0x37 and 0xA5, then
  // goes through the reset steps to a new challenge.
  rekey_msr_key(by_reset, 0x37, 0xA5);
  for (auto s : {MsrKeyStep::ResetMessage, MsrKeyStep::Rehandshake, MsrKeyStep::Settings,
                 MsrKeyStep::Challenge})
    write_msr_step(by_reset, m, s);
  EXPECT_EQ(by_open, completed);
  EXPECT_EQ(by_reset, completed);
}

// n copies of the two upper-case digits of v, so 2n characters; hex_of(3, 0x1A) gives "1A1A1A".
std::string hex_of(std::size_t n, std::uint8_t v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v);
  std::string s;
  for (std::size_t k = 0; k < n; ++k) s += b;
  return s;
}

TEST(Keys, KeyFile) {
  KeyMaterial m;
  std::string error;
  // The text accepts lines starting with # or ;, a CRLF ending, names in different letter case,
  // spacing around =, a value split by a space, a seed in place of the challenge table, and a
  // 20480-byte image.
  const std::string text =
      "# deployment keys\n"
      "HandshakeKey = " +
      hex_of(32, 0x11) +
      "\r\n"
      "msrstreamkey=" +
      hex_of(16, 0x22) + " " + hex_of(16, 0x22) +
      "\n"
      "; the table from a seed\n"
      "ChallengeTableSeed = 0000000000000001\n"
      "FirmwareImage = " +
      hex_of(20480, 0x33) + "\n";
  ASSERT_TRUE(parse_key_file(text, m, error)) << error;
  BoxKey ones{};
  ones.fill(0x11);
  EXPECT_EQ(m.handshake_key, ones);
  EXPECT_EQ(m.msr_stream_key[0], 0x22);
  // Seed 1 must expand to exactly the table that table_bytes(1, kChallengeTableSize) produces.
  EXPECT_EQ(m.challenge_table, table_bytes(1, kChallengeTableSize));
  EXPECT_EQ(m.firmware_image, std::vector<std::uint8_t>(kFirmwareImageSize, 0x33));
  EXPECT_EQ(m.msr_open_bytes, kMsrOpenBytes);  // not named: the project's value

  // Each text carries one fault; a fresh KeyMaterial per case shows a refusal leaves the defaults.
  const struct {
    const char* text;
    const char* why;
  } refused[] = {
      {"HandshakeKey = 00\n", "wrong length"},
      {"HandshakKey = 00\n", "unknown name"},
      {"MsrOpenBytes = 0102030G\n", "not hexadecimal"},
      {"MsrOpenBytes = 0102030\n", "odd digits"},
      {"MsrOpenBytes\n", "no value"},
      {"MsrOpenBytes = 01020304\nMsrOpenBytes = 01020304\n", "repeated"},
      {"ChallengeTableSeed = 0000000000000001\nChallengeTable = 00\n", "table and seed"},
  };
  for (const auto& c : refused) {
    KeyMaterial r;
    EXPECT_FALSE(parse_key_file(c.text, r, error)) << c.why;
    EXPECT_EQ(r.msr_open_bytes, kMsrOpenBytes) << c.why;  // a refused file changes nothing
  }

  const auto path = std::filesystem::temp_directory_path() / "zpx_crypt_test.keys";
  std::ofstream(path) << "MsrOpenBytes = 01020304\n";
  // Owner-only read, so the permission check of load_key_file passes.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  KeyMaterial f;
  ASSERT_TRUE(load_key_file(path.string(), f, error)) << error;
  EXPECT_EQ(f.msr_open_bytes, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  std::filesystem::remove(path);
  // Once the file is gone, loading it must fail.
  EXPECT_FALSE(load_key_file(path.string(), f, error));
}

// A key file is used only when nobody else may read or change it, and it is read only as far as
// a key file can go: /dev/zero or a pipe never make the reader wait or grow.
TEST(Keys, KeyFileRefused) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs from sharing the directory and FIFO.
  const fs::path dir = fs::temp_directory_path() / ("zpx_keys_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "deploy.keys";
  const fs::path pipe = dir / "pipe.keys";
  // Without the FIFO the pipe case cannot run, so a failure here stops the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string path;
    fs::perms mode;
    std::size_t size;
    const char* reason;
  } cases[] = {
      {file.string(), fs::perms(0644), 0, " is readable by others (mode 0644)"},
      {file.string(), fs::perms(0602), 0, " is writable by others (mode 0602)"},
      {file.string(), fs::perms(0600), kKeyFileMaxSize + 1, " is larger than a key file can be"},
      {"/dev/zero", fs::perms::none, 0, " is not a regular file"},
      {dir.string(), fs::perms::none, 0, " is not a regular file"},
      {pipe.string(), fs::perms::none, 0, " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Only the regular file is rewritten, with a valid line and then size filler characters. A
    // case therefore fails only on its mode or size, and the mode is set after writing.
    if (c.path == file.string()) {
      std::ofstream(file) << "MsrOpenBytes = 01020304\n" << std::string(c.size, '#');
      fs::permissions(file, c.mode);
    }
    KeyMaterial m;
    std::string error;
    EXPECT_FALSE(load_key_file(c.path, m, error));
    // rfind(..., 0) == 0 means the error begins with the path followed by the reason, e.g.
    // "/dev/zero is not a regular file".
    EXPECT_EQ(error.rfind(c.path + c.reason, 0), 0u) << error;
    EXPECT_EQ(m.msr_open_bytes, kMsrOpenBytes);
  }
  fs::remove_all(dir);
}

// Host and keyboard, each with its own box keyed with the handshake key.
struct Ends {
  // Both boxes take the default handshake key, so they produce one stream and stay in step while
  // each draw on one side is matched on the other.
  KeyMaterial m;
  CryptBox host;
  CryptBox keyboard;
  Ends() {
    host.rekey(m.handshake_key);
    keyboard.rekey(m.handshake_key);
  }
};

TEST(Handshake, ChallengeBytesAndRanges) {
  const KeyMaterial m;
  // Firmware mode reads the image at base + n x step; the largest base and step stay inside it.
  ChallengeRandoms r{0xFFFFFFFF, 0xFFFFFFFF, 0x1234565A, 0xFFFFFFFF};
  Challenge c = build_challenge(m, true, r);
  EXPECT_EQ(c.ch[0], 0x7F);
  EXPECT_EQ(c.ch[1], 0x5A);
  EXPECT_EQ(c.ch[9], m.firmware_image[0x3FFF + 7 * 0x7F] ^ 0x5A);
  EXPECT_EQ(c.ch[10], 0xFF);
  EXPECT_EQ(c.ch[11], 0x7F);
  // High byte sums ch[2], ch[4], ch[6], ch[8]; low byte sums the odd indexes 3 to 9; carries from
  // the low sum add into the high byte.
  EXPECT_EQ(c.check, ((c.ch[2] + c.ch[4] + c.ch[6] + c.ch[8]) << 8) +
                         (c.ch[3] + c.ch[5] + c.ch[7] + c.ch[9]));
  const struct {
    bool firmware;
    std::uint32_t base, table_base;
    std::uint8_t ch10, ch11;
  } ranges[] = {
      {true, 0, 0xFFF, 0x00, 0x40},   {true, 0x3FFF, 0, 0xFF, 0x7F}, {true, 0xC123, 0, 0x23, 0x41},
      {false, 0x3FFF, 0, 0x00, 0xC0}, {false, 0, 0xFFF, 0xFF, 0xCF}, {false, 0, 0xF0A5, 0xA5, 0xC0},
  };
  for (const auto& t : ranges) {
    c = build_challenge(m, t.firmware, {t.base, 3, 0, t.table_base});
    EXPECT_EQ(c.ch[10], t.ch10) << t.base << " " << t.table_base;
    EXPECT_EQ(c.ch[11], t.ch11) << t.base << " " << t.table_base;
  }
  // Table mode: ch[2 + n] is the decrypted table byte at base + n x step, XOR the mask.
  c = build_challenge(m, false, {0, 0x11, 0x3C, 0x0FF8});
  AesBlock in{}, out{};
  std::copy_n(m.challenge_table.begin() + 0xFF0, 16, in.begin());
  ASSERT_TRUE(aes256_decrypt_block(kVerificationKey, in, out));
  EXPECT_EQ(c.ch[2], out[8] ^ 0x3C);
  EXPECT_EQ(c.ch[2], table_byte(m, 0xFF8) ^ 0x3C);
}

TEST(Handshake, KeyboardAnswersWhatTheHostVerifies) {
  // Even rounds use table mode, odd rounds firmware mode, each with fresh random numbers.
  for (int round = 0; round < 64; ++round) {
    Ends e;
    const bool firmware = round % 2 != 0;
    const auto r = random_challenge_numbers();
    const Challenge c = build_challenge(e.m, firmware, r);
    const std::string sent = encode_challenge(c, e.host);
    // Every sent character must lie in 0x20 to 0x5F.
    for (char ch : sent) ASSERT_TRUE(ch >= 0x20 && ch < 0x60) << int(ch);
    const auto got = decode_challenge(sent, e.keyboard);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.ch);
    AnswerChoice choice{random_byte(), random_byte(), 0x43, AnswerFault::None};
    const std::string answer = build_answer(e.m, *got, choice, e.keyboard);
    ASSERT_EQ(answer.size(), kAnswerLength);
    std::uint8_t flags = 0x10;
    // Flags start at 0x10 and the answer's 0x43 is ORed in, giving 0x53.
    EXPECT_EQ(verify_answer(e.m, answer, c.check, e.host, flags), 0) << round;
    EXPECT_EQ(flags, 0x53);
  }
}

// The verification reads a[0] to a[19]; a[22] adds flags only when the answer has it. A keyboard
// that wants no kind encrypted has no a[22] (a zero would end its text), and 20 or 21
// characters are whole as well; fewer than 20 are refused without drawing from the box.
TEST(Handshake, AnswerLengths) {
  const struct {
    std::uint8_t keyboard_flags;
    std::size_t cut;  // characters kept; 0: as built
    int result;
    std::uint8_t flags;
  } cases[] = {
      {0x43, 0, 0, 0x53},
      {0x00, 0, 0, 0x10},
      {0x43, 22, 0, 0x10},
      {0x43, 21, 0, 0x10},
      {0x43, 20, 0, 0x10},
      {0x43, 19, kAnswerTooShort, 0x10},
      {0x43, 0x0C, kAnswerTooShort, 0x10},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << int(t.keyboard_flags) << " cut " << t.cut);
    Ends e;
    const Challenge c = build_challenge(e.m, false, random_challenge_numbers());
    const auto got = decode_challenge(encode_challenge(c, e.host), e.keyboard);
    ASSERT_TRUE(got);
    std::string answer =
        build_answer(e.m, *got, {random_byte(), random_byte(), t.keyboard_flags}, e.keyboard);
    // An answer whose flags are zero is built one character short.
    EXPECT_EQ(answer.size(), t.keyboard_flags ? kAnswerLength : kAnswerLength - 1);
    // Cuts of 20 to 22 still verify but leave flags at 0x10; 19 and 0x0C (twelve) are too short.
    if (t.cut) answer.resize(t.cut);
    std::uint8_t flags = 0x10;
    EXPECT_EQ(verify_answer(e.m, answer, c.check, e.host, flags), t.result);
    EXPECT_EQ(flags, t.flags);
  }
}

TEST(Handshake, FaultyAnswers) {
  const struct {
    AnswerFault fault;
    int result;
    std::uint8_t flags;
  } cases[] = {
      {AnswerFault::WrongByte, 1, 0x41},
      {AnswerFault::Short, kAnswerTooShort, 0x01},
  };
  for (const auto& t : cases) {
    Ends e;
    const Challenge c = build_challenge(e.m, false, random_challenge_numbers());
    const auto got = decode_challenge(encode_challenge(c, e.host), e.keyboard);
    ASSERT_TRUE(got);
    const std::string answer = build_answer(e.m, *got, {1, 2, 0x40, t.fault}, e.keyboard);
    std::uint8_t flags = 0x01;
    EXPECT_EQ(verify_answer(e.m, answer, c.check, e.host, flags), t.result);
    EXPECT_EQ(flags, t.flags);
  }
  // A box out of step with the keyboard's fails the answer as well.
  Ends e;
  const Challenge c = build_challenge(e.m, true, random_challenge_numbers());
  const auto got = decode_challenge(encode_challenge(c, e.host), e.keyboard);
  ASSERT_TRUE(got);
  const std::string answer = build_answer(e.m, *got, {}, e.keyboard);
  // The host draws one byte the keyboard did not, so every later draw differs and verification
  // must report a fault.
  e.host.next();
  std::uint8_t flags = 0;
  EXPECT_GT(verify_answer(e.m, answer, c.check, e.host, flags), 0);
  // Characters that are not a challenge are refused.
  Ends f;
  // Twenty-four 0x7F characters lie outside the challenge range, and "short" is too few
  // characters; both must decode to nullopt.
  EXPECT_FALSE(decode_challenge(std::string(24, '\x7F'), f.keyboard));
  EXPECT_FALSE(decode_challenge("short", f.keyboard));
}

TEST(Channel, RekeyReplyAndDataRoundTrip) {
  Ends e;
  // Rekey replies for r = 0, 17, ..., 255 with index '7' must come back unchanged.
  for (int r = 0; r < 256; r += 17) {
    const auto reply = decode_rekey_reply(
        encode_rekey_reply(static_cast<std::uint8_t>(r), '7', e.host), e.keyboard);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->r, r);
    EXPECT_EQ(reply->index, '7');
  }
  // Key codes keep bit 24 and come back sign-extended, as the host takes them.
  const struct {
    std::uint8_t code;
    bool extended;
    std::uint32_t word;
  } keys[] = {{0x1E, false, 0x1E},
              {0x1C, true, 0x0100001C},
              {0x85, false, 0xFFFFFF85},
              {0x00, false, 0x00}};
  for (const auto& k : keys) {
    std::uint32_t sent = encrypt_key_code(k.code, e.keyboard);
    // Bit 24 is set on the encrypted word, as an extended key arrives; decryption keeps it
    // (0x0100001C). Code 0x85 has bit 7 set and comes back as 0xFFFFFF85.
    if (k.extended) sent |= 1u << 24;
    EXPECT_EQ(decrypt_key_word(sent, e.host), k.word);
  }
  for (std::uint8_t p = 0; p <= 10; ++p) {
    // Keylock values 0 to 10 must each survive a round trip.
    const std::uint32_t sent = encrypt_keylock(p, e.keyboard);
    EXPECT_EQ(decrypt_keylock_word(sent, e.host), p);
  }
  const std::string track = ";1234567890=1234?5";
  std::string sent;
  for (char c : track)
    sent += static_cast<char>(track_char(static_cast<std::uint8_t>(c), e.keyboard));
  // No encrypted track character may be NUL.
  EXPECT_EQ(sent.find('\0'), std::string::npos);
  std::string back;
  // The same track_char call on the host's box, which is in step, restores the text.
  for (char c : sent) back += static_cast<char>(track_char(static_cast<std::uint8_t>(c), e.host));
  EXPECT_EQ(back, track);
}

}  // namespace
