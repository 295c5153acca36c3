// Download, refresh, serial-number files and upload through libzpxi32.so, loaded by name as an
// application loads it, against the virtual keyboard on each keyboard-port id and with each
// identity answer. What the keyboard holds is read from its state file.
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "platform/library.h"
#include "rig.h"
#include "zpxi32.h"

namespace zpxi::test {
namespace {

struct Api {
  decltype(&::zpx_download) download = nullptr;
  decltype(&::zpx_refresh) refresh = nullptr;
  decltype(&::zpx_upload) upload = nullptr;
  decltype(&::get_zpx_header) header = nullptr;
};

using Bytes = std::vector<std::uint8_t>;

// A keytable of size bytes: the magic, language 10h, its length in bytes 6 and 7, a pattern.
Bytes keytable(std::size_t size) {
  Bytes f(size);
  std::memcpy(f.data(), "Zelk", 4);
  f[4] = 0x10;
  f[6] = static_cast<std::uint8_t>(size >> 8);
  f[7] = static_cast<std::uint8_t>(size);
  for (std::size_t i = 8; i < size; ++i) f[i] = static_cast<std::uint8_t>(i * 13 + 7);
  return f;
}

std::uint16_t checksum(const Bytes& f) {
  unsigned sum = 0;
  for (std::size_t i = 4; i < f.size(); ++i) sum += f[i];
  return static_cast<std::uint16_t>(sum);
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

std::vector<int>* g_progress = nullptr;
void progress(std::int32_t p) {
  if (g_progress) g_progress->push_back(p);
}

// The surroundings of a transfer: the rig, the real service library, a library loaded afresh
// for each operation (its state lives from load to release), the keyboard's state file.
class Transfers {
 public:
  Transfers() { rig.service(ZPX_OUT_DIR); }

  // A keyboard answering identity, with the memory given (zeros beyond it) kept in its state
  // file, and the faults of the INI section given.
  void keyboard(char identity, const Bytes& memory = {}, const std::string& faults = "") {
    rig.memory(memory, std::string("[Keyboard]\nIdentity = ") + identity + "\n" +
                           (faults.empty() ? "" : "[Faults]\n" + faults + "\n"));
  }
  Bytes state_file() const {
    const std::string s = read_file(rig.dir / "vkbd.bin");
    return Bytes(s.begin(), s.end());
  }
  std::string file(const char* name, const Bytes& bytes) const {
    return write_file(rig.dir / name, std::string(bytes.begin(), bytes.end()));
  }

  Api& fresh() {
    lib.release();
    lib = platform::Library::load("zpxi32.dll");
    EXPECT_TRUE(lib.loaded()) << lib.error();
    api.download = lib.bind<decltype(api.download)>("zpx_download");
    api.refresh = lib.bind<decltype(api.refresh)>("zpx_refresh");
    api.upload = lib.bind<decltype(api.upload)>("zpx_upload");
    api.header = lib.bind<decltype(api.header)>("get_zpx_header");
    return api;
  }

  // Runs an operation with the interface string r4t passes; text gets what the library left in
  // it, seen the progress values.
  template <typename Call>
  int run(Call call, const char* iface = "AT / PS2 check") {
    std::memset(buffer, 0, sizeof buffer);
    std::strcpy(buffer, iface);
    seen.clear();
    g_progress = &seen;
    const int r = call(buffer);
    g_progress = nullptr;
    text = buffer;
    return r;
  }
  int download(const std::string& path, const char* iface = "AT / PS2 check") {
    Api& a = fresh();
    return run([&](char* b) { return a.download(path.c_str(), b, progress); }, iface);
  }
  int refresh(const std::string& path, int end, int fill) {
    Api& a = fresh();
    return run([&](char* b) { return a.refresh(path.c_str(), b, end, fill, progress); });
  }
  int upload(const std::string& path) {
    Api& a = fresh();
    return run([&](char* b) { return a.upload(path.c_str(), b, progress); });
  }

  Rig rig;
  platform::Library lib;
  Api api;
  char buffer[300] = {};
  std::string text;
  std::vector<int> seen;
};

// The text of a download that ended well: verified on keyboards of the new download mode.
std::string sent_text(char identity, const Bytes& f) {
  if (identity == '0') return format(" %zu bytes sent", f.size());
  return format(" %zu bytes sent and checksum %04X verified", f.size(), checksum(f));
}

// Progress of a keytable download: from 1 up, below 91 during the blocks, then 98 and 100.
void expect_download_progress(const std::vector<int>& seen) {
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen[seen.size() - 2], 98);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_LE(seen[seen.size() - 3], 90);
}

struct Port {
  const char* system;
  char identity;
};

void PrintTo(const Port& p, std::ostream* os) { *os << p.system << " '" << p.identity << "'"; }

class TransferTest : public ::testing::TestWithParam<Port>, protected Transfers {
 protected:
  void SetUp() override { rig.system(GetParam().system); }
  char identity() const { return GetParam().identity; }
};

// A keytable that reaches beyond 170h, where read-backs give way to F4, goes in and comes back
// out unchanged; the keyboard's checksum is that of the file.
TEST_P(TransferTest, DownloadAndUploadRoundTrip) {
  const Bytes f = keytable(400);
  const std::string path = file("table.zpx", f);
  keyboard(identity());
  ASSERT_EQ(download(path), 400) << text;
  EXPECT_EQ(text, sent_text(identity(), f));
  expect_download_progress(seen);
  const Bytes memory = state_file();
  EXPECT_EQ(slice(memory, 4, 400), slice(f, 4, 400));
  EXPECT_EQ(memory[2] << 8 | memory[3], checksum(f));

  const std::string back = (rig.dir / "back.zpx").string();
  ASSERT_EQ(upload(back), 400) << text;
  EXPECT_EQ(text, format("Upload of 190 Bytes done. Checksum %X.", checksum(f)));
  EXPECT_EQ(read_file(back), std::string(f.begin(), f.end()));
  EXPECT_EQ(seen.back(), 100);
}

std::string port_name(const ::testing::TestParamInfo<Port>& info) {
  const char c = info.param.identity;
  const char* kind = c == '0' ? "old" : c == '1' ? "new" : "channel";
  return std::string("w") + info.param.system + "_" + kind;
}

INSTANTIATE_TEST_SUITE_P(Ids, TransferTest,
                         ::testing::Values(Port{"95", '0'}, Port{"95", '1'}, Port{"95", ','},
                                           Port{"NT4", '0'}, Port{"NT4", '1'}, Port{"NT4", ','},
                                           Port{"XP", '0'}, Port{"XP", '1'}, Port{"XP", ','}),
                         port_name);

}  // namespace
}  // namespace zpxi::test
