// libzpxi32.so as an application uses it: loaded by name, bound by name, each test with a fresh
// library (its state lives from load to release), the service library taken from the folder the
// test names.
#include "platform/library.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/tests/keytable_image.h"
#include "rig.h"
#include "zpxi32.h"

namespace zpxi::test {
namespace {

struct Api {
  decltype(&::zpx_download) download;
  decltype(&::zpx_refresh) refresh;
  decltype(&::zpx_upload) upload;
  decltype(&::get_zpx_header) header;
  decltype(&::zpx_snd_cmd) snd_cmd;
  decltype(&::zpx_snd_interface) snd_interface;
  decltype(&::zpx_snd_direct) snd_direct;
  decltype(&::zpx_set_interface) set_interface;
  decltype(&::zpx_get_interface) get_interface;
  decltype(&::zpx_chk_interface) chk_interface;
  decltype(&::zpx_echo_check) echo_check;
  decltype(&::vdd_kbd_capture) kbd_capture;
  decltype(&::vdd_kbd_release) kbd_release;
  decltype(&::vdd_kbd_clr) kbd_clr;
  decltype(&::vdd_EF_available) ef_available;
  decltype(&::vdd_EF_get) ef_get;
  decltype(&::vdd_sendbyte) sendbyte;
  decltype(&::zpx_close_USB) close_usb;
  decltype(&::zpx_clear_USB) clear_usb;
  decltype(&::zpx_read_USB) read_usb;
};

class LibraryTest : public ::testing::TestWithParam<ServiceFolder> {
 protected:
  void SetUp() override {
    rig.service(GetParam().path);
    lib = platform::Library::load("zpxi32.dll");
    ASSERT_TRUE(lib.loaded()) << lib.error();
#define BIND(field, name)                           \
  api.field = lib.bind<decltype(api.field)>(#name); \
  ASSERT_NE(api.field, nullptr) << #name;
    BIND(download, zpx_download)
    BIND(refresh, zpx_refresh)
    BIND(upload, zpx_upload)
    BIND(header, get_zpx_header)
    BIND(snd_cmd, zpx_snd_cmd)
    BIND(snd_interface, zpx_snd_interface)
    BIND(snd_direct, zpx_snd_direct)
    BIND(set_interface, zpx_set_interface)
    BIND(get_interface, zpx_get_interface)
    BIND(chk_interface, zpx_chk_interface)
    BIND(echo_check, zpx_echo_check)
    BIND(kbd_capture, vdd_kbd_capture)
    BIND(kbd_release, vdd_kbd_release)
    BIND(kbd_clr, vdd_kbd_clr)
    BIND(ef_available, vdd_EF_available)
    BIND(ef_get, vdd_EF_get)
    BIND(sendbyte, vdd_sendbyte)
    BIND(close_usb, zpx_close_USB)
    BIND(clear_usb, zpx_clear_USB)
    BIND(read_usb, zpx_read_USB)
#undef BIND
  }

  // A typed key reaches the application: no hook of the service library is left behind.
  void expect_no_hook_left() {
    platform::pump_messages();  // releases of typed answers still on their way
    int sunk = 0;
    platform::set_key_sink([&](std::uint32_t, std::uint32_t) { ++sunk; });
    platform::keyboard_typed(0x1E);
    platform::pump_messages();
    platform::set_key_sink(nullptr);
    EXPECT_EQ(sunk, 1);
  }

  Rig rig;
  platform::Library lib;
  Api api{};
};

TEST_P(LibraryTest, SelectionAndChecksThroughTheExports) {
  EXPECT_EQ(api.chk_interface(), 1);  // nothing selected: not checked
  EXPECT_EQ(api.set_interface(5), 1);
  EXPECT_EQ(api.get_interface(), 0);
  rig.system("95");
  rig.identity('1');
  EXPECT_EQ(api.echo_check(), 0);  // selects by the system first
  EXPECT_EQ(api.get_interface(), 1);
  rig.silent();
  EXPECT_EQ(api.chk_interface(), 1);
  rig.system("NT4");
  ASSERT_EQ(api.set_interface(0), 0);
  rig.identity(',');
  EXPECT_EQ(api.echo_check(), 0);
  rig.silent();
  EXPECT_EQ(api.echo_check(), 1);
  ASSERT_EQ(api.set_interface(3), 0);
  EXPECT_EQ(api.chk_interface(), 0);
  EXPECT_TRUE(rig.boxes.empty());
  expect_no_hook_left();
}

struct FileRow {
  const char* name;  // nullptr: no path
  std::size_t size;  // bytes of a keytable (of "Zelk" and zeros when shorter); 0: no file
  const char* iface;
  int result;
  const char* text;
};

TEST_P(LibraryTest, DownloadEntryChecksAndTexts) {
  const FileRow rows[] = {
      {nullptr, 0, "AT", -1, "no file specified"},
      {"missing.zpx", 0, "AT", -7, "zpx file not found"},
      {"short.zpx", 301, "AT", -6,
       "zpx fileformat invalid: truncated: 301 bytes, a keytable has at least 312"},
      {"fits.zpx", 323, "AT / PS2 nocheck", 323, " 323 bytes sent"},
      {"fits.zpx", 323, "Keyboard", -10, "KEYBOARD"},
  };
  int progress_calls = 0;
  static int* calls = nullptr;
  calls = &progress_calls;
  for (const FileRow& r : rows) {
    SCOPED_TRACE(r.iface);
    std::string path;
    if (r.name) path = (rig.dir / r.name).string();
    if (r.size >= zpx_test::kSmallestTestKeytable) {
      const auto k = zpx_test::keytable_image(r.size);
      write_file(path, std::string(k.begin(), k.end()));
    } else if (r.size) {
      write_file(path, "Zelk" + std::string(r.size - 4, '\0'));
    }
    char iface[260];
    std::strcpy(iface, r.iface);
    EXPECT_EQ(api.download(r.name ? path.c_str() : nullptr, iface,
                           [](std::int32_t p) {
                             EXPECT_GE(p, 0);
                             EXPECT_LE(p, 100);
                             ++*calls;
                           }),
              r.result);
    EXPECT_STREQ(iface, r.text);
  }
  // A call without a progress function never reaches an earlier call's.
  char iface[260] = "AT";
  std::uint8_t header[8];
  const int before = progress_calls;
  EXPECT_EQ(api.header(header, iface), 0);
  EXPECT_EQ(progress_calls, before);
  std::strcpy(iface, "nothing");
  EXPECT_EQ(api.header(header, iface), 2);
  expect_no_hook_left();
}

TEST_P(LibraryTest, CommandBytesAndDeviceControls) {
  std::uint8_t cmd[260] = {0xEF, 0x10};
  std::int32_t n = 2;
  char iface[260] = "AT";
  EXPECT_EQ(api.snd_cmd(&n, cmd, iface), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(rig.host_bytes(), "EF 10");
  n = 258;
  EXPECT_EQ(api.snd_cmd(&n, cmd, iface), -1);
  EXPECT_EQ(api.snd_interface(0xF4), 0);
  EXPECT_EQ(api.snd_direct(0xF4), 0);

  // The NT 4.0 device as the service library drives it.
  rig.keyboard("");
  EXPECT_EQ(api.kbd_capture(), 1);
  EXPECT_EQ(api.sendbyte(0xF4), 1);
  EXPECT_EQ(api.ef_available(), 1);
  EXPECT_EQ(api.ef_get(), 0xFA);
  EXPECT_EQ(api.kbd_clr(), 1);
  EXPECT_EQ(api.kbd_release(), 1);

  // Without a USB device library the USB exports fail softly.
  EXPECT_EQ(api.close_usb(), 0);
  EXPECT_EQ(api.clear_usb(), 1);
  EXPECT_EQ(api.read_usb(10), 0);
  expect_no_hook_left();
}

// A memory image whose header says: firmware 0130h, checksum of bytes 4 to end - 1, language
// 10h, length end.
std::vector<std::uint8_t> keyboard_image(std::uint16_t end) {
  std::vector<std::uint8_t> m(end);
  for (std::size_t i = 8; i < end; ++i) m[i] = static_cast<std::uint8_t>(i * 7);
  m[0] = 0x01, m[1] = 0x30, m[4] = 0x10, m[6] = end >> 8, m[7] = end & 0xFF;
  unsigned sum = 0;
  for (std::size_t i = 4; i < end; ++i) sum += m[i];
  m[2] = (sum >> 8) & 0xFF, m[3] = sum & 0xFF;
  return m;
}

TEST_P(LibraryTest, HeaderAndUploadOnThe95PortAndTheDriver) {
  const auto image = keyboard_image(0x100);
  for (const char* system : {"95", "XP"}) {
    SCOPED_TRACE(system);
    rig.system(system);
    ASSERT_EQ(api.set_interface(0), 0);
    rig.memory(image);
    char iface[260] = "AT";
    std::uint8_t header[8] = {};
    EXPECT_EQ(api.header(header, iface), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + 8),
              std::vector<std::uint8_t>(image.begin(), image.begin() + 8));

    const std::string path = (rig.dir / "up.zpx").string();
    std::strcpy(iface, "AT");
    static std::vector<int>* seen = nullptr;
    std::vector<int> progress;
    seen = &progress;
    EXPECT_EQ(api.upload(path.c_str(), iface, [](std::int32_t p) { seen->push_back(p); }), 0x100);
    EXPECT_STREQ(
        iface, format("Upload of 100 Bytes done. Checksum %X.", image[2] << 8 | image[3]).c_str());
    const std::string file = read_file(path);
    EXPECT_EQ(file.substr(0, 4), "Zelk");
    EXPECT_EQ(file.substr(4), std::string(image.begin() + 4, image.end()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
  }
  expect_no_hook_left();
}

// The keyboard types the block after the acknowledge, once the sender has released the NT 4.0
// device, so it reaches the capture instead of the emptied answer queue.
TEST_P(LibraryTest, HeaderOnTheNt4Device) {
  const auto image = keyboard_image(0x100);
  rig.system("NT4");
  ASSERT_EQ(api.set_interface(0), 0);
  rig.memory(image);
  char iface[260] = "AT";
  std::uint8_t header[8] = {};
  EXPECT_EQ(api.header(header, iface), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(header, header + 8),
            std::vector<std::uint8_t>(image.begin(), image.begin() + 8));
}

TEST_P(LibraryTest, UploadFailures) {
  // An end below 10 in the header: the first block decides, the file holds 5 bytes.
  auto image = keyboard_image(0x100);
  image[6] = 0, image[7] = 5;
  rig.memory(image);
  char iface[260] = "AT";
  const std::string path = (rig.dir / "up.zpx").string();
  // The checksum does not fit what the keyboard holds: the keyboard is named damaged and no
  // file is written.
  EXPECT_EQ(api.upload(path.c_str(), iface, nullptr), 0);
  char damaged[200];
  std::snprintf(damaged, sizeof damaged,
                "Upload of 5 Bytes done. Checksum 10. failure: the keytable in the keyboard is "
                "damaged (checksum %02X%02Xh, contents give 0010h): write it again",
                image[2], image[3]);
  EXPECT_STREQ(iface, damaged);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A silent keyboard: five tries of the first block, then the read gives up with the code of
  // the last try; the file that was there stays as it was.
  write_file(path, "kept!");
  rig.silent();
  std::strcpy(iface, "AT");
  EXPECT_EQ(api.upload(path.c_str(), iface, nullptr), -8);
  EXPECT_STREQ(iface,
               "Upload Error. The keyboard did not answer the read request in time. Check the "
               "cable and that the keyboard's secure mode matches the host's, then try again.\n");
  EXPECT_EQ(read_file(path), "kept!");
  // The service library missing: nothing is read.
  rig.service(rig.no_service());
  std::strcpy(iface, "AT");
  EXPECT_EQ(api.upload(path.c_str(), iface, nullptr), 0);
  EXPECT_STREQ(iface,
               "Upload Error. The keyboard's answers cannot be received: the service library's "
               "answer capture did not open.\n");
  std::strcpy(iface, "AT");
  EXPECT_EQ(api.upload(nullptr, iface, nullptr), -1);
  expect_no_hook_left();
}

INSTANTIATE_TEST_SUITE_P(Service, LibraryTest,
                         ::testing::Values(ServiceFolder{"double", double_folder()},
                                           ServiceFolder{"real", ZPX_OUT_DIR}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zpxi::test
