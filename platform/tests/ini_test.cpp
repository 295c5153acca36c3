#include "platform/ini.h"

#include <gtest/gtest.h>

#include "platform/tests/test_util.h"

using namespace platform;
using namespace platform::test;

TEST(Ini, ProfileSemantics) {
  IniFile f = IniFile::from_text(
      "stray=1\r\n"
      "[R4T]\r\n"
      "  File = \"my file.zpx\" \r\n"
      "; comment=1\r\n"
      "Autoload=1\r\n"
      "autoload=2\r\n"
      "no equals sign\r\n"
      "Note=a ; not a comment\r\n"
      "\tTabbed\t=\tx\t\r\n"
      "Empty=\r\n"
      "[ r4t ]\r\n"
      "Other=9\r\n");
  EXPECT_TRUE(f.readable());
  EXPECT_TRUE(f.section_exists("r4t"));
  EXPECT_FALSE(f.section_exists("stray"));  // lines before the first section belong to none
  EXPECT_TRUE(f.key_exists("R4T", "FILE"));
  EXPECT_FALSE(f.key_exists("R4T", "no equals sign"));
  EXPECT_FALSE(f.key_exists("R4T", "; comment"));
  EXPECT_EQ(f.read_string("R4T", "FILE", "x"), "my file.zpx");
  EXPECT_EQ(f.read_string("R4T", "Note", "x"), "a ; not a comment");
  EXPECT_EQ(f.read_string("r4t", "tabbed", "x"), "x");
  EXPECT_EQ(f.read_string("R4T", "Empty", "x"), "");   // present but empty: not the default
  EXPECT_EQ(f.read_integer("R4T", "AUTOLOAD", 0), 1);  // the first key wins
  EXPECT_EQ(f.read_integer("R4T", "Other", 5), 5);     // the first section wins
  EXPECT_EQ(f.read_profile_int("R4T", "missing", 3), 3);
  EXPECT_EQ(f.read_string("Nowhere", "File", "def"), "def");
}

