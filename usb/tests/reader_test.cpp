// The input thread: what each notification puts into the queues, what it tells the callback and
// what it leaves in the shared memory.
#include <fstream>
#include <iterator>

#include "usb/tests/fixture.h"

namespace usbtest {
namespace {

using ReadFn = std::uint8_t (*)(std::uint8_t*, std::uint32_t, std::uint32_t);
using KeyFn = std::uint8_t (*)(std::int32_t*, std::int32_t);
using MsrFn = std::uint8_t (*)(char*, std::int32_t, char*, std::int32_t, char*, std::int32_t,
                               std::int32_t);
using TcoFn = std::uint8_t (*)(char*, std::int32_t, std::int32_t);

using Reader = UsbTest;

TEST_F(Reader, KeysReachBothQueues) {
  struct Case {
    bool down;
    std::uint32_t code;
    std::uint8_t byte;           // the raw channel's byte
    std::uint32_t memory;        // the key word the memory holds afterwards
    std::int32_t key, released;  // read_POS_key_USB
  };
  const Case cases[] = {
      {true, 0x1E, 0x1E, 0x1E, 0x1D, 0},
      {true, 0x10000FC, 0x00, 0x1000000, 0x4D, 0},  // 00h travels as FCh
      {true, 0xFD, 0x80, 0x80, 0x75, 0},            // 80h travels as FDh
      {false, 0x1E, 0x9E, 0x1E, 0x1D, 1},
      {false, 0xFD, 0x80, 0x80, 0x75, 1},
  };
  open_usb();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << (c.down ? " down" : " up"));
    Events::clear();
    post_key(c.down, c.code);
    EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{c.down ? 1 : 2});
    EXPECT_EQ(word(c.down ? usb::kKeyDown : usb::kKeyUp), c.memory);
    EXPECT_EQ(word(c.down ? usb::kKeyDownTaken : usb::kKeyUpTaken), 1u);
    std::uint8_t byte = 0x55;
    EXPECT_EQ(fn<ReadFn>("readdata_USB")(&byte, 1, 10), 0);
    EXPECT_EQ(byte, c.byte);
    std::int32_t key[2] = {-1, -1};
    EXPECT_EQ(fn<KeyFn>("read_POS_key_USB")(key, 10), 0);
    EXPECT_EQ(key[0], c.key);
    EXPECT_EQ(key[1], c.released);
    set_word(c.down ? usb::kKeyDownTaken : usb::kKeyUpTaken, 0);
  }
}

// Tracks are copied within their fields: an empty one is its digit alone, one that fills its
// field without a terminator ends at the field's end.
TEST_F(Reader, CardsQueueThreeTracks) {
  open_usb();
  post_card("", "", "");
  EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{3});
  EXPECT_TRUE(taken(usb::kMsrCount));
  char t1[300], t2[300], t3[300];
  EXPECT_EQ(fn<MsrFn>("read_MSR_data_USB")(t1, 299, t2, 299, t3, 299, 10), 0);
  EXPECT_STREQ(t1, "1");
  EXPECT_STREQ(t2, "2");
  EXPECT_STREQ(t3, "3");
  post_card(std::string(usb::kTrackSize, 'A'), "B", "C");
  EXPECT_EQ(fn<MsrFn>("read_MSR_data_USB")(t1, 299, t2, 299, t3, 299, kSettle), 0);
  EXPECT_EQ(std::string(t1), "1" + std::string(usb::kTrackSize, 'A'));
  EXPECT_STREQ(t2, "2B");
}

