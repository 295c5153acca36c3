// Download, refresh, serial-number files and upload through libzpxi32.so, loaded by name as an
// application loads it, against the virtual keyboard on each keyboard-port id and with each
// identity answer. What the keyboard holds is read from its state file.
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "common/tests/keytable_image.h"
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

// A keytable of size bytes (at least 323): whole and consistent, language 10h, a pattern.
Bytes keytable(std::size_t size) { return zpx_test::keytable_image(size); }

// Keyboard memory holding an image of size bytes for an upload: the magic's place, language 10h,
// its length in bytes 6 and 7, a pattern, and its checksum in bytes 2 and 3.
Bytes memory_image(std::size_t size) {
  Bytes f(size);
  f[4] = 0x10;
  f[6] = static_cast<std::uint8_t>(size >> 8);
  f[7] = static_cast<std::uint8_t>(size);
  for (std::size_t i = 8; i < size; ++i) f[i] = static_cast<std::uint8_t>(i * 13 + 7);
  unsigned sum = 0;
  for (std::size_t i = 4; i < size; ++i) sum += f[i];
  f[2] = static_cast<std::uint8_t>(sum >> 8);
  f[3] = static_cast<std::uint8_t>(sum);
  return f;
}

// A serial-number file of size bytes: the magic and a pattern.
Bytes zps(std::size_t size) {
  Bytes f(size);
  std::memcpy(f.data(), "Zelk", 4);
  for (std::size_t i = 4; i < size; ++i) f[i] = static_cast<std::uint8_t>(i * 13 + 7);
  return f;
}

bool serial_number_file(const std::string& name) { return name.find(".zps") != std::string::npos; }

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

// A refresh fills ahead of each data block. Behind the data only the fill of the last block's
// address reaches: 64 bytes of a hex frame, or the six positions a short packed frame repeats
// from its fill block.
TEST_P(TransferTest, RefreshFillsAheadOfTheData) {
  const Bytes f = keytable(326);
  const Bytes before(0x400, 0x55);
  keyboard(identity(), before);
  ASSERT_EQ(refresh(file("table.zpx", f), 0x200, 0xAA), 326) << text;
  EXPECT_EQ(text, sent_text(identity(), f));
  const Bytes m = state_file();
  EXPECT_EQ(slice(m, 4, 326), slice(f, 4, 326));
  const std::size_t block = identity() == '0' ? 64 : 8;
  const std::size_t filled = 4 + (326 - 4 - 1) / block * block + block;
  EXPECT_EQ(slice(m, 326, filled), Bytes(filled - 326, 0xAA));
  EXPECT_EQ(slice(m, filled, 0x400), slice(before, filled, 0x400));
}

