// zpxpos as an integrator runs it: translation of scan code lines, peripheral data typed by the
// in-process virtual keyboard, the USB device library's commands and input (the keyboard behind
// the key-hook component, in process or served by zpx-kbdsim --usb), usage and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "tests/scoped_env.h"
#include "vkbd/tests/kbdsim_process.h"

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

// Texts are typed and shown in the terminal's character set: on a UTF-8 locale Ä and ü reach the
// keyboard in its code page (850: 8Eh, 81h) and its display shows them as typed, and a character
// the code page lacks is refused; on C the bytes go as they are and are shown escaped.
TEST(Zpxpos, TextInTheLocale) {
  const struct {
    const char* lang;
    const char* args;
    int code;
    const char* out;  // the end of the output from "keyboard received"
  } cases[] = {
      {"C.UTF-8", "send --show-display display 1 '\xC3\x84\xC3\xBC'", 0,
       "keyboard received: EC 01 00 EC 8E 81 00\nrow1 \"\xC3\x84\xC3\xBC  "},
      {"C", "send --show-display display 1 '\x8E\x81'", 0,
       "keyboard received: EC 01 00 EC 8E 81 00\nrow1 \"\\x8E\\x81  "},
      {"C.UTF-8", "send display 1 '\xE2\x82\xAC'", 2, nullptr},  // no code in code page 850
      {"C.UTF-8",
       "feed 'msr1:%\xCE\xA9"
       "B?'",
       2, nullptr},
      {"C.UTF-8", "feed 'card:\xC4'", 2, nullptr},  // not UTF-8
  };
  for (const auto& c : cases) {
    const ToolRun r =
        zpxpos(c.args, "", std::string("env -u LC_ALL -u LC_CTYPE LANG=") + c.lang + " ");
    EXPECT_EQ(r.code, c.code) << c.lang << " " << c.args;
    if (c.out)
      EXPECT_NE(r.out.find(c.out), std::string::npos) << c.lang << " " << c.args << "\n" << r.out;
    else
      EXPECT_EQ(r.out, "") << c.args;
  }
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

// ---- USB ----

namespace fs = std::filesystem;

// Settings of its own for each USB test: a registry file that names the key-hook component (or
// none), a namespace for the named objects, an in-process keyboard without a state file. They are
// also the environment of the processes the test starts; the old values come back afterwards.
class ZpxposUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zpxpos-usb-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    registry(true);
    set("ZPX_REGISTRY", (dir_ / "registry.reg").string());
    set("ZPX_NAMESPACE", "zpxposusb" + std::to_string(getpid()));
    set("ZPX_VKBD", (dir_ / "vkbd.ini").string());
    set("ZPX_VKBD_STATE", "");
    // The keylock read waits five seconds for the keyboard's answer: a second's worth here.
    set("ZPX_TIME_SCALE", "0.2");
    std::ofstream(dir_ / "vkbd.ini") << "[Keyboard]\nSerialNumber = SN4711\n";
  }
  void TearDown() override {
    env_.restore();
    fs::remove_all(dir_);
  }

  void registry(bool with_component) {
    std::ofstream(dir_ / "registry.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n"
        << (with_component
                ? "\"KeyhookPath\"=\"" + platform::executable_dir() + "/libzpxkeyhook.so\"\n"
                : "");
  }
  static std::string bin(const char* program) { return platform::executable_dir() + "/" + program; }

  void set(const std::string& name, const std::string& value) { env_.set(name, value); }

  fs::path dir_;
  zpx_test::ScopedEnv env_;
};

