// The serial transport against the virtual keyboard in a process of its own (zpx-kbdsim on a
// pseudo-terminal, mapped to a COM name in the registry file), and against ports where nobody
// answers: the parameter search, the transfers through libzpxirs232.so, and the failures.
#include "interface/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/tests/keytable_image.h"
#include "interface/entries.h"
#include "interface/protocol.h"
#include "platform/library.h"
#include "platform/serial.h"
#include "rig.h"
#include "vkbd/tests/kbdsim_process.h"

namespace zpxi::test {
namespace {

const std::string kVersion = "Zelk virtual keyboard V1.00";

std::string keytable(std::size_t size) {
  const auto k = zpx_test::keytable_image(size);
  return std::string(k.begin(), k.end());
}

// A pseudo-terminal with nobody on its other end: a port that never answers. fill() stuffs its
// line until nothing more can be written, so that a write from the host fails.
class BarePty {
 public:
  BarePty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0)
      return;
    device_ = name;
  }
  ~BarePty() {
    if (filler_ >= 0) ::close(filler_);
    if (master_ >= 0) ::close(master_);
  }
  const std::string& device() const { return device_; }
  void fill() {
    filler_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    ::tcgetattr(filler_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(filler_, TCSANOW, &t);
    const char c = 'x';
    while (::write(filler_, &c, 1) == 1) {
    }
  }

 private:
  int master_ = -1;
  int filler_ = -1;
  std::string device_;
};

class SerialTest : public UnitTest {
 protected:
  // Starts zpx-kbdsim with the settings text; its device is mapped to the COM name, the
  // library's settings are the registry values given.
  void start(const std::string& ini, const std::string& name = "COM1",
             const std::string& settings = "") {
    write_file(rig.dir / "sim.ini", ini);
    sim_ = std::make_unique<zpx_test::Kbdsim>(
        std::string(ZPX_OUT_DIR) + "/zpx-kbdsim",
        std::vector<std::string>{"--config", (rig.dir / "sim.ini").string(), "--state",
                                 (rig.dir / "sim.bin").string(), "--transcript",
                                 (rig.dir / "sim.txt").string()});
    const std::string device = sim_->first_line();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    map({{device, name}}, settings);
  }
  // The registry file: the library's settings and the COM names of the devices.
  void map(const std::vector<std::pair<std::string, std::string>>& ports,
           const std::string& settings = "") {
    std::string text =
        registry_text(settings) + "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
    for (const auto& [device, name] : ports) text += "\"" + device + "\"=\"" + name + "\"\n";
    write_file(rig.dir / "registry.reg", text);
  }
  // How often the keyboard's transcript holds the line.
  int transcript_count(const std::string& line) {
    const std::string t = read_file(rig.dir / "sim.txt");
    int n = 0;
    for (std::size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<zpx_test::Kbdsim> sim_;
};

// The search tries the table's entries in order; the keyboard on the pseudo-terminal tells only
// the line speed apart, so the first entry of its speed (even parity) answers.
TEST_F(SerialTest, SearchWalksTheTableToTheKeyboardsLineSpeed) {
  struct Case {
    const char* baud;
    int code;
    const char* status;
    int echoes;  // echo requests the keyboard saw
  } cases[] = {{"", 0, "COM1: 9600, E, 8", 1},
               {"38400", 0, "COM1: 38400, E, 8", 10},
               {"300", 0, "COM1: 300, E, 8", 22},
               {"57600", 2, "Can't find correct COM parameter.", 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    start(std::string("[Serial]\nBaud = ") + c.baud + "\n");
    EXPECT_EQ(serial_open("com1"), c.code);
    EXPECT_EQ(state().status, c.status);
    EXPECT_EQ(serial_port_open(), c.code == 0);
    EXPECT_EQ(serial_close(), 0);
    EXPECT_EQ(sim_->stop(SIGTERM), 0);
    EXPECT_EQ(transcript_count(">EE  "), c.echoes);
    EXPECT_EQ(transcript_count("<EE  echo"), c.code == 0 ? 1 : 0);
  }
}

// Given parameters are used as they are, without an echo; "COM " and a digit names the port.
TEST_F(SerialTest, GivenParametersSkipTheEcho) {
  start("[Serial]\nBaud = 2400\n", "COM3");
  EXPECT_EQ(serial_open("COM 3:2400,X,7"), 0);
  EXPECT_EQ(state().status, "COM3: 2400, O, 7");
  EXPECT_EQ(serial_send(0xF4), 0);
  EXPECT_EQ(serial_close(), 0);
  EXPECT_EQ(sim_->stop(SIGTERM), 0);
  EXPECT_EQ(transcript_count(">EE  "), 0);
  EXPECT_EQ(transcript_count(">F4"), 1);
}

using SndCmdFn = std::int32_t (*)(std::int32_t*, std::uint8_t*, char*);
using TransferFn = std::int32_t (*)(const char*, char*, void (*)(std::int32_t));
using HeaderFn = std::int32_t (*)(std::uint8_t*, char*);

std::vector<int> g_progress;
void on_progress(std::int32_t p) { g_progress.push_back(p); }

// Download, header, upload and a command with its reply, through the serial variant of the
// library, with the parameters searched and given.
class SerialVariant : public SerialTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SerialVariant, WritesReadsAndAsksTheKeyboard) {
  start("[Serial]\nBaud = 4800\n");
  platform::Library lib = platform::Library::load(std::string(ZPX_OUT_DIR) + "/libzpxirs232.so");
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto download = lib.bind<TransferFn>("zpx_download");
  auto upload = lib.bind<TransferFn>("zpx_upload");
  auto header = lib.bind<HeaderFn>("get_zpx_header");
  auto snd_cmd = lib.bind<SndCmdFn>("zpx_snd_cmd");
  ASSERT_TRUE(download && upload && header && snd_cmd);

  // A keytable of 400 bytes: the magic, the language, its length and varied bytes.
  const auto k = zpx_test::keytable_image(
      400, [](std::size_t i) { return static_cast<std::uint8_t>(i * 7 + 3); });
  const std::string image(k.begin(), k.end());
  unsigned sum = 0;
  for (std::size_t i = 4; i < image.size(); ++i) sum += static_cast<unsigned char>(image[i]);
  const std::string file = write_file(rig.dir / "keys.zpx", image);

  char iface[260];
  std::snprintf(iface, sizeof iface, "%s check", GetParam());
  g_progress.clear();
  EXPECT_EQ(download(file.c_str(), iface, on_progress), 400);
  EXPECT_STREQ(iface, " 400 bytes sent");
  ASSERT_FALSE(g_progress.empty());
  EXPECT_EQ(g_progress.back(), 100);

  std::uint8_t head[8] = {};
  std::snprintf(iface, sizeof iface, "%s CHECK", GetParam());
  EXPECT_EQ(header(head, iface), 0);
  EXPECT_EQ(head[2], (sum >> 8) & 0xFF);
  EXPECT_EQ(head[3], sum & 0xFF);
  EXPECT_EQ(head[6], 0x01);
  EXPECT_EQ(head[7], 0x90);

  const std::string back = (rig.dir / "back.zpx").string();
  std::snprintf(iface, sizeof iface, "%s", GetParam());
  EXPECT_EQ(upload(back.c_str(), iface, nullptr), 400);
  EXPECT_EQ(std::string(iface), format("Upload of 190 Bytes done. Checksum %X.", sum & 0xFFFF));
  EXPECT_EQ(read_file(back), image);

  // The version text comes back in the buffer and, from this variant, in the interface string.
  std::uint8_t buffer[260] = {0xEF, 0x10};
  std::int32_t n = 2;
  std::snprintf(iface, sizeof iface, "%s check", GetParam());
  EXPECT_EQ(snd_cmd(&n, buffer, iface), 0);
  EXPECT_EQ(n, static_cast<std::int32_t>(kVersion.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), kVersion);
  EXPECT_EQ(std::string(iface), kVersion);
  EXPECT_TRUE(rig.boxes.empty());

  // The keyboard answered the block reads on the line, as characters, never typed.
  EXPECT_EQ(sim_->stop(SIGTERM), 0);
  EXPECT_GT(transcript_count("  read\n"), 0);
  EXPECT_EQ(read_file(rig.dir / "sim.bin").substr(4, 396), image.substr(4));
}

INSTANTIATE_TEST_SUITE_P(Parameters, SerialVariant,
                         ::testing::Values("COM1", "COM1:4800,N,8,1", "com 1"));

// Ports and keyboards that fail: each ends in its code and text, never in a success or a hang.
// A port that cannot be opened gives its text to the caller with the code.
TEST_F(SerialTest, FailuresEndInTheirCodesAndTexts) {
  // The serial line writes each byte once: a keyboard that asks for one again fails it.
  const std::string note =
      "The keyboard asked for a byte again (resend, FEh); the serial line does not repeat bytes. "
      "Check the cable and the line settings, then try again.";
  const std::string at_first = "Err(0x95) at Pos. 0! " + note;
  // after " Download not possible (0x95)" and what it left in the keyboard
  const std::string in_download = "write it again. " + note;
  const char* kNoRepeatAtFirst = at_first.c_str();
  const char* kNoRepeatInDownload = in_download.c_str();
  const char* kNoCom4 =
      "Can't open COM4. There is no port /nonexistent/ttyZPX: map COM4 to its device in the "
      "registry file.";
  struct Case {
    const char* name;
    const char* keyboard;  // zpx-kbdsim's settings; nullptr: a port nobody answers on
    const char* iface;
    int cmd_code;
    const char* cmd_text;  // in the interface string
    int download_code;
    const char* download_status;  // in the status text
  } cases[] = {
      {"silent port, parameters given", nullptr, "COM1:9600,N,8,1", 0x95, "Err(0x95) at Pos. 0!",
       -5, " Download not possible (0x95)"},
      {"silent port, searched", nullptr, "COM1", -30, "Can't find correct COM parameter.", -30,
       "Can't find correct COM parameter."},
      {"keyboard that never echoes", "[Serial]\nBaud = 57600\n", "COM1", -30,
       "Can't find correct COM parameter.", -30, "Can't find correct COM parameter."},
      {"keyboard that answers FEh", "[Faults]\nResendEvery = 1\n", "COM1:9600,E,8,1", 0x95,
       kNoRepeatAtFirst, -5, kNoRepeatInDownload},
      // The acknowledge of the first byte is not taken again for the second.
      {"keyboard silent after one byte", "[Faults]\nSilentAfter = 1\n", "COM1:9600,E,8,1", 0x95,
       "Err(0x95) at Pos. 1!", -5, " Download not possible (0x95)"},
      {"missing COM name", nullptr, "COM4", -31, kNoCom4, -31, kNoCom4},
  };
  const auto k = zpx_test::keytable_image(404);
  const std::string file = write_file(rig.dir / "k.zpx", std::string(k.begin(), k.end()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarePty pty;
    if (c.keyboard) {
      start(c.keyboard);
    } else {
      map({{pty.device(), "COM1"}, {"/nonexistent/ttyZPX", "COM4"}});
    }
    std::uint8_t buffer[260] = {0xEF, 0x10};
    std::int32_t n = 2;
    char iface[260];
    std::strcpy(iface, c.iface);
    EXPECT_EQ(snd_cmd(&n, buffer, iface), c.cmd_code);
    EXPECT_STREQ(iface, c.cmd_text);
    EXPECT_EQ(state().status, c.cmd_code > 0 ? " download failed " : c.download_status);
    EXPECT_FALSE(state().serial);
    EXPECT_FALSE(serial_port_open());

    std::strcpy(iface, c.iface);
    EXPECT_EQ(download(file.c_str(), iface, nullptr), c.download_code);
    const std::string status = state().status;
    const std::string end = c.download_status;
    EXPECT_NE(status.find(end), std::string::npos) << status;
    EXPECT_FALSE(serial_port_open());
    if (sim_) {
      EXPECT_EQ(sim_->stop(SIGTERM), 0);
    }
    sim_.reset();
  }
  EXPECT_TRUE(rig.boxes.empty());
}

// A keyboard that asks for every seventh byte again: the serial line writes each byte once, so
// download, upload and header read fail, and their texts say why.
TEST_F(SerialTest, KeyboardAskingForBytesAgainFailsWithTheReason) {
  const std::string note =
      "The keyboard asked for a byte again (resend, FEh); the serial line does not repeat bytes. "
      "Check the cable and the line settings, then try again.";
  start("[Faults]\nResendEvery = 7\n");
  const std::string file = write_file(rig.dir / "k.zpx", keytable(404));
  char iface[260] = "COM1:9600,E,8,1";
  EXPECT_EQ(download(file.c_str(), iface, nullptr), -5);
  EXPECT_NE(std::string(iface).find(" Download not possible (0x95) "), std::string::npos) << iface;
  EXPECT_NE(std::string(iface).find("write it again. " + note), std::string::npos) << iface;

  const std::string out = (rig.dir / "out.zpx").string();
  std::strcpy(iface, "COM1:9600,E,8,1");
  EXPECT_LT(upload_entry(out.c_str(), iface, nullptr), 0);
  EXPECT_EQ(std::string(iface), "Upload Error. " + note + "\n");

  std::strcpy(iface, "COM1:9600,E,8,1");
  std::uint8_t header[8];
  EXPECT_EQ(get_header(header, iface), 1);
  EXPECT_EQ(std::string(iface), note);
}

// An echo answered once is not taken for the answer of a later search on a keyboard that has
// fallen silent since.
TEST_F(SerialTest, EarlierEchoIsNoAnswer) {
  start("[Faults]\nSilentAfter = 1\n");
  std::uint8_t buffer[260] = {0xEF, 0x10};
  std::int32_t n = 2;
  char iface[260] = "COM1";
  EXPECT_EQ(snd_cmd(&n, buffer, iface), 0x95);
  EXPECT_STREQ(iface, "Err(0x95) at Pos. 0!");
  std::strcpy(iface, "COM1");
  EXPECT_EQ(snd_cmd(&n, buffer, iface), -30);
  EXPECT_EQ(state().status, "Can't find correct COM parameter.");
}

// A port that another process holds is refused, and the text names that process; once it lets
// go the port opens.
TEST_F(SerialTest, BusyPortNamesItsHolder) {
  start("");
  const std::string device = platform::SerialPort::device_path("COM1");
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {  // holds the port as another serial program does, until told to stop
    ::close(done[1]);
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  const std::string file = write_file(rig.dir / "k.zpx", keytable(404));
  char iface[260] = "COM1:9600,E,8,1";
  EXPECT_EQ(download(file.c_str(), iface, nullptr), -31);
  const std::string text = iface;
  EXPECT_EQ(text.rfind(format("Can't open COM1. It is in use by process %d (", holder), 0), 0u)
      << text;

  ::close(done[1]);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  std::strcpy(iface, "COM1:9600,E,8,1");
  EXPECT_EQ(download(file.c_str(), iface, nullptr), 404);
}

// The echo cannot be written: the user is told, and the port is closed, so that the next open is
// not refused.
TEST_F(SerialTest, EchoThatCannotBeSentClosesThePort) {
  BarePty pty;
  pty.fill();
  map({{pty.device(), "COM2"}});
  EXPECT_EQ(serial_open("COM2"), 9);
  EXPECT_EQ(state().status, "Can't send data (0xEE).");
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Can't send data (0xEE).");
  EXPECT_EQ(rig.boxes[0].caption, "");
  EXPECT_EQ(rig.boxes[0].buttons, platform::MsgButtons::Ok);
  EXPECT_FALSE(serial_port_open());
  EXPECT_EQ(serial_open("COM2:9600,N,8,1"), 0);
  EXPECT_EQ(serial_close(), 0);
}

// After a serial operation the senders reach the selected keyboard port again, not the port
// that was closed.
TEST_F(SerialTest, SendersLeaveTheClosedPort) {
  start("");
  std::uint8_t buffer[260] = {0xF4};
  std::int32_t n = 1;
  char iface[260] = "COM1";
  EXPECT_EQ(snd_cmd(&n, buffer, iface), 0);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(state().serial);
  EXPECT_EQ(snd_data2(0xF4), 0);
  EXPECT_EQ(rig.host_bytes(), "F4");  // the in-process keyboard on the 2000/XP driver
}

// With SECURE set every protocol byte goes out three times; the keyboard takes one of each.
TEST_F(SerialTest, SecureModeSendsEveryByteThreeTimes) {
  start("[Keyboard]\nSecure = 1\n", "COM1", "\"SECURE\"=dword:00000001");
  std::uint8_t buffer[260] = {0xEF, 0x10};
  std::int32_t n = 2;
  char iface[260] = "COM1:9600,E,8,1";
  EXPECT_EQ(snd_cmd(&n, buffer, iface), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), kVersion);
  EXPECT_EQ(sim_->stop(SIGTERM), 0);
  EXPECT_EQ(transcript_count(">EF"), 3);
  EXPECT_EQ(transcript_count(">10"), 3);
  EXPECT_EQ(transcript_count("repetition"), 4);
}

}  // namespace
}  // namespace zpxi::test
