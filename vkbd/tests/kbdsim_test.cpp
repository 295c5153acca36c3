/*
 * Runs zpx-kbdsim as a separate process through Kbdsim and checks it from outside. Each test
 * starts it with arguments, reads the pseudo-terminal or socket path from its first output line,
 * talks to it through HostLine, stops it with a signal, and then checks the exit status, state
 * file, transcript and file permissions. HostLine writes one byte at a time and reads the expected
 * count after each, so every reply is tied to the byte that caused it. Each test works in a
 * temporary folder named with the test's pid and removes it at the end; the USB test sets
 * environment variables and unsets them again.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host.h"
#include "kbdsim_process.h"
#include "platform/clock.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace vkbd::test;

namespace {

using zpx_test::Kbdsim;
// The same bound as Kbdsim's own waits, so a HostLine read on a failed test gives up no sooner
// than the process helpers do.
constexpr std::int64_t kWaitMs = Kbdsim::kWaitMs;

// Kbdsim::poll_ms adds one to the remaining milliseconds, so a remainder under a millisecond still
// gives poll a wait of 1 ms instead of 0, which would not wait and would make the loop spin.
int poll_ms(const platform::Deadline& d) { return Kbdsim::poll_ms(d); }

// Expects zpx-kbdsim next to the test binary, found through Linux's /proc/self/exe link.
std::string kbdsim_exe() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "zpx-kbdsim").string();
}

// The host's end of the line: a terminal opened and set up as the serial transport does.
class HostLine {
 public:
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
  // O_CLOEXEC keeps later spawned processes from inheriting it. If the open fails, fd_ stays -1
  // and ok() is false.
  explicit HostLine(const std::string& device, speed_t speed = B9600) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    // Set after cfmakeraw, which clears parity. PARENB without PARODD gives even parity, CS8 gives
    // eight data bits, clearing CSTOPB gives one stop bit, CLOCAL ignores modem lines and CREAD
    // enables receiving.
    t.c_cflag |= PARENB | CS8 | CLOCAL | CREAD;
    t.c_cflag &= ~(PARODD | CSTOPB);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~HostLine() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes the bytes one at a time, reading the expected count of bytes after each.
  Bytes exchange(const Bytes& bytes, std::size_t per_byte, std::size_t after_last = 0) {
    Bytes got;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (::write(fd_, &bytes[i], 1) != 1) break;
      Bytes r = read(per_byte + (i + 1 == bytes.size() ? after_last : 0));
      got.insert(got.end(), r.begin(), r.end());
    }
    return got;
  }

  // Never asks for more than the bytes still wanted, so the bytes of a later answer stay in the
  // terminal for the next call. Poll timeouts and errors go round again until the deadline; a read
  // of zero or an error ends the loop early.
  Bytes read(std::size_t n, std::int64_t wait_ms = kWaitMs) {
    Bytes got;
    platform::Deadline d(wait_ms);
    while (got.size() < n && !d.expired()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, poll_ms(d)) <= 0) continue;
      std::uint8_t buf[256];
      ssize_t k = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
      if (k <= 0) break;
      got.insert(got.end(), buf, buf + k);
    }
    return got;
  }

 private:
  int fd_ = -1;
};

}  // namespace

TEST(VkbdKbdsim, ServesASerialKeyboardOnAPseudoTerminal) {
  fs::path dir = fs::temp_directory_path() / ("zpx-kbdsim-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The firmware id that the first two bytes of the memory read below are expected to carry (0x02,
  // 0x07).
  std::ofstream(dir / "kbd.ini") << "[Keyboard]\nFirmwareId=0207\n";
  Kbdsim sim(kbdsim_exe(),
             {"--config", (dir / "kbd.ini").string(), "--state", (dir / "state.bin").string(),
              "--transcript", (dir / "transcript.txt").string()});
  ASSERT_TRUE(sim.running());
  std::string device = sim.first_line();
  // rfind at position 0 returns 0 only when the path starts with /dev/pts/.
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;

  {
    HostLine line(device);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.exchange({0xEE}, 1), (Bytes{0xEE}));

    // Written at address 6, so addresses 6 and 7 hold 00 0C and addresses 8 to 11 hold A1 B2 C3
    // D4. Each frame byte is acknowledged with 0xFA.
    Bytes image{0x00, 0x0C, 0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00};  // addresses 6-13
    Bytes frame = hex_frame(0x0F, 0x0006, image);
    EXPECT_EQ(line.exchange(frame, 1), Bytes(frame.size(), 0xFA));
    // The same 0xEF 0x12 command the fault tests count as a checksum update: two acknowledgements,
    // then one further byte.
    EXPECT_EQ(line.exchange({0xEF, 0x12}, 1, 1), (Bytes{0xFA, 0xFA, 0x02}));

    Bytes request = read_request(0, 8);
    // Each request byte is acknowledged, then 18 more bytes arrive, which decode_read turns into
    // the eight bytes of addresses 0 to 7.
    Bytes answer = line.exchange(request, 1, 18);
    ASSERT_EQ(answer.size(), request.size() + 18);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(request.size())),
              Bytes(request.size(), 0xFA));
    auto header = decode_read(
        std::string(answer.begin() + static_cast<std::ptrdiff_t>(request.size()), answer.end()));
    ASSERT_TRUE(header);
    // 0x0C + 0xA1 + 0xB2 + 0xC3 + 0xD4 = 0x2F6, so the header's checksum bytes are 0x02 and 0xF6.
    // The last two header bytes, 00 0C, are addresses 6 and 7 as written above.
    unsigned sum = 0x0C + 0xA1 + 0xB2 + 0xC3 + 0xD4;  // bytes 4 to 11 of the memory
    EXPECT_EQ(*header, (Bytes{0x02, 0x07, static_cast<std::uint8_t>(sum >> 8),
                              static_cast<std::uint8_t>(sum), 0x00, 0x00, 0x00, 0x0C}));
  }

  {
    // The serial transport opens the port anew for every operation.
    HostLine again(device);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.exchange({0xEE}, 1), (Bytes{0xEE}));
  }

  // SIGTERM must end it with status 0, after it has kept the memory: a file of 8192 bytes,
  // readable and writable by the user alone, whose byte 8 is the third byte of the image written
  // at 6.
  EXPECT_EQ(sim.stop(SIGTERM), 0);
  ASSERT_EQ(fs::file_size(dir / "state.bin"), 8192u);
  EXPECT_EQ(fs::status(dir / "state.bin").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream state(dir / "state.bin", std::ios::binary);
  std::string memory((std::istreambuf_iterator<char>(state)), {});
  EXPECT_EQ(static_cast<std::uint8_t>(memory[8]), 0xA1);
  std::stringstream transcript;
  transcript << std::ifstream(dir / "transcript.txt").rdbuf();
  EXPECT_NE(transcript.str().find(">EE  echo request\n<EE  echo\n"), std::string::npos);
  fs::remove_all(dir);
}

// Without --transcript the settings' Transcript is appended to, as by the in-process keyboard;
// --transcript writes its own file and leaves the settings' alone.
TEST(VkbdKbdsim, TranscriptOfTheSettingsOrOfTheOption) {
  fs::path dir = fs::temp_directory_path() / ("zpx-kbdsim-t-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path settings = dir / "settings.txt", option = dir / "option.txt";
  std::ofstream(dir / "kbd.ini") << "[Keyboard]\nTranscript=" << settings.string() << "\n";
  std::ofstream(settings) << "# before\n";
  auto echo = [&](std::vector<std::string> args) {
    // The lambda's ASSERTs return only from the lambda, not from the test. The empty --state is
    // passed with every run.
    args.insert(args.end(), {"--config", (dir / "kbd.ini").string(), "--state", ""});
    Kbdsim sim(kbdsim_exe(), args);
    ASSERT_TRUE(sim.running());
    HostLine line(sim.first_line());
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.exchange({0xEE}, 1), (Bytes{0xEE}));
    EXPECT_EQ(sim.stop(SIGTERM), 0);
  };
  auto text = [](const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
  };
  echo({});
  // The first run, without --transcript, appends after the line already in the settings' file.
  EXPECT_EQ(text(settings), "# before\n>EE  echo request\n<EE  echo\n");
  std::ofstream(option) << "an older run\n";
  echo({"--transcript", option.string()});
  // The option's file is started anew: its older line is gone. The check at 297 shows the second
  // run left the settings' file unchanged.
  EXPECT_EQ(text(option), ">EE  echo request\n<EE  echo\n");
  // Both keep the tracks typed: the user's alone, also files made before.
  for (const fs::path& p : {settings, option})
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write) << p;
  EXPECT_EQ(text(settings), "# before\n>EE  echo request\n<EE  echo\n");
  fs::remove_all(dir);
}

// The USB server's socket lies in a folder that only its user may enter: a runtime folder open to
// others is passed over for a private folder in /tmp, and a file at the socket's name that is not
// the user's socket is refused and left where it is.
TEST(VkbdKbdsim, UsbSocketOnlyInAFolderOfItsOwn) {
  const std::string space = "sock-" + std::to_string(getpid());
  const fs::path runtime =
      fs::temp_directory_path() / ("zpx-kbdsim-run-" + std::to_string(getpid()));
  fs::create_directories(runtime);
  ::setenv("ZPX_NAMESPACE", space.c_str(), 1);
  ::setenv("ZPX_VKBD_STATE", "", 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The socket name carries the user id and ZPX_NAMESPACE, so parallel runs and different users do
  // not collide.
  const std::string name = "/zpx-kbdsim-" + std::to_string(getuid()) + "-" + space + ".sock";
  {
    // A runtime folder open to everyone (0777) is passed over; the socket goes to /tmp/zpx-<euid>
    // instead, which must be mode 0700.
    fs::permissions(runtime, fs::perms(0777));
    Kbdsim served(kbdsim_exe(), {"--usb"});
    EXPECT_EQ(served.first_line(), "/tmp/zpx-" + std::to_string(geteuid()) + name);
    EXPECT_EQ((fs::status("/tmp/zpx-" + std::to_string(geteuid())).permissions() & fs::perms::all),
              fs::perms::owner_all);
    EXPECT_EQ(served.stop(SIGTERM), 0);
  }
  {
    fs::permissions(runtime, fs::perms(0700));
    std::ofstream(runtime.string() + name) << "not a socket";
    Kbdsim refused(kbdsim_exe(), {"--usb"});
    // The server writes no path. next_line returns "" once the output closes, then the process
    // ends with status 1 and the foreign file stays.
    EXPECT_EQ(refused.first_line(), "");
    EXPECT_EQ(refused.stop(SIGTERM), 1);
    EXPECT_TRUE(fs::is_regular_file(runtime.string() + name));
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("ZPX_VKBD_STATE");
  ::unsetenv("ZPX_NAMESPACE");
  fs::remove_all(runtime);
}

TEST(VkbdKbdsim, HelpAndBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"--help"}, 0}, {{"--bogus"}, 2}, {{"--state"}, 2}};
  for (const auto& c : cases) {
    Kbdsim sim(kbdsim_exe(), c.args);
    ASSERT_TRUE(sim.running());
    // Signal 0 sends nothing, so stop only waits for the process to end by itself: 0 after --help,
    // 2 for an unknown option or --state with no value.
    EXPECT_EQ(sim.stop(0), c.status) << c.args[0];
  }
}

// A keyboard set to one line speed understands only what the host sends at that speed; it keeps
// its memory when it is stopped by SIGINT as by SIGTERM.
TEST(VkbdKbdsim, AnswersOnlyAtItsLineSpeedAndKeepsItsMemoryOnInterrupt) {
  fs::path dir = fs::temp_directory_path() / ("zpx-kbdsim-baud-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "kbd.ini") << "[Serial]\nBaud = 4800\n";
  Kbdsim sim(kbdsim_exe(),
             {"--config", (dir / "kbd.ini").string(), "--state", (dir / "state.bin").string(),
              "--transcript", (dir / "transcript.txt").string()});
  const std::string device = sim.first_line();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  {
    HostLine fast(device, B9600);
    ASSERT_TRUE(fast.ok());
    ASSERT_EQ(::write(fast.fd(), "\xEE", 1), 1);
    // Only a short wait, since no answer is expected at the wrong speed.
    EXPECT_TRUE(fast.read(1, 20000).empty());  // 200 ms at the tests' time scale
  }
  {
    HostLine right(device, B4800);
    ASSERT_TRUE(right.ok());
    EXPECT_EQ(right.exchange({0xEE}, 1), (Bytes{0xEE}));
    EXPECT_EQ(right.exchange({0xEF, 0x88}, 1), (Bytes{0xFA, 0xFA}));
  }
  // SIGINT must also end it with status 0, with the memory kept.
  EXPECT_EQ(sim.stop(SIGINT), 0);
  EXPECT_EQ(fs::file_size(dir / "state.bin"), 8192u);
  std::stringstream transcript;
  transcript << std::ifstream(dir / "transcript.txt").rdbuf();
  EXPECT_NE(transcript.str().find(
                ">EE  not understood: sent at 9600 baud, the keyboard listens at 4800\n"),
            std::string::npos)
      << transcript.str();
  EXPECT_NE(transcript.str().find(">EE  echo request\n<EE  echo\n"), std::string::npos);
  fs::remove_all(dir);
}
