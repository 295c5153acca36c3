// zpxpos as an integrator runs it: translation of scan code lines, peripheral data typed by the
// in-process virtual keyboard, usage and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace {

struct ToolRun {
  int code;
  std::string out;
};

ToolRun zpxpos(const std::string& args, const std::string& input = "",
               const std::string& env = "") {
  const std::string command = "printf '" + input + "' | " + env + "ZPX_VKBD_STATE= '" +
                              platform::executable_dir() + "/zpxpos' " + args + " 2>/dev/null";
  ToolRun r{-1, {}};
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Zpxpos, TranslatesLinesWithOneKeyState) {
  struct Case {
    const char* lang;
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"US", "2A 02 AA\\n10\\n", "21\n71\n"},  // Shift held across the line's end
      {"GR", "3A BA\\n02\\n2A 02 AA\\n", "\n21\n31\n"},
      {"GR", "0D 8D 12\\n0D 8D 39\\n", "2B\n27\n"},
      {"SP", "28 A8 39\\n", "AC\n"},
      {"US", "38 4D CD 4C CC B8\\n38 50 D0 4C CC 4D CD B8\\n", "41\n\n"},
      {"US", "3B BB\\n2A 3B BB AA\\n3A BA 2A 3B\\n", "C0\nD0\nC0\n"},
      {"US", "E0 48\\nE0 1C\\nE1 45\\n", "E8\n0D\nEC\n"},
      {"US", "E0 46 02 82 03\\n", "32\n"},
      {"US", "FF\\n", "07\n"},
  };
  for (const Case& c : cases) {
    const ToolRun r = zpxpos(std::string("translate --lang ") + c.lang, c.input);
    EXPECT_EQ(r.code, 0) << c.input;
    EXPECT_EQ(r.out, c.output) << c.lang << " " << c.input;
  }
  EXPECT_EQ(zpxpos("translate", "02 zz\\n").code, 1);
  EXPECT_EQ(zpxpos("translate --lang XX").code, 2);
}

TEST(Zpxpos, FeedPrintsEachBlock) {
  const ToolRun r = zpxpos(
      "feed --lang US msr1:AB msr2:1234=5 msr3:9 barcode:400638 keylock:2 "
      "'card:Hi there'");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "msr1 \"AB\"\nmsr2 \"1234=5\"\nmsr3 \"9\"\nbarcode \"400638\"\nkeylock \"2\"\n"
            "card \"Hi there\"\n");
  EXPECT_EQ(zpxpos("feed track9:1").code, 2);
}

// The keyboard types on the layout of the language given, and the library translates back with
// the same language: letters that move between layouts (y/z, a/q, m) and the signs of card data.
TEST(Zpxpos, FeedDeliversEveryBlockInEveryLanguage) {
  for (const char* lang : {"US", "GR", "FR", "UK", "SG", "SF", "IT", "SP"}) {
    SCOPED_TRACE(lang);
    const ToolRun r = zpxpos(std::string("feed --lang ") + lang +
                             " 'msr1:%B4111?' 'msr2:;4111=2512?' msr3:Zyqam 'barcode:AZ-09' "
                             "keylock:3 'card:q=y/z'");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "msr1 \"%B4111?\"\nmsr2 \";4111=2512?\"\nmsr3 \"Zyqam\"\nbarcode \"AZ-09\"\n"
              "keylock \"3\"\ncard \"q=y/z\"\n");
  }
}

// Device commands go through the interface library beside zpxpos to the virtual keyboard, on
// each keyboard-port path the system chooses, and the display shows what the commands wrote. On
// the 95 path a protocol byte travels as LED nibbles (EFh itself is not sent): 2Bh as ED 1B ED 22.
TEST(Zpxpos, SendReachesTheKeyboardOnEachPath) {
  struct Path {
    const char* system;
    const char* beep;
    const char* leds;
  };
  const Path paths[] = {
      {"95", "ED 1B ED 22", "ED 14 ED 24"}, {"NT4", "EF 2B", "EF 44"}, {"XP", "EF 2B", "EF 44"}};
  for (const Path& p : paths) {
    SCOPED_TRACE(p.system);
    const std::string env = std::string("ZPX_SYSTEM_VERSION=") + p.system + " ";
    ToolRun r = zpxpos("send beep", "", env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("result 0\nkeyboard received: ") + p.beep + "\n");
    r = zpxpos("send leds 2", "", env);
    EXPECT_EQ(r.out, std::string("result 0\nkeyboard received: ") + p.leds + "\n");
    r = zpxpos("send --show-display display 1 HELLO", "", env);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("row1 \"HELLO"), std::string::npos) << r.out;
  }
}

TEST(Zpxpos, UsageAndHelp) {
  EXPECT_EQ(zpxpos("").code, 2);
  EXPECT_EQ(zpxpos("nothing").code, 2);
  const ToolRun help = zpxpos("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
}

}  // namespace
