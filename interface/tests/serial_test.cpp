// The serial transport against the virtual keyboard in a process of its own (zpx-kbdsim on a
// pseudo-terminal, mapped as COM1).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "interface/entries.h"
#include "rig.h"

extern char** environ;

namespace zpxi::test {
namespace {

// zpx-kbdsim with the rig's configuration; its first line names the pseudo-terminal.
class Kbdsim {
 public:
  Kbdsim() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = std::string(ZPX_OUT_DIR) + "/zpx-kbdsim";
    char* argv[] = {exe.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Kbdsim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  std::string device() {
    std::string line;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return line;
      char c;
      if (::read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class SerialTest : public UnitTest {
 protected:
  void map_com1(const std::string& device) {
    rig.registry("");
    std::ofstream(rig.dir / "registry.reg", std::ios::app)
        << "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"" << device << "\"=\"COM1\"\n";
  }
};

TEST_F(SerialTest, CommandReplyAndHeaderOverTheLine) {
  std::vector<std::uint8_t> m(8192, 0);
  const std::uint8_t head[8] = {0x01, 0x30, 0x00, 0x00, 0x10, 0x00, 0x00, 0x08};
  std::memcpy(m.data(), head, 8);
  const std::string state_file = write_file(rig.dir / "kbd.bin", std::string(m.begin(), m.end()));
  ::setenv("ZPX_VKBD_STATE", state_file.c_str(), 1);
  Kbdsim sim;
  ::setenv("ZPX_VKBD_STATE", "", 1);
  const std::string device = sim.device();
  ASSERT_FALSE(device.empty());
  map_com1(device);

  // The version request: the reply is read back into the buffer.
  std::uint8_t buffer[260] = {0xEF, 0x10};
  std::int32_t n = 2;
  char iface[260] = "com1";
  EXPECT_EQ(snd_cmd(&n, buffer, iface), 0);
  const std::string version = "Zelk virtual keyboard V1.00";
  EXPECT_EQ(n, static_cast<std::int32_t>(version.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), version);
  EXPECT_TRUE(state().serial);                    // stays set
  EXPECT_EQ(state().status, "COM1: 9600, E, 8");  // the first setting answers the echo

  // The header read goes over the line, without a service library.
  rig.service(rig.no_service());
  std::uint8_t header[8] = {};
  std::strcpy(iface, "COM1:19200,N,8,1");
  EXPECT_EQ(get_header(header, iface), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(header, header + 8),
            std::vector<std::uint8_t>(head, head + 8));
  EXPECT_TRUE(rig.boxes.empty());
}

}  // namespace
}  // namespace zpxi::test