TEST(Ini, ReadStringQuotesAndLimit) {
  IniFile f = IniFile::from_text("[S]\nQ=\"abc\"\nQQ=\"\"x\"\"\nHalf=\"abc\nOne=\"\nText=abcdef\n");
  const struct {
    const char* key;
    std::size_t limit;
    const char* expected;
  } cases[] = {
      {"Q", 0, "abc"},  {"QQ", 0, "\"x\""},    {"Half", 0, "\"abc"},
      {"One", 0, "\""}, {"Text", 0, "abcdef"}, {"Text", 4, "abc"},
      {"Text", 1, ""},  {"Text", 7, "abcdef"}, {"Q", 3, "ab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.read_string("S", c.key, "def", c.limit), c.expected) << c.key << " " << c.limit;
  // The default is given back as it is, only cut to the limit.
  EXPECT_EQ(f.read_string("S", "missing", "\"d\""), "\"d\"");
  EXPECT_EQ(f.read_string("S", "missing", "default", 4), "def");
}

// The toolkit's reader wants the whole value as a number; the profile reader takes the leading
// digits and reads 0 where there are none.
TEST(Ini, IntegerReadersDiffer) {
  const struct {
    const char* value;
    int integer;  // read_integer with default -99
    int profile;  // read_profile_int with default -99
  } cases[] = {
      {"12", 12, 12},
      {"+7", 7, 7},
      {"-5", -5, -5},
      {"12x", -99, 12},
      {"x", -99, 0},
      {"", -99, 0},
      {"$1F", 31, 0},
      {"0x10", 16, 0},
      {"-$10", -16, 0},
      {"$FFFFFFFF", -1, 0},
      {"$100000000", -99, 0},
      {"0x0x5", -99, 0},
      {"$", -99, 0},
      {"- 5", -99, 0},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", -99, -2147483647 - 1},
      {"-2147483648", -2147483647 - 1, -2147483647 - 1},
      {"\"42\"", 42, 42},
      {"1 2", -99, 1},
  };
  for (const auto& c : cases) {
    IniFile f = IniFile::from_text(std::string("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(f.read_integer("S", "K", -99), c.integer) << "'" << c.value << "'";
    EXPECT_EQ(f.read_profile_int("S", "K", -99), c.profile) << "'" << c.value << "'";
  }
  IniFile empty;
  EXPECT_EQ(empty.read_integer("S", "K", -99), -99);
  EXPECT_EQ(empty.read_profile_int("S", "K", -99), -99);
}

TEST(Ini, UnreadableFilesGiveDefaults) {
  TempDir dir("ini");
  write_file(dir / "plain", "not a folder");
  // Tests run as root, where file modes do not stop reading: use paths that cannot be read at all.
  for (const fs::path& p : {dir.path(), dir / "missing.ini", dir / "plain/r4t.ini"}) {
    IniFile f = IniFile::load(p.string());
    EXPECT_FALSE(f.readable()) << p;
    EXPECT_FALSE(f.section_exists("UPLOAD")) << p;
    EXPECT_EQ(f.read_integer("UPLOAD", "UPLOAD", 4), 4) << p;
    EXPECT_EQ(f.read_string("UPLOAD", "UPLOAD", "d"), "d") << p;
  }
}

// Settings files are read within bounded memory: a file larger than any settings file is not
// read (and says so, without reading a 100 MB file), an overlong line, key or section name is
// skipped, and a value as long as a path may be is read whole.
TEST(Ini, OversizedFilesAndLinesAreNotRead) {
  TempDir dir("inisize");
  const fs::path big = dir / "zpxusb.ini";
  write_file(big, "[DEBUG]\nLogfile=x\n");
  fs::resize_file(big, 100u << 20);  // sparse
  const IniFile refused = IniFile::load(big.string());
  EXPECT_FALSE(refused.readable());
  EXPECT_FALSE(refused.section_exists("DEBUG"));
  EXPECT_EQ(refused.problem(), big.string() + " is larger than 1048576 bytes: not used");
  EXPECT_EQ(IniFile::load((dir / "missing.ini").string()).problem(), "");

  const std::string path = "/" + std::string(4095, 'p');
  write_file(dir / "long.ini", "[Crypt]\nKey" + std::string(2000, 'y') + "=1\n" +
                                   std::string(64 * 1024, 'L') +
                                   "=1\nLong=" + std::string(9000, 'v') + "\nKeyFile=" + path +
                                   "\n[" + std::string(2000, 's') + "]\nEnabled=1\n");
  const IniFile f = IniFile::load((dir / "long.ini").string());
  EXPECT_TRUE(f.readable());
  EXPECT_EQ(f.problem(), "");
  EXPECT_EQ(f.read_string("Crypt", "KeyFile", ""), path);
  EXPECT_FALSE(f.key_exists("Crypt", "Key" + std::string(2000, 'y')));
  EXPECT_FALSE(f.key_exists("Crypt", std::string(64 * 1024, 'L')));
  EXPECT_FALSE(f.key_exists("Crypt", "Long"));
  EXPECT_FALSE(f.key_exists("Crypt", "Enabled"));  // under the overlong section, not [Crypt]
}

TEST(Ini, FileEncodings) {
  TempDir dir("inienc");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cp1252", "[Text]\r\nWord=Gr\xFC\xDF \x80\r\n"},
      {"utf8bom", "\xEF\xBB\xBF[Text]\r\nWord=Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\r\n"},
      {"utf16",
       [] {
         std::string le = "\xFF\xFE";
         for (char16_t unit : std::u16string(u"[Text]\r\nWord=Gr\u00FC\u00DF \u20AC\r\n")) {
           le += static_cast<char>(unit & 0xFF);
           le += static_cast<char>(unit >> 8);
         }
         return le;
       }()},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    IniFile f = IniFile::load((dir / c.name).string());
    EXPECT_TRUE(f.readable()) << c.name;
    EXPECT_EQ(f.read_string("TEXT", "word", "?"), "Gr\xFC\xDF \x80") << c.name;
  }
}

// ";" after a value is part of it: a number or switch setting that cannot be read is named, so
// that a comment after a value does not turn it off unseen. Missing and empty values are not.
TEST(Ini, UnreadableNumbersAndSwitchesAreNamed) {
  const TempDir dir("iniproblems");
  const std::string path = (dir / "zpxusb.ini").string();
  write_file(path,
             "[Crypt]\nEnabled=1 ; on\nFirmware=off\nKeyboard=\nLimit=$10\nBad=10 ; MB\nNeg=-3\n"
             "Big=99999999999\n; Comment=x\n");
  const IniFile f = IniFile::load(path);
  const std::vector<std::string> words = {"ON", "OFF", "1", "0"};
  const struct {
    const char* key;
    std::string number;  // integer_problem
    std::string onoff;   // switch_problem
  } cases[] = {
      {"Enabled", path + " [Crypt] Enabled='1 ; on' is not a number: setting ignored",
       path + " [Crypt] Enabled='1 ; on' is not one of ON, OFF, 1, 0: setting ignored"},
      {"Firmware", path + " [Crypt] Firmware='off' is not a number: setting ignored", ""},
      {"Keyboard", "", ""},
      {"Comment", "", ""},
      {"Missing", "", ""},
      {"Limit", "", path + " [Crypt] Limit='$10' is not one of ON, OFF, 1, 0: setting ignored"},
      {"Bad", path + " [Crypt] Bad='10 ; MB' is not a number: setting ignored",
       path + " [Crypt] Bad='10 ; MB' is not one of ON, OFF, 1, 0: setting ignored"},
      {"Neg", "", path + " [Crypt] Neg='-3' is not one of ON, OFF, 1, 0: setting ignored"},
      {"Big", path + " [Crypt] Big='99999999999' is not a number: setting ignored",
       path + " [Crypt] Big='99999999999' is not one of ON, OFF, 1, 0: setting ignored"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.integer_problem("crypt", c.key), c.number) << c.key;
    EXPECT_EQ(f.switch_problem("crypt", c.key, words), c.onoff) << c.key;
  }
  EXPECT_EQ(f.read_integer("Crypt", "Bad", 7), 7);  // the value itself still reads as before
  EXPECT_EQ(IniFile::from_text("[A]\nN=x\n").integer_problem("A", "N"),
            "[A] N='x' is not a number: setting ignored");
}
