/*
 * Exercises the keytable compiler from outside and from within. compile_entry and compile_text are
 * judged by their result code, their listing text and the bytes of the .zpx image, while
 * normalise, read_line, build_image and write_zpx are driven directly. The Compile fixture makes a
 * fresh temporary folder the working directory for each test, so the relative names t.zpf,
 * zpxc.out and t.zpx land there and vanish in TearDown. Image checks read big-endian words with
 * zpx::get_be16: the length at offset 6, two-byte key entries from offset 8, the block start at
 * 302 and chained records after the header.
 */
#include "compiler/compile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/zpx_format.h"
#include "compiler/context.h"
#include "compiler/directives.h"
#include "compiler/line_reader.h"
#include "compiler/writer.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that CR, 0x1A and zero bytes survive for byte-wise comparison; a file that
// cannot be opened gives an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test compiles in a fresh folder of its own.
class Compile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs, and the tests of one run, out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("zpxc-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever a crashed run with the same id and name left behind, so every test starts
    // with an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The previous working directory is saved before switching, because TearDown must leave the
    // folder before deleting it.
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // Compiles source text as "t.zpf"; returns the result, the listing and the image.
  int compile(const std::string& source, std::string& listing, std::string& image) {
    // The temporary stream closes at the end of this statement, so the source is complete on disk
    // before compile_entry opens it.
    std::ofstream("t.zpf", std::ios::binary) << source;
    // Without this removal, an image from the previous call would be read back as if this compile
    // had made it; removing it first means an empty image shows that nothing was written.
    fs::remove("t.zpx");
    // With null target, listing and progress arguments, the listing goes to zpxc.out and the image
    // to t.zpx beside the source, which the two reads below rely on.
    int r = compiler::compile_entry("t.zpf", nullptr, nullptr, nullptr);
    listing = read_all("zpxc.out");
    image = fs::exists("t.zpx") ? read_all("t.zpx") : "";
    return r;
  }
  fs::path dir_, old_;
};

// record_progress keeps no state of its own, so the percentages it receives gather here; each test
// clears the vector before compiling.
std::vector<int> g_progress;
void record_progress(std::int32_t p) { g_progress.push_back(p); }

}  // namespace

TEST_F(Compile, OnlyCommentsGiveTheSmallestKeytable) {
  std::string listing, image;
  ASSERT_EQ(compile("! nothing but a comment\n", listing, image), 0);
  EXPECT_EQ(listing, "OK\n");
  // 317 bytes is the size of an image with no keys. The length word at 6 repeats it (0x013D is
  // 317), and the word at 302, 0x0130 or 304, marks where the blocks start, which is the tail
  // compared below.
  ASSERT_EQ(image.size(), 317u);
  const auto* b = reinterpret_cast<const std::uint8_t*>(image.data());
  EXPECT_TRUE(zpx::has_magic({b, image.size()}));
  EXPECT_EQ(zpx::get_be16(b + 6), 0x013D);
  EXPECT_EQ(zpx::get_be16(b + 302), 0x0130);
  const std::uint8_t tail[] = {0x01, 0x38, 0x01, 0x03, 0x01, 0xBF, 0x00,
                               0x00, 0x01, 0x2E, 0x02, 0x00, 0x2C};
  EXPECT_EQ(image.substr(304), std::string(reinterpret_cast<const char*>(tail), sizeof tail));
  // The ten bytes from 292 are the sound settings in force when no SOUND line is given.
  const std::uint8_t sounds[] = {0x55, 0x02, 0xFF, 0x14, 0x00, 0x04, 0x54, 0x04, 0x04, 0x54};
  EXPECT_EQ(image.substr(292, 10),
            std::string(reinterpret_cast<const char*>(sounds), sizeof sounds));
  EXPECT_EQ(image.substr(4, 2), std::string(2, '\0'));
  // Bytes 8 to 291 hold the two-byte key entries (key 5's word sits at 18), all zero when no key
  // is defined.
  EXPECT_EQ(image.substr(8, 284), std::string(284, '\0'));
}

