// The fault matrix: zpxkbd run as a technician runs it, on every transport (the keyboard port on
// the Windows 95/98/ME, NT 4.0 and 2000/XP paths, a serial keyboard on zpx-kbdsim's
// pseudo-terminal, a USB keyboard behind the key-hook component answering by typed keys or
// through the USB read channel), for each programming operation, against every fault the virtual
// keyboard can play and against damaged keytable files. Each run is judged by what the keyboard
// holds afterwards (its memory file) or what the upload wrote, not by what the tool says:
//
//   done           exit 0 and the keyboard (or the file) holds what was asked for
//   refused        exit != 0 with a message in words; the keyboard untouched, holding the new
//                  table whole (a read-back failed), or named damaged; no partial file left
//   false success  exit 0 but the keyboard or the file differs (or a damaged file was written)
//   hang           the run did not end within its bound
//   crash          ended by a signal, or a sanitizer's report
//   file written   a damaged file (cut short, scrambled, wrong length) changed the keyboard
//   no message     exit != 0 but only a number, or nothing, to say why
//   unnamed damage exit != 0 with a message, but the keyboard was changed (and does not hold the
//                  new table) without being named damaged or incomplete, or a file was left
//                  behind
//
// A run fails the test when its verdict is one of the failing ones and no entry of the list of
// known faults below covers it; the offending runs are printed as a table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "tests/files.h"
#include "vkbd/tests/kbdsim_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- the matrix's dimensions ----

enum class Transport { k95, kNt4, kXp, kSerial, kUsb, kUsbChannel };
enum class Op { kDownload, kNoVerify, kRefresh, kUpload, kHeader };
enum class Input { kGood, kScrambled, kTruncated, kLongLength };

const char* name_of(Transport t) {
  switch (t) {
    case Transport::k95:
      return "95";
    case Transport::kNt4:
      return "NT4";
    case Transport::kXp:
      return "XP";
    case Transport::kSerial:
      return "COM";
    case Transport::kUsb:
      return "USB";
    case Transport::kUsbChannel:
      return "USB,";
  }
  return "?";
}

bool writes(Op op) { return op == Op::kDownload || op == Op::kNoVerify || op == Op::kRefresh; }

const char* name_of(Op op) {
  switch (op) {
    case Op::kDownload:
      return "download";
    case Op::kNoVerify:
      return "download --no-verify";
    case Op::kRefresh:
      return "refresh";
    case Op::kUpload:
      return "upload";
    case Op::kHeader:
      return "header";
  }
  return "?";
}

// Transports a case applies to.
constexpr unsigned k95 = 1u << 0;
constexpr unsigned kPort = k95 | 1u << 1 | 1u << 2;
constexpr unsigned kCom = 1u << 3;
constexpr unsigned kUsbChannel = 1u << 5;
constexpr unsigned kUsbOnly = 1u << 4 | kUsbChannel;  // typed answers, read channel
constexpr unsigned kAll = kPort | kCom | kUsbOnly;
unsigned bit(Transport t) { return 1u << static_cast<unsigned>(t); }
bool usb(Transport t) { return t == Transport::kUsb || t == Transport::kUsbChannel; }

// A setting of the keyboard (or of the host, or of the file) a run is made with.
struct Fault {
  const char* name;
  const char* keyboard;  // lines of the virtual keyboard's settings file
  unsigned transports = kAll;
  Input input = Input::kGood;
  const char* host = "";  // lines added to the host's [...\zpxi] registry key
  bool no_keyhook = false;
  bool every_op = true;  // false: download and download --no-verify only
};

