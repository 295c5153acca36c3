#include "platform/keyboard_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/stop.h"

using namespace platform;

namespace {

class KeyboardLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZPX_NAMESPACE", ("lock-" + std::to_string(getpid())).c_str(), 1);
  }
  void TearDown() override {
    clear_stop();
    unsetenv("ZPX_NAMESPACE");
  }

  // A process that holds the keyboard until it is killed; returns when it holds it.
  static pid_t holder(const std::string& keyboard) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      auto lock = KeyboardLock::take(keyboard, "download", 0);
      const char c = lock ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1) _exit(2);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(c, 'y');
    return pid;
  }

  static void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
  }

  // Whether another process can take the keyboard now (it waits not at all).
  static bool free_for_others(const std::string& keyboard) {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(KeyboardLock::take(keyboard, "header", 0) ? 0 : 1);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
};

TEST_F(KeyboardLockTest, KeyboardOfInterface) {
  const struct {
    const char* text;
    const char* keyboard;
  } cases[] = {
      {"AT / PS2 check", "AT"}, {"at0", "AT"},     {"usb CHECK", "USB"},
      {"COM1", "COM1"},         {"com 3", "COM3"}, {"COM2:9600,N,8,1 check", "COM2"},
      {"COM12", "COM12"},       {"COM", ""},       {"LPT1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keyboard_of_interface(c.text), c.keyboard) << c.text;
}

// A second process is refused with the holder's process, program and operation; a holder
// killed outright blocks no one, and the file is private to the user and names the namespace.
TEST_F(KeyboardLockTest, SecondProcessWaitsAndIsRefusedKilledHolderBlocksNoOne) {
  const pid_t pid = holder("AT");
  const std::string path = keyboard_lock_path("AT");
  EXPECT_NE(path.find("lock-" + std::to_string(getpid())), std::string::npos) << path;
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  KeyboardLockError error = KeyboardLockError::None;
  std::string who;
  EXPECT_EQ(KeyboardLock::take("AT", "upload", 300, &error, &who), nullptr);
  EXPECT_EQ(error, KeyboardLockError::InUse);
  EXPECT_EQ(keyboard_lock_text("AT", error, who), "the keyboard on AT is in use by process " +
                                                      std::to_string(pid) + " (" +
                                                      program_invocation_short_name + " download)");
  EXPECT_TRUE(free_for_others("USB"));  // another keyboard is another lock

  end(pid);
  auto lock = KeyboardLock::take("AT", "upload", 0, &error);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(error, KeyboardLockError::None);
  lock.reset();
  EXPECT_FALSE(std::filesystem::exists(path));  // released: nothing left behind
}

// Holds of one process nest: the keyboard stays held until the last one is given up.
TEST_F(KeyboardLockTest, HoldsOfOneProcessNest) {
  auto outer = KeyboardLock::take("COM1", "download", 0);
  ASSERT_NE(outer, nullptr);
  auto inner = KeyboardLock::take("COM1", "refresh", 0);
  ASSERT_NE(inner, nullptr);
  inner.reset();
  EXPECT_FALSE(free_for_others("COM1"));
  outer.reset();
  EXPECT_TRUE(free_for_others("COM1"));
}

// A lock file that others may read or write, a link or a folder at its name is not used and
// not removed: the refusal names it and why.
TEST_F(KeyboardLockTest, ALockFileThatIsNotPrivateIsRefusedAndLeftAlone) {
  namespace fs = std::filesystem;
  const std::string path = keyboard_lock_path("AT");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"open", path + " is open to other users (mode 0644): not opened"},
      {"link", path + " is a link: not opened"},
      {"folder", path + ": Is a directory: not opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.what == std::string("open")) {
      ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
      ::chmod(path.c_str(), 0644);
    } else if (c.what == std::string("link")) {
      fs::create_symlink("/dev/null", path);
    } else {
      fs::create_directory(path);
    }
    KeyboardLockError error = KeyboardLockError::None;
    std::string why;
    EXPECT_EQ(KeyboardLock::take("AT", "download", 0, &error, &why), nullptr);
    EXPECT_EQ(error, KeyboardLockError::System);
    EXPECT_EQ(why, c.text);
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    fs::remove(path);
  }
  EXPECT_NE(KeyboardLock::take("AT", "download", 0), nullptr);
}

// A stop requested while waiting ends the wait.
TEST_F(KeyboardLockTest, StopEndsTheWait) {
  const pid_t pid = holder("USB");
  request_stop();
  KeyboardLockError error = KeyboardLockError::None;
  EXPECT_EQ(KeyboardLock::take("USB", "header", kKeyboardLockWaitMs * 1000, &error), nullptr);
  EXPECT_EQ(error, KeyboardLockError::Stopped);
  end(pid);
}

}  // namespace
