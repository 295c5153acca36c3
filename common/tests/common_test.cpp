/*
 * Unit tests for the shared keytable and keyboard-protocol helpers: the checksum and key entry
 * offsets, the memory header fields, hex digits, the frames exchanged with a keyboard and their
 * decoders, the structural keytable check, card number masking and the progress line. Most tests
 * compare encoded output with fixed bytes or text, and several encode data and decode it again to
 * prove the round trip. The tests share no state. The progress line test reads a pipe whose read
 * end is non-blocking, so each drain returns exactly what was written since the one before.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/card_mask.h"
#include "common/frames.h"
#include "common/hex.h"
#include "common/languages.h"
#include "common/memory_header.h"
#include "common/progress_line.h"
#include "common/tests/keytable_image.h"
#include "common/zpx_check.h"
#include "common/zpx_format.h"

// The image is FFh behind the four magic bytes, so the sum covers 298 bytes of 255, which is 75990
// and already wraps past 65536. The 8192-byte image sums 8188 bytes. A 3-byte image has nothing
// from offset 4 on and sums to 0.
TEST(ZpxFormat, ChecksumSumsFromOffsetFourModulo65536) {
  std::vector<std::uint8_t> image(302, 0xFF);
  image[0] = 'Z';
  image[1] = 'e';
  image[2] = 'l';
  image[3] = 'k';
  EXPECT_TRUE(zpx::has_magic(image));
  EXPECT_EQ(zpx::checksum(image), (298 * 255) % 65536);
  std::vector<std::uint8_t> big(8192, 0xFF);
  EXPECT_EQ(zpx::checksum(big), (8188 * 255) % 65536);
  EXPECT_EQ(zpx::checksum(std::vector<std::uint8_t>(3, 9)), 0);
}

// Keys below 142 sit at 8 + 2k, so key 0 is at 8 and key 141 at 290. Keys from 142 on use 2k - 12,
// so key 158 starts at 304 and key 189 is at 366.
TEST(ZpxFormat, KeyEntryOffsets) {
  EXPECT_EQ(zpx::key_entry_offset(0), 8u);
  EXPECT_EQ(zpx::key_entry_offset(141), 290u);
  EXPECT_EQ(zpx::key_entry_offset(158), 304u);
  EXPECT_EQ(zpx::key_entry_offset(182), 352u);
  EXPECT_EQ(zpx::key_entry_offset(189), 366u);
}

// The big-endian pairs 12h 34h and 56h 78h give the firmware id and the checksum, and the last
// pair 1F40h gives 8000. Index 9 yields no language name.
TEST(MemoryHeader, Fields) {
  zpx::MemoryHeader h{{0x12, 0x34, 0x56, 0x78, 0x25, 0x01, 0x1F, 0x40}};
  EXPECT_EQ(h.firmware_id(), 0x1234);
  EXPECT_EQ(h.checksum(), 0x5678);
  EXPECT_EQ(zpx::language_name(h.language_index()), "FR");
  EXPECT_EQ(h.length(), 8000);
  EXPECT_EQ(zpx::language_name(9), "");
}

// The fields are written at the offsets the named constants give, so the test holds whatever
// offsets those constants name.
TEST(MemoryHeader, OfAMemoryImage) {
  std::vector<std::uint8_t> memory(8192, 0);
  zpx::put_be16(&memory[zpx::kHeaderFirmwareId], 0x0130);
  zpx::put_be16(&memory[zpx::kHeaderLength], 0x013D);
  memory[zpx::kHeaderLanguage] = 0x18;
  zpx::MemoryHeader h = zpx::MemoryHeader::of(memory);
  EXPECT_EQ(h.firmware_id(), 0x0130);
  EXPECT_EQ(h.length(), 0x013D);
  EXPECT_EQ(zpx::language_name(h.language_index()), "GR");
  // A short image reads as zeros where it ends.
  EXPECT_EQ(zpx::MemoryHeader::of(std::vector<std::uint8_t>{0x12}).firmware_id(), 0x1200);
}

// The rejected characters include the ASCII neighbours of each digit range: '/' and ':' around
// '0'-'9', '@' and 'G' around 'A'-'F', '`' and 'g' around 'a'-'f'. With a width, text keeps only
// the low digits, so 1FAh at width 2 gives "FA".
TEST(Hex, DigitsBothWays) {
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(zpx::hex::value(zpx::hex::digit(v)), static_cast<int>(v));
    EXPECT_EQ(zpx::hex::upper_value(zpx::hex::digit(v)), static_cast<int>(v));
  }
  EXPECT_EQ(zpx::hex::value('f'), 15);
  EXPECT_EQ(zpx::hex::upper_value('f'), -1) << "the keyboard protocol has upper-case digits only";
  for (char c : {'G', 'g', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(zpx::hex::value(c), -1) << c;
  EXPECT_EQ(zpx::hex::text(0x0A), "0A");
  EXPECT_EQ(zpx::hex::text(0x1FA, 2), "FA");
  EXPECT_EQ(zpx::hex::text(0xBEEF, 4), "BEEF");
  EXPECT_EQ(zpx::hex::text(0x7, 1), "7");
}

namespace frame = zpx::frame;
using Bytes = std::vector<std::uint8_t>;

// Lets frames made of ASCII digits be compared with text literals.
std::string chars(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The layouts a keyboard and the interface library agree on, byte for byte.
TEST(Frames, KnownLayouts) {
  // In these layouts the EFh and ECh bytes are not sent themselves. Each data byte becomes two EDh
  // pairs: the low nibble under marker 10h, then the high nibble under the current marker. For
  // example 12h gives ED 12 and then ED 21.
  EXPECT_EQ(frame::led_nibbles(Bytes{0xEF, 0x00}), (Bytes{0xED, 0x10, 0xED, 0x20}));
  EXPECT_EQ(frame::led_nibbles(Bytes{0xEF, 0x88}), (Bytes{0xED, 0x18, 0xED, 0x28}));
  // After EC the marker is 30h until a 00h, which goes out with it and resets it.
  EXPECT_EQ(frame::led_nibbles(Bytes{0xEC, 0x5A, 0x00, 0x12}),
            (Bytes{0xED, 0x1A, 0xED, 0x35, 0xED, 0x10, 0xED, 0x30, 0xED, 0x12, 0xED, 0x21}));
  // encode returns false for ECh and EFh and only switches the marker: ECh to 30h, EFh back to
  // 20h.
  frame::NibbleEncoder encoder;
  EXPECT_FALSE(encoder.encode(0xEC));
  EXPECT_EQ(encoder.marker(), 0x30);
  EXPECT_FALSE(encoder.encode(0xEF));
  EXPECT_EQ(encoder.marker(), 0x20);

  // A hex frame is four address digits, two count digits and two check digits, then two digits per
  // data byte and two more check digits. The count has only two digits, so 256 data bytes throw
  // length_error.
  EXPECT_EQ(chars(frame::read_request(0x0004, 8)), "0004080C");
  EXPECT_EQ(chars(frame::hex_frame(0x0004, Bytes(8, 0))), "0004080C" + std::string(16, '0') + "00");
  EXPECT_EQ(chars(frame::hex_frame(0x1F00, Bytes{0xAB, 0x0F})), "1F000212AB0F24");
  EXPECT_THROW(frame::hex_frame(0, Bytes(256, 0)), std::length_error);

  const std::uint8_t zeros[8] = {};
  // The first kPackedTagged bytes each carry their position's tag in the kTagMask bits.
  auto packed = frame::packed_frame(0x0004, 1, zeros);
  EXPECT_EQ(packed[0], 0x80);
  EXPECT_EQ(packed[1], 0x40);
  EXPECT_EQ(packed[2], 0x14);
  for (std::size_t i = 0; i < frame::kPackedTagged; ++i)
    EXPECT_EQ(packed[i] & frame::kTagMask, frame::packed_tag(i)) << i;
  EXPECT_EQ(frame::block_answer(1), 0x21);
  EXPECT_EQ(frame::block_answer(6), 0x22);
}

// 255 is the largest count that two digits hold. For each size, the header and the body must both
// read back with good sums.
TEST(Frames, HexFramesReadBack) {
  for (std::size_t n : {0u, 1u, 8u, 64u, 255u}) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 5);
    Bytes f = frame::hex_frame(0x1234, data);
    ASSERT_EQ(f.size(), frame::hex_frame_digits(n));
    auto header = frame::read_header(f);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->address, 0x1234);
    EXPECT_EQ(header->length, n);
    EXPECT_TRUE(header->sum_ok());
    auto body = frame::read_hex_data(f);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->data, data);
    EXPECT_TRUE(body->sum_ok());
    if (n == 0) continue;
    // The digit just after the header is the first data digit. A size of 0 has no such digit,
    // which is why that case is skipped above.
    f[frame::kHeaderDigits] = f[frame::kHeaderDigits] == '1' ? '2' : '1';
    EXPECT_FALSE(frame::read_hex_data(f)->sum_ok()) << n;
    f[frame::kHeaderDigits] = 'a';
    EXPECT_FALSE(frame::read_hex_data(f)) << "lower-case digit";
  }
  Bytes request = frame::read_request(0x0100, 8);
  request[7] = request[7] == '0' ? '1' : '0';
  // Digit 7 is the last of the request's eight, a check digit. Seven digits are too few for a
  // header at all.
  EXPECT_FALSE(frame::read_header(request)->sum_ok());
  EXPECT_FALSE(frame::read_header(Bytes(7, '0')));
}

// The addresses include both ends, 0000h and FFFFh. Only the low two bits of the sequence come
// back, so sequences 4 to 7 read as 0 to 3.
TEST(Frames, PackedFramesReadBack) {
  const std::uint8_t data[8] = {0x01, 0x80, 0xFF, 0x00, 0x5A, 0xA5, 0x3C, 0xC3};
  for (unsigned address : {0x0000u, 0x0004u, 0x1FF8u, 0xFFFFu}) {
    for (std::uint8_t seq = 0; seq < 8; ++seq) {
      auto f = frame::read_packed_frame(
          frame::packed_frame(static_cast<std::uint16_t>(address), seq, data));
      EXPECT_EQ(f.address, address);
      EXPECT_EQ(f.sequence, seq & 3);
      EXPECT_TRUE(f.ok());
      EXPECT_EQ(Bytes(f.data.begin(), f.data.end()), Bytes(data, data + 8));
    }
  }
  auto bytes = frame::packed_frame(0x0004, 0, data);
  // Flipping a bit of byte 15 alone is caught by the check byte.
  bytes[15] ^= 1;
  EXPECT_FALSE(frame::read_packed_frame(bytes).check_ok);
  // A changed data bit with a check byte to match: caught by the XOR of the data.
  bytes = frame::packed_frame(0x0004, 0, data);
  bytes[5] ^= 1;
  bytes[15] ^= 1;
  auto f = frame::read_packed_frame(bytes);
  EXPECT_TRUE(f.check_ok);
  EXPECT_FALSE(f.xor_ok);
}

// An empty answer encodes to the check digits "00" alone. decode_answer reports kCount when the
// expected length is wrong, kSumHigh or kSumLow for the first or second check digit, and kNotHex
// for a lower-case digit.
TEST(Frames, BlockReadAnswers) {
  EXPECT_EQ(frame::read_answer(Bytes{0x12, 0xAB, 0xF0}), "12ABF027");
  EXPECT_EQ(frame::read_answer(Bytes{}), "00");
  struct Case {
    std::string text;
    std::size_t length;
    frame::AnswerFault fault;
  } cases[] = {
      {"12ABF027", 3, frame::AnswerFault::kNone},
      {"12ABF027", 4, frame::AnswerFault::kCount},
      {"12ABF037", 3, frame::AnswerFault::kSumHigh},
      {"12ABF028", 3, frame::AnswerFault::kSumLow},
      {"12ABFa27", 3, frame::AnswerFault::kNotHex},
      {"12ABF0", 3, frame::AnswerFault::kSumLow},  // too short: the count, then the sum
  };
  for (const auto& c : cases) {
    auto a = frame::decode_answer(c.text, c.length);
    EXPECT_EQ(a.fault, c.fault) << c.text;
    if (c.fault == frame::AnswerFault::kNone) {
      EXPECT_EQ(a.data, (Bytes{0x12, 0xAB, 0xF0}));
    }
  }
}

// The digits '1' to '9' map to 02h to 0Ah in a row, and '0' follows them at 0Bh. Lower-case
// digits, and codes outside the sixteen, map to nothing.
TEST(Frames, HexKeysOfTypedAnswers) {
  const std::string digits = "0123456789ABCDEF";
  const Bytes keys = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                      0x09, 0x0A, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21};
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(frame::hex_key(digits[i]), keys[i]) << digits[i];
    EXPECT_EQ(frame::hex_key_digit(keys[i]), digits[i]);
  }
  EXPECT_FALSE(frame::hex_key('a'));
  EXPECT_FALSE(frame::hex_key('G'));
  EXPECT_FALSE(frame::hex_key_digit(0x1F));
  EXPECT_FALSE(frame::hex_key_digit(0x82));
}

// The structural check: a whole keytable passes, and each fault is refused with its reason.
TEST(ZpxCheck, RefusesEachFaultWithItsReason) {
  using Bytes = std::vector<std::uint8_t>;
  // Each case starts from a whole 400-byte table, and `with` overwrites bytes at one offset of a
  // copy, so each case damages one thing.
  const Bytes good = zpx_test::keytable_image(400);
  auto with = [&](std::size_t at, Bytes values) {
    Bytes b = good;
    for (std::size_t i = 0; i < values.size(); ++i) b[at + i] = values[i];
    return b;
  };
  // `longer` puts one byte behind the stated length. `unended` replaces the image's last byte,
  // which is the closing zero of key 0's record, so the code string runs to the end.
  Bytes longer = good;
  longer.push_back(0);
  Bytes unended = good;
  unended.back() = 0x41;
  // A 323-byte table whose first-block field says 0190h (400), so the extended marker at 398 would
  // lie beyond its end.
  Bytes short_extended = zpx_test::keytable_image(323);
  short_extended[302] = 0x01;
  short_extended[303] = 0x90;
  // One byte over the keyboard memory, so the size check fires before the length field is
  // compared.
  Bytes big = zpx_test::keytable_image(8192);
  big.push_back(0);
  // Offset 6 is the length, 302 the first-block field, 304 the model block's link, 306 and 314 the
  // ids of the model and typematic blocks, 307 the model block's size byte, 8 key 0's entry and
  // 317 key 0's record link. 0120h (288) lies before the blocks end, 018Dh (397) leaves fewer than
  // six bytes, 013Dh (317) links the record to itself, and 009Eh is below 100h and so is a direct
  // entry.
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;  // "" passes
  } cases[] = {
      {"whole", good, ""},
      {"smallest", zpx_test::keytable_image(323), ""},
      {"largest", zpx_test::keytable_image(8192), ""},
      {"a direct entry", with(10, {0x00, 0x9E}), ""},
      {"no magic", with(0, {'X'}), "not a ZPX keytable (no \"Zelk\" at the start)"},
      {"too short", Bytes(good.begin(), good.begin() + 311),
       "truncated: 311 bytes, a keytable has at least 312"},
      {"too long", big, "8193 bytes, more than the keyboard's 8192"},
      {"bytes behind", longer, "the length field says 400 bytes, the file has 401"},
      {"length 8176", with(6, {0x1F, 0xF0}), "the length field says 8176 bytes, the file has 400"},
      {"first block", with(302, {0x12, 0x34}),
       "the first parameter block offset 4660 is neither 304 nor 400"},
      {"extended marker", with(302, {0x01, 0x90}),
       "the extended header's marker at 398 is damaged"},
      {"extended header in a short keytable", short_extended,
       "the first parameter block offset 400 points outside the keytable"},
      {"block id 0", with(306, {0x00}), "the parameter block at 304 is damaged"},
      {"block id twice", with(314, {0x01}), "the parameter block at 312 (id 1) is out of order"},
      {"block past the end", with(304, {0x01, 0x8F}),
       "a parameter block offset 399 points outside the keytable"},
      {"model block size", with(307, {0x04}), "the model block at 304 does not hold 4 bytes"},
      {"record in the header", with(8, {0x01, 0x20}),
       "a definition of key 0 at offset 288 is outside the keytable"},
      {"record past the end", with(8, {0x01, 0x8D}),
       "a definition of key 0 at offset 397 is outside the keytable"},
      {"record without its zero", unended,
       "a definition of key 0 runs past the end of the keytable"},
      {"record chain loops", with(317, {0x01, 0x3D}),
       "the definitions of key 0 loop at offset 317"},
  };
  for (const Case& c : cases) {
    std::string reason;
    // reason is written only on failure, so for passing cases it stays empty as initialised, and
    // the text must match exactly.
    EXPECT_EQ(zpx::check_image(c.bytes, reason), *c.reason == '\0') << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
  }
}

// What a log may show of a track: the card number as first six and last four digits, the
// sentinel and format code in front and the field separators; nothing else of the track.
TEST(CardMask, Tracks) {
  const struct {
    const char* track;
    const char* masked;
  } kCases[] = {
      {"%B4111111111111111^DOE/JOHN^25121011000000000000?",
       "%B411111******1111^********^*********************"},
      {";4111111111111111=25121011000000000?", ";411111******1111=******************"},
      {"4111111111111111=2512", "411111******1111=****"},
      {";5500000000004=2512?", ";550000***0004=*****"},          // 13 digits: 6 + 4 shown
      {";123456789012=2512?", ";************=*****"},            // 12 digits: none shown
      {";12345=4111111111111111?", ";*****=411111******1111*"},  // the first run of 6-19 digits
      {";12345678901234567890=1?", ";********************=**"},  // 20 digits: no card number
      {"%BSMITH^JANE?", "%B*****^*****"},
      {"%", "%"},
      {"", ""},
      {"?", "*"},
      {"\x80\xFF\x01", "***"},
  };
  // Besides the expected mask, no output may still contain the full test card number.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.track);
    const std::string masked = zpx::mask_track(c.track);
    EXPECT_EQ(masked, c.masked);
    EXPECT_EQ(masked.find("4111111111111111"), std::string::npos);
  }
  // The length counts the unmasked track, 23 characters including both sentinels. The empty track
  // gives the length alone.
  EXPECT_EQ(zpx::track_log_text(";4111111111111111=2512?"), "len 23 ;411111******1111=*****");
  EXPECT_EQ(zpx::track_log_text(""), "len 0");
}

// Only the 16-digit run is masked. The 7-digit serial and the 12- and 20-digit runs stay as they
// are.
TEST(CardMask, CardNumbersInOtherTexts) {
  EXPECT_EQ(zpx::mask_card_numbers("V1.23 SN 0012345 card 4111111111111111!"),
            "V1.23 SN 0012345 card 411111******1111!");
  EXPECT_EQ(zpx::mask_card_numbers("123456789012 12345678901234567890"),
            "123456789012 12345678901234567890");
}

// What a progress line writes: everything a pipe receives while the line is drawn.
TEST(ProgressLine, RedrawsInPlaceOnATerminalAndWritesNothingElsewhere) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto drained = [&] {
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
  };
  // A non-blocking read end makes `drained` stop when the pipe is empty instead of waiting.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  // 45 × 40 / 100 is 18 filled cells, with 22 blanks after them. "%3d%%" gives " 45%" after "] ".
  const std::string bar45 = "[" + std::string(18, '#') + std::string(22, ' ') + "]  45%";
  {
    // A pipe is no terminal, so the terminal flag is forced on.
    zpx::ProgressLine line(fds[1], true);
    line.show("step", 45);
    EXPECT_EQ(drained(), "\rstep " + bar45);
    line.show("step", 45);  // unchanged: not drawn again
    EXPECT_EQ(drained(), "");
    line.show("", 250);  // shorter: padded over the earlier line; clamped
    // The new line is 47 characters and the earlier one "step " plus 47 is 52, so 5 blanks pad it.
    EXPECT_EQ(drained(), "\r[" + std::string(40, '#') + "] 100%" + std::string(5, ' '));
    line.clear();
    // clear writes one blank more than the 47 characters drawn.
    EXPECT_EQ(drained(), "\r" + std::string(48, ' ') + "\r");
    // Nothing is drawn any more, so this clear writes nothing. Then -3 clamps to 0 and the line "x
    // " plus 47 is 49 characters, so the destructor writes 50 blanks.
    line.clear();
    line.show("x", -3);
  }  // a line still drawn is erased at the end
  EXPECT_EQ(drained(), "\rx [" + std::string(40, ' ') + "]   0%\r" + std::string(50, ' ') + "\r");
  {
    zpx::ProgressLine line(fds[1], false);
    line.show("step", 45);
    line.clear();
  }
  // The one-argument constructor asks isatty, which is false for a pipe. The temporary's
  // destructor then has nothing to erase.
  zpx::ProgressLine(fds[1]).show("pipe", 10);  // a pipe is no terminal
  EXPECT_EQ(drained(), "");
  close(fds[0]);
  close(fds[1]);
}