// Every [Faults] option with a setting that breaks the operation and one it should survive, the
// keyboard's secure mode against the host's, the serial line speed, the missing key-hook
// component, and the damaged files.
const Fault kFaults[] = {
    {"none", ""},
    {"ResendEvery=7", "[Faults]\nResendEvery = 7\n"},
    {"ResendEvery=300", "[Faults]\nResendEvery = 300\n"},
    {"DropAnswer=identity", "[Faults]\nDropAnswer = identity\n"},
    {"DropAnswer=block/3", "[Faults]\nDropAnswer = block/3\n"},
    {"DropAnswer=checksum", "[Faults]\nDropAnswer = checksum\n"},
    {"DropAnswer=read/2", "[Faults]\nDropAnswer = read/2\n"},
    {"DropAnswer=any/40", "[Faults]\nDropAnswer = any/40\n"},
    {"DropAnswer=version", "[Faults]\nDropAnswer = version\n"},
    {"CorruptBlock=1", "[Faults]\nCorruptBlock = 1\n"},
    {"CorruptBlock=3", "[Faults]\nCorruptBlock = 3\n"},
    {"CorruptBlock=100000", "[Faults]\nCorruptBlock = 100000\n"},
    {"SilentAfter=1", "[Faults]\nSilentAfter = 1\n"},
    {"SilentAfter=400", "[Faults]\nSilentAfter = 400\n"},
    {"SilentAfter=1000000", "[Faults]\nSilentAfter = 1000000\n"},
    {"SlowAnswerMs=3000", "[Faults]\nSlowAnswerMs = 3000\n"},
    {"SlowAnswerMs=30", "[Faults]\nSlowAnswerMs = 30\n"},
    {"UsbFailByte=150", "[Faults]\nUsbFailByte = 150\n", kUsbOnly},
    {"UsbFailByte=1000000", "[Faults]\nUsbFailByte = 1000000\n", kUsbOnly},
    {"SilentTco+SilentKeylock", "[Faults]\nSilentTco = 1\nSilentKeylock = 1\n", kUsbOnly},
    {"WrongAnswer+ShortAnswer", "[Faults]\nWrongAnswer = 3\nShortAnswer = 3\n", kUsbOnly},
    {"Secure=1, host not", "[Keyboard]\nSecure = 1\n"},
    {"Secure=1, host too", "[Keyboard]\nSecure = 1\n", kAll, Input::kGood,
     "\"SECURE\"=dword:00000001\n"},
    {"Baud=38400", "[Serial]\nBaud = 38400\n", kCom},
    {"Baud=57600", "[Serial]\nBaud = 57600\n", kCom},
    {"no KeyhookPath", "", kUsbOnly, Input::kGood, "", true},
    {"file: body scrambled", "", kAll, Input::kScrambled, "", false, false},
    {"file: truncated", "", kAll, Input::kTruncated, "", false, false},
    {"file: length 8176", "", kAll, Input::kLongLength, "", false, false},
};

// ---- verdicts ----

enum class Verdict {
  kDone,
  kRefused,
  kFalseSuccess,
  kHang,
  kCrash,
  kNoMessage,
  kFileWritten,
  kUnnamedDamage
};
constexpr int kVerdicts = 8;

const char* name_of(Verdict v) {
  switch (v) {
    case Verdict::kDone:
      return "done";
    case Verdict::kRefused:
      return "refused";
    case Verdict::kFalseSuccess:
      return "FALSE SUCCESS";
    case Verdict::kHang:
      return "HANG";
    case Verdict::kCrash:
      return "CRASH";
    case Verdict::kNoMessage:
      return "NO MESSAGE";
    case Verdict::kFileWritten:
      return "FILE WRITTEN";
    case Verdict::kUnnamedDamage:
      return "UNNAMED DAMAGE";
  }
  return "?";
}

// The verdicts that fail the test: all but done and refused.
bool failing(Verdict v) {
  return v == Verdict::kFalseSuccess || v == Verdict::kHang || v == Verdict::kCrash ||
         v == Verdict::kNoMessage || v == Verdict::kFileWritten || v == Verdict::kUnnamedDamage;
}

// ---- known faults on the way to being fixed ----

