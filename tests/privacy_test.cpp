// What a shop's security review tries with the real tools and libraries: cards swiped through
// every path with every log on leave no card number in any file the run wrote; logs and shared
// objects that another user planted are refused and left alone; a key-hook component or key file
// that others can change is not used; oversized settings files are refused in bounded memory.
// The checks that need a second user run as root and act as "nobody" through setpriv; elsewhere
// they are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/files.h"
#include "tests/scoped_env.h"
#include "vkbd/tests/kbdsim_process.h"

namespace {

namespace fs = std::filesystem;
using zpx_test::read_text;

constexpr char kNumber[] = "4111111111111111";
constexpr char kName[] = "TEST/CARDHOLDER";
constexpr char kDiscretionary[] = "1011234000";
// The three tracks of one card, as zpx-kbdsim's "card" command takes them.
const std::string kCard = std::string("%B") + kNumber + "^" + kName + "^2512" + kDiscretionary +
                          "?|;" + kNumber + "=2512" + kDiscretionary + "?|;01" + kNumber + "=" +
                          kDiscretionary + "?";

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

std::string bin(const char* program) { return platform::executable_dir() + "/" + program; }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

bool running_as_root() { return ::geteuid() == 0; }

// A shell command run as the unprivileged user "nobody" (the test runs as root).
int as_nobody(const std::string& command) {
  return std::system(("setpriv --reuid=nobody --regid=nogroup --clear-groups -- sh -c '" + command +
                      "' >/dev/null 2>&1")
                         .c_str());
}

class Privacy : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/zpx-privacy-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* sub : {"home", "state", "run", "tmp", "bin", "lib"})
      fs::create_directory(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    set("HOME", (dir_ / "home").string());
    set("XDG_STATE_HOME", (dir_ / "state").string());
    set("XDG_CONFIG_HOME", (dir_ / "home").string());
    set("XDG_RUNTIME_DIR", (dir_ / "run").string());
    set("TMP", (dir_ / "tmp").string());
    set("TMPDIR", (dir_ / "tmp").string());
    set("ZPX_REGISTRY", (dir_ / "registry.reg").string());
    set("ZPX_NAMESPACE", "privacy" + std::to_string(::getpid()));
    set("ZPX_VKBD", (dir_ / "vkbd.ini").string());
    set("ZPX_VKBD_STATE", (dir_ / "state" / "vkbd.state").string());
    set("ZPX_LIBRARY_PATH", platform::executable_dir());
    set("LD_LIBRARY_PATH", platform::executable_dir());
    // The keylock read waits five seconds for the keyboard's answer: a second's worth here.
    set("ZPX_TIME_SCALE", "0.2");
    // zpxpos in a folder of its own reads the zpxusb.ini beside it, as the library does.
    fs::copy_file(bin("zpxpos"), dir_ / "bin" / "zpxpos");
    registry(bin("libzpxkeyhook.so"));
    vkbd_settings("");
    usb_settings("");
  }
  void TearDown() override {
    env_.restore();
    for (const fs::path& p : shared_) fs::remove_all(p);
    fs::remove_all(dir_);
  }

  void set(const std::string& name, const std::string& value) { env_.set(name, value); }

  // The registry: the key-hook component and the interface library's log switched on.
  void registry(const std::string& component, const std::string& extra = "") {
    std::ofstream(dir_ / "registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                         << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n"
                                         << "\"KeyhookPath\"=\"" << component << "\"\n\n"
                                         << "[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard\\zpxi]\n"
                                         << "\"LOGFILE\"=dword:00000001\n"
                                         << extra;
  }
  void vkbd_settings(const std::string& extra) {
    std::ofstream(dir_ / "vkbd.ini") << "[Keyboard]\nSerialNumber = SN4711\nTranscript = "
                                     << (dir_ / "state" / "transcript.txt").string() << "\n"
                                     << extra;
  }
  // zpxusb.ini beside the copy of zpxpos: the log on, then the given lines.
  void usb_settings(const std::string& extra, const std::string& log = "") {
    std::ofstream(dir_ / "bin" / "zpxusb.ini")
        << "[DEBUG]\nLogfile=" << (log.empty() ? (dir_ / "state" / "zpxusb.log").string() : log)
        << "\n"
        << extra;
  }

  // A folder under /tmp that every user may write, as /tmp itself, removed after the test.
  fs::path shared_folder() {
    char templ[] = "/tmp/zpx-shared-XXXXXX";
    if (!::mkdtemp(templ)) return {};
    ::chmod(templ, 01777);
    shared_.push_back(templ);
    return templ;
  }

  ToolRun zpxpos(const std::string& args) { return tool((dir_ / "bin" / "zpxpos").string(), args); }

  ToolRun tool(const std::string& program, const std::string& args) {
    const fs::path err = dir_ / "tmp" / "stderr.txt";
    ToolRun r;
    const std::string command = "'" + program + "' " + args + " 2>'" + err.string() + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_text(err);
    fs::remove(err);
    return r;
  }

  // Swipes the card (and presses a key and turns the keylock) at zpx-kbdsim --usb while
  // zpxpos usb monitor prints the input; returns the monitor's first line.
  std::string swipe_at_the_monitor() {
    zpx_test::Kbdsim server(bin("zpx-kbdsim"), {"--usb"});
    EXPECT_TRUE(server.running());
    EXPECT_NE(server.first_line(), "");
    zpx_test::Kbdsim monitor((dir_ / "bin" / "zpxpos").string(), {"usb", "monitor"});
    const std::string first = monitor.first_line();
    EXPECT_EQ(monitor.next_line(), "monitoring") << first;
    for (const std::string& action :
         {std::string("key 1E"), "card " + kCard, std::string("keylock 3")}) {
      EXPECT_TRUE(server.send(action));
      monitor.next_line();
    }
    EXPECT_EQ(monitor.stop(SIGINT), 0);
    server.send("quit");
    return first;
  }

  fs::path dir_;
  std::vector<fs::path> shared_;
  zpx_test::ScopedEnv env_;
};

