/*
 * Checks the directive lines that set header bytes, numbered blocks and context fields. Each case
 * feeds lines into a fresh compiler_test::Source with operator<<, then reads back image bytes,
 * block contents, capacity, flags, the error count and the listing. Error cases compare only the
 * message of the first reported error, which only_error cuts out of the listing.
 */
#include "compiler/directives.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/zpx_format.h"
#include "compiler/context.h"
#include "compiler/line_reader.h"
#include "compiler/tests/source_fixture.h"

namespace {

using compiler_test::Source;

// Takes the text between the first "): " and the next line end, which is the message of the first
// ERROR (line n) entry; a listing without that marker gives "". When no newline follows, find
// returns npos and the unsigned length wraps, so substr keeps the rest of the listing.
std::string only_error(Source& r) {
  std::string l = r.listing();
  auto at = l.find("): ");
  return at == std::string::npos ? "" : l.substr(at + 3, l.find('\n', at) - at - 3);
}

}  // namespace

TEST(Directives, ModelTableCodesNeverContainEachOther) {
  const auto& t = compiler::model_table();
  ASSERT_EQ(t.size(), 15u);
  // Every ordered pair of distinct codes is checked, because one code lying inside another is not
  // a symmetric relation.
  for (std::size_t i = 0; i < t.size(); ++i)
    for (std::size_t j = 0; j < t.size(); ++j) {
      if (i == j) continue;
      EXPECT_EQ(t[j].find(t[i]), std::string_view::npos) << t[i] << " in " << t[j];
    }
}

TEST(Directives, TypeAndCapacity) {
  struct Case {
    std::vector<const char*> lines;
    int model, capacity;
  } cases[] = {{{"TYPE ZK01"}, 1, 8000},
               {{"TYPE ZK11"}, 11, 6400},
               {{"TYPE ZK12"}, 12, 8000},
               {{"MEMORY 7000", "TYPE ZK05"}, 5, 7000},
               {{"TYPE ZK05", "TYPE ZK01"}, 1, 6400}};
  // The model number goes to byte 0 of block 1. A capacity, once set, stays: MEMORY 7000 then TYPE
  // ZK05 keeps 7000, and ZK05 then ZK01 ends at 6400, not the 8000 that ZK01 alone gives.
  for (const auto& k : cases) {
    Source r;
    for (const char* l : k.lines) r << l;
    EXPECT_EQ(r.block(1)[0], k.model);
    EXPECT_EQ(r.ctx.capacity, k.capacity);
    EXPECT_EQ(r.ctx.error_count, 0);
  }
}

TEST(Directives, HeaderBytes) {
  struct Case {
    const char* line;
    std::size_t at;
    std::vector<int> bytes;
  } cases[] = {
      {"LANG GR", 4, {0x18}},
      {"LANG GR,C", 4, {0x10}},
      {"LANG US,S", 4, {0x08}},
      {"KBID SP", 4, {0x70}},
      {"INTER COM:9600,E,8,H", 4, {0x02, 0xDA}},
      {"INTER COM", 4, {0x02, 0xE2}},
      {"INTER USB", 4, {0x04, 0x00}},
      {"KBCI COM:38400,N,7", 4, {0x02, 0x80}},
      {"SOUND 100,100,50,1000", 292, {0xFF, 0x05, 0x7F, 0x32}},
      {"SOUND 50,0", 292, {0x7F, 0x02, 0xFF, 0x14}},
      {"SNDK 0,0", 292, {0x00, 0x00}},
      {"SNDA 100", 294, {0xFF, 0x14}},
      {"SOUND 123H", 292, {0x55}},
  };
  // The volume scales by 255/100 and the duration by 1/20: 100 gives 0xFF, 50 gives 127 (0x7F), a
  // duration of 100 gives 5 and 1000 gives 50 (0x32). In "SOUND 50,0" the volume is written, but
  // the zero duration is refused and the default bytes from 293 on stay.
  for (const auto& k : cases) {
    Source r;
    r << k.line;
    for (std::size_t i = 0; i < k.bytes.size(); ++i)
      EXPECT_EQ(r.byte(k.at + i), k.bytes[i]) << k.line << " byte " << i;
  }
}

TEST(Directives, NumberBase) {
  Source r;
  r << "BASE H"
    << "SOUND 64,14";
  // After BASE H, 64 reads as 0x64 (100) and gives volume 255, and 14 reads as 0x14 (20) and gives
  // duration 1; a trailing Z reads a single number in decimal, so 64*255/100 is 163.
  EXPECT_EQ(r.byte(292), 0x64 * 255 / 100 & 0xFF);
  EXPECT_EQ(r.byte(293), 0x14 / 20);
  r << "SOUND 64Z";
  EXPECT_EQ(r.byte(292), 64 * 255 / 100);
  r << "BASE Z"
    << "SOUND 99999999999999999999999,100";
  // A 23-digit number under BASE Z raises no error, and the 100 that follows it still gives
  // duration 5.
  EXPECT_EQ(r.ctx.error_count, 0);
  EXPECT_EQ(r.byte(293), 5);
}

