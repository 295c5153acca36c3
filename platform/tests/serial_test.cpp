/*
 * Tests SerialPort against a pseudo-terminal whose slave path is opened as the port, while the
 * fixture keeps the master side as the far end of the line. Tests set line settings or timeouts,
 * move bytes through write and read, and check the count returned in `done` and the code that
 * error() gives after a failure. Further tests cover purging, a hung-up line, a port held by one
 * opener at a time, and the mapping of COM names to device paths, including through a registry
 * file named by ZPX_REGISTRY.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/tests/test_util.h"

using namespace platform;

namespace {

// A pseudo-terminal: the port side is opened as a serial port, the other side plays the keyboard.
class Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // grantpt and unlockpt must both succeed before the slave named by ptsname can be opened.
    ASSERT_EQ(unlockpt(master), 0);
    path = ptsname(master);
    port = SerialPort::open(path);
    ASSERT_TRUE(port);
  }
  void TearDown() override {
    // The port is released before the master is closed; a test that already closed the master
    // leaves it at -1.
    port.reset();
    if (master >= 0) close(master);
  }

  // Reads from the far side what the port sent (waits up to a generous limit).
  std::string far_read(std::size_t n) {
    // The loop stops early on a ten-second poll timeout, end of file or an error, so the caller
    // compares whatever did arrive. Each read asks only for the bytes still missing, so extra
    // bytes stay queued for later reads.
    std::string got;
    while (got.size() < n) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char buf[256];
      ssize_t r = ::read(master, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
  void far_write(const std::string& s) {
    // A short write fails the test.
    ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  int master = -1;
  std::string path;
  std::unique_ptr<SerialPort> port;
};

}  // namespace

TEST_F(Serial, BytesGoBothWays) {
  LineSettings s;
  s.baud = 9600;
  s.parity = Parity::Even;
  s.data_bits = 7;
  // Parity and 7 data bits are set, but the pseudo-terminal still carries all eight bits, so bytes
  // such as 0xEE arrive unchanged.
  ASSERT_TRUE(port->set_settings(s));
  Timeouts t;
  t.read_total_multiplier = 50;
  // A read's total limit is the multiplier times the bytes asked for plus the constant: for 4
  // bytes that is 50 x 4 + 200 = 400 ms.
  t.read_total_constant = 200;
  t.write_total_constant = 200;
  ASSERT_TRUE(port->set_timeouts(t));

  std::size_t done = 0;
  const std::string out =
      std::string("\xEE\x00\xFA\x0D\x0A\x11", 6);  // no byte is special on a binary port
  ASSERT_TRUE(port->write(out.data(), out.size(), done));
  EXPECT_EQ(done, out.size());
  EXPECT_EQ(far_read(out.size()), out);

  // 0x13 and 0x0D, which a terminal would treat as control characters, must reach the reader
  // exactly as written.
  far_write(std::string("\xFA\x0D\x13\x00", 4));
  char in[4] = {};
  ASSERT_TRUE(port->read(in, sizeof in, done));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(in, 4), std::string("\xFA\x0D\x13\x00", 4));
}

// A pseudo-terminal reads back 8 data bits without parity whatever was set; the port reports
// what was set.
TEST_F(Serial, SettingsReportWhatWasSet) {
  LineSettings s;
  s.baud = 2400;
  s.parity = Parity::Odd;
  s.data_bits = 7;
  s.stop_bits = StopBits::Two;
  ASSERT_TRUE(port->set_settings(s));
  LineSettings back;
  ASSERT_TRUE(port->get_settings(back));
  EXPECT_EQ(back.baud, 2400u);
  EXPECT_EQ(back.parity, Parity::Odd);
  EXPECT_EQ(back.data_bits, 7);
  EXPECT_EQ(back.stop_bits, StopBits::Two);

  struct Bad {
    std::uint32_t baud;
    std::uint8_t bits;
  };
  // 1000 is not an accepted speed, and 4 and 9 are outside the accepted data bits; each is refused
  // with InvalidParameter.
  for (Bad b : {Bad{1000, 8}, Bad{9600, 4}, Bad{9600, 9}}) {
    LineSettings x;
    x.baud = b.baud;
    x.data_bits = b.bits;
    EXPECT_FALSE(port->set_settings(x)) << b.baud << " " << int(b.bits);
    EXPECT_EQ(port->error(), SerialError::InvalidParameter);
  }
  // The refused settings left the earlier 2400 in place.
  ASSERT_TRUE(port->get_settings(back));
  EXPECT_EQ(back.baud, 2400u);
}

// The system reports success when any of the settings took. A speed the terminal keeps (locked
// here, which takes the right to administer the system) is a setting the port cannot take.
TEST_F(Serial, SpeedThePortKeepsIsRefused) {
  LineSettings s;
  s.baud = 9600;
  ASSERT_TRUE(port->set_settings(s));
  // The lock is set through a second descriptor on the same slave, since it applies to the
  // terminal and not to one opener.
  const int other = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios lock{};
  // Setting all the speed bits in the lock structure locks the speed.
  lock.c_cflag = CBAUD;
  if (other < 0 || ioctl(other, TIOCSLCKTRMIOS, &lock) != 0) {
    if (other >= 0) close(other);
    GTEST_SKIP() << "the terminal's speed cannot be locked here";
  }
  s.baud = 1200;
  // The change is refused only if set_settings reads the speed back and compares it; the report
  // that the call succeeded is not enough.
  EXPECT_FALSE(port->set_settings(s));
  EXPECT_EQ(port->error(), SerialError::InvalidParameter);
  LineSettings back;
  ASSERT_TRUE(port->get_settings(back));
  EXPECT_EQ(back.baud, 9600u);
  close(other);
}

TEST_F(Serial, ReadTimeoutEndsOnTheScaledClock) {
  Timeouts t;
  t.read_total_multiplier = 50;
  t.read_total_constant = 200;
  ASSERT_TRUE(port->set_timeouts(t));
  char in[2];
  // Starting at 99 shows that a read that times out sets done to 0 rather than leaving it alone.
  std::size_t done = 99;
  std::int64_t start = tick_ms();
  ASSERT_TRUE(port->read(in, sizeof in, done));
  std::int64_t took = tick_ms() - start;
  EXPECT_EQ(done, 0u);
  EXPECT_GE(took, 299);        // 50 x 2 + 200 system milliseconds
  EXPECT_LT(took, 60 * 1000);  // and it does end
}

TEST_F(Serial, IntervalTimeoutEndsAReadAfterTheLastByte) {
  Timeouts t;
  t.read_interval = 100;
  // The read ends once 100 ms pass with no new byte, so "ab" returns with 2 of the 10 bytes asked
  // for.
  ASSERT_TRUE(port->set_timeouts(t));
  far_write("ab");
  char in[10];
  std::size_t done = 0;
  ASSERT_TRUE(port->read(in, sizeof in, done));
  EXPECT_EQ(std::string(in, done), "ab");

  t = Timeouts{};
  // With kReadReturnAtOnce the read returns whatever is queued, which is nothing here, instead of
  // waiting.
  t.read_interval = kReadReturnAtOnce;
  ASSERT_TRUE(port->set_timeouts(t));
  ASSERT_TRUE(port->read(in, sizeof in, done));
  EXPECT_EQ(done, 0u);
}

TEST_F(Serial, PurgeKeepsWrittenBytesAndDropsReceivedOnes) {
  std::string block(300, '\x5A');
  std::size_t done = 0;
  ASSERT_TRUE(port->write(block.data(), block.size(), done));
  // With both flags set, the 300 bytes already written must still reach the far end.
  ASSERT_TRUE(port->purge(true, true));
  EXPECT_EQ(far_read(block.size()), block);

  far_write("stale");
  Timeouts t;
  t.read_interval = 20;
  t.read_total_constant = 100;
  ASSERT_TRUE(port->set_timeouts(t));
  // Wait until the bytes have arrived at the port, then empty the receive queue.
  char one;
  // Waiting for the first byte ensures the rest, "tale", is in the receive queue before the purge;
  // otherwise the purge could run first and the later read would get them.
  ASSERT_TRUE(port->read(&one, 1, done));
  ASSERT_EQ(done, 1u);
  ASSERT_TRUE(port->purge(true, false));
  char in[8];
  ASSERT_TRUE(port->read(in, sizeof in, done));
  EXPECT_EQ(done, 0u);
}

TEST_F(Serial, HungUpLineFailsTheRead) {
  // Closing the master hangs up the line, so even a read allowed 100 seconds must fail at once
  // with Io.
  close(master);
  master = -1;
  Timeouts t;
  t.read_total_constant = 100000;
  ASSERT_TRUE(port->set_timeouts(t));
  char in[1];
  std::size_t done = 0;
  EXPECT_FALSE(port->read(in, 1, done));
  EXPECT_EQ(port->error(), SerialError::Io);
}

TEST_F(Serial, PortIsOpenOnceAndClosesOnce) {
  SerialError error = SerialError::None;
  // The fixture's port already holds the path, so a second open is refused with Busy.
  EXPECT_FALSE(SerialPort::open(path, &error));
  EXPECT_EQ(error, SerialError::Busy);
  // holder reports the holding process's id while the port is open and 0 once it is closed.
  EXPECT_EQ(SerialPort::holder(path), ::getpid());
  EXPECT_TRUE(port->close());
  EXPECT_EQ(SerialPort::holder(path), 0);
  // A second close fails, and any later write fails with Closed.
  EXPECT_FALSE(port->close());
  std::size_t done;
  EXPECT_FALSE(port->write("x", 1, done));
  EXPECT_EQ(port->error(), SerialError::Closed);
  EXPECT_TRUE(SerialPort::open(path));
}

TEST_F(Serial, ComNamesMapThroughTheRegistry) {
  platform::test::TempDir dir("serialreg");  // a folder of ours: the registry is trusted there
  const std::filesystem::path reg = dir / "registry.reg";
  // The device path is written as the value name and the COM name as its data.
  std::ofstream(reg) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\""
                     << path << "\"=\"COM7\"\n";
  setenv("ZPX_REGISTRY", reg.c_str(), 1);
  EXPECT_EQ(SerialPort::device_path("COM7"), path);
  EXPECT_EQ(SerialPort::device_path("com7"), path);
  EXPECT_EQ(SerialPort::device_path("COM3"), "/dev/ttyS2");
  EXPECT_EQ(SerialPort::device_path("\\\\.\\COM12"), "/dev/ttyS11");
  EXPECT_EQ(SerialPort::device_path("/dev/ttyUSB0"), "/dev/ttyUSB0");
  // The fixture's port is released first, so opening COM7, which maps to the same slave, is not
  // refused as Busy.
  port.reset();
  EXPECT_TRUE(SerialPort::open("COM7"));
  // Unset so that later tests do not read this registry file.
  unsetenv("ZPX_REGISTRY");

  SerialError error = SerialError::None;
  EXPECT_FALSE(SerialPort::open("/dev/zpx-no-such-port", &error));
  EXPECT_EQ(error, SerialError::NotFound);
}