// Every file under the folder that holds the card number, the name or the discretionary data,
// except the settings the test wrote and the virtual keyboard's transcript (a test peer's record
// of what it typed, private to its user).
std::vector<std::string> files_with_card_data(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == "transcript.txt") continue;
    const std::string name = e.path().filename().string();
    if (name == "zpxusb.ini" || name == "vkbd.ini" || name == "registry.reg" || name == "zpxpos")
      continue;
    const std::string text = read_text(e.path());
    for (const char* secret : {kNumber, kName, kDiscretionary})
      if (text.find(secret) != std::string::npos)
        found.push_back(e.path().string() + ": " + secret);
  }
  return found;
}

TEST_F(Privacy, CardsLeaveNoCardDataInAnyFile) {
  struct Channel {
    const char* name;
    const char* settings;
  };
  const Channel channels[] = {
      {"plain", ""},
      {"encrypted",
       "[Crypt]\nEnabled=1\nKeyboard=1\nKeylock=1\nMSRTrack1=1\nMSRTrack2=1\n"
       "MSRTrack3=1\n"},
  };
  for (const Channel& c : channels) {
    SCOPED_TRACE(c.name);
    usb_settings(c.settings);
    swipe_at_the_monitor();
    // The same card typed by the in-process keyboard and translated by the service library.
    const ToolRun feed = zpxpos(std::string("feed 'msr1:%B") + kNumber + "^" + kName +
                                "^2512?' 'msr2:;" + kNumber + "=2512" + kDiscretionary + "?'");
    EXPECT_EQ(feed.code, 0) << feed.err;
    EXPECT_EQ(zpxpos("send beep").code, 0);  // the interface library, with its log on
    EXPECT_EQ(files_with_card_data(dir_), std::vector<std::string>{});
    // The USB log shows that a card came, masked: first six and last four digits.
    const std::string log = read_text(dir_ / "state" / "zpxusb.log");
    EXPECT_NE(log.find("411111******1111"), std::string::npos) << log;
  }
  // What the tools and libraries wrote is their user's alone.
  for (const char* file : {"zpxusb.log", "transcript.txt", "zpxi32.log"}) {
    SCOPED_TRACE(file);
    const fs::path where = dir_ / (file == std::string("zpxi32.log") ? "tmp" : "state") / file;
    ASSERT_TRUE(fs::exists(where));
    EXPECT_EQ(mode_of(where), 0600u);
  }
}

// The encrypted channel on the project's published keys protects nothing: the monitor and the
// log say so.
TEST_F(Privacy, PublishedKeysAreNamed) {
  usb_settings("[Crypt]\nEnabled=1\nKeyboard=1\n");
  const std::string first = swipe_at_the_monitor();
  const char notice[] = "encrypted with the published keys: set KeyFile in zpxusb.ini";
  EXPECT_NE(first.find(notice), std::string::npos) << first;
  EXPECT_NE(read_text(dir_ / "state" / "zpxusb.log").find("published keys"), std::string::npos);
}

