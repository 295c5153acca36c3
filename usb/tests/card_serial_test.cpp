/*
 * Drives SerialCardOutput against a pseudo-terminal that stands in for the serial port. Host
 * supplies the Open_USB result, the settings path and a log. Each test writes zpxusb.ini into a
 * temporary folder, calls install_com and reads back from the master side what write_track sent.
 * The cases show the codes install_com returns: 1 when Open_USB fails or there is no settings
 * path, 2 when no port is named or it cannot be opened, 3 when Settings is refused, and 0 on
 * success.
 */
#include "usb/card_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using zpxusb::card_output::CardOutputHost;
using zpxusb::card_output::SerialCardOutput;

struct Pty {
  int master = -1;
  std::string path;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // path stays empty if any of the three steps fails, which InstallComResults asserts before
    // using it.
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) path = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  // What arrived so far, waiting at most a moment for the first byte.
  std::string read_all() {
    std::string got;
    pollfd p{master, POLLIN, 0};
    // The first byte gets 500 ms and each later one 50 ms, so the loop returns once the port has
    // been quiet for a moment. A poll error or a read of zero also ends it.
    while (poll(&p, 1, got.empty() ? 500 : 50) > 0) {
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

class Host : public CardOutputHost {
 public:
  // The process id in the folder name keeps concurrent test processes from sharing one zpxusb.ini.
  Host() : dir_(fs::temp_directory_path() / ("zpx_card_" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~Host() override { fs::remove_all(dir_); }
  int open_usb() override { return open_result; }
  std::string settings_path() override { return no_path ? "" : (dir_ / "zpxusb.ini").string(); }
  void log(const std::string& text) override { logs.push_back(text); }
  // The ofstream truncates, so each call replaces the whole file rather than adding to it.
  void settings(const std::string& text) { std::ofstream(dir_ / "zpxusb.ini") << text; }

  int open_result = 0;
  bool no_path = false;
  std::vector<std::string> logs;

 private:
  fs::path dir_;
};

std::string com_init(const std::string& port, const std::string& settings = "9600") {
  return "[COM_INIT]\nCOMPort=" + port + "\nSettings=" + settings + "\n";
}

TEST(CardSerial, InstallComResults) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  const struct {
    const char* name;
    int open_result;
    bool no_path;
    std::string ini;
    int result;
  } cases[] = {
      {"Open_USB fails", 1, false, com_init(pty.path), 1},
      {"no executable path", 0, true, com_init(pty.path), 1},
      {"no such port", 0, false, com_init("/dev/zpx-no-such-port"), 2},
      {"no port named", 0, false, "[COM_INIT]\n", 2},
      {"settings refused", 0, false, com_init(pty.path, "baud=fast"), 3},
      {"four characters: the default", 0, false, com_init(pty.path, "9600"), 0},
      {"given settings", 0, false, com_init(pty.path, "baud=19200 parity=n data=8 stop=1"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.open_result = c.open_result;
    host.no_path = c.no_path;
    host.settings(c.ini);
    SerialCardOutput out(host);
    EXPECT_EQ(out.install_com(), c.result);
    EXPECT_EQ(out.on(), c.result == 0);
    // Every outcome logs "Install_COM  " first, and results 2 and 3 end with a line that begins
    // "COMPort = ". rfind with position 0 is a starts-with test.
    EXPECT_EQ(host.logs.front(), "Install_COM  ");
    if (c.result >= 2) {
      EXPECT_EQ(host.logs.back().rfind("COMPort = ", 0), 0u);
    }
  }
}

TEST(CardSerial, TracksFormattedOnThePort) {
  Pty pty;
  Host host;
  host.settings(com_init(pty.path) +
                "[TRACK1]\nEnabled=FALSE\n"
                "[TRACK2]\nSentinels=on\nHeaderHex=0x02\nTerminatorHex=0D 0A\n"
                "[TRACK3]\nHeaderText=T3:\nTerminatorDec=13,10\n");
  SerialCardOutput out(host);
  ASSERT_EQ(out.install_com(), 0);
  out.write_track(1, "%B123^X?7", 256);
  out.write_track(2, ";1234567890=1234?5", 256);
  out.write_track(3, ";99?1", 256);
  // TRACK1 is disabled and sends nothing. TRACK2 keeps the sentinels and drops the checksum inside
  // 0x02 … \r\n. TRACK3 uses default stripping, giving "99" between "T3:" and 13,10.
  EXPECT_EQ(pty.read_all(), "\x02;1234567890=1234?\r\nT3:99\r\n");
  // The sections are read again for every card; one character alone is not written.
  host.settings(com_init(pty.path) + "[TRACK1]\nChecksum=1\n");
  out.write_track(1, "%A?", 256);
  out.write_track(2, "", 256);
  out.write_track(1, "%B12?3", 256);
  EXPECT_EQ(pty.read_all(), "B123");
}

TEST(CardSerial, RepeatedInstallComKeepsAWorkingPort) {
  Pty first, second;
  Host host;
  host.settings(com_init(first.path));
  SerialCardOutput out(host);
  ASSERT_EQ(out.install_com(), 0);
  // The same port again: it is open already, and stays in use.
  EXPECT_EQ(out.install_com(), 0);
  out.write_track(2, ";11?5", 256);
  EXPECT_EQ(first.read_all(), "11");
  // A port that does not open or settings refused: the earlier port keeps the output.
  host.settings(com_init("/dev/zpx-no-such-port"));
  EXPECT_EQ(out.install_com(), 2);
  host.settings(com_init(second.path, "data=9"));
  EXPECT_EQ(out.install_com(), 3);
  EXPECT_TRUE(out.on());
  out.write_track(2, ";22?5", 256);
  EXPECT_EQ(first.read_all(), "22");
  // Another port that works replaces it.
  host.settings(com_init(second.path));
  EXPECT_EQ(out.install_com(), 0);
  out.write_track(2, ";33?5", 256);
  EXPECT_EQ(second.read_all(), "33");
  EXPECT_EQ(first.read_all(), "");
}

}  // namespace
