// Loading the library, opening and closing the connection, the counter, the log.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "usb/tests/fixture.h"

namespace usbtest {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Load = UsbTest;

TEST_F(Load, StartsWithTheComponentBound) {
  ASSERT_TRUE(load_usb()) << usb_.error();
  EXPECT_EQ(fn<std::int32_t (*)()>("zpx_library_started")(), 1);
  EXPECT_EQ(calls(), "");  // loading initialises nothing
}

// Whatever the library needs of the component is missing: the load fails and leaves nothing,
// and the loader's error and the log say what is missing and where it is set.
TEST_F(Load, FailsWhenAnythingOfTheComponentIsMissing) {
  struct Case {
    const char* what;
    void (*arrange)(Load&);
    std::string reason;
  };
  const std::string where =
      "the registry value \"KeyhookPath\" under HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb "
      "in ";
  const Case cases[] = {
      {"no KeyhookPath", [](Load& t) { t.write_registry_without_path(); },
       "the key-hook component is not configured: set " + where},
      {"path filling its 256 characters",
       [](Load& t) { t.write_registry("/" + std::string(255, 'k')); },
       " is empty or longer than 255 characters; set it to the component's full path"},
      {"component not loadable", [](Load& t) { t.write_registry("/nonexistent/libkeyhook.so"); },
       "the key-hook component /nonexistent/libkeyhook.so cannot be loaded: "},
      {"entry missing", [](Load& t) { t.write_registry(ZPX_FAKE_KEYHOOK_PARTIAL); },
       " lacks the entry DeleteKeylock"},
      {"event missing", [](Load& t) { t.fake<void (*)(int)>("fake_drop_event")(7); },
       std::string("the key-hook component's event ") + usb::kEventNames[7] + " does not exist"},
      {"memory smaller than its layout",
       [](Load& t) { t.fake<void (*)(int)>("fake_shrink_memory")(1404); },
       "the key-hook component's shared memory OposSharedMemory is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string log = (dir_ / "usb.log").string();
    std::ofstream(ini_path()) << "[DEBUG]\nLogfile=" << log << "\n";
    c.arrange(*this);
    EXPECT_FALSE(load_usb());
    EXPECT_NE(usb_.error().find("start-up"), std::string::npos) << usb_.error();
    EXPECT_NE(usb_.error().find("failed: "), std::string::npos) << usb_.error();
    EXPECT_NE(usb_.error().find(c.reason), std::string::npos) << usb_.error();
    const std::string logged = read_file(log);
    EXPECT_NE(logged.find("LoadKeyhook FALSE: "), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
  }
  // The registry file named in the reason is the one the library read.
  TearDown();
  SetUp();
  write_registry_without_path();
  EXPECT_FALSE(load_usb());
  EXPECT_NE(usb_.error().find(where + registry_ + " to its full path"), std::string::npos)
      << usb_.error();
}

using Connection = UsbTest;

TEST_F(Connection, OpenRegistersAndCloseUnregisters) {
  ASSERT_TRUE(load_usb());
  EXPECT_EQ(call("Close_USB"), 1);  // nothing open: nothing done
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(call("Open_USB"), 0);
  EXPECT_EQ(calls(), "InitKeyhook InsertKeyboard InsertMSR InsertKeylock InsertTCO ");
  EXPECT_EQ(call("Open_USB"), 0);
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(call("Close_USB"), 0);
  EXPECT_EQ(calls(), "DeleteKeyboard DeleteMSR DeleteTCO DeleteKeylock ReleaseKeyhook ");
  EXPECT_EQ(call("Close_USB"), 1);
  EXPECT_EQ(calls(), "");
}

TEST_F(Connection, OpenFailsWhenTheComponentDoesNotInitialise) {
  ASSERT_TRUE(load_usb());
  fake<void (*)(int)>("fake_fail_init")(1);
  EXPECT_EQ(call("Open_USB"), 1);
  EXPECT_EQ(calls(), "InitKeyhook ReleaseKeyhook ");
  EXPECT_EQ(call("Close_USB"), 1);
}

TEST_F(Connection, CloseReportsAFailedRelease) {
  open_usb();
  fake<void (*)(std::int32_t)>("fake_release_result")(0);
  EXPECT_EQ(call("Close_USB"), 1);
  EXPECT_EQ(call("Close_USB"), 1);  // the connection counts as closed
}

// A byte sent or a check on a closed connection initialises the component without reporting
// or input thread; Open_USB then has nothing to do.
TEST_F(Connection, SendOrCheckInitialiseWithoutReporting) {
  for (const char* first : {"snddata_USB", "Check_USB"}) {
    SCOPED_TRACE(first);
    TearDown();
    SetUp();
    ASSERT_TRUE(load_usb());
    if (std::string(first) == "Check_USB")
      EXPECT_EQ(call("Check_USB"), 0);
    else
      EXPECT_EQ(fn<SendFn>("snddata_USB")(0x1A2B), 0);
    EXPECT_EQ(calls(), "InitKeyhook ");
    EXPECT_EQ(call("Open_USB"), 0);
    EXPECT_EQ(calls(), "");
    post_key(true, 0x1E);
    std::uint8_t b = 0xAA;
    EXPECT_EQ(fn<std::uint8_t (*)(std::uint8_t*, std::uint32_t, std::uint32_t)>("readdata_USB")(
                  &b, 1, 10000),
              1);  // no input thread takes it
    EXPECT_EQ(word(usb::kKeyDownCount), 1u);
  }
}

TEST_F(Connection, SendTakesTheLowByte) {
  ASSERT_TRUE(load_usb());
  EXPECT_EQ(fn<SendFn>("snddata_USB")(0x1A2B), 0);
  EXPECT_EQ(sent(), std::vector<std::uint8_t>{0x2B});
  fail_nth(0);
  EXPECT_NE(fn<SendFn>("snddata_USB")(0x55), 0);
}

TEST_F(Connection, CheckReinitialisesAnOpenConnectionAndKeepsReading) {
  open_usb();
  EXPECT_EQ(call("Check_USB"), 0);
  EXPECT_EQ(calls(), "ReleaseKeyhook InitKeyhook ");
  post_key(true, 0x1E);
  EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{1});
  fake<void (*)(int)>("fake_fail_init")(1);
  EXPECT_EQ(call("Check_USB"), 1);
  EXPECT_EQ(calls(), "ReleaseKeyhook InitKeyhook ReleaseKeyhook ");
}

TEST_F(Connection, CounterIsTheComponentsProcessCount) {
  ASSERT_TRUE(load_usb());
  EXPECT_EQ(call("Get_Counter_USB"), 0);  // nobody keeps it
  auto priv = platform::SharedMemory::open(usb::kPrivateMemoryName);
  ASSERT_TRUE(priv);
  usb::store_word(priv->data(), usb::kReturnCounter, 0x102);
  EXPECT_EQ(call("Get_Counter_USB"), 2);
}

TEST_F(Connection, ClearEmptiesTheQueues) {
  open_usb();
  EXPECT_EQ(call("Clear_USB"), 0);
  post_key(true, 0x1E);
  post_tco("T");
  EXPECT_EQ(Events::wait(2).size(), 2u);
  EXPECT_EQ(call("Clear_USB"), 0);
  std::uint8_t b = 0;
  EXPECT_EQ(
      fn<std::uint8_t (*)(std::uint8_t*, std::uint32_t, std::uint32_t)>("readdata_USB")(&b, 1, 100),
      1);
  char text[8];
  EXPECT_EQ(
      fn<std::uint8_t (*)(char*, std::int32_t, std::int32_t)>("read_TCO_data_USB")(text, 7, 10),
      15);
}

// A log beyond its limit starts anew beside its predecessor NAME.1; settings that others may
// change are not used at all (the log they name stays unwritten).
TEST_F(Connection, LogLimitAndUntrustedSettings) {
  const fs::path log = dir_ / "usb.log";
  std::ofstream(ini_path()) << "[DEBUG]\nLogfile=" << log.string() << "\nLogLimit=600\n";
  open_usb();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(call("Close_USB"), 0);
    EXPECT_EQ(call("Open_USB"), 0);
  }
  EXPECT_EQ(call("Close_USB"), 0);
  EXPECT_TRUE(fs::exists(log.string() + ".1"));
  EXPECT_LE(fs::file_size(log), 600u);
  EXPECT_GT(fs::file_size(log), 0u);

  const fs::path other = dir_ / "other.log";
  std::ofstream(ini_path()) << "[DEBUG]\nLogfile=" << other.string() << "\n";
  fs::permissions(ini_path(), fs::perms(0666));
  EXPECT_EQ(call("Open_USB"), 0);
  EXPECT_EQ(call("Close_USB"), 0);
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(Connection, LogsWhenTheSettingNamesAFile) {
  const std::string log = (dir_ / "usb.log").string();
  std::ofstream(ini_path()) << "[DEBUG]\nLogfile=x\n";
  open_usb();
  EXPECT_EQ(call("Close_USB"), 0);
  EXPECT_FALSE(fs::exists("x"));
  std::ofstream(ini_path()) << "[DEBUG]\nLogfile=" << log << "\n";
  EXPECT_EQ(call("Open_USB"), 0);
  EXPECT_EQ(call("Close_USB"), 0);
  const std::string text = read_file(log);
  // Each line: month/day time, a blank, the message, "()".
  std::istringstream lines(text);
  std::string first;
  std::getline(lines, first);
  ASSERT_GE(first.size(), 15u);
  EXPECT_EQ(first.substr(2, 1) + first.substr(5, 1) + first.substr(8, 1) + first.substr(11, 1) +
                first.substr(14, 1),
            "/ :: ");
  EXPECT_EQ(first.substr(15), "open_USB ()");
  EXPECT_NE(text.find(" Close_USB()\n"), std::string::npos);
  EXPECT_NE(text.find(" Release Keyhook ()\n"), std::string::npos);
}

// Shut-down with the connection open stops the input thread before anything goes.
TEST_F(Connection, UnloadingAnOpenConnectionStopsTheInputThread) {
  open_usb();
  post_key(true, 0x1E);
  EXPECT_EQ(Events::wait(1).size(), 1u);
  usb_.release();
  EXPECT_EQ(calls(), "DeleteKeyboard DeleteMSR DeleteTCO DeleteKeylock ReleaseKeyhook ");
  // Input after the unload finds nobody and nothing crashes.
  post_key(true, 0x1F);
  platform::sleep_ms(500);
  EXPECT_EQ(word(usb::kKeyDownCount), 1u);
}

// The callback may close the connection: the input thread is asked to stop, not waited for.
TEST_F(Connection, CloseFromTheCallbackDoesNotHang) {
  open_usb();
  static NoArg close = nullptr;
  static std::atomic<int> result{-1};
  close = fn<NoArg>("Close_USB");
  fn<void (*)(void (*)(std::int32_t))>("Set_Callback")([](std::int32_t) { result = close(); });
  post_key(true, 0x1E);
  const platform::Deadline deadline(kSettle);
  while (result == -1 && !deadline.expired()) platform::sleep_ms(10);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(call("Open_USB"), 0);  // a new connection reads again
  Events::clear();
  fn<void (*)(void (*)(std::int32_t))>("Set_Callback")(&Events::record);
  post_key(true, 0x1F);
  EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{1});
}

// A reader waiting for input gives up when the connection closes.
TEST_F(Connection, ReadersEndWhenTheInputThreadIsStopped) {
  open_usb();
  std::atomic<int> result{-1};
  std::thread reader([&] {
    char text[16];
    result = fn<std::uint8_t (*)(char*, std::int32_t, std::int32_t)>("read_TCO_data_USB")(
        text, 15, 100000000);
  });
  platform::sleep_ms(200);
  EXPECT_EQ(call("Close_USB"), 0);
  reader.join();
  EXPECT_EQ(result, 16);
}

// Readers and Clear_USB on other threads while keys arrive: every take is whole.
TEST_F(Connection, ClearsRaceReadsSafely) {
  open_usb();
  std::atomic<bool> done{false};
  auto read = fn<std::uint8_t (*)(std::uint8_t*, std::uint32_t, std::uint32_t)>("readdata_USB");
  auto key = fn<std::uint8_t (*)(std::int32_t*, std::int32_t)>("read_POS_key_USB");
  std::thread reader([&] {
    std::uint8_t bytes[4];
    std::int32_t k[2];
    while (!done) {
      read(bytes, 4, 10);
      key(k, 1);
    }
  });
  std::thread clearer([&] {
    while (!done) call("Clear_USB");
  });
  for (int i = 0; i < 200; ++i) post_key(i % 2 == 0, 0x10 + i % 40);
  EXPECT_TRUE(taken(usb::kKeyDownCount));
  done = true;
  reader.join();
  clearer.join();
  EXPECT_EQ(call("Close_USB"), 0);
}

// The process ends while the application's callback holds the input thread: the shut-down's
// bounded wait runs out, and what the thread still uses must stay until the thread is done.
// Run in a child process: its exit runs the library's shut-down, then the handler below lets the
// callback return and looks at the log the thread and the shut-down wrote.
struct HeldCallback {
  static inline std::atomic<bool> entered{false};
  static inline std::atomic<bool> released{false};
  static inline std::string log;
  static void hold(std::int32_t) {
    entered = true;
    while (!released) platform::sleep_ms(1);
  }
  static void release_at_exit() {
    released = true;
    const platform::Deadline deadline(kSettle);
    std::string text;
    while ((text = read_file(log)).find("ReadThreadProc END ") == std::string::npos)
      if (deadline.expired()) _exit(2);
    _exit(text.find("CloseKeyhook ") == std::string::npos ? 0 : 3);
  }
};

TEST_F(Connection, ShutDownKeepsWhatAStuckInputThreadUses) {
  HeldCallback::log = (dir_ / "usb.log").string();
  std::ofstream(ini_path()) << "[DEBUG]\nLogfile=" << HeldCallback::log << "\n";
  EXPECT_EXIT(
      {
        std::atexit(&HeldCallback::release_at_exit);  // runs after the library's shut-down
        open_usb();
        fn<void (*)(void (*)(std::int32_t))>("Set_Callback")(&HeldCallback::hold);
        post_key(true, 0x1E);
        while (!HeldCallback::entered) platform::sleep_ms(1);
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace usbtest