// Runs that fail today, each with its cause. A run is let pass only with a verdict its entry
// names. Remove an entry when the fix for its cause has merged; the test prints the entries that
// no run needed any more.
struct Known {
  unsigned transports;
  const char* ops;     // names of the operations, separated by '|'; "" for all
  const char* faults;  // names of the faults, separated by '|'; "" for all
  std::set<Verdict> verdicts;
  const char* cause;
};

const std::vector<Known>& known() {
  static const std::vector<Known> list = {
      // ---- known faults: none at present ----
  };
  return list;
}

bool covers(const Known& k, Transport t, Op op, const Fault& f, Verdict v) {
  if (!(k.transports & bit(t)) || !k.verdicts.count(v)) return false;
  auto listed = [](const char* list, const char* name) {
    return !*list ||
           ("|" + std::string(list) + "|").find("|" + std::string(name) + "|") != std::string::npos;
  };
  return listed(k.ops, name_of(op)) && listed(k.faults, f.name);
}

// ---- files and keyboards ----

using zpx_test::read_bytes;
using zpx_test::read_text;
using zpx_test::write_bytes;

unsigned sum_from_4(const Bytes& b, std::size_t end) {
  unsigned sum = 0;
  for (std::size_t i = 4; i < end && i < b.size(); ++i) sum += b[i];
  return sum & 0xFFFF;
}

// Keyboard memory holding a keytable as a download leaves it, with a pattern beyond it so that
// a refresh's fill shows.
Bytes memory_holding(const Bytes& keytable) {
  Bytes m(8192);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::copy(keytable.begin() + 4, keytable.end(), m.begin() + 4);
  const unsigned sum = sum_from_4(keytable, keytable.size());
  m[0] = 0x01, m[1] = 0x30, m[2] = (sum >> 8) & 0xFF, m[3] = sum & 0xFF;
  return m;
}

// The keytable a memory holds, as an upload reads it ("" when its length is not one).
Bytes keytable_in(const Bytes& memory) {
  if (memory.size() != 8192) return {};
  const std::size_t length = memory[6] << 8 | memory[7];
  if (length < 8 || length > memory.size()) return {};
  Bytes k(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(length));
  k[0] = 'Z', k[1] = 'e', k[2] = 'l', k[3] = 'k';
  return k;
}

std::string hex2(unsigned b) {
  char t[3];
  std::snprintf(t, sizeof t, "%02X", b & 0xFF);
  return t;
}

// What `zpxkbd header` prints for a memory.
std::string header_text(const Bytes& m) {
  static const char* const kLanguages[] = {"US", "GR", "FR", "IT", "UK", "SW", "DA", "SP"};
  const int lang = m[4] >> 4;
  return "Firmware-ID: " + hex2(m[0]) + hex2(m[1]) + "h\nChecksum: " + hex2(m[2]) + hex2(m[3]) +
         "h\nLanguage: " + (lang <= 7 ? kLanguages[lang] : "") + " (" + hex2(m[4]) + hex2(m[5]) +
         "h)\nLength: " + std::to_string(m[6] << 8 | m[7]) + " Byte\n";
}

// The sources of the table in the keyboard and of the table written.
constexpr char kOld[] = "TYPE ZK01\nLANG US\nA01 \"old\"\nA02 \"{F2}\"\n";
std::string new_source() {
  std::string s = "TYPE ZK01\nLANG US\n";
  for (char row : {'A', 'B', 'C'})
    for (int k = 1; k <= 12; ++k) {
      char line[64];
      std::snprintf(line, sizeof line, "%c%02d \"key %c%d\"\n", row, k, row, k);
      s += line;
    }
  return s + "A16 \"{EasyLayer1}\"\nKEYLAYER EasyLayer1\nA01 \"{F1}\"\nA16 \"{EasyLayer0}\"\n";
}