TEST(Directives, Errors) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"TYPE", "unknown type"},
      {"LANG XX", "unknown language"},
      {"INTER RS", "unknown Interface"},
      {"INTER COM:5,E", "unknown baudrate"},
      {"INTER COM:96,X", "unknown parity"},
      {"INTER COM:96,E,9", "unknown datalengh"},
      {"INTER COM:9600,E,8,X", "unknown parameter 'H' expected"},
      {"SOUND 50,0", "duration 0 not allowed (set volume to 0)"},
      {"SND 1,2", "unknown SNDx-code"},
      {"SOUND 1F", "unexpected hex figure"},
      {"MOD T1", "unknown sign '+-'"},
      {"RATE 30", "unknown delay code"},
      {"RATE 31,250", "unknown typematic rate"},
      {"RATE 2,250,X", "unknown slow output speed"},
      {"BASE X", "unknown character, expect 'H' or 'Z'"},
      {"MSR NX,\"t\"", "unknown parameter"},
      {"PORT 9600,Q", "unknown parameter"},
      {"PARA \"0,1,2,3,4,5,6,7\"", "PARAM - unknown"},
      {"PARA \"1,2,3\"", "PARAM - less than 8 codes"},
      {"PARA \"1,2,3,4,5,6,7,8,9\"", "PARAM - more than 8 codes"},
      {"MEMORY 511", "MEMORY - check MEMORY size parameter"},
      {"HK0 \"a\"", "unknown keycode"},
      {"HOTKEY2 \"a\"", "wrong hotkeycode"},
      {"DEADKEY 0x020D", "use keytable failed"},
      {"KEYLAYER EasyLayer200", "maximum 127 layers !  write 'EasyLayer1' etc. "},
      {"A17 \"a\"", "unknown keycode"},
      {"A01 #65", "unknown sign. '/+-' expected"},
      {"A01 +Q\"a\"", "unknown layer chracter"},
      {"A01 /N\"a\"", "EasyLayerdefinition /N1  "},
      {"A01 \"{NoKey}\"", "string conversion (scancode)"},
      {"A01 /C\"{F1}\"", "string conversion (ASCII)"},
      {"CONV \"'a\"=\"abcdefghi\"", "more than 8 Scancodes"},
      {"CONV \"'a\"=\"{EMPTY}\"", "Assignment conversion"},
      {"FOO", "unknown command"},
  };
  // Every line must produce exactly one error, and only_error returns its message.
  for (const auto& k : cases) {
    Source r;
    r << k.line;
    EXPECT_EQ(only_error(r), k.message) << k.line;
    EXPECT_EQ(r.ctx.error_count, 1) << k.line;
  }
}

TEST(Directives, ModOptions) {
  Source r;
  r << "MOD +T1,-KL,+OPOS";
  // MOD options set and clear bits in bytes 1 to 3 of block 1, with byte 1 starting from 0xBF.
  // +OPOS also sets ctx.opos, and options may follow one another without commas, as in the second
  // source.
  EXPECT_EQ(r.block(1)[1], 0xBF & ~0x20);
  EXPECT_TRUE(r.ctx.opos);
  Source s;
  s << "MOD -T1-T2+BA2+MCO-EF+IEK+GCA";
  EXPECT_EQ(s.block(1)[1], (0xBF & ~0x03) | 0x40);
  EXPECT_EQ(s.block(1)[2], 0x01 | 0x02);
  EXPECT_EQ(s.block(1)[3], 0x80);
  EXPECT_TRUE(s.ctx.char_mode_option);
  Source t;
  t << "MOD +XY";
  EXPECT_EQ(t.ctx.error_count, 2);  // the unknown name, then the sign that is not one
}

TEST(Directives, RateAndBlocks) {
  Source r;
  // RATE fills byte 0 of block 2 and byte 3 of block 1.
  r << "RATE 10,500,SLOW";
  EXPECT_EQ(r.block(2)[0], 0x0C + 0x20);
  EXPECT_EQ(r.block(1)[3], 0x2C);
  r << "PORT 19200,N,8,1,NRTS,\"\\x1B^A\"";
  EXPECT_EQ(r.block(3), (std::vector<std::uint8_t>{0x01, '1', '9', '2', '0', '0', ',', 'N', ',',
                                                   '8', ',', '1', 0x04, 0x13}));
  EXPECT_EQ(r.block(4), (std::vector<std::uint8_t>{0x1B, 0x01}));
  // The two PARA lines add eight bytes each to block 8; a \x escape and blank separators work as
  // the comma form does.
  r << "PARA \"1,2,3,4,5,6,7,8\""
    << "PARA \"\\x0A 11 12 13 14 15 16 17\"";
  EXPECT_EQ(r.block(8),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17}));
  // MSR keeps a backslash that does not start an escape, and it ends block 5 with a zero byte.
  r << "MSR N2,LRC,\"Track \\text\"";
  EXPECT_EQ(r.block(1)[1] & 0x07, 0x05);
  EXPECT_EQ(r.block(1)[2] & 0x38, 0x10);
  const auto block5 = r.block(5);
  std::string msr(block5.begin(), block5.end());
  EXPECT_EQ(msr, std::string("Track \\text") + '\0');
  r << "VERSION CYP2";
  EXPECT_EQ(r.ctx.definition_set, 2);
  EXPECT_EQ(r.ctx.error_count, 0) << r.listing();
}
