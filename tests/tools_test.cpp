// The programs as a user runs them: zpxc and r4t in an empty folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int code;
  std::string output;  // standard output and standard error
};

Result run(const std::string& command) {
  std::string cmd = command + " 2>&1";
  Result r{-1, {}};
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Standard output and standard error apart.
struct Outcome {
  int code = -1;
  std::string out, err;
};

Outcome run_apart(const std::string& command, const fs::path& err_file) {
  Outcome r;
  std::FILE* p = popen((command + " 2>'" + err_file.string() + "'").c_str(), "r");
  if (!p) return r;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_all(err_file);
  return r;
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = platform::executable_dir();
    dir_ = fs::temp_directory_path() /
           ("zpx-programs-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string in_dir(const std::string& command) {
    return "cd '" + dir_.string() + "' && " + command;
  }
  fs::path bin_, dir_;
};

}  // namespace

TEST_F(Programs, ZpxcCompilesAndReportsErrors) {
  std::ofstream(dir_ / "ok.zpf") << "! comment\nTYPE ZK01\n";
  Result ok = run(in_dir(bin_.string() + "/zpxc -q ok.zpf"));
  EXPECT_EQ(ok.code, 0) << ok.output;
  EXPECT_EQ(fs::file_size(dir_ / "ok.zpx"), 317u);
  EXPECT_EQ(read_all(dir_ / "zpxc.out"), "OK\n");

  std::ofstream(dir_ / "bad.zpf") << "TYPE ZK01\nFOO\nLANG XX\n";
  Result bad = run(in_dir(bin_.string() + "/zpxc bad -l bad.lst"));
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.output.find("bad.zpf:2: error: unknown command"), std::string::npos) << bad.output;
  EXPECT_NE(bad.output.find("bad.zpf:3: error: unknown language"), std::string::npos) << bad.output;
  EXPECT_EQ(read_all(dir_ / "bad.lst"),
            "002: FOO\nERROR (line 2): unknown command\n003: LANG XX\nERROR (line 3): unknown "
            "language\n2 error(s)\n");

  // The errors are found where the library put the listing: in a folder, or with ".out" added
  // (an older file of the bare name is not read); an error of a last line without line end.
  fs::create_directories(dir_ / "lists");
  std::ofstream(dir_ / "tail.zpf") << "TYPE ZK01\nERROR (line 7): x\nBAR";
  std::ofstream(dir_ / "l") << "ERROR (line 9): stale\n";
  for (const char* listing : {"lists", "l"}) {
    Result tail = run(in_dir(bin_.string() + "/zpxc tail.zpf -l " + listing));
    EXPECT_EQ(tail.code, 1);
    EXPECT_EQ(tail.output,
              "tail.zpf:2: error: unknown command\ntail.zpf:3: error: unknown command\n")
        << listing;
  }

  EXPECT_EQ(run(in_dir(bin_.string() + "/zpxc")).code, 2);
  EXPECT_EQ(run(in_dir(bin_.string() + "/zpxc ok.zpf -o")).code, 2);
  EXPECT_EQ(run(in_dir(bin_.string() + "/zpxc ok.zpf -l /nonexistent/x.out")).code, 3);
  Result help = run(bin_.string() + "/zpxc --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("Exit codes"), std::string::npos);
}

// A link that another user put into a folder everybody may write (as into /tmp) is not followed
// for the keytable or the listing: the file it points to stays as it was.
TEST_F(Programs, ZpxcRefusesAForeignLinkInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  std::ofstream(dir_ / "ok.zpf") << "TYPE ZK01\n";
  std::ofstream(dir_ / "victim") << "keep";
  fs::create_directories(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms::all | fs::perms::sticky_bit);
  struct Case {
    const char* option;
    int code;
    const char* said;
  } cases[] = {
      {"-o", 1, "ok.zpf: error: can't open file 'shared/k.zpx': shared/k.zpx is a link of"},
      {"-l", 3, "cannot create the listing 'shared/k.zpx': shared/k.zpx is a link of"},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "shared/k.zpx");
    fs::create_symlink(dir_ / "victim", dir_ / "shared/k.zpx");
    ASSERT_EQ(::lchown((dir_ / "shared/k.zpx").c_str(), 65534, 65534), 0);
    Result r = run(in_dir(bin_.string() + "/zpxc -q ok.zpf " + c.option + " shared/k.zpx"));
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("nobody (uid 65534) in a folder others can write"), std::string::npos)
        << r.output;
    EXPECT_EQ(read_all(dir_ / "victim"), "keep") << c.option;
  }
}