// A file damaged as a technician's copy may be: the body scrambled from offset 302, cut short,
// or with a length field that does not fit its size.
Bytes damaged(const Bytes& good, Input input) {
  Bytes b = good;
  switch (input) {
    case Input::kGood:
      break;
    case Input::kScrambled:
      for (std::size_t i = 302; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 17);
      break;
    case Input::kTruncated:
      b.resize(std::max<std::size_t>(302, b.size() * 6 / 10));
      break;
    case Input::kLongLength:
      b[6] = 0x1F, b[7] = 0xF0;
      break;
  }
  return b;
}

// ---- one run ----

struct Cell {
  Transport transport;
  Op op;
  const Fault* fault;
};

struct Result {
  Cell cell{};
  Verdict verdict = Verdict::kDone;
  int code = 0;
  std::string output;  // standard error, then standard output
  double seconds = 0;
  std::string first;  // the verdict of the first run when the cell was run again
};

// Bound on one run, on the test's own clock (whose scale stays the one the test started with,
// whatever scale the run is given): 30 s at ctest's 0.01, three times the slowest run seen.
constexpr std::int64_t kRunLimitMs = 3000000;
constexpr int kRefreshEnd = 0x500;
constexpr std::uint8_t kFill = 0xAA;

struct Exit {
  bool hung = false;
  bool signalled = false;
  int code = -1;
};

// Runs argv with the environment env in folder dir, standard output and error into files.
Exit spawn_and_wait(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const fs::path& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "out.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "err.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> av, ev;
  for (auto& s : a) av.push_back(s.data());
  for (auto& s : e) ev.push_back(s.data());
  av.push_back(nullptr);
  ev.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, av[0], &actions, &attr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  Exit x;
  if (spawned != 0) return x;
  const platform::Deadline limit(kRunLimitMs);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (limit.expired()) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      x.hung = true;
      return x;
    }
    platform::sleep_ms(200);
  }
  ::kill(-pid, SIGKILL);  // anything the tool left running in its group
  x.signalled = WIFSIGNALED(status);
  x.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return x;
}

// zpxkbd's own lines that only carry a number; the library's texts that give no cause.
bool says_nothing(const std::string& line) {
  static const std::regex kBare[] = {
      std::regex(R"((download|refresh) failed \(-?\d+\))"),
      std::regex(R"(the keyboard's (header|keytable) was not read \(-?\d+\))"),
      std::regex(R"(verify failed: the keytable cannot be read back)"),
      std::regex(R"(backup failed: nothing written)"),
      std::regex(R"(the interface cannot be opened \(\d+\))"),
      std::regex(R"((\d\d:\d\d:\d\d )?(Download|refresh) not possible \(0x[0-9a-fA-F]+\))"),
      std::regex(R"((\d\d:\d\d:\d\d )?Error\d: update checksum( command)? \(0x[0-9a-fA-F]+\))"),
      std::regex(R"(Err\(0x[0-9a-fA-F]+\)( ?\(AT0\))? at Pos\. \d+!)"),
      std::regex(R"(Upload Error\.)"),
      // what went well before the failure does not explain it
      std::regex(R"( ?\d+ bytes sent( and checksum [0-9A-F]+ verified)?)"),
      std::regex(R"(Upload of [0-9A-F]+ Bytes done\. Checksum [0-9A-F]+\.)"),
      std::regex(R"(Upload of \w+ Bytes done\. Checksum \w+\. failure)"),
      std::regex(R"(Open Zelk USB Keyboard failed( \(-?[0-9A-Fa-f]+h?\))?)"),
      std::regex(R"(\s*)"),
  };
  for (const auto& r : kBare)
    if (std::regex_match(line, r)) return true;
  return false;
}

// True when some line of standard error says in words why the run failed.
bool has_message(const std::string& err) {
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    static const std::regex kPrefix(R"(zpxkbd: [^:]+: )");
    std::smatch m;
    if (std::regex_search(line, m, kPrefix) && m.position(0) == 0) line = m.suffix();
    if (!says_nothing(line)) return true;
  }
  return false;
}

