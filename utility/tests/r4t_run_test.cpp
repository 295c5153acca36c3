// Runs the built r4t program unattended, the way a service script does: no display, a keytable
// source and the switch /A, in a folder of its own; either without an interface library, or with
// the real one and the in-process virtual keyboard.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard_lock.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class R4tRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("r4t-run-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "work");
    // r4t looks for libraries beside itself first: give it a folder with everything the output
    // folder holds (the compiler, the platform library) except the interface libraries, and
    // except the compiler where a test leaves it out on purpose.
    const fs::path out = ZPX_OUT_DIR;
    ASSERT_TRUE(fs::exists(out / "libzpxc32.so")) << "the compiler library was not built";
    fs::copy_file(out / "r4t", root_ / "bin/r4t");
    const bool without_compiler =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
            .find("WithoutCompiler") != std::string::npos;
    for (const auto& entry : fs::directory_iterator(out)) {
      // Each library under its plain name and its versioned one (libzpxplatform.so.3, the name
      // r4t is linked against).
      const std::string name = entry.path().filename().string();
      const std::size_t so = name.find(".so");
      if (name.rfind("lib", 0) != 0 || so == std::string::npos) continue;
      if (name.compare(so, std::string::npos, ".so") != 0 &&
          name.compare(so, std::string::npos, ".so." ZPX_LIBRARY_MAJOR) != 0)
        continue;
      const std::string base = name.substr(0, so);
      if (!with_interface_ && (base == "libzpxi32" || base == "libzpxirs232")) continue;
      if (without_compiler && base == "libzpxc32") continue;
      fs::copy_file(entry.path(), root_ / "bin" / name);
    }
    std::ofstream(root_ / "work/my keys.zpf")
        << "! comment lines only\n! compile to an empty keytable\n";
    std::ofstream(root_ / "work/r4t.ini") << "[R4T]\nR4Ttxt=1\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs r4t in the work folder with a clean environment (the registry file, none unless a test
  // writes it, and the named objects are the test's own) and the test's further variables, which
  // replace those of the same name; returns the exit code. during runs while r4t does, with its
  // process id.
  int run(const std::vector<std::string>& args, const std::function<void(pid_t)>& during = {}) {
    std::vector<std::string> env = {"ZPX_TIME_SCALE=0.01",
                                    "ZPX_REGISTRY=" + (root_ / "registry.reg").string(),
                                    "ZPX_NAMESPACE=r4t" + std::to_string(getpid()),
                                    "XDG_CONFIG_HOME=" + root_.string(),
                                    "HOME=" + root_.string(),
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.begin(), env_.begin(), env_.end());  // the first of a name counts
    // A sanitized run keeps the sanitizers' settings (the leak suppressions of the test run).
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    std::vector<std::string> argv = {(root_ / "bin/r4t").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int terminal = -1, controller = -1;  // the pseudo-terminal's two sides
    if (on_terminal_ && openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0)
      ADD_FAILURE() << "no pseudo-terminal";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir((root_ / "work").c_str()) != 0) _exit(127);
      if (!std::freopen((root_ / "stdout.txt").c_str(), "w", stdout)) _exit(127);
      if (terminal >= 0 ? dup2(terminal, STDERR_FILENO) < 0
                        : !std::freopen((root_ / "stderr.txt").c_str(), "w", stderr))
        _exit(127);
      if (terminal >= 0) {
        close(terminal);
        close(controller);
      }
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(s.data());
      for (auto& s : env) e.push_back(s.data());
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    if (terminal >= 0) {
      close(terminal);
      std::ofstream(root_ / "stderr.txt", std::ios::binary) << drain(controller);
      close(controller);
    }
    if (during) during(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // What the automatic mode ends with: compiled, then the write finds no interface library.
  void expect_compiled_and_write_failed() {
    EXPECT_TRUE(fs::exists(root_ / "work/my keys.zpx"));
    EXPECT_EQ(read_file(root_ / "work/zpxc.out").substr(0, 2), "OK");
    EXPECT_EQ(read_file(root_ / "work/r4t.txt"), " Error: Can\xB4t load ZPXI32.DLL !");
  }

  // Everything the program writes on the terminal until it closes it (its end).
  static std::string drain(int controller) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(controller, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // EIO: the last descriptor of the terminal's other side is closed
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  fs::path root_;
  bool with_interface_ = false;
  bool on_terminal_ = false;      // standard error on a pseudo-terminal instead of a file
  std::vector<std::string> env_;  // further variables of the run
};

// With the real interface and service libraries and the virtual keyboard in r4t's process; the
// keyboard keeps its memory in a state file of the test's own.
class R4tWrite : public R4tRun {
 protected:
  void SetUp() override {
    with_interface_ = true;
    R4tRun::SetUp();
    fs::copy_file(fs::path(ZPX_SAMPLES_DIR) / "lang-fr.zpf", root_ / "work/keys.zpf");
    std::ofstream(root_ / "vkbd.ini") << "[Keyboard]\nIdentity = 1\n";
  }
  // A run on a system whose keyboard port the interface library reaches its own way.
  int run_on(const char* system, const std::vector<std::string>& args,
             const std::function<void(pid_t)>& during = {}) {
    env_ = {std::string("ZPX_SYSTEM_VERSION=") + system,
            "ZPX_VKBD=" + (root_ / "vkbd.ini").string(),
            "ZPX_VKBD_STATE=" + (root_ / "vkbd.bin").string()};
    env_.insert(env_.end(), more_env_.begin(), more_env_.end());
    return run(args, during);
  }
  std::vector<std::string> more_env_;  // further variables of the runs on a system
  std::string quoted_keys() const { return "\"" + (root_ / "work/keys.zpf").string() + "\""; }
  std::string status() const {
    const std::string err = read_file(root_ / "stderr.txt");
    const std::size_t at = err.rfind("r4t: ");
    return at == std::string::npos ? err : err.substr(at + 5, err.find('\n', at) - at - 5);
  }
};

TEST_F(R4tRun, QuotedSourceAndAutoSwitch) {
  const std::string source = (root_ / "work/my keys.zpf").string();
  EXPECT_EQ(run({"\"" + source + "\"", "/A"}), 1) << read_file(root_ / "stderr.txt");
  expect_compiled_and_write_failed();
}

TEST_F(R4tRun, UnquotedSourceAndAutoSwitch) {
  EXPECT_EQ(run({(root_ / "work/my keys.zpf").string(), "/A"}), 1)
      << read_file(root_ / "stderr.txt");
  expect_compiled_and_write_failed();
  // The run says on standard error how it ended.
  EXPECT_NE(read_file(root_ / "stderr.txt").find("r4t: "), std::string::npos);
}

TEST_F(R4tRun, WithoutCompilerTheWriteRejectsTheSourceName) {
  EXPECT_EQ(run({(root_ / "work/my keys.zpf").string(), "/A"}), 1)
      << read_file(root_ / "stderr.txt");
  // The compile fails to load its library, so the name stays a ZPF name and no keytable exists.
  EXPECT_FALSE(fs::exists(root_ / "work/my keys.zpx"));
  EXPECT_EQ(read_file(root_ / "work/r4t.txt"), " Invalid ZPX filename!");
}

TEST_F(R4tRun, InteractiveStartWithoutDisplayIsRefused) {
  EXPECT_EQ(run({"keys.zpf"}), 2);
  EXPECT_NE(read_file(root_ / "stderr.txt").find("no display"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "work/r4t.txt"));
}

// Help, version and a mistyped option are answered without a display and without starting
// anything: no r4t.txt, no listing.
TEST_F(R4tRun, OptionsAreAnsweredWithoutADisplay) {
  const std::string bin = (root_ / "bin").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;  // texts the standard output and error hold
  } cases[] = {
      {{"--help"}, 0, "Exit codes:\n", ""},
      {{"keys.zpf", "-h", "/A"}, 0, "usage: r4t [FILE]", ""},
      {{"--version"},
       0,
       "r4t " ZPX_PROJECT_VERSION "\n  libzpxc32.so " ZPX_FILE_VERSION " " + bin +
           "/libzpxc32.so." ZPX_LIBRARY_MAJOR "\n  libzpxi32.so not found\n",
       ""},
      {{"--bogus", "--help"}, 2, "", "r4t: unknown option --bogus\n"},
      {{"keys.zpf", "-x"}, 2, "", "r4t: unknown option -x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    EXPECT_EQ(run(c.args), c.code);
    const std::string out = read_file(root_ / "stdout.txt");
    const std::string err = read_file(root_ / "stderr.txt");
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    EXPECT_EQ(c.code == 0 ? err : out, "");
  }
  // The platform library and the USB library are named with their versions too.
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_NE(read_file(root_ / "stdout.txt").find("  libzpxfunc.so " ZPX_FILE_VERSION " "),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "work/r4t.txt"));
  EXPECT_FALSE(fs::exists(root_ / "work/zpxc.out"));
  // After "--" nothing is an option: a name that starts with a dash is the keytable.
  std::ofstream(root_ / "work/-keys.zpf") << "! empty\n";
  EXPECT_EQ(run({"/A", "--", "-keys.zpf"}), 1) << read_file(root_ / "stderr.txt");
  EXPECT_TRUE(fs::exists(root_ / "work/-keys.zpx"));
}

// A compile error of the automatic mode is reported as the compiler reports it, with the
// listing's place, instead of a question nobody can answer.
TEST_F(R4tRun, CompileErrorsAreReportedAsTheCompilerDoes) {
  const std::string source = (root_ / "work/bad keys.zpf").string();
  std::ofstream(source) << "TYPE ZK01\nFOO\nLANG XX\n";
  EXPECT_EQ(run({source, "/A"}), 1);
  const std::string err = read_file(root_ / "stderr.txt");
  EXPECT_NE(err.find(source + ":2: error: unknown command\n" + source +
                     ":3: error: unknown language\nr4t: the compiler's listing: " +
                     (root_ / "work/zpxc.out").string() + "\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Errorcode"), std::string::npos) << err;
  EXPECT_EQ(read_file(root_ / "work/r4t.txt"), " Error (1)!");
}

TEST_F(R4tWrite, ProgressIsDrawnOnATerminalOnly) {
  on_terminal_ = true;
  EXPECT_EQ(run_on("XP", {quoted_keys(), "/A"}), 0) << status();
  const std::string terminal = read_file(root_ / "stderr.txt");
  // Each step redraws one line in place, which is erased before the next message.
  for (const char* step : {"\rr4t: Compiling... [", "\rr4t: Downloading... [", "] 100%"})
    EXPECT_NE(terminal.find(step), std::string::npos) << step << " in " << terminal;
  EXPECT_NE(terminal.find(" \rr4t:  "), std::string::npos) << terminal;
  on_terminal_ = false;
  EXPECT_EQ(run_on("XP", {quoted_keys(), "/A"}), 0) << status();
  const std::string file = read_file(root_ / "stderr.txt");
  EXPECT_EQ(file.find_first_of("\r%["), std::string::npos) << file;
  EXPECT_NE(file.find("r4t: "), std::string::npos) << file;
}

TEST_F(R4tWrite, AutomaticModeWritesTheKeytableOnEveryKeyboardPortPath) {
  for (const char* system : {"95", "NT4", "XP"}) {
    fs::remove(root_ / "vkbd.bin");
    fs::remove(root_ / "work/r4t.txt");
    EXPECT_EQ(run_on(system, {quoted_keys(), "/A"}), 0) << system << ": " << status();
    EXPECT_EQ(read_file(root_ / "work/r4t.txt"), "Ready") << system;
    const std::string image = read_file(root_ / "work/keys.zpx");
    const std::string memory = read_file(root_ / "vkbd.bin");
    ASSERT_GE(image.size(), 302u);
    ASSERT_EQ(memory.size(), 8192u) << system;
    // The keyboard holds the file's bytes from address 4 on, and their checksum.
    EXPECT_EQ(memory.substr(4, image.size() - 4), image.substr(4)) << system;
    unsigned sum = 0;
    for (std::size_t i = 4; i < image.size(); ++i) sum += static_cast<unsigned char>(image[i]);
    EXPECT_EQ(static_cast<unsigned char>(memory[2]), (sum >> 8) & 0xFF) << system;
    EXPECT_EQ(static_cast<unsigned char>(memory[3]), sum & 0xFF) << system;
    char verified[64];
    std::snprintf(verified, sizeof verified, " checksum %04X", sum & 0xFFFF);
    EXPECT_NE(status().find(verified), std::string::npos) << system << ": " << status();
  }
}

TEST_F(R4tWrite, SwitchesChooseTheInterface) {
  // /P writes over the keyboard port whatever the settings name.
  std::ofstream(root_ / "work/r4t.ini") << "[R4T]\nR4Ttxt=1\nInterface=COM1\n";
  EXPECT_EQ(run_on("XP", {quoted_keys(), "/P", "/A"}), 0) << status();
  EXPECT_EQ(read_file(root_ / "work/r4t.txt"), "Ready");
  // /U chooses USB, whose device library is not installed here.
  EXPECT_EQ(run_on("XP", {quoted_keys(), "/U", "/A"}), 1) << status();
  EXPECT_EQ(read_file(root_ / "work/r4t.txt"), " Err: Open Zelk USB Keyboard failed (-2Fh)");
}

// /U writes over USB: the USB library beside r4t binds the key-hook component the registry
// names, whose in-process keyboard types its answers ('1', '2') or sends them through the read
// channel (','), asked for its identity or preset by CHECKUSB.
TEST_F(R4tWrite, AutomaticModeWritesOverUsb) {
  struct Case {
    char identity;
    const char* preset;
  } cases[] = {{'2', ""}, {',', ""}, {'1', "30"}, {',', "2c"}};
  for (const Case& c : cases) {
    const std::string what = std::string(1, c.identity) + " preset " + c.preset;
    std::ofstream(root_ / "vkbd.ini") << "[Keyboard]\nIdentity = " << c.identity << "\n";
    std::ofstream(root_ / "registry.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n\"KeyhookPath\"=\""
        << (root_ / "bin/libzpxkeyhook.so").string() << "\"\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Zelk\\Keyboard\\zpxi]\n"
        << "\"USBTIMEOUT\"=dword:000186a0\n"
        << (*c.preset ? std::string("\"CHECKUSB\"=dword:000000") + c.preset + "\n" : "");
    fs::remove(root_ / "vkbd.bin");
    fs::remove(root_ / "work/r4t.txt");
    // The USB library's waits count in 100 microseconds: the block reads get 10 seconds
    // (USBTIMEOUT), the keyboard's answers the library's one second, at a tenth of real time.
    more_env_ = {"ZPX_TIME_SCALE=0.1"};
    EXPECT_EQ(run_on("XP", {quoted_keys(), "/U", "/A"}), 0) << what << ": " << status();
    EXPECT_EQ(read_file(root_ / "work/r4t.txt"), "Ready") << what;
    const std::string image = read_file(root_ / "work/keys.zpx");
    const std::string memory = read_file(root_ / "vkbd.bin");
    ASSERT_EQ(memory.size(), 8192u) << what;
    EXPECT_EQ(memory.substr(4, image.size() - 4), image.substr(4)) << what;
  }
}

// The lock file r4t's write takes on the keyboard port: its named objects and its keyboard's
// state file are the test's, and its environment has no runtime folder.
std::string lock_file_of_run(const fs::path& state) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtime_before = runtime ? runtime : "";
  setenv("ZPX_NAMESPACE", ("r4t" + std::to_string(getpid())).c_str(), 1);
  setenv("ZPX_VKBD_STATE", state.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  const std::string lock = platform::keyboard_lock_path("AT");
  unsetenv("ZPX_NAMESPACE");
  unsetenv("ZPX_VKBD_STATE");
  if (runtime) setenv("XDG_RUNTIME_DIR", runtime_before.c_str(), 1);
  return lock;
}

// Ctrl-C, SIGTERM or SIGHUP once while the keyboard is being written (its first blocks are in its
// memory): the write stops after the frame in flight, r4t says that the keytable is incomplete
// and how to write it again, ends with 128 + the signal, and leaves nothing behind but its result
// file and the compiled keytable.
TEST_F(R4tWrite, ASignalStopsTheWriteAndSaysHowToWriteAgain) {
  std::ofstream(root_ / "vkbd.ini") << "[Keyboard]\nIdentity = 1\n[Link]\nByteTimeUs = 100000\n";
  const fs::path state = root_ / "vkbd.bin";
  const std::string again = ": write it again with: r4t " + quoted_keys() + " /A";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove(state);
    fs::remove(root_ / "work/r4t.txt");
    const int code = run_on("XP", {quoted_keys(), "/A"}, [&](pid_t pid) {
      for (int polls = 0; polls < 3000 && !fs::exists(state); ++polls) platform::sleep_ms(1000);
      kill(pid, sig);
    });
    EXPECT_EQ(code, 128 + sig) << read_file(root_ / "stderr.txt");
    const std::string err = read_file(root_ / "stderr.txt");
    EXPECT_NE(err.find("r4t: stopping after the frame in flight (once more to stop at once)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(status().rfind(" Err:  stopped at address ", 0), 0u) << status();
    EXPECT_NE(status().find(": the keytable in the keyboard is incomplete (-3Ch)" + again),
              std::string::npos)
        << status();
    EXPECT_EQ(read_file(root_ / "work/r4t.txt"), status());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root_ / "work"))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"keys.zpf", "keys.zpx", "my keys.zpf", "r4t.ini",
                                           "r4t.txt", "zpxc.out"}));
    EXPECT_FALSE(fs::exists(lock_file_of_run(state)));
  }
}

TEST_F(R4tWrite, KeyboardThatDoesNotAnswer) {
  std::ofstream(root_ / "vkbd.ini") << "[Faults]\nSilentAfter = 1\n";
  EXPECT_EQ(run_on("XP", {quoted_keys(), "/A"}), 1) << status();
  EXPECT_EQ(read_file(root_ / "work/r4t.txt"), " Err: no Zelk keyboard detected (w2k xp) (-05h)");
  EXPECT_FALSE(fs::exists(root_ / "vkbd.bin"));  // nothing was written
}

}  // namespace
