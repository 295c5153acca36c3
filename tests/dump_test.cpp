// zpxdump as a user runs it: every sample survives compile -> dump -> compile byte for byte, and
// damaged keytables give one line of error and exit code 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Result of one shell command. `code` is the exit status, or -1 when popen fails or the process
// ended without a normal exit. `out` holds everything the command sent to the captured stream.
struct Outcome {
  int code;
  std::string out;
};

// Runs the command through the shell and reads its output to the end before closing the pipe. The
// appended 2>&1 comes after any redirection inside the command, so a command ending in "> file"
// sends standard error into that file too.
Outcome run(const std::string& command) {
  Outcome r{-1, {}};
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  // pclose returns a wait status, not an exit code. WEXITSTATUS gives 0..255, and a process killed
  // by a signal is reported as -1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, because
// the stream iterator starts at its end.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = platform::executable_dir();
    // The directory name holds the process id and the test name, so concurrent test processes and
    // the tests of one run never share files. Removing it first clears whatever an interrupted
    // earlier run left behind.
    dir_ = fs::temp_directory_path() /
           ("zpx-dump-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Compiles with zpxc into dir_/name.zpx and returns that path. The exit code is checked with
  // EXPECT, so a failed compile is recorded and the caller still goes on. The -l listing is
  // written to the same file on every compile and is never read.
  fs::path compile(const fs::path& source, const std::string& name) {
    const fs::path target = dir_ / (name + ".zpx");
    Outcome r = run(bin_.string() + "/zpxc -q '" + source.string() + "' -o '" + target.string() +
                    "' -l '" + (dir_ / "listing.out").string() + "'");
    EXPECT_EQ(r.code, 0) << source << r.out;
    return target;
  }
  fs::path bin_, dir_;
};

}  // namespace

TEST_F(Dump, EverySampleRoundTrips) {
  // Only files ending in .zpf are samples. Each one is compiled, dumped to a file, and the dump is
  // compiled again.
  for (const auto& e : fs::directory_iterator(ZPX_SAMPLES_DIR)) {
    if (e.path().extension() != ".zpf") continue;
    const std::string name = e.path().stem().string();
    const fs::path first = compile(e.path(), name);
    // Into a file, as a user keeps a dump: whatever the locale, the file holds the code page.
    const fs::path again = dir_ / (name + "-dump.zpf");
    Outcome dump =
        run(bin_.string() + "/zpxdump '" + first.string() + "' > '" + again.string() + "'");
    ASSERT_EQ(dump.code, 0) << name << dump.out;
    const fs::path second = compile(again, name + "-again");
    const std::vector<std::uint8_t> text = read_bytes(again);
    // The two compiled binaries are compared rather than the texts, so the dump need not match the
    // source's formatting. On a mismatch the dump text is printed to show what zpxdump produced.
    EXPECT_EQ(read_bytes(first), read_bytes(second)) << name << "\n"
                                                     << std::string(text.begin(), text.end());
  }
}

// On a terminal or a pipe the keyboard's code page is shown in the locale's character set (C keeps
// the bytes); a dump redirected into a file keeps the code page, so zpxc reads the same keytable.
TEST_F(Dump, TextInTheLocaleFilesInTheCodePage) {
  // Writes a one-key keytable in binary mode so the three code-page bytes reach zpxc unchanged,
  // whatever the test's own locale is.
  std::ofstream(dir_ / "text.zpf", std::ios::binary)
      << "TYPE ZK01\nLANG GR\nA01 \"\x8E\x81\xE1\"\n";  // "Äüß" in code page 850
  const fs::path zpx = compile(dir_ / "text.zpf", "text");
  const struct {
    const char* lang;
    const char* line;
  } cases[] = {
      {"C.UTF-8", "A01 :\"\xC3\x84\xC3\xBC\xC3\x9F\"\n"},
      {"C", "A01 :\"\x8E\x81\xE1\"\n"},
  };
  for (const auto& c : cases) {
    // Removing LC_ALL and LC_CTYPE leaves LANG alone to choose the character set, so each case
    // sees the locale it names.
    const std::string dump = "env -u LC_ALL -u LC_CTYPE LANG=" + std::string(c.lang) + " " +
                             bin_.string() + "/zpxdump '" + zpx.string() + "'";
    const Outcome shown = run(dump);
    // This is a substring search, because the dump holds other lines around the key's line.
    EXPECT_NE(shown.out.find(c.line), std::string::npos) << c.lang << "\n" << shown.out;
    const fs::path file = dir_ / (std::string(c.lang) + ".zpf");
    ASSERT_EQ(run(dump + " > '" + file.string() + "'").code, 0) << c.lang;
    // A redirected dump must compile back to the very bytes of the original in every locale.
    EXPECT_EQ(read_bytes(compile(file, c.lang)), read_bytes(zpx)) << c.lang;
  }
}

