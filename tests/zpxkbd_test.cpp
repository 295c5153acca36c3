// zpxkbd as a technician runs it: against the in-process virtual keyboard on the keyboard port,
// against zpx-kbdsim on pseudo-terminals mapped as COM ports, and beside missing libraries.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/keyboard_lock.h"
#include "platform/process.h"
#include "tests/files.h"
#include "vkbd/tests/kbdsim_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  int code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

using zpx_test::read_bytes;
using zpx_test::read_text;
using zpx_test::write_bytes;

// Keyboard memory holding a keytable as a download leaves it: firmware id 0130h, the keytable's
// checksum, the keytable's bytes from address 4 on.
Bytes memory_holding(const Bytes& keytable) {
  Bytes m(8192, 0);
  unsigned sum = 0;
  for (std::size_t i = 4; i < keytable.size(); ++i) sum += m[i] = keytable[i];
  m[0] = 0x01, m[1] = 0x30, m[2] = (sum >> 8) & 0xFF, m[3] = sum & 0xFF;
  return m;
}

// The keytable a memory holds, as an upload reads it.
Bytes keytable_in(const Bytes& memory) {
  Bytes k(memory.begin(), memory.begin() + (memory[6] << 8 | memory[7]));
  k[0] = 'Z', k[1] = 'e', k[2] = 'l', k[3] = 'k';
  return k;
}

// A ZPF source with keys on two layers; variants change single definitions.
constexpr char kLayers[] =
    "TYPE ZK01\nLANG US\nA01 \"1\"\nA02 \"2\"\nA16 \"{EasyLayer1}\"\nKEYLAYER EasyLayer1\n"
    "A01 \"{F1}\"\nA02 \"{F2}\"\nA16 \"{EasyLayer0}\"\nKEYLAYER\nA03 /N2 \"{F3}\"\n";

