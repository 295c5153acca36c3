/*
 * Tests Registry, which parses registry export text into a tree of keys and typed values that is
 * then read by key path and value name. Each test builds a Registry with from_text, open_file or
 * open_default and checks what read, read_dword, read_string, key_exists and value_names return,
 * together with the messages in diagnostics(), problem() and unreadable(). Key and value names
 * match without regard to case, and failed reads return NoKey, NoValue or WrongType without
 * touching the output argument. Malformed lines are skipped and named by line number, while a file
 * that others can change or that is too large is not used at all.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/tests/test_util.h"

using namespace platform;
using namespace platform::test;

namespace {

// The key path as the read calls take it, without the HKEY_LOCAL_MACHINE root that the file's
// section lines carry.
constexpr const char* kKey = "Software\\Zelk\\Keyboard";
// The Version 5.00 header and the key's section line, so that a test only appends its value lines.
constexpr const char* kHeader5 =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n";

}  // namespace

// The file mixes a dword, escaped strings, a hex value continued onto an indented line, the "@"
// default value and a second root whose value must stay out of the reads.
TEST(Registry, TypedValuesAndCase) {
  Registry r = Registry::from_text(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n"
      "\"INTERFACE\"=dword:ffffffff\n"
      "\"LOGFILENAME\"=\"zpx\\\\i32.log\"\n"
      "\"Quote\"=\"say \\\"hi\\\"\"\n"
      "\"Data\"=hex:01,02,\\\n  03\n"
      "@=\"default\"\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"X\"=dword:1\n");
  EXPECT_TRUE(r.diagnostics().empty()) << r.diagnostics().front();
  std::uint32_t d = 0;
  // The path differs in case and has a leading and a trailing backslash, so lookups normalise both
  // before matching.
  EXPECT_EQ(r.read_dword("\\software\\zelk\\KEYBOARD\\", "interface", d), RegResult::Ok);
  // Eight hex digits cover the full 32-bit range: ffffffff must read as 0xFFFFFFFF without
  // overflowing.
  EXPECT_EQ(d, 0xFFFFFFFFu);
  std::string s;
  EXPECT_EQ(r.read_string(kKey, "LogFileName", s), RegResult::Ok);
  // The file holds two backslashes between zpx and i32.log, and the parser unescapes them to one.
  EXPECT_EQ(s, "zpx\\i32.log");
  EXPECT_EQ(r.read_string(kKey, "quote", s), RegResult::Ok);
  EXPECT_EQ(s, "say \"hi\"");
  RegValue v;
  EXPECT_EQ(r.read(kKey, "data", v), RegResult::Ok);
  EXPECT_EQ(v.type, RegType::Binary);
  EXPECT_EQ(v.data, (std::vector<std::uint8_t>{1, 2, 3}));
  // An empty value name reads the value written as "@".
  EXPECT_EQ(r.read_string(kKey, "", s), RegResult::Ok);
  EXPECT_EQ(s, "default");
  EXPECT_TRUE(r.key_exists("Software\\Zelk"));  // parents of a key exist
  // A single path component names a parent key and matches without regard to case.
  EXPECT_TRUE(r.key_exists("SOFTWARE"));
  // Names come back in file order with their written spelling, and the "@" value appears as the
  // empty name.
  EXPECT_EQ(r.value_names(kKey),
            (std::vector<std::string>{"INTERFACE", "LOGFILENAME", "Quote", "Data", ""}));
}

TEST(Registry, MissingKeyMissingValueWrongType) {
  Registry r = Registry::from_text(std::string(kHeader5) +
                                   "\"LOGFILENAME\"=\"zpxi32.log\"\n\"INTERFACE\"=dword:3\n"
                                   "\"List\"=hex(7):61,00,00,00,00,00\n"
                                   "[HKEY_CURRENT_USER\\Software\\Other]\n\"X\"=dword:1\n");
  // Sentinel values, so that the checks further down can prove that no failing read wrote to its
  // output.
  std::uint32_t d = 7;
  std::string s = "unchanged";
  EXPECT_EQ(r.read_dword(kKey, "LOGFILENAME", d), RegResult::WrongType);
  EXPECT_EQ(r.read_string(kKey, "INTERFACE", s), RegResult::WrongType);
  // A hex(7) multi-string is not a string to read_string, although hex(2) expand strings are.
  EXPECT_EQ(r.read_string(kKey, "List", s), RegResult::WrongType);
  // The key exists but the value does not, so the result is NoValue rather than NoKey.
  EXPECT_EQ(r.read_dword(kKey, "MISSING", d), RegResult::NoValue);
  EXPECT_EQ(r.read_dword("Software\\Zelk\\Nothing", "INTERFACE", d), RegResult::NoKey);
  EXPECT_EQ(r.read_dword("Software\\Other", "X", d),
            RegResult::NoKey);  // only HKEY_LOCAL_MACHINE counts
  EXPECT_EQ(d, 7u);
  EXPECT_EQ(s, "unchanged");
  EXPECT_TRUE(r.diagnostics().empty());
}

// Every malformed line is skipped with a diagnostic naming its line; the values around it count.
TEST(Registry, MalformedLinesAreSkippedAndDiagnosed) {
  // Each continuation adds at least three characters, so the joined logical line passes 36000
  // characters while every physical line stays short.
  std::string continued = "\"A\"=hex:01,\\";  // hex data continued beyond any line's length
  for (int i = 0; i < 12000; ++i) continued += "\n02,\\";
  continued += "\n03";
  const struct {
    std::string line;
    const char* reason;  // part of the diagnostic
  } cases[] = {
      {"\"A\"=\"" + std::string(40000, 'x') + "\"", "longer than 32768 characters"},
      {continued, "longer than 32768 characters"},
      {"[HKEY_LOCAL_MACHINE\\" + std::string(5000, 'k') + "]", "key longer than 4096"},
      {"\"" + std::string(5000, 'n') + "\"=dword:1", "value name longer than 4096"},
      {"\"A\"=dword:xyz", "hexadecimal"},
      {"\"A\"=dword:123456789", "1 to 8"},
      {"\"A\"=dword:", "1 to 8"},
      {"\"A\"=\"unterminated", "unterminated"},
      {"\"A\"=\"text\" trailing", "trailing"},
      {"\"A\" dword:1", "'='"},
      {"\"A", "value name"},
      {"A=dword:1", "value name"},
      {"\"A\"=hex:1,02", "hex bytes"},
      {"\"A\"=hex:zz", "hex bytes"},
      {"\"A\"=hex(b):01,02", "8 bytes"},
      {"\"A\"=hex(4):01", "4 bytes"},
      {"\"A\"=hex(0):00", "unsupported"},
      {"\"A\"=hex01", "':'"},
      {"\"A\"=12", "unrecognised"},
      {"\"A\"=-", "deletions"},
      {"[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard", "']'"},
      {"[-HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]", "deletions"},
  };
  for (const auto& c : cases) {
    Registry r =
        Registry::from_text(std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n"
                                        "\"BEFORE\"=dword:1\n") +
                            c.line + "\n\"AFTER\"=dword:2\n");
    // Exactly one diagnostic also shows that the AFTER line following a bad one parses cleanly.
    ASSERT_EQ(r.diagnostics().size(), 1u) << c.line.substr(0, 80);
    // rfind with position 0 can only match at the start, so this checks that the diagnostic starts
    // with the prefix.
    EXPECT_EQ(r.diagnostics()[0].rfind("line 4: ", 0), 0u) << r.diagnostics()[0];
    EXPECT_NE(r.diagnostics()[0].find(c.reason), std::string::npos) << r.diagnostics()[0];
    std::uint32_t d = 0;
    EXPECT_EQ(r.read_dword(kKey, "BEFORE", d), RegResult::Ok) << c.line.substr(0, 80);
    // A rejected line keeps nothing: even "hex:1,02", whose second byte is well formed, leaves no
    // value A.
    EXPECT_EQ(r.read_dword(kKey, "A", d), RegResult::NoValue) << c.line.substr(0, 80);
  }
  // A broken or deleted key line leaves its values keyless; the next good key counts again.
  Registry r = Registry::from_text(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Broken\n\"A\"=dword:1\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n\"AFTER\"=dword:2\n");
  // Values under a section line with no closing ']' are dropped, and AFTER under the next good key
  // reads again.
  std::uint32_t d = 0;
  EXPECT_EQ(r.read_dword(kKey, "AFTER", d), RegResult::Ok);
  EXPECT_EQ(d, 2u);
  EXPECT_FALSE(r.key_exists("Software\\Broken"));
}

TEST(Registry, ValueOutsideKeyAndMissingHeader) {
  Registry r = Registry::from_text(
      "\"early\"=dword:1\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n"
      "\"GOOD\"=dword:00000010\n");
  // The first line is a value and not a header, so two problems are reported in line order: the
  // missing header, then the value with no key.
  ASSERT_EQ(r.diagnostics().size(), 2u);
  EXPECT_NE(r.diagnostics()[0].find("header"), std::string::npos);
  EXPECT_NE(r.diagnostics()[1].find("outside a key"), std::string::npos);
  std::uint32_t d = 0;
  EXPECT_EQ(r.read_dword(kKey, "GOOD", d), RegResult::Ok);
  // The dword digits are hexadecimal: 00000010 is 16.
  EXPECT_EQ(d, 16u);
}

// The hex(n) forms: texts are UTF-16LE in "Version 5.00" exports and single bytes in REGEDIT4.
TEST(Registry, HexValueKinds) {
  // text is checked for the string kinds and number for Dword and Qword; the other field of each
  // case stays empty or zero.
  const struct {
    const char* header;
    const char* data;
    RegType type;
    std::string text;
    std::uint64_t number;
  } cases[] = {
      {"Windows Registry Editor Version 5.00", "hex(2):25,00,54,00,4d,00,50,00,25,00,00,00",
       RegType::ExpandString, "%TMP%", 0},
      {"Windows Registry Editor Version 5.00", "hex(7):61,00,00,00,62,00,ac,20,00,00,00,00",
       RegType::MultiString, std::string("a\0b\x80", 4), 0},
      {"Windows Registry Editor Version 5.00", "hex(1):fc,00,3d,d8,00,de,00,00", RegType::String,
       "\xFC?", 0},
      {"REGEDIT4", "hex(2):25,54,4d,50,25,00", RegType::ExpandString, "%TMP%", 0},
      {"REGEDIT4", "hex(7):61,00,fc,00,00", RegType::MultiString, std::string("a\0\xFC", 3), 0},
      {"REGEDIT4", "hex(b):01,02,03,04,05,06,07,88", RegType::Qword, "", 0x8807060504030201ull},
      {"REGEDIT4", "hex(4):78,56,34,12", RegType::Dword, "", 0x12345678},
      {"REGEDIT4", "hex:", RegType::Binary, "", 0},
  };
  // Worked numbers: the Qword bytes 01 to 88 are taken lowest first and give 0x8807060504030201,
  // and hex(4):78,56,34,12 gives 0x12345678. A multi-string keeps its inner NUL separators but
  // drops its final terminators, and in the Version 5.00 case the two-byte unit ac,20 becomes the
  // single byte 0x80.
  for (const auto& c : cases) {
    Registry r = Registry::from_text(
        std::string(c.header) +
        "\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n\"V\"=" + c.data + "\n");
    RegValue v;
    // The value is written as "V" and read as "v", which matches because value names ignore case.
    ASSERT_EQ(r.read(kKey, "v", v), RegResult::Ok)
        << c.data << " " << (r.diagnostics().empty() ? "" : r.diagnostics()[0]);
    EXPECT_EQ(v.type, c.type) << c.data;
    EXPECT_EQ(v.text, c.text) << c.data;
    EXPECT_EQ(v.number, c.number) << c.data;
  }
  // An expand string reads as a string; a qword is not a dword.
  Registry r = Registry::from_text(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n"
      "\"E\"=hex(2):61,00\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n");
  std::string s;
  std::uint32_t d = 0;
  // read_string accepts an expand string and returns its text without expanding it.
  EXPECT_EQ(r.read_string(kKey, "E", s), RegResult::Ok);
  EXPECT_EQ(s, "a");
  // A qword is WrongType for read_dword even when its value, here 1, would fit in 32 bits.
  EXPECT_EQ(r.read_dword(kKey, "Q", d), RegResult::WrongType);
}

TEST(Registry, LineStructure) {
  // CR LF endings, a comment ending in a backslash, a lower-case root, blanks around '=', indented
  // continuations, a duplicate name differing only in case, a root name with extra letters, and a
  // second section for the same key.
  Registry r = Registry::from_text(
      "REGEDIT4\r\n"
      "; a comment that ends in a backslash does not swallow the next line \\\r\n"
      "[hkey_local_machine\\Software\\Zelk\\Keyboard]\r\n"
      "  \"Data\" = hex:01,\\\r\n"
      "    02,\\\r\n"
      "    03\r\n"
      "\"Dup\"=dword:1\r\n"
      "\"DUP\"=dword:2\r\n"
      "[HKEY_LOCAL_MACHINE_X\\Software]\r\n"
      "\"Y\"=dword:1\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\r\n"
      "\"Later\"=\"merged\"\r\n");
  EXPECT_TRUE(r.diagnostics().empty()) << r.diagnostics().front();
  RegValue v;
  ASSERT_EQ(r.read(kKey, "DATA", v), RegResult::Ok);
  // The three physical lines of Data join into one value despite the CR before each newline and
  // the indentation.
  EXPECT_EQ(v.data, (std::vector<std::uint8_t>{1, 2, 3}));
  std::uint32_t d = 0;
  EXPECT_EQ(r.read_dword(kKey, "dup", d), RegResult::Ok);
  EXPECT_EQ(d, 2u);  // as an import does: the later line replaces the value
  // Dup keeps its first spelling and position, and the later section for the same key appends
  // Later instead of starting a new key.
  EXPECT_EQ(r.value_names(kKey), (std::vector<std::string>{"Data", "Dup", "Later"}));
  // HKEY_LOCAL_MACHINE_X is not the HKEY_LOCAL_MACHINE root followed by a path, so its section
  // creates no key.
  EXPECT_FALSE(r.key_exists("_X\\Software"));
  EXPECT_FALSE(r.key_exists("Software\\Zelk\\Keyboard\\Nothing"));
}

TEST(Registry, Files) {
  TempDir dir("reg");
  // A registry editor export: UTF-16LE with a byte-order mark and CR LF.
  std::string text =
      "Windows Registry Editor Version "
      "5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\r\n"
      "\"LOGFILENAME\"=\"Gr\xFC\xDF\x80.log\"\r\n";
  // The bytes FF FE mark the file as UTF-16LE, and each character below is widened to a 16-bit
  // unit written low byte first.
  std::string wide = "\xFF\xFE";
  for (unsigned char c : text) {
    // Byte 0x80 becomes the unit 0x20AC, so the reader must map that unit back to 0x80 for the
    // expected text, while FC and DF pass through with a zero high byte.
    const unsigned unit = c == 0x80 ? 0x20AC : c;
    wide += static_cast<char>(unit & 0xFF);
    wide += static_cast<char>(unit >> 8);
  }
  write_file(dir / "wide.reg", wide);
  Registry r = Registry::open_file((dir / "wide.reg").string());
  EXPECT_TRUE(r.diagnostics().empty()) << r.diagnostics().front();
  // source() returns the path that was opened.
  EXPECT_EQ(r.source(), (dir / "wide.reg").string());
  std::string s;
  EXPECT_EQ(r.read_string(kKey, "LOGFILENAME", s), RegResult::Ok);
  EXPECT_EQ(s, "Gr\xFC\xDF\x80.log");

  // A missing file is an empty registry; one that cannot be read says so.
  Registry missing = Registry::open_file((dir / "missing.reg").string());
  // A missing file gives an empty registry with no diagnostic.
  EXPECT_FALSE(missing.key_exists("Software"));
  EXPECT_TRUE(missing.diagnostics().empty());
  // A folder exists but cannot be read as a file, so it gives exactly one diagnostic.
  Registry folder = Registry::open_file(dir.path().string());
  EXPECT_FALSE(folder.key_exists("Software"));
  ASSERT_EQ(folder.diagnostics().size(), 1u);
  EXPECT_NE(folder.diagnostics()[0].find("cannot be read"), std::string::npos);
}

// A registry file that somebody else can change, or one too large to be a registry, is not used:
// it reads as an empty registry and problem() names it and why, without reading a large file.
TEST(Registry, AFileOthersCanChangeOrTooLargeIsNotUsed) {
  const std::string good =
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n\"KeyhookPath\"=\"/x.so\"\n";
  const struct {
    const char* what;
    fs::perms file, folder;
    std::uintmax_t size;  // 0: the good file as it is
    std::string reason;   // after the file's or folder's path
  } cases[] = {
      {"file writable by others", fs::perms(0666), fs::perms(0755), 0, " is writable by others"},
      {"file writable by group", fs::perms(0620), fs::perms(0700), 0, " is writable by its group"},
      {"folder writable by others", fs::perms(0644), fs::perms(0777), 0, " is writable by others"},
      {"100 MB", fs::perms(0644), fs::perms(0755), 100u << 20, " is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("regtrust");
    const fs::path file = dir / "registry.reg";
    write_file(file, good);
    if (c.size) fs::resize_file(file, c.size);  // sparse: zeros the registry would choke on
    fs::permissions(file, c.file);
    fs::permissions(dir.path(), c.folder);
    const Registry r = Registry::open_file(file.string());
    // Only the 0777 case blames the folder, and the message names the folder's path; the other
    // cases name the file.
    const std::string named = (c.folder == fs::perms(0777) ? dir.path() : file).string();
    EXPECT_EQ(r.problem(), named + c.reason + ": not used");
    EXPECT_EQ(r.diagnostics(), std::vector<std::string>{r.problem()});
    EXPECT_FALSE(r.key_exists(kKey));
    // Restoring the permissions and size must make the same file usable again, which shows that
    // the checks are made on every open.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(file, fs::perms(0644));
    fs::resize_file(file, good.size());
    EXPECT_EQ(Registry::open_file(file.string()).problem(), "");
    EXPECT_TRUE(Registry::open_file(file.string()).key_exists(kKey));
  }
  // A line longer than any registry line (a 64 KB value name) makes the whole file unused.
  TempDir dir("reglong");
  write_file(dir / "registry.reg", good + "\"" + std::string(64 * 1024, 'K') + "\"=\"v\"\n");
  const Registry r = Registry::open_file((dir / "registry.reg").string());
  EXPECT_EQ(r.problem(),
            (dir / "registry.reg").string() + ": line 4 is longer than 32768 characters: not used");
  EXPECT_FALSE(r.key_exists(kKey));
}

// Deep keys keep no copies of their parents: a file of many deep keys takes memory in
// proportion to its size (each parent copied took 1 GB for this 1 MB file), and a value as long
// as a path may be is read whole.
TEST(Registry, DeepKeysTakeMemoryInProportion) {
  std::string text = "REGEDIT4\n";
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "\\a";
  // Each of the 250 sections is about 4 KB, with 2000 levels and about 4000 characters of path,
  // which stays within the 4096 key limit and gives about 1 MB of text.
  for (int k = 0; k < 250; ++k) text += "[HKEY_LOCAL_MACHINE\\k" + std::to_string(k) + deep + "]\n";
  // A path of 4096 characters, the leading slash and 4095 more.
  const std::string path = "/" + std::string(4095, 'p');
  text += "[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n\"KeyhookPath\"=\"" + path + "\"\n";
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const Registry r = Registry::from_text(text);
  getrusage(RUSAGE_SELF, &after);
  // On Linux ru_maxrss is the peak resident size in kilobytes, so the growth must stay below 65536
  // KB, that is 64 MB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KB
  EXPECT_TRUE(r.diagnostics().empty());
  EXPECT_TRUE(r.key_exists("k7\\a\\a"));
  EXPECT_TRUE(r.key_exists("k249" + deep));
  // Only the chain of "a" keys exists, so a sibling name must not match.
  EXPECT_FALSE(r.key_exists("k7\\b"));
  std::string v;
  EXPECT_EQ(r.read_string(kKey, "KeyhookPath", v), RegResult::Ok);
  EXPECT_EQ(v, path);
}

TEST(Registry, DefaultPath) {
  TempDir dir("regdefault");
  fs::create_directories(dir / "config/zelk");
  write_file(
      dir / "config/zelk/registry.reg",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n\"INTERFACE\"=dword:00000001\n");
  write_file(dir / "r.reg",
             "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\r\n\"INTERFACE\"=dword:"
             "00000002\r\n");
  // With ZPX_REGISTRY unset, open_default falls back to the registry.reg file under this
  // XDG_CONFIG_HOME.
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "config").string());
  std::uint32_t d = 0;
  {
    ScopedEnv reg("ZPX_REGISTRY", (dir / "r.reg").string());
    // ZPX_REGISTRY takes precedence over the XDG file: the value is 2, not 1.
    EXPECT_EQ(Registry::open_default().read_dword(kKey, "INTERFACE", d), RegResult::Ok);
    EXPECT_EQ(d, 2u);
  }
  {
    ScopedEnv reg("ZPX_REGISTRY", std::nullopt);
    Registry r = Registry::open_default();
    EXPECT_EQ(r.source(), (dir / "config/zelk/registry.reg").string());
    EXPECT_EQ(r.read_dword(kKey, "INTERFACE", d), RegResult::Ok);
    EXPECT_EQ(d, 1u);
  }
  {
    // The named file is the registry even when it is missing: nothing falls back behind it.
    ScopedEnv reg("ZPX_REGISTRY", (dir / "missing.reg").string());
    EXPECT_FALSE(Registry::open_default().key_exists("Software"));
  }
}

// A value whose line is malformed reads as missing, and says why it was not read; a later good
// line for it, or a value never written, says nothing.
TEST(Registry, ValuesWrittenButNotReadSayWhy) {
  const Registry r = Registry::from_text(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard]\n"
      "\"LOGFILE\"=dword:00000001 ; on\n\"Path\"=\"/x.so\" ; the hook\n"
      "\"Again\"=dword:1 ; first\n\"Again\"=dword:2\n\"Long\"=dword:" +
      std::string(100, '1') + "\n");
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"logfile", "'dword:00000001 ; on' cannot be read (a dword needs 1 to 8 hexadecimal digits)"},
      {"Path",
       "'\"/x.so\" ; the hook' cannot be read (unterminated or trailing text after a "
       "string)"},
      {"Again", ""},
      {"Never", ""},
  };
  // unreadable() gives the rejected text in quotes followed by the reason, or an empty string when
  // a later good line replaced the value or no line wrote it.
  for (const auto& c : cases) EXPECT_EQ(r.unreadable(kKey, c.name), c.why) << c.name;
  // The quoted text is cut to 80 characters, "dword:" plus 74 digits, and then marked with "...".
  EXPECT_EQ(r.unreadable(kKey, "Long"), "'dword:" + std::string(74, '1') +
                                            "...' cannot be read (a dword needs 1 to 8 " +
                                            "hexadecimal digits)");
  // A key that does not exist has nothing to explain.
  EXPECT_EQ(r.unreadable("Software\\Nothing", "LOGFILE"), "");
  std::uint32_t d = 0;
  EXPECT_EQ(r.read_dword(kKey, "LOGFILE", d), RegResult::NoValue);  // reads as before
}