// Every program answers --version (with each library it loads: its version and file) and
// --help without a display and without touching a keyboard, and names an option it does not know.
TEST_F(Programs, VersionHelpAndUnknownOptions) {
  const fs::path bin = fs::canonical(bin_);
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u ZPX_LIBRARY_PATH ZPX_VKBD_STATE='" +
                          (dir_ / "vkbd.bin").string() + "' ";
  struct Case {
    const char* program;
    std::vector<const char*> libraries;
    std::vector<const char*> unknown;  // command lines with an unknown option --bogus
  } cases[] = {
      {"zpxc", {"libzpxc32.so"}, {"--bogus", "k.zpf --bogus"}},
      {"zpxdump", {"libzpxc32.so"}, {"--bogus k.zpx"}},
      {"zpxkbd",
       {"libzpxi32.so", "libzpxirs232.so", "libzpxc32.so", "libzpxfunc.so", "libzpxusb.so"},
       {"--bogus", "header --bogus"}},
      {"zpxpos",
       {"libzpxfunc.so", "libzpxusb.so"},
       {"--bogus", "feed --bogus", "usb --bogus", "usb monitor --bogus", "usb send --bogus"}},
      {"zpx-kbdsim", {}, {"--bogus"}},
  };
  const fs::path err = dir_ / "stderr.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string program = env + "'" + (bin / c.program).string() + "' ";
    std::string version = std::string(c.program) + " " + ZPX_PROJECT_VERSION + "\n";
    for (const char* library : c.libraries)
      version += std::string("  ") + library + " " + ZPX_FILE_VERSION_TEXT + " " +
                 fs::canonical(bin / library).string() + "\n";  // the versioned file
    const Outcome v = run_apart(program + "--version", err);
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, version);
    EXPECT_EQ(v.err, "");
    for (const char* help : {"--help", "-h"}) {
      const Outcome h = run_apart(program + help, err);
      EXPECT_EQ(h.code, 0) << help;
      EXPECT_NE(h.out.find("\nExit codes: 0 "), std::string::npos) << h.out;
      EXPECT_EQ(h.err, "") << help;
    }
    for (const char* line : c.unknown) {
      const Outcome u = run_apart(program + line, err);
      EXPECT_EQ(u.code, 2) << line;
      EXPECT_EQ(u.out, "") << line;
      EXPECT_EQ(u.err, std::string(c.program) + ": unknown option --bogus\nTry '" + c.program +
                           " --help'.\n")
          << line;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "vkbd.bin")) << "a keyboard was started";

  // Beside no compiler library (the search stays in the program's own folder): not found.
  const fs::path app = dir_ / "app";
  fs::create_directories(app);
  for (const char* f : {"zpxc", "libzpxplatform.so." ZPX_LIBRARY_MAJOR})
    fs::copy_file(bin / f, app / f);
  const Outcome alone = run_apart(env + "'" + (app / "zpxc").string() + "' --version", err);
  EXPECT_EQ(alone.code, 0);
  EXPECT_EQ(alone.out, std::string("zpxc ") + ZPX_PROJECT_VERSION + "\n  libzpxc32.so not found\n");
}

#ifdef ZPX_HAVE_R4T
TEST_F(Programs, R4tAutomaticModeCompilesThenNeedsTheInterfaceLibrary) {
  // r4t looks for libraries beside itself first: run a copy that has only the compiler.
  fs::path app = dir_ / "app";
  fs::create_directories(app);
  for (const char* f : {"r4t", "libzpxplatform.so." ZPX_LIBRARY_MAJOR, "libzpxc32.so"})
    fs::copy_file(bin_ / f, app / f);
  fs::create_directories(dir_ / "work");
  std::ofstream(dir_ / "work" / "demo.zpf") << "! demo\nTYPE ZK01\nLANG GR\n";
  std::ofstream(dir_ / "work" / "r4t.ini") << "[R4T]\nR4Ttxt=1\n";
  const std::string env =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ZPX_LIBRARY_PATH=/nonexistent ";
  Result r = run("cd '" + (dir_ / "work").string() + "' && " + env + (app / "r4t").string() +
                 " '\"" + (dir_ / "work" / "demo.zpf").string() + "\"' /A");
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_EQ(read_all(dir_ / "work" / "zpxc.out"), "OK\n");
  EXPECT_TRUE(fs::exists(dir_ / "work" / "demo.zpx"));
  EXPECT_EQ(read_all(dir_ / "work" / "r4t.txt"), " Error: Can\xB4t load ZPXI32.DLL !");
  EXPECT_NE(r.output.find("Error: Can\xC2\xB4t load ZPXI32.DLL !"), std::string::npos) << r.output;

  // Started the way a shell passes a path, without quotes, it works the same.
  fs::remove(dir_ / "work" / "demo.zpx");
  Result plain = run("cd '" + (dir_ / "work").string() + "' && " + env + (app / "r4t").string() +
                     " demo.zpf /A");
  EXPECT_EQ(plain.code, 1) << plain.output;
  EXPECT_TRUE(fs::exists(dir_ / "work" / "demo.zpx"));
}
#endif