std::string with(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

class Zpxkbd : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = platform::executable_dir();
    dir_ = fs::temp_directory_path() /
           ("zpxkbd-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    keyboard("");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The virtual keyboard's settings for the next runs.
  void keyboard(const std::string& ini) { std::ofstream(dir_ / "vkbd.ini") << ini; }
  void memory(const Bytes& m) { write_bytes(dir_ / "vkbd.bin", m); }
  Bytes memory() const { return read_bytes(dir_ / "vkbd.bin"); }

  // zpxkbd in the test's folder. Its waits run at a twentieth of real time: the keyboard's
  // answers must still fall inside the library's capture windows on a busy machine.
  Outcome zpxkbd(const std::string& args, const fs::path& exe = {}) {
    const fs::path program = exe.empty() ? bin_ / "zpxkbd" : exe;
    return run("cd '" + dir_.string() + "' && " + env() + "'" + program.string() + "' " + args);
  }
  std::string env() const {
    return "env -u ZPX_LIBRARY_PATH -u LD_LIBRARY_PATH ZPX_NAMESPACE=zpxkbd" +
           std::to_string(getpid()) + " ZPX_SYSTEM_VERSION=" + system_ +
           " ZPX_TIME_SCALE=" + time_scale_ + " ZPX_VKBD='" + (dir_ / "vkbd.ini").string() +
           "' ZPX_VKBD_STATE='" + (dir_ / "vkbd.bin").string() + "' ZPX_REGISTRY='" +
           (dir_ / "registry.reg").string() + "' ";
  }
  Outcome run(const std::string& command) {
    const fs::path err = dir_ / "stderr.txt";
    Outcome r;
    std::FILE* p = popen((command + " 2>'" + err.string() + "'").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_text(err);
    return r;
  }

  fs::path source(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  Bytes compile(const std::string& name, const std::string& text) {
    const fs::path zpf = source(name + ".zpf", text);
    const Outcome r =
        run("'" + (bin_ / "zpxc").string() + "' -q '" + zpf.string() + "' -o '" +
            (dir_ / (name + ".zpx")).string() + "' -l '" + (dir_ / "zpxc.out").string() + "'");
    EXPECT_EQ(r.code, 0) << r.out;
    return read_bytes(dir_ / (name + ".zpx"));
  }

  fs::path bin_, dir_;
  std::string system_ = "XP";  // the keyboard-port path: 95, NT4 or XP
  std::string time_scale_ = "0.05";
};

TEST_F(Zpxkbd, UsageAndExitCodes) {
  source("bad.zpf", "TYPE ZK01\nFOO\n");
  std::ofstream(dir_ / "junk.zpx") << "not a keytable";
  struct Case {
    const char* args;
    int code;
    const char* err;  // the start of standard error
  } cases[] = {
      {"", 2, "zpxkbd: no command\n"},
      {"format", 2, "zpxkbd: unknown command format\n"},
      {"upload", 2, "zpxkbd: upload takes one FILE\n"},
      {"diff a.zpx b.zpx", 2, "zpxkbd: diff takes one FILE\n"},
      {"header now", 2, "zpxkbd: header takes no arguments\n"},
      {"send", 2, "zpxkbd: send needs bytes\n"},
      {"send EF 1", 2, "zpxkbd: not hexadecimal bytes: 1\n"},
      {"send EFG0", 2, "zpxkbd: not hexadecimal bytes: EFG0\n"},
      {"-i LPT1 header", 2, "zpxkbd: unknown interface LPT1\n"},
      {"-i COM header", 2, "zpxkbd: unknown interface COM\n"},
      {"-i \"COM1,com 1:9600,N,8,1\" header", 2,
       "zpxkbd: com 1:9600,N,8,1 names the port of COM1 again\n"},
      {"-i AT -i AT95 header", 2, "zpxkbd: AT95 names the port of AT again\n"},
      {"-i", 2, "zpxkbd: -i needs a value\n"},
      {"refresh k.zpx --fill 256", 2, "zpxkbd: --fill takes a number from 0 to 255: 256\n"},
      {"upload k.zpx --no-verify", 2, "zpxkbd: --no-verify and --backup belong to download"},
      {"header --fast", 2, "zpxkbd: unknown option --fast\n"},
      {"download missing.zpx", 3, "zpxkbd: missing.zpx: cannot open\n"},
      {"diff missing.zpf", 3, "zpxkbd: missing.zpf: cannot open\n"},
      {"download bad.zpf", 3, "002: FOO\nERROR (line 2): unknown command\n1 error(s)\n"},
      {"diff junk.zpx", 3, "zpxkbd: junk.zpx: "},
      {"upload no/such/folder/k.zpx", 3, "zpxkbd: no/such/folder/k.zpx: cannot write into"},
  };
  for (const Case& c : cases) {
    const Outcome r = zpxkbd(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  const Outcome help = zpxkbd("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Exit codes: 0 done"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

// An upload or a backup is not written where another user put a link into a folder everybody
// may write (as into /tmp); the file it points to stays as it was, the keyboard untouched.
TEST_F(Zpxkbd, ForeignLinkInASharedFolderIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  source("k.zpf", kLayers);
  std::ofstream(dir_ / "victim.zpx") << "keep";
  fs::create_directories(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms::all | fs::perms::sticky_bit);
  fs::create_symlink(dir_ / "victim.zpx", dir_ / "shared/k.zpx");
  ASSERT_EQ(::lchown((dir_ / "shared/k.zpx").c_str(), 65534, 65534), 0);
  for (const char* args : {"upload shared/k.zpx", "download k.zpf --backup shared/k.zpx"}) {
    const Outcome r = zpxkbd(args);
    EXPECT_EQ(r.code, 3) << args << "\n" << r.err;
    EXPECT_EQ(r.err,
              "zpxkbd: shared/k.zpx is a link of nobody (uid 65534) in a folder others can write: "
              "not written\n")
        << args;
    EXPECT_EQ(read_text(dir_ / "victim.zpx"), "keep") << args;
  }
  EXPECT_FALSE(fs::exists(dir_ / "vkbd.bin")) << "the keyboard was not written";
}

// Beside no interface library (and no compiler library) zpxkbd says so and ends with 4 before
// it touches the keyboard or a file.
TEST_F(Zpxkbd, MissingLibraries) {
  const fs::path alone = dir_ / "alone";
  fs::create_directories(alone);
  for (const char* file : {"zpxkbd", "libzpxplatform.so." ZPX_LIBRARY_MAJOR, "libzpxvkbd.so"})
    fs::copy_file(bin_ / file, alone / file);
  source("k.zpf", kLayers);
  struct Case {
    const char* args;
    const char* err;
  } cases[] = {
      {"header", "zpxkbd: cannot load the interface library: "},
      {"-i com2 header", "zpxkbd: cannot load the serial interface library: "},
      {"upload k.zpx", "zpxkbd: cannot load the interface library: "},
      {"download k.zpf", "zpxkbd: cannot load the compiler library: "},
      {"diff k.zpf", "zpxkbd: cannot load the compiler library: "},
  };
  for (const Case& c : cases) {
    const Outcome r = zpxkbd(c.args, alone / "zpxkbd");
    EXPECT_EQ(r.code, 4) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err) << c.args;
  }
  EXPECT_FALSE(fs::exists(dir_ / "k.zpx"));
  // Ports served at once: each port's process says so, and the exit code is theirs.
  const Outcome ports = zpxkbd("-i COM1,AT header", alone / "zpxkbd");
  EXPECT_EQ(ports.code, 4) << ports.err;
  EXPECT_NE(ports.err.find("\nzpxkbd: cannot load the interface library: "), std::string::npos)
      << ports.err;
  EXPECT_NE(ports.err.find("\nzpxkbd: 0 of 2 ports done\n"), std::string::npos) << ports.err;
}

// The keyboard's checksum as the memory gives it in bytes 2 and 3.
std::string checksum_text(const Bytes& m) {
  char t[8];
  std::snprintf(t, sizeof t, "%02X%02Xh", m[2], m[3]);
  return t;
}

TEST_F(Zpxkbd, HeaderLikeTheInformationWindow) {
  Bytes k = compile("k", kLayers);
  k[4] = 0x25, k[5] = 0x01;
  Bytes m = memory_holding(k);
  m[0] = 0x12, m[1] = 0x34;
  memory(m);
  const Outcome r = zpxkbd("header");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Firmware-ID: 1234h\nChecksum: " + checksum_text(m) +
                       "\nLanguage: FR (2501h)\nLength: " + std::to_string(m[6] << 8 | m[7]) +
                       " Byte\n");
  m[4] = 0x95;  // no language of the eight
  m[3] = static_cast<std::uint8_t>(m[3] + 0x20);
  memory(m);
  EXPECT_NE(zpxkbd("header").out.find("Language:  (9501h)\n"), std::string::npos);
}

// A keyboard whose checksum does not match what it holds (a write cut short) is named damaged
// by header, upload and diff, and a download with --backup writes nothing and says how to
// repair it; the download without --backup does.
TEST_F(Zpxkbd, DamagedKeytableIsNamed) {
  const Bytes k = compile("k", kLayers);
  Bytes m = memory_holding(k);
  const std::string contents = checksum_text(m);
  m[2] = 0x56, m[3] = 0x78;
  memory(m);
  const std::string damaged =
      "zpxkbd: AT: the keytable in the keyboard is damaged (checksum "
      "5678h, contents give " +
      contents + "): write it again\n";
  const Outcome header = zpxkbd("header");
  EXPECT_EQ(header.code, 1);
  EXPECT_NE(header.out.find("Checksum: 5678h\n"), std::string::npos) << header.out;
  EXPECT_NE(header.err.find(damaged), std::string::npos) << header.err;
  const Outcome up = zpxkbd("upload up.zpx");
  EXPECT_EQ(up.code, 1);
  EXPECT_NE(up.err.find(damaged), std::string::npos) << up.err;
  EXPECT_FALSE(fs::exists(dir_ / "up.zpx"));
  const Outcome diff = zpxkbd("diff k.zpx");
  EXPECT_EQ(diff.code, 1);
  EXPECT_NE(diff.err.find(damaged), std::string::npos) << diff.err;
  const Outcome backup = zpxkbd("download k.zpx --backup back.zpx");
  EXPECT_EQ(backup.code, 1);
  EXPECT_NE(backup.err.find("zpxkbd: AT: backup impossible: the keytable in the keyboard is "
                            "damaged; nothing written. The download without --backup repairs it\n"),
            std::string::npos)
      << backup.err;
  EXPECT_FALSE(fs::exists(dir_ / "back.zpx"));
  EXPECT_EQ(memory(), m);
  const Outcome repair = zpxkbd("download k.zpx");
  EXPECT_EQ(repair.code, 0) << repair.err;
  EXPECT_EQ(zpxkbd("header").code, 0);
}

// A header that cannot be read says why, on the keyboard port and on a serial line.
TEST_F(Zpxkbd, HeaderFailureSaysWhy) {
  keyboard("[Faults]\nSilentAfter = 1\n");
  const Outcome silent = zpxkbd("header");
  EXPECT_EQ(silent.code, 1);
  EXPECT_EQ(silent.out, "");
  EXPECT_NE(silent.err.find("zpxkbd: AT: no answer from the keyboard: check that it is connected"),
            std::string::npos)
      << silent.err;
}

// The keyboard types its version text; zpxkbd collects it and ends the wait with F4, on each
// keyboard-port path.
TEST_F(Zpxkbd, VersionTextTypedByTheKeyboard) {
  memory(memory_holding(compile("k", kLayers)));
  for (const char* system : {"95", "NT4", "XP"}) {
    system_ = system;
    keyboard("[Keyboard]\nVersion = POS-K 2.10 (Zelk), #7!\n");
    const Outcome r = zpxkbd("version");
    EXPECT_EQ(r.code, 0) << system << r.err;
    EXPECT_EQ(r.out, "POS-K 2.10 (Zelk), #7!\n") << system;
  }
  keyboard("[Faults]\nDropAnswer = version\n");
  const Outcome none = zpxkbd("version");
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "zpxkbd: AT: no version text arrived\n");
}

// Bytes go out as given; what the keyboard types back is shown as scan codes.
TEST_F(Zpxkbd, SendShowsTheTypedAnswer) {
  struct Case {
    const char* ini;
    const char* args;
    const char* out;
  } cases[] = {
      {"", "send EF 2B", "result 0\n"},
      {"", "send EF00", "result 0\ntyped 31 B1\n"},
      {"[Keyboard]\nIdentity = 0\n", "send ef 00", "result 0\ntyped 30 B0\n"},
  };
  for (const Case& c : cases) {
    keyboard(c.ini);
    const Outcome r = zpxkbd(c.args);
    EXPECT_EQ(r.code, 0) << c.args << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  keyboard("[Faults]\nSilentAfter = 1\n");
  const Outcome silent = zpxkbd("send EF 2B");
  EXPECT_EQ(silent.code, 1);
  EXPECT_EQ(silent.out.substr(0, 7), "result ");
  EXPECT_NE(silent.err.find("Err(0x"), std::string::npos) << silent.err;
}

// An upload writes the keyboard's keytable, says so on standard error (no progress bar off a
// terminal), and replaces an existing file only when the read succeeded.
TEST_F(Zpxkbd, UploadReplacesAFileOnlyWhenTheReadSucceeded) {
  const Bytes k = compile("k", kLayers);
  memory(memory_holding(k));
  const Outcome r = zpxkbd("upload up.zpx");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_bytes(dir_ / "up.zpx"), k);
  EXPECT_EQ(r.out, "");
  char done[64];
  std::snprintf(done, sizeof done, "zpxkbd: AT: Upload of %zX Bytes done.", k.size());
  EXPECT_EQ(r.err.substr(0, std::strlen(done)), done);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);

  // On a terminal a progress bar runs up to 100 % (and is wiped before the library's text).
  if (std::system("command -v script >/dev/null") == 0) {
    const Outcome tty = run("script -qec \"" + env() + "'" + (bin_ / "zpxkbd").string() +
                            "' upload '" + (dir_ / "tty.zpx").string() + "'\" /dev/null");
    EXPECT_EQ(tty.code, 0) << tty.out;
    EXPECT_NE(tty.out.find("] 100%\r"), std::string::npos) << tty.out;
    EXPECT_EQ(read_bytes(dir_ / "tty.zpx"), k);
  }

  std::ofstream(dir_ / "up.zpx") << "Zelk kept";
  keyboard("[Faults]\nSilentAfter = 1\n");
  EXPECT_EQ(zpxkbd("upload up.zpx").code, 1);
  EXPECT_EQ(read_text(dir_ / "up.zpx"), "Zelk kept");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".up.zpx."), std::string::npos) << e.path();
}

// An upload never turns a source or another file into a keytable: a .zpf destination (any case),
// an existing file that is no keytable (unless --force) and a read-only file (also for root)
// are refused before the keyboard is read; a file replaced keeps its permissions.
TEST_F(Zpxkbd, UploadRefusesSourcesOtherFilesAndReadOnlyFiles) {
  const Bytes k = compile("k", kLayers);
  memory(memory_holding(k));
  source("notes.txt", "my notes");
  source("old.zpx", "Zelk old");
  fs::permissions(dir_ / "old.zpx", fs::perms::owner_read | fs::perms::group_read);
  const struct {
    const char* args;
    const char* file;  // unchanged afterwards
    const char* err;
  } refused[] = {
      {"upload k.zpf", "k.zpf", "zpxkbd: k.zpf: a ZPF source is not replaced by a keytable"},
      {"upload K.ZPF", nullptr, "zpxkbd: K.ZPF: a ZPF source is not replaced by a keytable"},
      {"upload notes.txt", "notes.txt", "zpxkbd: notes.txt: exists and is not a keytable"},
      {"upload old.zpx --force", "old.zpx", "zpxkbd: old.zpx: read-only, not replaced"},
      {"download k.zpx --backup k.zpf", "k.zpf", "zpxkbd: k.zpf: a ZPF source is not replaced"},
  };
  for (const auto& c : refused) {
    const std::string before = c.file ? read_text(dir_ / c.file) : "";
    const Outcome r = zpxkbd(c.args);
    EXPECT_EQ(r.code, 3) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.substr(0, std::strlen(c.err)), c.err) << c.args << "\n" << r.err;
    if (c.file) {
      EXPECT_EQ(read_text(dir_ / c.file), before) << c.args;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "K.ZPF"));

  fs::permissions(dir_ / "old.zpx", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(zpxkbd("upload old.zpx").code, 0);
  EXPECT_EQ(read_bytes(dir_ / "old.zpx"), k);
  EXPECT_EQ(fs::status(dir_ / "old.zpx").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(zpxkbd("upload notes.txt --force").code, 0);
  EXPECT_EQ(read_bytes(dir_ / "notes.txt"), k);
}

// A keyboard held by one zpxkbd refuses a second one after a short wait, naming the holder;
// Ctrl-C stops the first after its frame in flight: exit 130 and how to write the keytable
// again; the keyboard is free afterwards and no lock or temporary file is left behind.
TEST_F(Zpxkbd, OneWriterPerKeyboardAndCtrlCStopsBetweenFrames) {
  compile("k", kLayers);
  keyboard("[Link]\nByteTimeUs = 100000\n");
  // The lock file zpxkbd takes: its namespace and its virtual keyboard's state file.
  const char* state = std::getenv("ZPX_VKBD_STATE");
  const std::string state_before = state ? state : "";
  setenv("ZPX_NAMESPACE", ("zpxkbd" + std::to_string(getpid())).c_str(), 1);
  setenv("ZPX_VKBD_STATE", (dir_ / "vkbd.bin").c_str(), 1);
  const std::string lock = platform::keyboard_lock_path("AT");
  unsetenv("ZPX_NAMESPACE");
  if (state)
    setenv("ZPX_VKBD_STATE", state_before.c_str(), 1);
  else
    unsetenv("ZPX_VKBD_STATE");
  const std::string zpxkbd_run = env() + "'" + (bin_ / "zpxkbd").string() + "' ";
  const Outcome r = run("cd '" + dir_.string() + "' && (" + zpxkbd_run +
                        "download k.zpx 2>first.txt & P=$!; echo $P; "
                        "while [ ! -s '" +
                        lock + "' ]; do sleep 0.01; done; " + zpxkbd_run +
                        "header; echo second $?; sleep 0.3; kill -INT $P; wait $P; echo first $?)");
  const std::string pid = r.out.substr(0, r.out.find('\n'));
  EXPECT_NE(r.out.find("second 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("zpxkbd: AT: the keyboard on AT is in use by process " + pid +
                       " (zpxkbd download)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("first 130\n"), std::string::npos) << r.out;
  const std::string first = read_text(dir_ / "first.txt");
  const bool incomplete =
      first.find(
          "download stopped: the keyboard's keytable is now incomplete; write it again "
          "with: zpxkbd -i AT download k.zpx\n") != std::string::npos;
  const bool untouched =
      first.find("download stopped before the keyboard was written") != std::string::npos;
  EXPECT_TRUE(incomplete || untouched) << first;
  EXPECT_FALSE(fs::exists(lock));
  keyboard("");
  // The next read names a keytable cut short as damaged.
  const Outcome h = zpxkbd("header");
  EXPECT_EQ(h.code, incomplete ? 1 : 0) << h.err;
  if (incomplete) {
    EXPECT_NE(h.err.find("the keytable in the keyboard is damaged"), std::string::npos) << h.err;
  }
}

// A download is read back and compared with the file; --backup saves what the keyboard held
// before, and downloading the backup restores it.
TEST_F(Zpxkbd, DownloadVerifiesAndBackupRestores) {
  const Bytes a = compile("a", kLayers);
  const Bytes b = compile("b", with(kLayers, "A02 \"{F2}\"", "A02 \"{F5}\""));
  memory(memory_holding(compile("c", "TYPE ZK01\n")));
  const Outcome first = zpxkbd("download a.zpx");
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(keytable_in(memory()), a);
  EXPECT_NE(first.err.find("zpxkbd: AT: verified: " + std::to_string(a.size()) + " bytes equal\n"),
            std::string::npos)
      << first.err;
  EXPECT_EQ(first.err.find('\r'), std::string::npos);  // no progress bar off a terminal

  const Outcome second = zpxkbd("download b.zpf --backup back.zpx");  // compiled first
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(read_bytes(dir_ / "back.zpx"), a);
  EXPECT_EQ(keytable_in(memory()), b);

  const Outcome restore = zpxkbd("download back.zpx --no-verify");
  EXPECT_EQ(restore.code, 0) << restore.err;
  EXPECT_EQ(restore.err.find("verified:"), std::string::npos) << restore.err;
  EXPECT_EQ(keytable_in(memory()), a);
}

// Over USB: the USB library beside zpxkbd binds the key-hook component the registry names, whose
// in-process keyboard keeps its memory in the test's state file. The keyboard types its answers
// ('1', '2') or sends them through the read channel (','), asked for its identity or preset by
// CHECKUSB.
TEST_F(Zpxkbd, UsbDownloadRefreshUploadAndHeader) {
  const Bytes a = compile("a", kLayers);
  const Bytes c = compile("c", "TYPE ZK01\n");
  struct Case {
    char identity;
    const char* preset;
  } cases[] = {{'2', ""}, {',', ""}, {'1', "31"}, {',', "2c"}};
  // The USB library's waits count in 100 microseconds: the block reads get 10 seconds
  // (USBTIMEOUT), the answers of the keyboard the library's one second, at a tenth of real time.
  time_scale_ = "0.1";
  for (const Case& k : cases) {
    const std::string what = std::string(1, k.identity) + " preset " + k.preset;
    keyboard(std::string("[Keyboard]\nIdentity = ") + k.identity + "\n");
    std::ofstream(dir_ / "registry.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n\"KeyhookPath\"=\""
        << (bin_ / "libzpxkeyhook.so").string() << "\"\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard\\zpxi]\n"
        << "\"USBTIMEOUT\"=dword:000186a0\n"
        << (*k.preset ? std::string("\"CHECKUSB\"=dword:000000") + k.preset + "\n" : "");
    memory(memory_holding(c));
    const Outcome down = zpxkbd("-i USB download a.zpx");
    EXPECT_EQ(down.code, 0) << what << "\n" << down.err;
    EXPECT_EQ(keytable_in(memory()), a) << what;
    EXPECT_NE(down.err.find("zpxkbd: USB: verified: "), std::string::npos) << what << down.err;

    const Outcome header = zpxkbd("-i USB header");
    EXPECT_EQ(header.code, 0) << what << "\n" << header.err;
    EXPECT_NE(header.out.find("Length: " + std::to_string(a.size()) + " Byte\n"), std::string::npos)
        << what << header.out;

    const Outcome up = zpxkbd("-i USB upload up.zpx");
    EXPECT_EQ(up.code, 0) << what << "\n" << up.err;
    EXPECT_EQ(read_bytes(dir_ / "up.zpx"), a) << what;
  }
  const Outcome refresh = zpxkbd("-i USB refresh c.zpx --end 0x200 --fill 0xAA");
  EXPECT_EQ(refresh.code, 0) << refresh.err;
  const Bytes m = memory();
  EXPECT_EQ(keytable_in(m), c);
  EXPECT_EQ(m[c.size()], 0xAA);
}

// Without the key-hook component configured, the USB library does not load: zpxkbd says why and
// where to set it, after the interface library's own text.
TEST_F(Zpxkbd, UsbWithoutKeyhookPathSaysWhereToConfigureIt) {
  std::ofstream(dir_ / "registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                       << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n";
  const Outcome header = zpxkbd("-i USB header");
  EXPECT_NE(header.code, 0);
  EXPECT_NE(header.err.find("zpxkbd: USB: Open Zelk USB Keyboard failed: the start-up of "),
            std::string::npos)
      << header.err;
  EXPECT_NE(
      header.err.find("failed: the key-hook component is not configured: set the registry "
                      "value \"KeyhookPath\" under HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard"
                      "\\usb in " +
                      (dir_ / "registry.reg").string() + " to its full path"),
      std::string::npos)
      << header.err;
}

// A registry file that others can change, or one too large to be a registry, is not read: the
// libraries work on their defaults and zpxkbd says which file and why.
TEST_F(Zpxkbd, ARegistryFileNotUsedIsNamed) {
  const fs::path reg = dir_ / "registry.reg";
  const struct {
    fs::perms mode;
    std::size_t size;
    std::string reason;
  } cases[] = {
      {fs::perms(0666), 0, " is writable by others: not used"},
      {fs::perms(0644), 2u << 20, " is larger than 1048576 bytes: not used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::ofstream(reg) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard]\n"
                       << std::string(c.size, ';') << "\n";
    fs::permissions(reg, c.mode);
    memory(memory_holding(compile("k", kLayers)));
    const Outcome r = zpxkbd("header");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.rfind("zpxkbd: " + reg.string() + c.reason + "\n", 0), 0u) << r.err;
    fs::remove(reg);
  }
}

// A refresh fills memory with the fill byte ahead of the data and is verified like a download.
TEST_F(Zpxkbd, RefreshFillsAndVerifies) {
  const Bytes a = compile("a", kLayers);
  memory(Bytes(8192, 0x55));
  const Outcome r = zpxkbd("refresh a.zpx --end 0x2000 --fill 0xAA");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("verified: "), std::string::npos) << r.err;
  const Bytes m = memory();
  EXPECT_EQ(keytable_in(m), a);
  EXPECT_EQ(m[a.size()], 0xAA);
}

// A keytable that is not whole and consistent is refused before the keyboard is touched: not
// a byte is sent, the keyboard keeps its table, the reason is named, and the exit code is 3.
TEST_F(Zpxkbd, DamagedFileIsRefusedBeforeAnyByteIsSent) {
  const Bytes a = compile("a", kLayers);
  const Bytes old = memory_holding(compile("c", "TYPE ZK01\n"));
  Bytes scrambled = a;
  std::reverse(scrambled.begin() + 302, scrambled.end());
  Bytes cut(a.begin(), a.end() - 40);
  Bytes length = a;
  length[6] = 0x1F, length[7] = 0xF0;  // 8176
  Bytes trailing = a;
  trailing.resize(a.size() + 4, 0);
  const std::string size = std::to_string(a.size());
  struct Case {
    const char* what;
    const Bytes& bytes;
    std::string reason;
  } cases[] = {
      {"body scrambled from 302 on", scrambled, "the first parameter block offset "},
      {"cut short", cut,
       "the length field says " + size + " bytes, the file has " + std::to_string(cut.size())},
      {"length field 8176", length, "the length field says 8176 bytes, the file has " + size},
      {"zeros behind the keytable", trailing,
       "the length field says " + size + " bytes, the file has " + std::to_string(a.size() + 4)},
  };
  const fs::path transcript = dir_ / "kbd.txt";
  keyboard("[Keyboard]\nTranscript = " + transcript.string() + "\n");
  for (const Case& c : cases) {
    write_bytes(dir_ / "bad.zpx", c.bytes);
    memory(old);
    for (const char* command :
         {"download bad.zpx", "refresh bad.zpx", "download bad.zpx --no-verify"}) {
      const Outcome r = zpxkbd(command);
      EXPECT_EQ(r.code, 3) << c.what << ": " << command << "\n" << r.err;
      EXPECT_NE(r.err.find("zpxkbd: AT: zpx fileformat invalid: " + c.reason), std::string::npos)
          << c.what << "\n"
          << r.err;
      EXPECT_NE(r.err.find("refused, nothing sent (-6)"), std::string::npos) << r.err;
      EXPECT_EQ(memory(), old) << c.what;
      EXPECT_FALSE(fs::exists(transcript) && fs::file_size(transcript) > 0)
          << read_text(transcript);
    }
  }
}

// A backup that cannot be read (a keyboard that does not answer) stops the download before
// anything is written.
TEST_F(Zpxkbd, FailedBackupWritesNothing) {
  const Bytes old = memory_holding(compile("c", "TYPE ZK01\n"));
  memory(old);
  compile("a", kLayers);
  keyboard("[Faults]\nSilentAfter = 1\n");
  const Outcome r = zpxkbd("download a.zpx --backup back.zpx");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zpxkbd: AT: backup failed: nothing written\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "back.zpx"));
  EXPECT_EQ(memory(), old);
}

// A keyboard that holds no keytable (a new one; erased memory) has nothing to back up: that is
// said, no backup file is written, and the download goes on and is verified.
TEST_F(Zpxkbd, BackupOfAKeyboardWithoutKeytable) {
  const Bytes a = compile("a", kLayers);
  Bytes erased(8192, 0xFF);
  erased[0] = 0x01, erased[1] = 0x30;
  struct Case {
    const char* what;
    Bytes memory;  // empty: no state file, a new keyboard's memory
  } cases[] = {{"new keyboard", {}}, {"erased memory", erased}};
  for (const Case& c : cases) {
    fs::remove(dir_ / "vkbd.bin");
    if (!c.memory.empty()) memory(c.memory);
    const Outcome r = zpxkbd("download a.zpx --backup back.zpx");
    EXPECT_EQ(r.code, 0) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("zpxkbd: AT: the keyboard holds no keytable: nothing to back up\n"),
              std::string::npos)
        << c.what << "\n"
        << r.err;
    EXPECT_NE(r.err.find("verified: "), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "back.zpx")) << c.what;
    EXPECT_EQ(keytable_in(memory()), a) << c.what;
  }
}

TEST_F(Zpxkbd, DiffShowsEachChangedDefinitionAsOnePair) {
  const Bytes kbd = compile("kbd", kLayers);
  memory(memory_holding(kbd));
  struct Case {
    const char* what;
    std::string source;
    int code;
    std::string out;
  } cases[] = {
      {"equal", kLayers, 0, ""},
      {"one layer definition", with(kLayers, "A02 \"{F2}\"", "A02 \"{F5}\""), 1,
       "-A02 /N1:\"{F5}\"\n+A02 /N1:\"{F2}\"\n"},
      {"one definition", with(kLayers, "A01 \"1\"", "A01 \"7\""), 1, "-A01 :\"7\"\n+A01 :\"1\"\n"},
      {"a key only in the file",
       with(kLayers, "A16 \"{EasyLayer1}\"", "A05 \"x\"\nA16 \"{EasyLayer1}\""), 1,
       "-A05 :\"x\"\n"},
      {"a setting", with(kLayers, "LANG US", "LANG US\nRATE 2,1000"), 1, "-RATE 2,1000,D\n"},
  };
  for (const Case& c : cases) {
    source("file.zpf", c.source);
    const Outcome r = zpxkbd("diff file.zpf");
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
  const Outcome same = zpxkbd("diff kbd.zpx");
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out, "");
  // Bytes beyond the keytable's length: the file is no keytable, and nothing is compared.
  Bytes longer = kbd;
  longer.resize(kbd.size() + 4, 0);
  write_bytes(dir_ / "longer.zpx", longer);
  const Outcome beyond = zpxkbd("diff longer.zpx");
  EXPECT_EQ(beyond.code, 3);
  EXPECT_EQ(beyond.out, "");
  EXPECT_NE(beyond.err.find("longer.zpx: the length field says "), std::string::npos) << beyond.err;
}

// The ports of a shop: keyboards on pseudo-terminals mapped as COM ports, each with its memory
// file and its version text.
class ZpxkbdPorts : public Zpxkbd {
 protected:
  // Keyboard n (from 1) is mapped as COMn, with the given memory and faults.
  void keyboards(const std::vector<Bytes>& memories, const std::string& faults = "") {
    std::string reg =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
    for (std::size_t k = 0; k < memories.size(); ++k) {
      const std::string n = std::to_string(k + 1);
      std::ofstream(dir_ / ("k" + n + ".ini")) << "[Keyboard]\nVersion = keyboard " << n << "\n"
                                               << (k + 1 == memories.size() ? faults : "");
      write_bytes(dir_ / ("s" + n + ".bin"), memories[k]);
      sims_.push_back(std::make_unique<zpx_test::Kbdsim>(
          platform::executable_dir() + "/zpx-kbdsim",
          std::vector<std::string>{"--config", (dir_ / ("k" + n + ".ini")).string(), "--state",
                                   (dir_ / ("s" + n + ".bin")).string()}));
      reg += "\"" + sims_.back()->first_line() + "\"=\"COM" + n + "\"\n";
    }
    std::ofstream(dir_ / "registry.reg") << reg;
  }

  // The table that ends standard error: its rows from the heading on.
  static std::vector<std::string> table(const std::string& err) {
    std::vector<std::string> rows;
    const std::size_t at = err.rfind("Port ");
    if (at == std::string::npos) return rows;
    for (std::size_t k = at, end; (end = err.find('\n', k)) != std::string::npos; k = end + 1)
      rows.push_back(err.substr(k, end - k));
    return rows;
  }

  std::vector<std::unique_ptr<zpx_test::Kbdsim>> sims_;
};

// Three keyboards written at once from one command, a source compiled once for all; what each
// port prints stays under its name, in the order the ports were given, and the table names
// every port with its result, the bytes written and the time.
TEST_F(ZpxkbdPorts, ThreePortsAtOnce) {
  const Bytes a = compile("a", kLayers);
  const Bytes b = compile("b", with(kLayers, "A02 \"{F2}\"", "A02 \"{F5}\""));
  keyboards({memory_holding(a), memory_holding(a), memory_holding(a)});

  const Outcome download =
      zpxkbd("-i COM1,COM2:9600,E,8,1 -i COM3 download b.zpf --backup back.zpx");
  EXPECT_EQ(download.code, 0) << download.err;
  EXPECT_EQ(download.out, "[COM1]\n[COM2:9600,E,8,1]\n[COM3]\n");
  const auto rows = table(download.err);
  ASSERT_EQ(rows.size(), 5u) << download.err;
  EXPECT_EQ(rows[0].substr(0, 23), "Port             Result");
  const std::string bytes = " " + std::to_string(b.size()) + "  ";
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(rows[k].substr(0, 4), "COM" + std::to_string(k)) << rows[k];
    EXPECT_NE(rows[k].find(bytes), std::string::npos) << rows[k];
    EXPECT_EQ(rows[k].find("failed"), std::string::npos) << rows[k];
  }
  EXPECT_EQ(rows[4], "zpxkbd: 3 of 3 ports done");
  for (const char* port : {"COM1", "COM2", "COM3"}) {
    EXPECT_NE(download.err.find(std::string("zpxkbd: ") + port), std::string::npos) << port;
    EXPECT_EQ(read_bytes(dir_ / ("back-" + std::string(port) + ".zpx")), a) << port;
  }

  const Outcome upload = zpxkbd("-i COM1,COM2,COM3 upload up.zpx");
  EXPECT_EQ(upload.code, 0) << upload.err;
  for (const char* port : {"COM1", "COM2", "COM3"})
    EXPECT_EQ(read_bytes(dir_ / ("up-" + std::string(port) + ".zpx")), b) << port;

  const Outcome version = zpxkbd("-i COM3,COM1,COM2 version");
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out, "[COM3]\nkeyboard 3\n[COM1]\nkeyboard 1\n[COM2]\nkeyboard 2\n");
  // One port alone: no heading, no table, and the reply the serial library also leaves in the
  // interface string is not repeated on standard error.
  const Outcome one = zpxkbd("-i COM2 version");
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out, "keyboard 2\n");
  EXPECT_EQ(one.err, "");

  // A source with errors is compiled before any port starts: its listing once, no table.
  source("bad.zpf", "TYPE ZK01\nFOO\n");
  const Outcome bad = zpxkbd("-i COM1,COM2,COM3 download bad.zpf");
  EXPECT_EQ(bad.code, 3);
  EXPECT_EQ(bad.err.substr(0, 16), "002: FOO\nERROR (");
  EXPECT_EQ(bad.err.find("002: FOO", 1), std::string::npos) << bad.err;
  EXPECT_TRUE(table(bad.err).empty()) << bad.err;
  EXPECT_EQ(bad.out, "");
}