// A serial-number file's bytes go to 1F00h on, followed by four zeros; the keytable and its
// checksum stay as they were.
TEST_P(TransferTest, SerialNumberFileGoesTo1F00) {
  Bytes zps(36);
  std::memcpy(zps.data(), "Zelk", 4);
  for (std::size_t i = 4; i < zps.size(); ++i) zps[i] = static_cast<std::uint8_t>(0xC0 + i);
  const Bytes before(8192, 0x55);
  keyboard(identity(), before);
  ASSERT_EQ(download(file("serial.zps", zps)), 0x1F00 + 36) << text;
  EXPECT_EQ(text, " Serial number sent");
  EXPECT_EQ(seen.back(), 100);
  const Bytes m = state_file();
  EXPECT_EQ(slice(m, 0x1F00, 0x1F20), slice(zps, 4, 36));
  EXPECT_EQ(slice(m, 0x1F20, 0x1F24), Bytes(4, 0));
  EXPECT_EQ(slice(m, 0, 0x1F00), slice(before, 0, 0x1F00));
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

// --- Faults of the keyboard -----------------------------------------------------------------

enum class Op { kDownload, kUpload };
constexpr int kWhole = 0;  // the operation went through: the result is the keytable's size

struct FaultCase {
  const char* name;
  const char* system;
  char identity;
  const char* faults;
  Op op;
  int result;        // kWhole or the failure code
  const char* text;  // a failure's text; "*..." ends with it (it begins with the time of day)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public ::testing::TestWithParam<FaultCase>, protected Transfers {};

void expect_text(const std::string& text, const char* expected) {
  if (expected[0] != '*') {
    EXPECT_EQ(text, expected);
    return;
  }
  EXPECT_NE(text.find(expected + 1), std::string::npos) << text;
}

// Every fault the keyboard can play ends in a retry that worked or in the failure's own text;
// an upload that failed leaves the file that was there.
TEST_P(FaultTest, EndsInARetryOrTheFailuresText) {
  const FaultCase& c = GetParam();
  rig.system(c.system);
  Bytes f = keytable(326);
  if (c.op == Op::kDownload) {
    keyboard(c.identity, {}, c.faults);
    const int r = download(file("table.zpx", f));
    if (c.result == kWhole) {
      EXPECT_EQ(r, 326) << text;
      EXPECT_EQ(text, sent_text(c.identity, f));
      EXPECT_EQ(slice(state_file(), 4, 326), slice(f, 4, 326));
    } else {
      EXPECT_EQ(r, c.result);
      expect_text(text, c.text);
    }
    return;
  }
  Bytes memory = f;
  memory[0] = 0x01, memory[1] = 0x30;
  memory[2] = static_cast<std::uint8_t>(checksum(f) >> 8);
  memory[3] = static_cast<std::uint8_t>(checksum(f));
  keyboard(c.identity, memory, c.faults);
  const std::string path = file("up.zpx", Bytes{'o', 'l', 'd'});
  const int r = upload(path);
  if (c.result == kWhole) {
    EXPECT_EQ(r, 326) << text;
    EXPECT_EQ(read_file(path), std::string(f.begin(), f.end()));
  } else {
    EXPECT_EQ(r, c.result);
    expect_text(text, c.text);
    EXPECT_EQ(read_file(path), "old");
  }
}

const FaultCase kFaults[] = {
    {"resend_driver", "XP", ',', "ResendEvery = 7", Op::kDownload, kWhole, ""},
    {"resend_nt4", "NT4", ',', "ResendEvery = 7", Op::kDownload, kWhole, ""},
    {"resend_95", "95", ',', "ResendEvery = 150", Op::kDownload, kWhole, ""},
    {"identity_dropped", "XP", ',', "DropAnswer = identity/1", Op::kDownload, kWhole, ""},
    {"block_answer_dropped", "XP", ',', "DropAnswer = block/3", Op::kDownload, kWhole, ""},
    {"any_answer_dropped", "NT4", ',', "DropAnswer = any/2", Op::kDownload, kWhole, ""},
    {"read_back_dropped", "XP", '1', "DropAnswer = read/2", Op::kDownload, kWhole, ""},
    {"read_back_corrupt", "95", '1', "CorruptBlock = 1", Op::kDownload, kWhole, ""},
    {"header_corrupt", "XP", ',', "CorruptBlock = 1", Op::kDownload, kWhole, ""},
    {"answers_slow", "XP", ',', "SlowAnswerMs = 100", Op::kDownload, kWhole, ""},
    {"checksum_answer_dropped", "XP", ',', "DropAnswer = checksum/1", Op::kDownload, -5,
     "Error6: update checksum command (0x00) The keyboard did not confirm the checksum update "
     "(no answer). The keytable in the keyboard may be damaged (checksum not updated): read its "
     "header to check, or write it again."},
    {"silent_at_check_xp", "XP", ',', "SilentAfter = 1", Op::kDownload, -5,
     "no Zelk keyboard detected (w2k xp)"},
    {"silent_at_check_nt4", "NT4", ',', "SilentAfter = 1", Op::kDownload, -5,
     "no Zelk keyboard detected (NT4.0)"},
    {"silent_at_check_95", "95", ',', "SilentAfter = 1", Op::kDownload, -5,
     "no Zelk keyboard detected  (w95)"},
    {"silent_in_packed_blocks", "XP", ',', "SilentAfter = 60", Op::kDownload, -5,
     "* Download not possible (0x01) The keytable is now incomplete: write it again. "
     "The keyboard did not take the block"},
    {"silent_in_hex_blocks", "95", '0', "SilentAfter = 300", Op::kDownload, -5,
     "* Download not possible (0x01) The keytable may now be incomplete: write it again. "
     "The keyboard did not take the block"},
    {"answers_too_slow", "XP", ',', "SlowAnswerMs = 700", Op::kDownload, -5,
     "* Download not possible (0x06) The keytable is now incomplete: write it again. "
     "No answer to the block in time"},
    {"upload_read_dropped", "XP", '1', "DropAnswer = read/1", Op::kUpload, kWhole, ""},
    {"upload_corrupt", "NT4", '1', "CorruptBlock = 3", Op::kUpload, kWhole, ""},
    {"upload_slow", "95", '1', "SlowAnswerMs = 300", Op::kUpload, kWhole, ""},
    {"upload_silent", "XP", '1', "SilentAfter = 30", Op::kUpload, -8,
     "Upload Error. The keyboard did not answer the read request in time. Check the cable and "
     "that the keyboard's secure mode matches the host's, then try again.\n"},
};

INSTANTIATE_TEST_SUITE_P(Keyboard, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Single cases ---------------------------------------------------------------------------

class TransferCase : public ::testing::Test, protected Transfers {};

// Silence from the checksum update on, one byte later each time: the prefix fails, the command
// fails, the header cannot be read. The header read that failed counts as no header, never as
// the checksum that the memory image still holds from the read-backs.
TEST_F(TransferCase, SilenceFromTheChecksumUpdateOn) {
  const Bytes f = keytable(326);
  const std::string path = file("table.zpx", f);
  keyboard(',');
  ASSERT_EQ(download(path), 326) << text;
  std::vector<std::uint8_t> host;
  for (const auto& e : rig.kbd->transcript())
    if (e.direction == vkbd::Direction::kHost) host.push_back(e.byte);
  std::size_t at = host.size();
  for (std::size_t i = 0; i + 1 < host.size(); ++i)
    if (host[i] == 0xEF && host[i + 1] == 0x12) at = i;
  ASSERT_LT(at, host.size());
  const std::string texts[] = {"* Error1: update checksum (0x01) The keyboard did not take the",
                               "*Error2: update checksum (0x01) The keyboard did not take the",
                               format("Error: Checksum 0000 should be %04X ", checksum(f))};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    keyboard(',', {}, format("SilentAfter = %zu", at + k));
    EXPECT_EQ(download(path), -5);
    expect_text(text, texts[k].c_str());
  }
}

// Keytable lengths an upload cannot hold: nothing is written and the old file stays.
TEST_F(TransferCase, UploadOfLengthsTheImageCannotHold) {
  for (unsigned length : {0x0000u, 0x0003u, 0x2001u, 0xFFFFu}) {
    SCOPED_TRACE(length);
    Bytes memory = memory_image(0x100);
    memory[6] = static_cast<std::uint8_t>(length >> 8);
    memory[7] = static_cast<std::uint8_t>(length);
    keyboard(',', length == 0 ? Bytes{} : memory);
    const std::string path = file("up.zpx", Bytes{'o', 'l', 'd'});
    EXPECT_EQ(upload(path), 0);
    EXPECT_EQ(text,
              "Upload Error. The keyboard's header gives no keytable length that fits its memory: "
              "write a keytable to it.\n");
    EXPECT_EQ(read_file(path), "old");
  }
}

// A file that cannot be written completely (the disk full) is an error, and the old file stays
// with no partial file beside it; a path that cannot be created is quoted within the caller's
// 256 bytes.
TEST_F(TransferCase, UploadFileThatCannotBeWritten) {
  Bytes memory = memory_image(0x80);
  memory[2] = static_cast<std::uint8_t>(checksum(memory) >> 8);
  memory[3] = static_cast<std::uint8_t>(checksum(memory));
  keyboard(',', memory);
  const std::string path = file("up.zpx", Bytes{'o', 'l', 'd'});
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const int r = upload(path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(text, "Can't write into file '" + path + "'.");
  EXPECT_EQ(read_file(path), "old");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(rig.dir)) files += e.path().stem() == "up";
  EXPECT_EQ(files, 1u);

  keyboard(',', memory_image(0x10));
  const std::string missing = (rig.dir / "missing" / (std::string(250, 'a') + ".zpx")).string();
  EXPECT_EQ(upload(missing), 0);
  EXPECT_EQ(text, ("File '" + missing + "' creation failed.").substr(0, 255));
  EXPECT_EQ(std::strlen(buffer), 255u);

  // A link that another user put into a folder everybody may write is not replaced.
  if (::geteuid() != 0) return;  // giving a link to another user needs root
  fs::create_directories(rig.dir / "shared");
  fs::permissions(rig.dir / "shared", fs::perms::all | fs::perms::sticky_bit);
  const std::string link = (rig.dir / "shared" / "k.zpx").string();
  fs::create_symlink(path, link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  keyboard(',', memory);
  EXPECT_EQ(upload(link), 0);
  EXPECT_EQ(text, "File '" + link + "' creation failed. " + link +
                      " is a link of nobody (uid 65534) in a folder others can write.");
  EXPECT_TRUE(fs::is_symlink(link));
}

// A capture that reports more characters than the answer has is a count fault; the decoding
// never reads past the characters the capture was armed for.
TEST_F(TransferCase, CaptureCountBeyondTheAnswer) {
  rig.service(double_folder());
  ::setenv("ZPX_DOUBLE_COUNT_BIAS", "100000", 1);
  keyboard(',', memory_image(0x100));
  const std::string path = (rig.dir / "up.zpx").string();
  EXPECT_EQ(upload(path), -0x12);
  EXPECT_EQ(
      text.rfind("Upload Error. The keyboard's answer had the wrong number of characters.", 0), 0u)
      << text;
  EXPECT_FALSE(fs::exists(path));
}

// The sizes a keytable and a serial-number file may have.
TEST_F(TransferCase, FileSizes) {
  struct Row {
    const char* name;
    std::size_t size;
    int result;
    const char* text;
  };
  const Row rows[] = {
      {"big.zpx", 8193, -6, "zpx fileformat invalid: 8193 bytes, more than the keyboard's 8192"},
      {"full.zpx", 8192, 8192, " 8192 bytes sent"},
      {"long.zps", 257, -5, "Error : Serial number file too long: EndAddress ="},
      {"last.zps", 256, 0x2000, " Serial number sent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    keyboard('0');
    const Bytes f = serial_number_file(row.name) ? zps(row.size) : keytable(row.size);
    EXPECT_EQ(download(file(row.name, f)), row.result);
    EXPECT_EQ(text, row.text);
  }
  EXPECT_EQ(slice(state_file(), 0x1F00, 0x1FFC), slice(zps(256), 4, 256));
}

// The first exchanges as they cross the keyboard port: on the 95 port an old keyboard's identity
// and hex frame in the LED-nibble form; on the driver a new keyboard's packed frame, its answer
// and the read-back of the block with the typed digits.
TEST_F(TransferCase, FirstFramesAsTheyTravel) {
  const Bytes f = keytable(326);
  const std::string path = file("table.zpx", f);
  struct Row {
    const char* system;
    char identity;
    std::string first;
  };
  const std::string nibble_zero = ">ED <FA >10 <FA >ED <FA >23 <FA ";
  const Row rows[] = {
      {"95", '0',
       ">ED <FA >10 <FA >ED <FA >20 <FA ~30 ~B0 "  // EF 00, answer '0'
       ">ED <FA >1F <FA >ED <FA >20 <FA " +        // EF 0F
           nibble_zero +
           nibble_zero + nibble_zero +           // "000
           ">ED <FA >14 <FA >ED <FA >23 <FA "    // 4"
           ">ED <FA >14 <FA >ED <FA >23 <FA " +  // "4
           nibble_zero +
           nibble_zero +                         // 0" "0
           ">ED <FA >18 <FA >ED <FA >23 <FA "    // 8"
           ">ED <FA >11 <FA >ED <FA >23 <FA "},  // "1 of the first data byte
      {"XP", '1',
       ">EF <FA >00 <FA ~31 ~B1 "
       ">EF <FA >0F <FA >80 <FA >40 <FA >14 <FA >84 <FA >40 <FA >00 <FA >81 <FA >51 <FA >20 <FA "
       ">84 <FA >7D <FA >00 <FA >80 <FA >41 <FA >2B <FA >33 <FA ~21 ~A1 "
       ">EF <FA >0E <FA >30 <FA >30 <FA >30 <FA >34 <FA >30 <FA >38 <FA >30 <FA >43 <FA "
       // 10 00 01 46 01 3D 00 00 typed, and the nibble sum 1D
       "~02 ~82 ~0B ~8B ~0B ~8B ~0B ~8B ~0B ~8B ~02 ~82 ~05 ~85 ~07 ~87 ~0B ~8B ~02 ~82 ~04 ~84 "
       "~20 ~A0 ~0B ~8B ~0B ~8B ~0B ~8B ~0B ~8B ~02 ~82 ~20 ~A0 >EF <FA >0F <FA >80 <FA >40 <FA "
       ">2C <FA "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.system);
    rig.system(row.system);
    keyboard(row.identity);
    download(path);
    const std::string compact = rig.kbd->transcript_compact();
    EXPECT_EQ(compact.substr(0, row.first.size()), row.first);
  }
}

// The log of a download, line by line as support reads it (a selection, in order).
TEST_F(TransferCase, DownloadLog) {
  rig.registry("\"LOGFILE\"=dword:00000001");
  const Bytes f = keytable(326);
  keyboard(',');
  ASSERT_EQ(download(file("table.zpx", f)), 326) << text;
  const std::string log = read_file(rig.dir / "zpxi32.log");
  const std::string lines[] = {
      ": zpx_refresh()-Parameter\r\nDL: " + (rig.dir / "table.zpx").string() + " \r\n",
      ": zpx_write \r\n",
      ": download Adr = 04 \r\n",
      ": download blockaddress = 04 \r\n",
      ": download block[n] = 10 \r\n",
      ": Block sent  = 00 \r\n",
      ": download Adr = 144 \r\n",
      ": Send EF 12  \r\n",
      ": Ende EF 12  \r\n",
      ": Download Checksum Update soll  = 02 \r\n",
      ": Download Checksum Update ist  = 00 \r\n",
      ": Check ID cc  = 02 \r\n",
      ": Read Header  \r\n",
      ": Test 10 sec warten  \r\n",
      format(":  326 bytes sent and checksum %04X verified \r\n", checksum(f)),
  };
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found + line.size();
  }
}

// A header read earlier in the library's life (it sets bMode2) changes the next download: two
// reads before each try, and the blocks from 170h to 180h go as hex frames as well.
TEST_F(TransferCase, DownloadAfterAHeaderRead) {
  const Bytes f = keytable(0x190);
  keyboard(',');
  Api& a = fresh();
  std::uint8_t header[8];
  ASSERT_EQ(run([&](char* b) { return a.header(header, b); }, "AT"), 0);
  const int r = run([&](char* b) { return a.download(file("table.zpx", f).c_str(), b, progress); });
  EXPECT_EQ(r, 0x190) << text;
  EXPECT_EQ(text, sent_text(',', f));
  std::vector<std::string> hex_frames;
  for (const auto& e : rig.kbd->transcript())
    if (e.meaning.find("(hex frame)") != std::string::npos) hex_frames.push_back(e.meaning);
  EXPECT_EQ(hex_frames, (std::vector<std::string>{"block write 0174h, 8 bytes (hex frame)",
                                                  "block write 017Ch, 8 bytes (hex frame)"}));
  EXPECT_EQ(slice(state_file(), 4, 0x190), slice(f, 4, 0x190));
}

}  // namespace
}  // namespace zpxi::test