// The log tells what arrived but holds no card data: a track as its length and its card number
// masked to first six and last four digits, a key without its code (a cashier may key a card
// number in). It is private to the user.
TEST_F(Reader, TheLogHoldsNoCardData) {
  const fs::path log = dir_ / "usb.log";
  std::ofstream(ini_path()) << "[DEBUG]\nLogfile=" << log.string() << "\n";
  open_usb();
  const std::string t1 = "%B4111111111111111^DOE/JOHN^2512101123456789?";
  const std::string t2 = ";4111111111111111=25121011234567890?";
  post_card(t1, t2, "");
  EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{3});
  char r1[300], r2[300], r3[300];
  ASSERT_EQ(fn<MsrFn>("read_MSR_data_USB")(r1, 299, r2, 299, r3, 299, kSettle), 0);
  EXPECT_EQ(r1, "1" + t1);  // the application gets the whole track
  for (std::uint8_t code : {0x02, 0x05, 0x0A}) post_key(true, code);
  post_tco("card 4111111111111111");
  EXPECT_EQ(Events::wait(5).size(), 5u);
  EXPECT_EQ(call("Close_USB"), 0);

  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line :
       {"MSR Data Track 1: len 45 %B411111******1111^********^*****************  ()",
        "MSR Data Track 2: len 36 ;411111******1111=******************  ()",
        "MSR Data Track 3: len 0  ()", "read_MSR_data_USB Track 1: len 45 %B411111******1111^",
        "Key Down: ** ()", "Daten Down: 0x** ()",
        "ReadThreadProc TCO Data: card 411111******1111  ()"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  for (const char* secret : {"411111111111", "DOE", "2512101", "Key Down: 2", "Key Down: 5"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600));
}

TEST_F(Reader, TcoTextsAndChannelMessages) {
  open_usb();
  post_tco(
      "\xA0"
      "1");
  ASSERT_TRUE(event(8).wait(kSettle));  // processed
  EXPECT_FALSE(event(3).wait(0));       // the one pending notification taken
  char text[300];
  EXPECT_EQ(fn<TcoFn>("read_TCO_data_USB")(text, 299, 10), 15);  // a message is not data
  EXPECT_EQ(Events::wait(0), std::vector<std::int32_t>{});
  post_tco(std::string(usb::kTcoDataSize, 'T'));  // fills its field, no terminator
  EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{5});
  EXPECT_EQ(fn<TcoFn>("read_TCO_data_USB")(text, 299, 10), 0);
  EXPECT_EQ(std::string(text), std::string(usb::kTcoDataSize, 'T'));
}

TEST_F(Reader, ScannerAndDeviceChangeOnlySignal) {
  open_usb();
  event(5).set();
  EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{8});
  event(9).set();
  const platform::Deadline deadline(kSettle);
  while (event(9).wait(0) && !deadline.expired()) {
  }
  EXPECT_FALSE(event(9).wait(0));
  EXPECT_FALSE(event(5).wait(0));
  EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{8});
}

// A signal without a pending notification, left over or not, takes nothing.
TEST_F(Reader, SignalsWithoutNotificationTakeNothing) {
  ASSERT_TRUE(load_usb());
  event(0).set();  // before the thread runs
  ASSERT_EQ(call("Open_USB"), 0);
  event(1).set();  // while it runs
  event(2).set();
  post_keylock(4);  // passes after the others
  EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{4});
  EXPECT_TRUE(event(6).wait(0));  // keylock processed
  for (int e : {0, 1, 2}) EXPECT_FALSE(event(e).wait(0)) << e;
  for (std::size_t count : {usb::kKeyDownCount, usb::kKeyUpCount, usb::kMsrCount})
    EXPECT_EQ(word(count), 0u);
  std::uint8_t byte = 0;
  EXPECT_EQ(fn<ReadFn>("readdata_USB")(&byte, 1, 10), 1);
}

// With two processes registered, each lowers the count once; the last resets the event.
TEST_F(Reader, NotificationForTwoProcessesIsTakenOnce) {
  open_usb();
  set_word(usb::kKeyDown, 0x1E);
  set_word(usb::kKeyDownCount, 2);
  event(0).set();
  const platform::Deadline deadline(kSettle);
  while (word(usb::kKeyDownCount) != 1 && !deadline.expired()) {
  }
  EXPECT_EQ(word(usb::kKeyDownCount), 1u);
  set_word(usb::kKeyDownCount, 0);  // the other process took it
  EXPECT_EQ(Events::wait(1), std::vector<std::int32_t>{1});
  std::uint8_t bytes[2] = {};
  EXPECT_EQ(fn<ReadFn>("readdata_USB")(bytes, 2, 10), 0);
  EXPECT_EQ(bytes[1], 0);  // one key, not two
}

}  // namespace
}  // namespace usbtest