// A key-hook component or its folder that others may write is not loaded into the process; a
// key file that others may read, or that is no file at all, is not used.
TEST_F(Privacy, CodeAndKeysOthersCanChangeAreRefused) {
  const fs::path component = dir_ / "lib" / "libzpxkeyhook.so";
  fs::copy_file(bin("libzpxkeyhook.so"), component);
  registry(component.string());
  EXPECT_EQ(zpxpos("usb send sound 3").code, 0);  // the copy itself is fine
  struct Case {
    const char* what;
    unsigned file_mode;
    unsigned folder_mode;
  };
  for (const Case& c : {Case{"file", 0757, 0755}, Case{"folder", 0755, 0777}}) {
    SCOPED_TRACE(c.what);
    ::chmod(component.c_str(), c.file_mode);
    ::chmod(component.parent_path().c_str(), c.folder_mode);
    const ToolRun r = zpxpos("usb send sound 3");
    EXPECT_NE(r.code, 0);
    const std::string named = (c.file_mode & 2 ? component : component.parent_path()).string();
    EXPECT_NE(r.err.find(named + " is writable by others"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not loaded"), std::string::npos) << r.err;
  }
  ::chmod(component.parent_path().c_str(), 0755);
  registry(bin("libzpxkeyhook.so"));

  const fs::path keys = dir_ / "home" / "keys";
  std::ofstream(keys) << "not a key file\n";
  ::chmod(keys.c_str(), 0644);
  for (const std::string& key_file : {keys.string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(key_file);
    usb_settings("[Crypt]\nEnabled=1\nKeyboard=1\nKeyFile=" + key_file + "\n");
    const ToolRun r = zpxpos("usb send sound 3");
    EXPECT_NE(r.code, 0);
    const std::string log = read_text(dir_ / "state" / "zpxusb.log");
    EXPECT_NE(log.find("Crypt KeyFile error: " + key_file), std::string::npos) << log;
    fs::remove(dir_ / "state" / "zpxusb.log");
  }
}

// The largest resident size, in kilobytes, of a shell command and everything it ran.
long peak_kilobytes(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  return pid > 0 && ::wait4(pid, &status, 0, &usage) == pid ? usage.ru_maxrss : -1;
}

// Settings files far beyond anything the system writes are refused, in little memory.
TEST_F(Privacy, OversizedSettingsAreRefusedInBoundedMemory) {
  registry(bin("libzpxkeyhook.so"), "\"" + std::string(64 * 1024, 'K') + "\"=\"v\"\n");
  const ToolRun header = tool(bin("zpxkbd"), "header");
  EXPECT_NE(header.err.find("registry.reg"), std::string::npos) << header.err;
  const std::string quiet = " >/dev/null 2>&1";
  const long limit = 200L * 1024;
  EXPECT_LT(peak_kilobytes("'" + bin("zpxkbd") + "' header" + quiet), limit);
  registry(bin("libzpxkeyhook.so"));
  usb_settings("[Crypt]\nKeyFile=" + std::string(8 * 1024 * 1024, 'k') + "\n");
  EXPECT_LT(peak_kilobytes("'" + (dir_ / "bin" / "zpxpos").string() + "' usb send sound 3" + quiet),
            limit);
}

// Logs and shared objects that another user planted: a link to a file of ours, a log file of
// theirs, the namespace's shared memory open to everybody. None is used, none is removed.
TEST_F(Privacy, ObjectsPlantedByAnotherUserAreRefused) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to act as a second user";
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv missing";
  const std::string ns = "privacy" + std::to_string(::getpid());
  for (const std::string& object :
       {"/dev/shm/zpx." + ns + ".memory.OposSharedMemory", "/dev/shm/zpx." + ns + ".hub."}) {
    SCOPED_TRACE(object);
    ASSERT_EQ(as_nobody("umask 0; head -c 4096 /dev/zero > " + object), 0);
    const ToolRun r = zpxpos("usb send sound 3");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("nobody"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(object));  // never removed
    fs::remove(object);
  }
  const fs::path shared = shared_folder();
  ASSERT_FALSE(shared.empty());
  const fs::path victim = dir_ / "home" / "victim.txt";
  std::ofstream(victim) << "untouched\n";
  ASSERT_EQ(as_nobody("ln -s " + victim.string() + " " + (shared / "zpxusb.log").string() +
                      " && ln -s " + victim.string() + " " + (shared / "zpxi32.log").string() +
                      " && echo theirs > " + (shared / "other.log").string()),
            0);
  set("TMP", shared.string());
  for (const char* log : {"zpxusb.log", "other.log"}) {
    SCOPED_TRACE(log);
    usb_settings("", (shared / log).string());
    zpxpos("usb send sound 3");
    zpxpos("send beep");
  }
  EXPECT_EQ(read_text(victim), "untouched\n");
  EXPECT_EQ(read_text(shared / "other.log"), "theirs\n");
  EXPECT_TRUE(fs::is_symlink(shared / "zpxusb.log"));
}

}  // namespace