TEST_F(ZpxposUsb, SendPrintsTheResult) {
  struct Case {
    const char* args;
    int code;
    const char* out;
  };
  const Case cases[] = {
      {"usb send sound 3", 0, "result 0\n"},
      {"usb send init_sound 1000 2000 4000 1 2 3", 0, "result 0\n"},
      {"usb send init_sound 0 2000 4000 1 2 3", 1, "result 40\n"},
      {"usb send led green", 0, "result 0\n"},
      {"usb send fn off", 0, "result 0\n"},
      {"usb send version 9B", 0, "version \"SN4711\"\nresult 0\n"},
      {"usb send led blue", 2, ""},
      {"usb send sound", 2, ""},
      {"usb send beep", 2, ""},
      {"usb monitor --seconds 0", 2, ""},
  };
  for (const Case& c : cases) {
    const ToolRun r = zpxpos(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  const ToolRun version = zpxpos("usb send version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("version \"", 0), 0u) << version.out;
  const ToolRun keylock = zpxpos("usb send keylock");
  EXPECT_EQ(keylock.out, "keylock 0\nresult 0\n");

  registry(false);  // the library refuses to load without its component, and says where it is set
  EXPECT_EQ(zpxpos("usb send sound 3").code, 4);
  const fs::path err = dir_ / "err.txt";
  std::system(("'" + bin("zpxpos") + "' usb send sound 3 2>'" + err.string() + "'").c_str());
  std::ifstream in(err);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(
      said.find("the key-hook component is not configured: set the registry value "
                "\"KeyhookPath\" under HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb in " +
                (dir_ / "registry.reg").string()),
      std::string::npos)
      << said;
}

// With the encrypted channel on, the monitor says so and shows what the keyboard typed: a copy of
// zpxpos in the test's folder reads the zpxusb.ini beside it, as the library does.
TEST_F(ZpxposUsb, MonitorShowsTheEncryptedChannelDecrypted) {
  const fs::path copy = dir_ / "zpxpos";
  fs::copy_file(bin("zpxpos"), copy);
  set("LD_LIBRARY_PATH", platform::executable_dir());
  set("ZPX_LIBRARY_PATH", platform::executable_dir());
  std::ofstream(dir_ / "zpxusb.ini") << "[Crypt]\nEnabled=1\nKeyboard=1\nKeylock=1\n"
                                     << "MSRTrack1=1\nMSRTrack2=1\nMSRTrack3=1\n";
  zpx_test::Kbdsim server(bin("zpx-kbdsim"), {"--usb"});
  ASSERT_TRUE(server.running());
  ASSERT_NE(server.first_line(), "");
  zpx_test::Kbdsim monitor(copy.string(), {"usb", "monitor"});
  ASSERT_EQ(monitor.first_line(),
            "channel: encrypted with the published keys: set KeyFile in zpxusb.ini; keyboard "
            "authenticated; decrypted: Keyboard Keylock MSRTrack1 MSRTrack2 MSRTrack3");
  ASSERT_EQ(monitor.next_line(), "monitoring");
  const std::pair<const char*, const char*> steps[] = {
      {"key 1E", " number 1D"},
      {"card ;4111=25?|B|", "card \"1;4111=25?\" \"2B\" \"3\""},
      {"keylock 3", "keylock 3"},
  };
  for (const auto& [action, tail] : steps) {
    ASSERT_TRUE(server.send(action));
    const std::string line = monitor.next_line();
    EXPECT_NE(line.find(tail), std::string::npos) << action << ": " << line;
  }
  EXPECT_EQ(monitor.stop(SIGINT), 0);
  server.send("quit");
}

// The monitor beside zpx-kbdsim --usb: what a user does at the shared keyboard, one line each.
TEST_F(ZpxposUsb, MonitorPrintsTheInputOfTheSharedKeyboard) {
  zpx_test::Kbdsim server(bin("zpx-kbdsim"), {"--usb"});
  ASSERT_TRUE(server.running());
  ASSERT_NE(server.first_line(), "");
  zpx_test::Kbdsim monitor(bin("zpxpos"), {"usb", "monitor"});
  ASSERT_EQ(monitor.first_line(), "channel: not encrypted");
  ASSERT_EQ(monitor.next_line(), "monitoring");
  const std::pair<const char*, const char*> steps[] = {
      {"key 1E", "key down code 1E number 1D"},
      {"release 1E", "key up code 9E number 1D"},
      {"key e0 1C", "key down code 1C number 67"},
      {"card ;4111=25?|B|", "card \"1;4111=25?\" \"2B\" \"3\""},
      {"keylock 3", "keylock 3"},
      {"keylock 12", "keylock -1"},  // outside 0-10: asked once, its echo not asked again
      {"scan", "scanner"},
  };
  for (const auto& [action, line] : steps) {
    ASSERT_TRUE(server.send(action));
    EXPECT_EQ(monitor.next_line(), line) << action;
  }
  EXPECT_EQ(monitor.stop(SIGINT), 0);
  server.send("quit");
}

}  // namespace