TEST_F(Compile, WholeListings) {
  // Each case holds a complete listing. Lines are echoed with a three-digit number; nothing after
  // a 0x1A byte is compiled, so FOO goes unreported; without a final line end, the error is glued
  // to the echo. String limits: 120 plain characters make 240 scancodes, two each, and fail. With
  // /C each character is one byte, so 239 plus %65 make 240 and fail, while 238 plus one make 239
  // and pass. 40-digit numbers raise no error.
  struct Case {
    std::string source;
    std::string listing;
    int result;
  } cases[] = {
      {"", "ERROR: Nothing to do!", -1},
      {"! a\n! b\n! c\n! d\n! e\n! f\n! g\n! h\n! i\n! j\n! k\nTYPE XX99\n",
       "012: TYPE XX99\nERROR (line 12): unknown type\n1 error(s)\n", -1},
      {"FOO 1\r\nTY PE\r\n",
       "001: FOO 1\nERROR (line 1): unknown command\n002: TY PE\nERROR (line 2): unknown "
       "command\n2 error(s)\n",
       -1},
      {"A01 \"a\"\r\nA02 \"b\"\r\n\x1A\r\nFOO\r\n", "OK\n", 0},
      {"BAR", "001: BARERROR (line 1): unknown command\n1 error(s)\n", -1},
      {"LANG GR,X\n",
       "001: LANG GR,X\nERROR (line 1): unknown sign. 'S' or 'C' expected\n1 error(s)\n", -1},
      {"HK0 \"a\"\n", "001: HK0 \"a\"\nERROR (line 1): unknown keycode\n1 error(s)\n", -1},
      {"\t# TYPE ZK01 ! a model\n", "OK\n", 0},
      // Untrusted input: the echo ends at a zero byte as the line itself does; a line longer
      // than the line buffer goes on as the next line; strings that reach 240 bytes.
      {std::string("FOO\0BAR\n", 8), "001: FOOERROR (line 1): unknown command\n1 error(s)\n", -1},
      {std::string(600, 'X') + "\n",
       "001: " + std::string(499, 'X') + "ERROR (line 1): unknown command\n002: " +
           std::string(101, 'X') + "\nERROR (line 2): unknown command\n2 error(s)\n",
       -1},
      {"A01 \"" + std::string(120, 'a') + "\"\n",
       "001: A01 \"" + std::string(120, 'a') + "\"\nERROR (line 1): string too long\n1 error(s)\n",
       -1},
      {"A01 /C\"" + std::string(239, 'a') + "\"%65\n",
       "001: A01 /C\"" + std::string(239, 'a') +
           "\"%65\nERROR (line 1): string too long\n1 error(s)\n",
       -1},
      {"A01 /C\"" + std::string(238, 'a') + "\"%65\n", "OK\n", 0},
      {"A01 :#" + std::string(40, '9') + "\nSOUND " + std::string(40, '7') + ",100\n", "OK\n", 0},
  };
  for (const auto& k : cases) {
    std::string listing, image;
    EXPECT_EQ(compile(k.source, listing, image), k.result) << k.source;
    EXPECT_EQ(listing, k.listing) << k.source;
    // An image file exists exactly when the result is 0, so no failing case leaves a partial
    // keytable behind.
    EXPECT_EQ(image.empty(), k.result != 0) << k.source;
  }
}

// All three must compile to identical bytes: an unclosed string ends at the line end or the file
// end as if it were closed.
TEST_F(Compile, OpenQuoteEndsAtTheLineEnd) {
  // The same definition with or without a line end after the open quote, and closed.
  std::string listing, closed, open_lf, open_eof;
  ASSERT_EQ(compile("A01 \"ab\"\n", listing, closed), 0);
  ASSERT_EQ(compile("A01 \"ab\n", listing, open_lf), 0);
  ASSERT_EQ(compile("A01 \"ab", listing, open_eof), 0);
  EXPECT_EQ(open_lf, closed);
  EXPECT_EQ(open_eof, closed);
}

