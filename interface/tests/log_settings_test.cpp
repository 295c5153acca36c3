// The log file byte for byte and the settings read from the registry file.
#include <regex>

#include "interface/log.h"
#include "interface/settings.h"
#include "rig.h"

namespace zpxi::test {
namespace {

using LogTest = UnitTest;

// The log with its time stamps replaced by "T".
std::string log_without_times(const fs::path& path) {
  return std::regex_replace(read_file(path), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}: "), "T: ");
}

TEST_F(LogTest, LinesByteForByte) {
  state().settings.logging = true;
  log("OpenInterface");
  log("Block sent ", 0);
  log("NT4.0 vdd_sendbyte", 0xEF);
  log("sign-extended", static_cast<signed char>(0xEF));
  log("zpx_refresh()-Parameter\nDL: a.zpx \n");
  log(std::string(300, 'x'));
  // 255 characters, no line end: the time (8) and ": " take 10 of them.
  const std::string cut = "T: " + std::string(245, 'x');
  EXPECT_EQ(log_without_times(rig.dir / "zpxi32.log"),
            " T: OpenInterface \r\n"
            "T: Block sent  = 00 \r\n"
            "T: NT4.0 vdd_sendbyte = EF \r\n"
            "T: sign-extended = FFFFFFEF \r\n"
            "T: zpx_refresh()-Parameter\r\nDL: a.zpx \r\n \r\n" +
                cut);
}

TEST_F(LogTest, FolderAndSwitch) {
  // Off: nothing written.
  log("off");
  EXPECT_FALSE(fs::exists(rig.dir / "zpxi32.log"));
  state().settings.logging = true;
  // APPDATA comes first; without its Zelk folder nothing is written and nothing reported.
  ::setenv("APPDATA", rig.dir.c_str(), 1);
  log("appdata");
  EXPECT_FALSE(fs::exists(rig.dir / "Zelk" / "zpxi32.log"));
  fs::create_directories(rig.dir / "Zelk");
  log("appdata");
  EXPECT_TRUE(fs::exists(rig.dir / "Zelk" / "zpxi32.log"));
  ::unsetenv("APPDATA");
  // TMP before TEMP; none of them: no log.
  ::setenv("TEMP", (rig.dir / "Zelk").c_str(), 1);
  EXPECT_EQ(log_path("a.log"), (rig.dir / "a.log").string());
  ::unsetenv("TMP");
  EXPECT_EQ(log_path("a.log"), (rig.dir / "Zelk" / "a.log").string());
  ::unsetenv("TEMP");
  EXPECT_EQ(log_path("a.log"), "");
}

using SettingsTest = UnitTest;

TEST_F(SettingsTest, EachReadStartsFromTheResets) {
  struct Row {
    const char* values;
    bool logging;
    int bCheck;
    int nchecktime;
  };
  const Row rows[] = {
      {"", false, 1, 100},
      {"\"LOGFILE\"=dword:00000001", true, 1, 100},
      {"\"LOGFILE\"=dword:00000100", false, 1, 100},  // only the low byte counts
      {"\"LOGFILE\"=\"1\"", false, 1, 100},           // another type counts as absent
      {"\"SKIPINTERFACETEST\"=dword:00000001", false, 0, 100},
      {"\"SKIPINTERFACETEST\"=dword:00000000", false, 1, 100},
      {"\"CHECKTIME\"=dword:00000005", false, 1, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.values);
    state().settings.logging = true;
    state().bCheck = 7;
    state().settings.nchecktime = 3;
    rig.registry(r.values);
    read_settings();
    EXPECT_EQ(state().settings.logging, r.logging);
    EXPECT_EQ(state().bCheck, r.bCheck);
    EXPECT_EQ(state().settings.nchecktime, r.nchecktime);
  }
}

TEST_F(SettingsTest, ValuesKeepWhatTheyHadWhenAbsent) {
  rig.registry(
      "\"CHECKW95\"=dword:00000030\n\"CHECKXP\"=dword:00000031\n\"CHECKNT\"=dword:2c\n"
      "\"CHECKUSB\"=dword:0000002c\n\"SECURE\"=dword:00000001\n\"USBTIMEOUT\"=dword:000003e8");
  read_settings();
  const Settings s = state().settings;
  EXPECT_EQ(s.nW95Check, 0x30);
  EXPECT_EQ(s.nXPCheck, 0x31);
  EXPECT_EQ(s.nNTCheck, 0x2C);
  EXPECT_EQ(s.nUSBCheck, 0x2C);
  EXPECT_EQ(s.nSecure, 1);
  EXPECT_EQ(s.nUSBResponseTimeout, 1000);
  rig.registry("");
  read_settings();
  EXPECT_EQ(state().settings.nXPCheck, 0x31);
  EXPECT_EQ(state().settings.nUSBResponseTimeout, 1000);
  // No key at all changes nothing either.
  fs::remove(rig.dir / "registry.reg");
  read_settings();
  EXPECT_EQ(state().settings.nSecure, 1);
}

TEST_F(SettingsTest, LogFileNameAndLoggedValues) {
  // The named file is opened where the process stands; the log goes to TMP and the name.
  const fs::path cwd = fs::current_path();
  fs::current_path(rig.dir / "..");
  fs::create_directories(rig.dir / "sub");
  ::setenv("TMP", (rig.dir / "sub").c_str(), 1);
  const std::string name = rig.dir.filename().string() + ".log";
  rig.registry("\"LOGFILE\"=dword:00000001\n\"LOGFILENAME\"=\"" + name +
               "\"\n\"CHECKTIME\"=dword:00000032");
  read_settings();
  EXPECT_EQ(state().settings.log_name, name);
  EXPECT_TRUE(fs::exists(name));  // created at once, empty
  EXPECT_EQ(log_without_times(rig.dir / "sub" / name), " T:  CHECKTIME nchecktime =  = 32 \r\n");
  fs::remove(name);
  rig.registry("\"LOGFILENAME\"=\"" + std::string(300, 'n') + "\"");
  fs::current_path(rig.dir);
  read_settings();
  EXPECT_EQ(state().settings.log_name, std::string(254, 'n'));
  fs::current_path(cwd);
}

}  // namespace
}  // namespace zpxi::test