TEST_F(Dump, DamagedKeytables) {
  const fs::path good = compile(fs::path(ZPX_SAMPLES_DIR) / "peripherals.zpf", "good");
  const std::vector<std::uint8_t> bytes = read_bytes(good);
  ASSERT_GT(bytes.size(), 400u);
  // Reads two bytes big-endian at offset 8 + 2 * 128. For example, 0x01 and 0x40 give 320. This
  // value is where the damaged-record cases write.
  const std::size_t first_record = (bytes[8 + 2 * 128] << 8) | bytes[8 + 2 * 128 + 1];  // key M1H
  ASSERT_GE(first_record, 302u);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Copies the good keytable and overwrites `values` starting at offset `at`. Each case changes
  // only the bytes it names.
  auto with = [&](std::size_t at, std::vector<std::uint8_t> values) {
    auto b = bytes;
    for (std::size_t i = 0; i < values.size(); ++i) b[at + i] = values[i];
    return b;
  };
  std::vector<Case> cases = {
      {"truncated", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100)},
      {"no magic", with(0, {'X'})},
      {"length beyond the file", with(6, {0x1F, 0xFF})},
      {"block offset outside", with(302, {0x1F, 0x00})},
      {"block chain loops", with(304, {0x01, 0x30})},
      {"record offset outside", with(8 + 2 * 128, {0x1F, 0x00})},
      {"record chain loops", with(first_record, {static_cast<std::uint8_t>(first_record >> 8),
                                                 static_cast<std::uint8_t>(first_record & 0xFF)})},
  };
  for (const auto& k : cases) {
    const fs::path p = dir_ / "bad.zpx";
    write_bytes(p, k.bytes);
    // timeout ends a dumper that loops on a chain. timeout then exits with 124, which fails the
    // exit-code check instead of hanging the test.
    Outcome r = run("timeout 10 " + bin_.string() + "/zpxdump '" + p.string() + "'");
    EXPECT_EQ(r.code, 1) << k.what << ": " << r.out;
    // Standard error is merged into `out`, so exactly one newline means one error line and nothing
    // else.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << k.what << ": " << r.out;
  }
  // No argument gives exit code 2. A file that does not exist gives 1, the same as a damaged one.
  EXPECT_EQ(run(bin_.string() + "/zpxdump").code, 2);
  EXPECT_EQ(run(bin_.string() + "/zpxdump '" + (dir_ / "missing.zpx").string() + "'").code, 1);
}

// zpxdump beside no compiler library, and beside one without ScanToASCII: one line on standard
// error that says so, nothing printed, exit code 4.
TEST_F(Dump, SaysSoWhenTheRenderingIsUnavailable) {
  const fs::path zpx = compile(fs::path(ZPX_SAMPLES_DIR) / "peripherals.zpf", "good");
  const fs::path alone = dir_ / "alone";
  fs::create_directories(alone);
  // Only zpxdump and the versioned platform library are copied, so the compiler library is either
  // absent or the one the case puts in. ZPX_LIBRARY_MAJOR is pasted in as a string literal.
  for (const char* file : {"zpxdump", "libzpxplatform.so." ZPX_LIBRARY_MAJOR})
    fs::copy_file(bin_ / file, alone / file, fs::copy_options::overwrite_existing);
  struct Case {
    const char* what;
    const char* library;  // copied in as libzpxc32.so; nullptr: none
    std::string message;
  } cases[] = {
      {"library missing", nullptr, "zpxdump: cannot load the compiler library: "},
      {"symbol missing", "libzpxtestlib.so", "zpxdump: the compiler library has no ScanToASCII\n"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's library. fs::remove of an absent file returns false without
    // throwing.
    fs::remove(alone / "libzpxc32.so");
    if (c.library) fs::copy_file(bin_ / c.library, alone / "libzpxc32.so");
    const fs::path err = dir_ / "stderr.txt";
    // Clearing both search-path variables leaves the loader only what lies beside the binary. The
    // braces keep the inner 2> in force against the appended 2>&1, so `out` holds standard output
    // alone.
    Outcome r =
        run("{ env -u ZPX_LIBRARY_PATH -u LD_LIBRARY_PATH '" + (alone / "zpxdump").string() +
            "' '" + zpx.string() + "' 2>'" + err.string() + "'; }");
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(r.code, 4) << c.what;
    EXPECT_EQ(r.out, "") << c.what << ": nothing is printed without the rendering";
    // Only the prefix is compared, because a load failure ends with the loader's own reason.
    EXPECT_EQ(text.substr(0, c.message.size()), c.message) << c.what;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.what << ": " << text;
  }
}
