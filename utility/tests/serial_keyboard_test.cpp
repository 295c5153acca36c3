// r4t's write, read and keyboard information against a serial keyboard: the real serial variant
// of the interface library and zpx-kbdsim on a pseudo-terminal, mapped in the registry file to
// each of the interface field's COM names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/tests/keytable_image.h"
#include "platform/library.h"
#include "platform/msgbox.h"
#include "utility/controller.h"
#include "utility/info.h"
#include "utility/tests/quiet_view.h"
#include "vkbd/tests/kbdsim_process.h"

namespace fs = std::filesystem;
using r4t::Button;

namespace {

using MainView = r4t::test::QuietMainView;

// Records the labels it is given, whether the memo is shown and whether the timer runs; every
// other call does nothing, which is all the information test checks.
struct InfoWindow : r4t::InfoView {
  std::map<r4t::InfoLabel, std::string> labels;
  bool memo = true, timer = false;
  void set_label(r4t::InfoLabel l, const std::string& t) override { labels[l] = t; }
  void clear_memo() override {}
  std::string memo_text() const override { return ""; }
  void show_memo(bool m) override { memo = m; }
  void focus_memo() override {}
  void set_exit_enabled(bool) override {}
  void set_refresh_enabled(bool) override {}
  void start_timer() override { timer = true; }
  void stop_timer() override { timer = false; }
  bool timer_running() const override { return timer; }
  bool visible() const override { return true; }
  void show() override {}
  void hide() override {}
};

// Reads the whole file in binary mode, so files can be compared byte for byte, including the
// simulator's memory state.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class R4tSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the process id, and any leftover from an earlier run with the same
    // id is removed first.
    dir_ = fs::temp_directory_path() / ("r4t-serial-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    // The working folder moves into the temporary one, so the relative names used below (bad.zpx,
    // sim.bin, registry.reg, back.zpx) all land there.
    fs::current_path(dir_);
    setenv("ZPX_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    setenv("ZPX_LIBRARY_PATH", ZPX_OUT_DIR, 1);
    // Every message box is answered Yes, so the write and read prompts never wait for a person.
    platform::set_message_presenter(
        [](const platform::MsgBox&) { return platform::MsgAnswer::Yes; });
    view.controller = &c;
  }
  void TearDown() override {
    platform::set_message_presenter({});
    // The old working folder is restored before the temporary one is removed, because the process
    // is still inside it.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static platform::Library load_real(const std::string& name) {
    return platform::Library::load(std::string(ZPX_OUT_DIR) + "/" +
                                   platform::shared_object_name(name));
  }

  fs::path dir_, old_;
  MainView view;
  // Declared after view, so view is already constructed when the controller takes its reference to
  // it.
  r4t::Controller c{view, load_real};
};

TEST_F(R4tSerial, WritesReadsAndAsksAKeyboardOnEveryComName) {
  // Byte i of the 340-byte image is (i * 13 + 5) mod 256; for example, byte 2 is 31.
  auto k = zpx_test::keytable_image(
      340, [](std::size_t i) { return static_cast<std::uint8_t>(i * 13 + 5); });
  k[4] = 0x20;  // GR
  const std::string image(k.begin(), k.end());
  // image was copied on the line above, so keys.zpx stays valid. Only bad.zpx gets length bytes
  // 1Fh F0h, which read big-endian give 8176 against a file of 340.
  k[6] = 0x1F, k[7] = 0xF0;  // 8176
  std::ofstream("bad.zpx", std::ios::binary) << std::string(k.begin(), k.end());
  std::ofstream("keys.zpx", std::ios::binary) << image;
  std::ofstream("sim.ini") << "[Keyboard]\nVersion = Zelk serial keyboard V2.10\n";
  c.form_show(platform::Registry::from_text(""), platform::IniFile::from_text("[R4T]\nUPLOAD=1\n"));

  // "com3" is lower case; the registry entry always gets the upper-cased name, so this case needs
  // the interface name to match without regard to case.
  for (const char* name : {"COM1", "COM2", "com3", "COM4"}) {
    SCOPED_TRACE(name);
    // A new simulator is started for each name. sim.bin is removed at the end of each pass, so
    // every pass starts from fresh keyboard memory.
    zpx_test::Kbdsim sim(std::string(ZPX_OUT_DIR) + "/zpx-kbdsim",
                         {"--config", "sim.ini", "--state", "sim.bin"});
    const std::string device = sim.first_line();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    std::string com = name;
    for (char& ch : com) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::ofstream("registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                     "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\""
                                  << device << "\"=\"" << com << "\"\n";
    view.iface_ = name;

    // A keytable whose length field is not its size is refused before the port is opened.
    const std::string before = read_file("sim.bin");
    view.set_file_name("bad.zpx");
    c.write();
    EXPECT_EQ(view.status_,
              " Err: zpx fileformat invalid: the length field says 8176 bytes, the file has 340 "
              "(-06h)");
    // The memory state is unchanged, so nothing reached the keyboard.
    EXPECT_EQ(read_file("sim.bin"), before);

    view.set_file_name("keys.zpx");
    c.write();
    EXPECT_EQ(view.status_, " 340 bytes sent");
    // An earlier pass left back.zpx behind. Removing it means only this read can make the file
    // compared below.
    fs::remove("back.zpx");
    view.set_file_name("back.zpx");
    c.read();
    EXPECT_EQ(view.status_, " 340 Bytes read!");
    EXPECT_EQ(read_file("back.zpx"), image);

    // The information window: the header, and the version text handed back as a reply.
    InfoWindow window;
    r4t::Info info(window, c, [](const std::string&) { return std::string("-"); });
    info.refresh();
    EXPECT_EQ(window.labels[r4t::InfoLabel::Label28], "340 Byte");
    EXPECT_EQ(window.labels[r4t::InfoLabel::Label23], "Zelk serial keyboard V2.10");
    EXPECT_FALSE(window.memo);
    // The library is released before the simulator is stopped, so the controller lets go of the
    // port first.
    c.release_library();
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    // Only bytes from offset 4 on are compared; the first four bytes of the stored memory are not
    // expected to equal the file's.
    EXPECT_EQ(read_file("sim.bin").substr(4, image.size() - 4), image.substr(4));
    fs::remove("sim.bin");
  }
}

// A keyboard whose checksum does not match what it holds (a write that was cut short): the read
// action names it damaged in the status, with both checksums, and writes no file.
TEST_F(R4tSerial, ReadNamesADamagedKeytable) {
  const auto k = zpx_test::keytable_image(340);
  std::string memory(k.begin(), k.end());
  unsigned sum = 0;
  // The checksum is the sum of the bytes from offset 4 on, kept to 16 bits.
  for (std::size_t i = 4; i < memory.size(); ++i) sum += static_cast<unsigned char>(memory[i]);
  sum &= 0xFFFF;
  // XOR with 0101h changes both bytes of the stored checksum. If the sum were 1234h, the stored
  // value would be 1335h, written big-endian into bytes 2 and 3.
  const unsigned stored = sum ^ 0x0101;
  memory[2] = static_cast<char>(stored >> 8), memory[3] = static_cast<char>(stored & 0xFF);
  // The keytable is padded with FFh out to 8192 bytes of keyboard memory.
  memory.resize(8192, '\xFF');
  std::ofstream("sim.bin", std::ios::binary) << memory;
  std::ofstream("sim.ini") << "[Keyboard]\n";
  c.form_show(platform::Registry::from_text(""), platform::IniFile::from_text("[R4T]\nUPLOAD=1\n"));
  zpx_test::Kbdsim sim(std::string(ZPX_OUT_DIR) + "/zpx-kbdsim",
                       {"--config", "sim.ini", "--state", "sim.bin"});
  const std::string device = sim.first_line();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  std::ofstream("registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\""
                                << device << "\"=\"COM1\"\n";
  view.iface_ = "COM1";
  view.set_file_name("back.zpx");
  c.read();
  // 112 bytes hold the fixed text plus two four-digit hex numbers and the terminator.
  char damaged[112];
  std::snprintf(damaged, sizeof damaged,
                "the keytable in the keyboard is damaged (checksum %04Xh, contents give %04Xh): "
                "write it again",
                stored, sum);
  EXPECT_EQ(view.status_.rfind(" Err: ", 0), 0u) << view.status_;
  EXPECT_NE(view.status_.find(damaged), std::string::npos) << view.status_;
  // The damaged keytable is only reported; no output file is created.
  EXPECT_FALSE(fs::exists("back.zpx"));
  EXPECT_EQ(sim.stop(SIGTERM), 0);
}

}  // namespace