bool names_damage(const std::string& text) {
  static const std::regex kDamaged("damaged|incomplete", std::regex::icase);
  return std::regex_search(text, kDamaged);
}

bool sanitizer_report(const std::string& err) {
  return err.find("AddressSanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos ||
         err.find("double free") != std::string::npos ||
         err.find("terminate called") != std::string::npos;
}

class FaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = platform::executable_dir();
    root_ = fs::temp_directory_path() /
            ("fault-matrix-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    old_ = compile("old", kOld);
    new_ = compile("new", new_source());
    ASSERT_GT(new_.size(), 600u);
    ASSERT_LT(new_.size() + 64, static_cast<std::size_t>(kRefreshEnd));
  }
  void TearDown() override {
    if (!HasFailure() && !std::getenv("ZPX_FAULT_MATRIX_KEEP")) fs::remove_all(root_);
  }

  Bytes compile(const std::string& name, const std::string& text) {
    std::ofstream(root_ / (name + ".zpf")) << text;
    const Exit x = spawn_and_wait(
        {(bin_ / "zpxc").string(), "-q", name + ".zpf", "-o", name + ".zpx", "-l", name + ".lst"},
        {}, root_);
    EXPECT_EQ(x.code, 0) << read_text(root_ / "err.txt");
    return read_bytes(root_ / (name + ".zpx"));
  }

  // Every cell of a transport: every fault with every operation it applies to.
  // ZPX_FAULT_MATRIX_ONLY=TEXT keeps the cells whose "operation fault" contains TEXT (to look at
  // a few cells again, with their folders kept under ZPX_FAULT_MATRIX_KEEP=1).
  std::vector<Cell> cells(Transport t) const {
    const char* only = std::getenv("ZPX_FAULT_MATRIX_ONLY");
    std::vector<Cell> out;
    for (const Fault& f : kFaults) {
      if (!(f.transports & bit(t))) continue;
      for (Op op : {Op::kDownload, Op::kNoVerify, Op::kRefresh, Op::kUpload, Op::kHeader}) {
        if (!f.every_op && op != Op::kDownload && op != Op::kNoVerify) continue;
        const std::string name = std::string(name_of(op)) + " " + f.name;
        if (only && *only && name.find(only) == std::string::npos) continue;
        out.push_back({t, op, &f});
      }
    }
    return out;
  }

  std::vector<std::string> environment(const Cell& c, const fs::path& dir) const {
    std::vector<std::string> env = {
        "ZPX_NAMESPACE=fm" + std::to_string(getpid()) + "_" + dir.filename().string(),
        "ZPX_TIME_SCALE=" + scale_,
        "ZPX_VKBD=" + (dir / "vkbd.ini").string(),
        "ZPX_VKBD_STATE=" + (dir / "vkbd.bin").string(),
        "ZPX_REGISTRY=" + (dir / "registry.reg").string(),
        "TMPDIR=" + (dir / "tmp").string(),
        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
        "HOME=" + dir.string(),
    };
    if (c.transport == Transport::k95) env.push_back("ZPX_SYSTEM_VERSION=95");
    if (c.transport == Transport::kNt4) env.push_back("ZPX_SYSTEM_VERSION=NT4");
    if (c.transport == Transport::kXp) env.push_back("ZPX_SYSTEM_VERSION=XP");
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
  }

  std::string registry(const Cell& c, const std::string& com) const {
    std::string reg = "Windows Registry Editor Version 5.00\n\n";
    if (!com.empty())
      reg += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"" + com + "\"=\"COM1\"\n\n";
    if (usb(c.transport) && !c.fault->no_keyhook)
      reg += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n\"KeyhookPath\"=\"" +
             (bin_ / "libzpxkeyhook.so").string() + "\"\n\n";
    reg += "[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard\\zpxi]\n";
    // The USB library's block reads wait USBTIMEOUT (100 us units): 10 seconds.
    if (usb(c.transport)) reg += "\"USBTIMEOUT\"=dword:000186a0\n";
    reg += c.fault->host;
    return reg;
  }

  std::vector<std::string> arguments(const Cell& c) const {
    std::vector<std::string> a = {(bin_ / "zpxkbd").string(), "-i"};
    a.push_back(c.transport == Transport::kSerial ? "COM1" : usb(c.transport) ? "USB" : "AT");
    switch (c.op) {
      case Op::kDownload:
        return a.insert(a.end(), {"download", "new.zpx"}), a;
      case Op::kNoVerify:
        return a.insert(a.end(), {"download", "new.zpx", "--no-verify"}), a;
      case Op::kRefresh:
        return a.insert(a.end(), {"refresh", "new.zpx", "--end", std::to_string(kRefreshEnd),
                                  "--fill", std::to_string(kFill)}),
               a;
      case Op::kUpload:
        // up.zpx holds a marker that shows whether a failed upload left it alone
        return a.insert(a.end(), {"upload", "up.zpx", "--force"}), a;
      case Op::kHeader:
        return a.insert(a.end(), {"header"}), a;
    }
    return a;
  }

  // The keyboard's settings: the fault's, in the read-channel mode for "USB,", with a transcript
  // when the run's folder is kept.
  static std::string keyboard_ini(const Cell& c, const fs::path& dir) {
    std::string lines;
    if (c.transport == Transport::kUsbChannel) lines += "Identity = ,\n";
    if (std::getenv("ZPX_FAULT_MATRIX_KEEP"))
      lines += "Transcript = " + (dir / "kbd.txt").string() + "\n";
    std::string faults = c.fault->keyboard;
    const std::string section = "[Keyboard]\n";
    if (faults.rfind(section, 0) == 0) faults.erase(0, section.size());
    return section + lines + faults;
  }

  Result run(const Cell& c, const std::string& folder) const {
    const fs::path dir = root_ / folder;
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "run");
    std::ofstream(dir / "vkbd.ini") << keyboard_ini(c, dir);
    const Bytes before = memory_holding(old_);
    write_bytes(dir / "vkbd.bin", before);
    const Bytes file = damaged(new_, c.fault->input);
    write_bytes(dir / "new.zpx", file);
    std::ofstream(dir / "up.zpx") << "kept";
    std::unique_ptr<zpx_test::Kbdsim> sim;
    std::string com;
    if (c.transport == Transport::kSerial) {
      sim = std::make_unique<zpx_test::Kbdsim>(
          (bin_ / "zpx-kbdsim").string(),
          std::vector<std::string>{"--config", (dir / "vkbd.ini").string(), "--state",
                                   (dir / "vkbd.bin").string()});
      com = sim->first_line();
    }
    std::ofstream(dir / "registry.reg") << registry(c, com);
    const auto start = platform::now();
    const Exit x = spawn_and_wait(arguments(c), environment(c, dir), dir);
    Result r;
    r.cell = c;
    r.seconds = std::chrono::duration<double>(platform::now() - start).count();
    if (sim) sim->stop(SIGTERM);  // writes its memory
    const std::string err = read_text(dir / "err.txt"), out = read_text(dir / "out.txt");
    r.code = x.code;
    r.output = err + (out.empty() ? "" : "[stdout] " + out);
    r.verdict = judge(c, x, err, out, before, file, dir);
    return r;
  }

  Verdict judge(const Cell& c, const Exit& x, const std::string& err, const std::string& out,
                const Bytes& before, const Bytes& file, const fs::path& dir) const {
    if (x.hung) return Verdict::kHang;
    if (x.signalled || sanitizer_report(err)) return Verdict::kCrash;
    const Bytes after = read_bytes(dir / "vkbd.bin");
    const bool untouched = after == before;
    const bool left_files = !fs::is_empty(dir / "tmp") || stray_files(dir);
    const bool holds = done(c, out, before, after, file, dir);
    if (x.code == 0) return holds ? Verdict::kDone : Verdict::kFalseSuccess;
    if (c.fault->input != Input::kGood && !untouched) return Verdict::kFileWritten;
    if (!has_message(err)) return Verdict::kNoMessage;
    const bool up_kept = read_text(dir / "up.zpx") == "kept";
    // A write that failed after the keyboard took the whole table (the read-back failed) leaves
    // nothing to repair.
    const bool sound = untouched || (writes(c.op) && holds) || names_damage(err);
    if (left_files || !up_kept || !sound) return Verdict::kUnnamedDamage;
    return Verdict::kRefused;
  }

  // Files in the run's folder beyond those the run began with and the upload's target.
  static bool stray_files(const fs::path& dir) {
    static const std::set<std::string> kExpected = {
        "tmp",    "run",     "vkbd.ini", "vkbd.bin",     "new.zpx",
        "up.zpx", "out.txt", "err.txt",  "registry.reg", "kbd.txt"};
    for (const auto& e : fs::directory_iterator(dir))
      if (!kExpected.count(e.path().filename().string())) return true;
    return false;
  }

  // An exit 0 is honest when the keyboard or the file holds what the operation promised.
  bool done(const Cell& c, const std::string& out, const Bytes& before, const Bytes& after,
            const Bytes& file, const fs::path& dir) const {
    if (c.fault->input != Input::kGood) return false;  // a damaged file is never written
    switch (c.op) {
      case Op::kDownload:
      case Op::kNoVerify:
        return keytable_in(after) == file && checksum_holds(after);
      case Op::kRefresh:
        return keytable_in(after) == file && checksum_holds(after) && after[file.size()] == kFill;
      case Op::kUpload:
        return read_bytes(dir / "up.zpx") == keytable_in(before) && after == before;
      case Op::kHeader:
        return out == header_text(before) && after == before;
    }
    return false;
  }

  static bool checksum_holds(const Bytes& m) {
    return m.size() == 8192 &&
           sum_from_4(m, m[6] << 8 | m[7]) == static_cast<unsigned>(m[2] << 8 | m[3]);
  }

  // Runs every cell of the transport two at a time and reports the failing ones.
  // Runs the cells two at a time, each in the folder named by its index and the suffix.
  void run_cells(const std::vector<Cell>& cells, const std::vector<std::size_t>& which,
                 const std::string& suffix, std::vector<Result>& results) {
    ::setenv("ZPX_TIME_SCALE", scale_.c_str(), 1);  // zpx-kbdsim's, before any thread starts
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t k; (k = next++) < which.size();)
        results[which[k]] = run(cells[which[k]], std::to_string(which[k]) + suffix);
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
  }

  // Every cell of the transport; a cell whose verdict would fail the test (and that no known
  // fault covers) is run once more at a five times slower scale, nearer to a real keyboard's
  // time, so that an answer missed because the machine was busy is not taken for a fault of
  // the system. The second verdict counts; the table shows the first.
  void run_matrix(Transport t) {
    // The serial library's 250 ms for an acknowledge scaled to a few milliseconds would be
    // missed whenever the machine is busy, and the host would break frames off for no fault of
    // the keyboard's: the serial cells start at the scale zpxkbd's own tests use.
    const double base = platform::time_scale() * (t == Transport::kSerial ? 5 : 1);
    const std::vector<Cell> all = cells(t);
    std::vector<Result> results(all.size());
    std::vector<std::size_t> every(all.size()), again;
    for (std::size_t k = 0; k < all.size(); ++k) every[k] = k;
    scale_ = std::to_string(base);
    run_cells(all, every, "", results);
    for (std::size_t k = 0; k < all.size(); ++k)
      if (failing(results[k].verdict) && !known_fault(t, results[k])) again.push_back(k);
    std::vector<Result> first = results;
    scale_ = std::to_string(base * 5);
    run_cells(all, again, "-slow", results);
    for (std::size_t k : again)
      results[k].first = std::string(name_of(first[k].verdict)) + " at " + std::to_string(base);
    ::setenv("ZPX_TIME_SCALE", std::to_string(platform::time_scale()).c_str(), 1);
    report(t, results);
  }

  static bool known_fault(Transport t, const Result& r) {
    for (const Known& k : known())
      if (covers(k, t, r.cell.op, *r.cell.fault, r.verdict)) return true;
    return false;
  }

  void report(Transport t, const std::vector<Result>& results) const;

  fs::path bin_, root_;
  Bytes old_, new_;
  std::string scale_;
};

