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

fs::perms mode_of(const fs::path& p) {
  return fs::symlink_status(p).permissions() & fs::perms::mask;
}

// The log belongs to the running user alone: created 0600 whatever the mask, an own log open to
// others is closed to them, a link at its name or a file of somebody else is left alone.
TEST_F(LogTest, PrivateToTheUser) {
  state().settings.logging = true;
  const fs::path path = rig.dir / "zpxi32.log";
  const mode_t mask = ::umask(0);
  log("new");
  ::umask(mask);
  EXPECT_EQ(mode_of(path), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(path, fs::perms::all);
  log("old");
  EXPECT_EQ(mode_of(path), fs::perms::owner_read | fs::perms::owner_write);

  fs::remove(path);
  write_file(rig.dir / "other", "keep");
  fs::create_symlink(rig.dir / "other", path);
  ::testing::internal::CaptureStderr();
  log("through the link");
  log("again");  // said once
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "libzpxi32: " + path.string() + ": a link, not followed: not written\n");
  EXPECT_EQ(read_file(rig.dir / "other"), "keep");
  if (::geteuid() != 0) return;  // a file of another user needs root to make
  fs::remove(path);
  write_file(path, "theirs");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ::testing::internal::CaptureStderr();
  log("into their file");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("belongs to nobody (uid 65534)"),
            std::string::npos);
  EXPECT_EQ(read_file(path), "theirs");
}

// Beyond LogLimit bytes the log is renamed to NAME.1 and starts anew; without the value the
// limit is the default again.
TEST_F(LogTest, RotatedBeyondTheLimit) {
  rig.registry("\"LOGFILE\"=dword:00000001\n\"LogLimit\"=dword:00000064");
  read_settings();
  EXPECT_EQ(state().settings.log_limit, 100u);
  for (int i = 0; i < 10; ++i) log("line", i);
  const fs::path path = rig.dir / "zpxi32.log";
  EXPECT_LE(fs::file_size(path), 100u);
  EXPECT_LE(fs::file_size(rig.dir / "zpxi32.log.1"), 100u);
  EXPECT_EQ(log_without_times(path).substr(log_without_times(path).rfind("T: ")),
            "T: line = 09 \r\n");
  rig.registry("\"LOGFILE\"=dword:00000001");
  read_settings();
  EXPECT_EQ(state().settings.log_limit, 0u);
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
  EXPECT_TRUE(fs::exists(name));  // created at once, empty, for the user alone
  EXPECT_EQ(mode_of(name), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(log_without_times(rig.dir / "sub" / name), " T:  CHECKTIME nchecktime =  = 32 \r\n");
  fs::remove(name);
  rig.registry("\"LOGFILENAME\"=\"" + std::string(300, 'n') + "\"");
  fs::current_path(rig.dir);
  read_settings();
  EXPECT_EQ(state().settings.log_name, std::string(254, 'n'));
  fs::current_path(cwd);
}

// A value that is written but cannot be read counts as absent, as before, and is named: in the log
// at every read, on the standard error once. A comment after LOGFILE leaves the log off, so only
// the standard error can say it.
TEST_F(SettingsTest, ValuesThatCannotBeReadAreNamed) {
  const std::string key = "registry HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard\\zpxi ";
  const std::string checktime = key +
                                "CHECKTIME 'dword:00000032 ; ms' cannot be read (a dword needs 1 "
                                "to 8 hexadecimal digits): setting ignored";
  const std::string secure = key + "SECURE is not a DWORD: setting ignored";
  rig.registry("\"LOGFILE\"=dword:00000001\n\"CHECKTIME\"=dword:00000032 ; ms\n\"SECURE\"=\"1\"");
  ::testing::internal::CaptureStderr();
  read_settings();
  read_settings();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(state().settings.nchecktime, 100);
  for (const std::string& text : {checktime, secure}) {
    EXPECT_EQ(err.find(": " + text + "\n"), err.rfind(": " + text + "\n")) << err;  // once
    EXPECT_NE(err.find(": " + text + "\n"), std::string::npos) << err;
  }
  // In the order the values are read, at each read.
  const std::string once = "T:  " + secure + " \r\nT:  " + checktime + " \r\n";
  EXPECT_EQ(log_without_times(rig.dir / "zpxi32.log"), " " + once + once);

  rig.registry("\"LOGFILE\"=dword:00000001 ; on");
  ::testing::internal::CaptureStderr();
  read_settings();
  EXPECT_FALSE(state().settings.logging);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                key + "LOGFILE 'dword:00000001 ; on' cannot be read"),
            std::string::npos);
}

}  // namespace
}  // namespace zpxi::test
