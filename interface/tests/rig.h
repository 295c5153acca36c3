// The surroundings of one test: a folder of its own for the registry file, the keyboard's INI
// file and the log; the system version; a fresh virtual keyboard behind the keyboard devices;
// the service library's folder; a message presenter that records the boxes and answers them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "interface/capture.h"
#include "interface/protocol.h"
#include "interface/serial.h"
#include "interface/state.h"
#include "interface/usb.h"
#include "platform/input.h"
#include "platform/kbddev.h"
#include "platform/keyboard_link.h"
#include "platform/msgbox.h"
#include "platform/queue.h"
#include "vkbd/keyboard.h"

namespace zpxi::test {

namespace fs = std::filesystem;

// Where the service library comes from.
struct ServiceFolder {
  const char* name;
  std::string path;
};

inline void PrintTo(const ServiceFolder& f, std::ostream* os) { *os << f.name << " " << f.path; }

inline std::string double_folder(const char* variant = "full") {
  return std::string(ZPX_FUNC_DOUBLES_DIR) + "/" + variant;
}

inline std::string write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The settings key with the given values ("CHECKXP"=dword:00000031 ...).
inline std::string registry_text(const std::string& values) {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard\\zpxi]\n" +
         values + "\n";
}

class Rig {
 public:
  Rig() {
    static int serial = 0;
    // Taken once: the tests point TMP at their own folders.
    static const fs::path base = fs::temp_directory_path();
    dir = base / ("zpxi_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("ZPX_REGISTRY", (dir / "registry.reg").c_str(), 1);
    ::setenv("ZPX_VKBD", (dir / "vkbd.ini").c_str(), 1);
    ::setenv("ZPX_VKBD_STATE", "", 1);
    ::setenv("TMP", dir.c_str(), 1);
    ::unsetenv("APPDATA");
    ::unsetenv("TEMP");
    ::unsetenv("ZPX_DOUBLE_OPEN_FAILS");
    ::unsetenv("ZPX_DOUBLE_COUNT_BIAS");
    system("XP");
    usb_folder_ = no_usb();
    service(double_folder());
    platform::set_message_presenter([this](const platform::MsgBox& box) {
      boxes.push_back(box);
      return answer;
    });
    keyboard("");
  }
  ~Rig() {
    platform::set_message_presenter(nullptr);
    platform::set_keyboard_link(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void system(const char* version) { ::setenv("ZPX_SYSTEM_VERSION", version, 1); }
  void service(const std::string& folder) {
    service_folder_ = folder;
    library_path();
  }
  // Where the USB device library comes from; unless a test says otherwise, there is none.
  void usb(const std::string& folder) {
    usb_folder_ = folder;
    library_path();
  }
  // A folder whose service library cannot be loaded: the first one found is damaged, so the
  // load fails even though a good one lies further along the search.
  std::string no_service() { return no_library("none", "libzpxfunc.so"); }
  // The same for the USB device library (the rig's choice until a test makes another).
  std::string no_usb() { return no_library("nousb", "libzpxusb.so"); }
  void registry(const std::string& values) {
    write_file(dir / "registry.reg", registry_text(values));
  }
  // A fresh keyboard configured by the INI text.
  void keyboard(const std::string& ini) {
    write_file(dir / "vkbd.ini", ini);
    platform::pump_messages();  // keystrokes an earlier keyboard typed go nowhere
    platform::reset_keyboard_devices();
    platform::reset_keyboard_input();
    kbd = vkbd::Keyboard::from_environment();
    platform::set_keyboard_link(kbd);
  }
  // A fresh keyboard whose memory holds the image (the rest zero).
  void memory(const std::vector<std::uint8_t>& image, const std::string& ini = "") {
    std::vector<std::uint8_t> m(8192, 0);
    std::copy(image.begin(), image.end(), m.begin());
    const std::string path = write_file(dir / "vkbd.bin", std::string(m.begin(), m.end()));
    ::setenv("ZPX_VKBD_STATE", path.c_str(), 1);
    keyboard(ini);
    ::setenv("ZPX_VKBD_STATE", "", 1);
  }
  void identity(char c) { keyboard(std::string("[Keyboard]\nIdentity = ") + c + "\n"); }
  void silent() { keyboard("[Faults]\nSilentAfter = 1\n"); }

  // The bytes the keyboard received, as "EF 00 ...".
  std::string host_bytes() const {
    std::string out;
    for (const auto& e : kbd->transcript())
      if (e.direction == vkbd::Direction::kHost)
        out += (out.empty() ? "" : " ") + format("%02X", e.byte);
    return out;
  }

  fs::path dir;
  std::shared_ptr<vkbd::Keyboard> kbd;
  std::vector<platform::MsgBox> boxes;
  platform::MsgAnswer answer = platform::MsgAnswer::Cancel;

 private:
  std::string no_library(const char* name, const char* file) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    write_file(folder / file, "not a library");
    return folder.string();
  }
  void library_path() {
    const std::string path = service_folder_ + ":" + usb_folder_ + ":" + ZPX_OUT_DIR;
    ::setenv("ZPX_LIBRARY_PATH", path.c_str(), 1);
  }

  std::string service_folder_;
  std::string usb_folder_;
};

// A rig and a library state of its own for tests of the library's units.
class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    state().serial = false;
    CloseKeyboard();
    serial_close();
    usb_close();
    state() = State{};
    reset_protocol();
  }
  Rig rig;
};

}  // namespace zpxi::test