TEST_F(Compile, FileNames) {
  std::ofstream("k.zpf") << "! x\n";
  fs::create_directories("out");
  // "k" gets .zpf appended and the image goes to k.zpx; a listing argument that ends in a slash
  // names a folder that receives zpxc.out.
  EXPECT_EQ(compiler::compile_entry("k", nullptr, "out/", nullptr), 0);
  EXPECT_TRUE(fs::exists("k.zpx"));
  EXPECT_EQ(read_all("out/zpxc.out"), "OK\n");
  // A listing name without an extension gets .out, and a target without one gets .zpx.
  EXPECT_EQ(compiler::compile_entry("k.zpf", "t2", "list", nullptr), 0);
  EXPECT_TRUE(fs::exists("t2.zpx"));
  EXPECT_TRUE(fs::exists("list.out"));
  // A target with its own extension is kept as given; "out" is an existing folder here, and
  // out/zpxc.out still reads OK afterwards.
  EXPECT_EQ(compiler::compile_entry("k.zpf", "t3.bin", "out", nullptr), 0);
  EXPECT_TRUE(fs::exists("t3.bin"));
  EXPECT_EQ(read_all("out/zpxc.out"), "OK\n");
  // Only the file's extension is replaced; the dot in the folder name a.b is left alone.
  EXPECT_EQ(compiler::target_path(nullptr, "a.b/c.zpf"), "a.b/c.zpx");
  // The folder in the target argument is not used when the target name comes from the source, so
  // the result is x.zpx.
  EXPECT_EQ(compiler::target_path("dir/", "x.zpf"), "x.zpx");
  std::string src;
  // A name that ends in a slash has no file part and is rejected; any other name gets .zpf
  // appended.
  EXPECT_FALSE(compiler::source_path("dir/", src));
  EXPECT_TRUE(compiler::source_path("dir/name", src));
  EXPECT_EQ(src, "dir/name.zpf");
}