// The lines of diff, several per port, stay together under their port.
TEST_F(ZpxkbdPorts, EachPortsLinesStayTogether) {
  const Bytes a = compile("a", kLayers);
  const Bytes b = compile("b", with(kLayers, "A02 \"{F2}\"", "A02 \"{F5}\""));
  const Bytes c = compile(
      "c", with(with(kLayers, "A01 \"1\"", "A01 \"7\""), "LANG US", "LANG US\nRATE 2,1000"));
  keyboards({memory_holding(b), memory_holding(a), memory_holding(c)});
  const Outcome diff = zpxkbd("-i COM1,COM2,COM3 diff a.zpf");
  EXPECT_EQ(diff.code, 1) << diff.err;
  EXPECT_EQ(diff.out,
            "[COM1]\n-A02 /N1:\"{F2}\"\n+A02 /N1:\"{F5}\"\n"
            "[COM2]\n"
            "[COM3]\n+RATE 2,1000,D\n-A01 :\"1\"\n+A01 :\"7\"\n");
  const auto rows = table(diff.err);
  ASSERT_EQ(rows.size(), 5u) << diff.err;
  EXPECT_NE(rows[1].find("the keytables differ"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("the keytables are equal"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[4], "zpxkbd: 1 of 3 ports done");
}

// A port that is not there and a keyboard that stays silent fail alone: the others are written,
// the table gives each failure its text, and the exit code is the worst of the ports'.
TEST_F(ZpxkbdPorts, FailingPortsLeaveTheOthersWritten) {
  const Bytes a = compile("a", kLayers);
  const Bytes empty = memory_holding(compile("e", "TYPE ZK01\n"));
  keyboards({empty, empty, empty}, "[Faults]\nSilentAfter = 1\n");  // COM3 silent
  const Outcome r = zpxkbd("-i COM1,COM4,COM3,COM2 download a.zpx");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, "[COM1]\n[COM4]\n[COM3]\n[COM2]\n");
  const auto rows = table(r.err);
  ASSERT_EQ(rows.size(), 6u) << r.err;
  for (int k : {1, 4}) EXPECT_EQ(rows[k].find("failed"), std::string::npos) << rows[k];
  for (int k : {2, 3}) {
    EXPECT_NE(rows[k].find("download failed ("), std::string::npos) << rows[k];
    EXPECT_NE(rows[k].find("       - "), std::string::npos) << rows[k];  // no bytes
  }
  EXPECT_EQ(rows[5], "zpxkbd: 2 of 4 ports done");
  const Outcome back = zpxkbd("-i COM1,COM2 upload up.zpx");
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(read_bytes(dir_ / "up-COM1.zpx"), a);
  EXPECT_EQ(read_bytes(dir_ / "up-COM2.zpx"), a);

  const Outcome header = zpxkbd("-i COM4,COM1 header");
  EXPECT_EQ(header.code, 1);
  EXPECT_EQ(header.out.substr(0, 26), "[COM4]\n[COM1]\nFirmware-ID:");
  EXPECT_NE(header.err.find("zpxkbd: COM4: the interface cannot be opened (2)\n"),
            std::string::npos)
      << header.err;
  EXPECT_NE(header.err.find("zpxkbd: COM4: Can't open COM4. There is no port "), std::string::npos)
      << header.err;
}

// A keyboard in secure mode behind a host that is not takes the bytes otherwise than sent: the
// library reports the bytes sent, and without the read-back the header still shows that the
// keyboard does not hold the file. Such a download never ends with 0.
TEST_F(ZpxkbdPorts, DownloadWithoutReadBackStillChecksTheHeader) {
  const Bytes a = compile("a", kLayers);
  const Bytes old = memory_holding(compile("c", "TYPE ZK01\n"));
  keyboards({old, old}, "Secure = 1\n");  // COM2 in secure mode
  const Outcome plain = zpxkbd("-i COM1 download a.zpx --no-verify");
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.err.find("zpxkbd: COM1: header agrees with the file: length " +
                           std::to_string(a.size())),
            std::string::npos)
      << plain.err;
  const Outcome secure = zpxkbd("-i COM2 download a.zpx --no-verify");
  EXPECT_EQ(secure.code, 1) << secure.err;
  EXPECT_TRUE(
      secure.err.find("zpxkbd: COM2: the keyboard does not hold the file") != std::string::npos ||
      secure.err.find("zpxkbd: COM2: not confirmed: the keyboard's header cannot be read") !=
          std::string::npos)
      << secure.err;
}

// On a terminal each port has a line that is drawn again in place, and the lines are gone
// before the ports' texts and the table.
TEST_F(ZpxkbdPorts, ProgressLinesOnATerminal) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  compile("a", kLayers);
  keyboards({Bytes(8192, 0), Bytes(8192, 0)});
  const Outcome tty = run("cd '" + dir_.string() + "' && script -qec \"" + env() + "'" +
                          (bin_ / "zpxkbd").string() + "' -i COM1,COM2 download a.zpx\" /dev/null");
  EXPECT_EQ(tty.code, 0) << tty.out;
  EXPECT_NE(tty.out.find("\r\x1b[KCOM1  [####"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("\r\x1b[KCOM2  [####"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("\x1b[2A"), std::string::npos) << tty.out;
  const std::size_t cleared = tty.out.rfind("\x1b[2A\r\x1b[J");
  ASSERT_NE(cleared, std::string::npos) << tty.out;
  EXPECT_LT(cleared, tty.out.find("Port "));
}

}  // namespace