std::string one_line(const std::string& text, std::size_t limit) {
  std::string s;
  for (char ch : text) s += ch == '\n' ? std::string(" | ") : std::string(1, ch);
  while (s.size() >= 3 && s.compare(s.size() - 3, 3, " | ") == 0) s.resize(s.size() - 3);
  return s.size() > limit ? s.substr(0, limit) + "..." : s;
}

std::string row(const Result& r) {
  char head[160];
  std::snprintf(head, sizeof head, "%-4s %-21s %-24s %-15s %4d %6.1fs  ", name_of(r.cell.transport),
                name_of(r.cell.op), r.cell.fault->name, name_of(r.verdict), r.code, r.seconds);
  return head + (r.first.empty() ? "" : "(again after " + r.first + ") ") + one_line(r.output, 400);
}

// Every run as a row of the file ZPX_FAULT_MATRIX_TABLE names (appended), for the findings.
void append_table(const std::vector<Result>& results) {
  const char* path = std::getenv("ZPX_FAULT_MATRIX_TABLE");
  if (!path || !*path) return;
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  std::ofstream out(path, std::ios::app);
  for (const Result& r : results) out << row(r) << "\n";
}

void FaultMatrix::report(Transport t, const std::vector<Result>& results) const {
  append_table(results);
  std::string offending, tolerated, counts;
  std::vector<bool> used(known().size(), false);
  int tally[kVerdicts] = {};
  for (const Result& r : results) {
    ++tally[static_cast<int>(r.verdict)];
    if (!failing(r.verdict)) continue;
    bool covered = false;
    for (std::size_t k = 0; k < known().size(); ++k)
      if (covers(known()[k], t, r.cell.op, *r.cell.fault, r.verdict)) covered = used[k] = true;
    (covered ? tolerated : offending) += row(r) + "\n";
  }
  for (int v = 0; v < kVerdicts; ++v)
    if (tally[v])
      counts += std::string(counts.empty() ? "" : ", ") + std::to_string(tally[v]) + " " +
                name_of(static_cast<Verdict>(v));
  std::printf("%s: %zu runs: %s\n", name_of(t), results.size(), counts.c_str());
  for (const Result& r : results)
    if (r.verdict == Verdict::kUnnamedDamage) std::printf("  note: %s\n", row(r).c_str());
  if (!tolerated.empty()) std::printf("known faults still failing:\n%s", tolerated.c_str());
  for (std::size_t k = 0; k < known().size(); ++k)
    if (!used[k] && (known()[k].transports & bit(t)))
      std::printf("known fault no longer seen on %s (remove it when it stays so): %s %s: %s\n",
                  name_of(t), known()[k].ops, known()[k].faults, known()[k].cause);
  EXPECT_TRUE(offending.empty()) << "Transport Operation Fault Verdict Exit Time Output\n"
                                 << offending;
}

TEST_F(FaultMatrix, Keyboard95) { run_matrix(Transport::k95); }
TEST_F(FaultMatrix, KeyboardNT4) { run_matrix(Transport::kNt4); }
TEST_F(FaultMatrix, KeyboardXP) { run_matrix(Transport::kXp); }
TEST_F(FaultMatrix, Serial) { run_matrix(Transport::kSerial); }
TEST_F(FaultMatrix, Usb) { run_matrix(Transport::kUsb); }
TEST_F(FaultMatrix, UsbReadChannel) { run_matrix(Transport::kUsbChannel); }

}  // namespace