TEST_F(Compile, FailuresOfTheEntry) {
  EXPECT_EQ(compiler::compile_entry(nullptr, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(read_all("zpxc.out"), "ERROR: filename expected\n  zpxc <filename[.zpf]>");
  EXPECT_EQ(compiler::compile_entry("dir/", nullptr, nullptr, nullptr), -2);
  // A missing source gives -1, and the listing names the .zpf file that was looked for.
  EXPECT_EQ(compiler::compile_entry("missing", nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(read_all("zpxc.out"), "FATAL: 'missing.zpf' not found\n");
  // x.zpf does not exist, yet -3 comes back: the listing is opened before the source is looked
  // for, and failing to open it is the failure reported.
  EXPECT_EQ(compiler::compile_entry("x.zpf", nullptr, "/nonexistent/dir/l.out", nullptr), -3);
  std::ofstream("k.zpf") << "! x\n";
  EXPECT_EQ(compiler::compile_entry("k.zpf", "/nonexistent/dir/k.zpx", nullptr, nullptr), -1);
  EXPECT_EQ(read_all("zpxc.out"), "FATAL: can't open file '/nonexistent/dir/k.zpx'");
}

TEST_F(Compile, ProgressAfterLines1And17And100AtTheEnd) {
  std::string src;
  for (int i = 0; i < 20; ++i) src += "! line\n";
  std::ofstream("p.zpf") << src;
  g_progress.clear();
  ASSERT_EQ(compiler::compile_entry("p.zpf", nullptr, nullptr, record_progress), 0);
  EXPECT_EQ(g_progress, (std::vector<int>{5, 85, 100}));
  std::ofstream("q.zpf") << src << "BAD\n";
  g_progress.clear();
  ASSERT_EQ(compiler::compile_entry("q.zpf", nullptr, nullptr, record_progress), -1);
  EXPECT_EQ(g_progress, (std::vector<int>{4, 80}));
}

// The compile in memory gives the file entry's result, listing, keytable bytes and progress.
TEST_F(Compile, InMemoryGivesWhatTheFileEntryGives) {
  std::vector<std::string> sources = {
      "",
      "BAR",
      "A01 \"a\"\r\nA02 \"b\"\r\n\x1A\r\nFOO\r\n",
      std::string("FOO\0BAR\n", 8),
      std::string(600, 'X') + "\n",
      "MEMORY 512\nPORT 9600,\"" + std::string(200, 'A') + "\"\nMSR \"" + std::string(200, 'B') +
          "\"\n",
  };
  // ZPX_SAMPLES_DIR is a build definition; every .zpf sample in it is added to the cases.
  for (const auto& e : fs::directory_iterator(ZPX_SAMPLES_DIR))
    if (e.path().extension() == ".zpf") sources.push_back(read_all(e.path()));
  for (const auto& source : sources) {
    std::string listing, image;
    // The file compile is the reference: compile_text must match its result, listing and image,
    // including for the empty source and the one too large for MEMORY 512.
    const int r = compile(source, listing, image);
    compiler::Compiled out;
    EXPECT_EQ(compiler::compile_text(source, nullptr, out), r) << source;
    EXPECT_EQ(out.listing, listing) << source;
    EXPECT_EQ(std::string(out.image.begin(), out.image.end()), image) << source;
  }
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "! line\n";
  compiler::Compiled out;
  g_progress.clear();
  ASSERT_EQ(compiler::compile_text(lines, record_progress, out), 0);
  EXPECT_EQ(g_progress, (std::vector<int>{5, 85, 100}));
}

TEST_F(Compile, TwoCallsInOneProcessGiveTheSameBytes) {
  std::string l1, i1, l2, i2;
  const std::string src = "TYPE ZK11\nLANG SG,S\nMEMORY 7000\nSOUND 10,20\nMOD +OPOS\n";
  // This compile with BASE H and LANG FR runs first, so the two later compiles of src would differ
  // if either setting carried over into the next call.
  ASSERT_EQ(compile("TYPE ZK05\nBASE H\nLANG FR\n", l1, i1), 0);
  ASSERT_EQ(compile(src, l1, i1), 0);
  ASSERT_EQ(compile(src, l2, i2), 0);
  EXPECT_EQ(i1, i2);
  EXPECT_EQ(static_cast<unsigned char>(i1[4]), 0x08);  // OPOS forces US, keeps the lock bit
}

TEST_F(Compile, FailedWriteKeepsTheOldKeytable) {
  std::ofstream("k.zpf") << "! x\n";
  std::ofstream("k.zpx") << "old";
  std::ofstream("big.zpf") << "MEMORY 512\nPORT 9600,\"" + std::string(200, 'A') + "\"\nMSR \"" +
                                  std::string(200, 'B') + "\"\n";
  // The big source needs more than its MEMORY 512 allows, so the write is refused before the
  // existing k.zpx is touched, and its old contents remain.
  EXPECT_EQ(compiler::compile_entry("big.zpf", "k.zpx", nullptr, nullptr), -1);
  EXPECT_EQ(read_all("zpxc.out"), "FATAL: zpx-file to long\n");
  EXPECT_EQ(read_all("k.zpx"), "old");
}

TEST_F(Compile, ReplacingAKeytable) {
  std::ofstream("k.zpf") << "! x\n";
  // A link to the keytable stays a link; the file it names gets the new keytable.
  fs::create_directories("store");
  std::ofstream("store/k.zpx") << "old";
  fs::create_symlink("store/k.zpx", "k.zpx");
  // With no target name the image goes to k.zpx, which is a link here; the link stays and
  // store/k.zpx receives the 317-byte image.
  ASSERT_EQ(compiler::compile_entry("k.zpf", nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(fs::is_symlink("k.zpx"));
  EXPECT_EQ(fs::file_size("store/k.zpx"), 317u);
  // A replaced keytable keeps its permissions; no temporary file is left behind.
  fs::permissions("store/k.zpx",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(compiler::compile_entry("k.zpf", "store/k.zpx", nullptr, nullptr), 0);
  EXPECT_EQ(fs::status("store/k.zpx").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only store/k.zpx remains in the folder, so no temporary file was left there.
  EXPECT_EQ(std::distance(fs::directory_iterator("store"), fs::directory_iterator{}), 1);
  // A folder of the target's name is not replaced.
  fs::create_directories("d.zpx");
  // A folder named like the target cannot be opened as a file: the result is -1, the FATAL line is
  // written and the folder survives.
  EXPECT_EQ(compiler::compile_entry("k.zpf", "d.zpx", nullptr, nullptr), -1);
  EXPECT_EQ(read_all("zpxc.out"), "FATAL: can't open file 'd.zpx'");
  EXPECT_TRUE(fs::is_directory("d.zpx"));
}

TEST(LineReader, Normalisation) {
  // Outside quotes, normalise uppercases the text, drops blanks and everything from '!' on, and
  // skips the leading blanks and marker characters before the keyword; "!@" lines become keyword
  // lines that keep the colon in the argument. Quoted text keeps its case and spaces, an escaped
  // quote does not close it, and an unclosed string runs to the line end. A blank inside a word
  // splits it, so "TY PE" gives the keyword TY.
  struct Case {
    const char* raw;
    const char* keyword;
    const char* argument;
  } cases[] = {
      {"type zk01\n", "TYPE", "ZK01"},
      {"  #\xA7lang gr , c ! comment\n", "LANG", "GR,C"},
      {"A01 \"a b\\\"c\" x\n", "A01", "\"a b\\\"c\"X"},
      {"!@keylayer: EasyLayer 2\n", "KEYLAYER", ":EASYLAYER2"},
      {"! just a comment\n", "", ""},
      {"TY PE\n", "TY", "PE"},
      {"MSR \"unterminated\n", "MSR", "\"unterminated"},
      {"A01 \"a\\\n", "A01", "\"a\\"},
      {"KEY", "KEY", ""},
  };
  for (const auto& k : cases) {
    compiler::Line line;
    compiler::normalise(k.raw, line);
    EXPECT_EQ(line.keyword, k.keyword) << k.raw;
    EXPECT_EQ(line.argument, k.argument) << k.raw;
  }
}

TEST(LineReader, LongLinesContinueInTheNextRead) {
  std::string text = std::string(600, 'A') + "\nB\n";
  // fmemopen serves the string as a FILE, so read_line is tested without touching the disk.
  std::FILE* f = fmemopen(text.data(), text.size(), "rb");
  compiler::Line line;
  ASSERT_TRUE(compiler::read_line(f, line));
  // The read buffer takes 499 characters: the first read returns them without a line end, the
  // second returns the remaining 101 with the newline, and the third returns the B line.
  EXPECT_EQ(line.raw.size(), 499u);
  EXPECT_EQ(line.keyword.size(), 499u);
  ASSERT_TRUE(compiler::read_line(f, line));
  EXPECT_EQ(line.raw, std::string(101, 'A') + "\n");
  ASSERT_TRUE(compiler::read_line(f, line));
  EXPECT_EQ(line.keyword, "B");
  EXPECT_FALSE(compiler::read_line(f, line));
  std::fclose(f);
}

// The writer on key lists filled by hand, apart from the conversion of texts.
TEST(Writer, HandFilledKeyLists) {
  using Bytes = std::vector<std::uint8_t>;
  auto record = [](std::uint8_t value, std::uint8_t mask, std::uint8_t mode, Bytes codes) {
    return compiler::Record{value, mask, mode, std::move(codes)};
  };
  // Which single definitions stand in the key table as one scancode.
  struct Case {
    compiler::Record r;
    int entry;  // -1: a record is written
  } cases[] = {
      {record(0x00, 0x00, 0x1B, {0x1E}), 0x1E},
      {record(0x00, 0x00, 0x1B, {0x1E, 0x9E}), 0x1E},
      {record(0x00, 0x00, 0x1B, {0xE0, 0x4B}), 0xCB},
      {record(0x00, 0x00, 0x1B, {0xE0, 0x4B, 0xE0, 0xCB}), 0xCB},
      {record(0x00, 0x00, 0x1B, {0x2A, 0x1E, 0x9E}), -1},
      {record(0x00, 0x00, 0x1B, {0x2A, 0x1E, 0x9E, 0xAA}), -1},
      {record(0x00, 0x80, 0x1B, {0x1E}), -1},
      {record(0x00, 0x00, 0x1F, {0x1E}), -1},
  };
  // A record with mask 0 and mode 0x1B whose codes are a single make code, optionally followed by
  // its break, is stored in the key's entry itself. An E0-prefixed code is stored with its top bit
  // set, so E0 4B gives 0xCB. A leading 0x2A, a nonzero mask or any other mode makes a full record
  // instead.
  for (const auto& k : cases) {
    compiler::Context ctx;
    ctx.keys[5].push_back(k.r);
    std::size_t length = 0;
    ASSERT_TRUE(compiler::build_image(ctx, length));
    const auto& img = ctx.image;
    // Key 5's entry word is at 8 + 2*5 = 18; a zero high byte with the code as the low byte adds
    // no record bytes.
    if (k.entry >= 0) {
      EXPECT_EQ(img[18], 0x00);
      EXPECT_EQ(img[19], k.entry);
      EXPECT_EQ(length, 317u);
      continue;
    }
    // A record is a two-byte link, then value, mask and mode, then the codes and a zero byte, so
    // it takes 6 bytes plus its codes; the first record starts at 317.
    EXPECT_EQ(zpx::get_be16(&img[18]), 317);
    EXPECT_EQ(zpx::get_be16(&img[317]), 0x0000);
    EXPECT_EQ(img[319], k.r.value);
    EXPECT_EQ(img[320], k.r.mask);
    EXPECT_EQ(img[321], k.r.mode);
    EXPECT_TRUE(std::equal(k.r.codes.begin(), k.r.codes.end(), img.begin() + 322));
    EXPECT_EQ(img[322 + k.r.codes.size()], 0x00);
    EXPECT_EQ(length, 317 + 6 + k.r.codes.size());
  }

  // Two records of one key are linked in list order, the last link is 0.
  compiler::Context two;
  two.keys[0] = {record(0x02, 0x82, 0x00, {0x2A, 0x1E}), record(0x00, 0x80, 0x00, {0x30})};
  std::size_t length = 0;
  ASSERT_TRUE(compiler::build_image(two, length));
  EXPECT_EQ(zpx::get_be16(&two.image[8]), 317);
  // The first record has 2 codes and fills 317 to 324, so the second starts at 325 and takes 7
  // bytes; the image ends at 332, and the length word at 6 equals that.
  EXPECT_EQ(zpx::get_be16(&two.image[317]), 317 + 8);
  EXPECT_EQ(two.image[317 + 8 + 4], 0x00);  // mode of the second record
  EXPECT_EQ(zpx::get_be16(&two.image[317 + 8]), 0);
  EXPECT_EQ(length, 317u + 8 + 7);
  EXPECT_EQ(zpx::get_be16(&two.image[6]), length);

  // The extended layout: key 182's entry at 352, blocks from 400 on, 01h 2Eh at 398.
  compiler::Context ext;
  ext.extended_layout = true;
  ext.keys[182].push_back(record(0x00, 0x80, 0x00, {0x1E, 0x9E}));
  ASSERT_TRUE(compiler::build_image(ext, length));
  EXPECT_EQ(zpx::get_be16(&ext.image[302]), 400);
  EXPECT_EQ(zpx::get_be16(&ext.image[398]), 0x012E);
  // Key 182's entry at 352 points past the 13 bytes of block data from 400 to the record at 413,
  // whose two codes end the image at 421.
  EXPECT_EQ(zpx::get_be16(&ext.image[352]), 400 + 13);
  EXPECT_EQ(zpx::get_be16(&ext.image[400 + 8]), 0x012E);  // block 2 is the last block
  EXPECT_EQ(length, 400u + 13 + 8);
}

TEST_F(Compile, KeytablePastTheCapacityIsNotWritten) {
  compiler::Context ctx;
  std::FILE* listing = std::tmpfile();
  ctx.listing = listing;
  ctx.capacity = 512;
  for (int k = 0; k < 40; ++k)
    ctx.keys[static_cast<std::size_t>(k)].push_back({0x00, 0x80, 0x00, {0x1E, 0x9E}});
  // 40 keys with one 8-byte record each need 317 + 320 = 637 bytes, more than the 512 allowed
  // here. The check comes before the file is created, so nothing appears on disk, one error is
  // counted and the FATAL line goes to the listing.
  EXPECT_FALSE(compiler::write_zpx(ctx, "full.zpx"));
  EXPECT_FALSE(fs::exists("full.zpx"));
  EXPECT_EQ(ctx.error_count, 1);
  std::rewind(listing);
  char text[64] = {};
  EXPECT_EQ(std::string(text, std::fread(text, 1, sizeof text - 1, listing)),
            "FATAL: zpx-file to long\n");
  std::fclose(listing);
  // The same keys fit the default capacity.
  ctx.capacity = zpx::kDefaultCapacity;
  // A null listing is accepted here because nothing has to be reported.
  ctx.listing = nullptr;
  EXPECT_TRUE(compiler::write_zpx(ctx, "full.zpx"));
  EXPECT_EQ(fs::file_size("full.zpx"), 317u + 40 * 8);
}
