#include "platform/library.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/tests/test_util.h"

using namespace platform;
using namespace platform::test;

TEST(Library, WindowsNamesMapToSharedObjects) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"zpxc32.dll", "libzpxc32.so"}, {"ZPXFUNC.DLL", "libzpxfunc.so"},
      {"zpxusb.dll", "libzpxusb.so"}, {"ZpxUsb", "libzpxusb.so"},
      {"ZPXI32.Dll", "libzpxi32.so"}, {"libzpxi32.so", "libzpxi32.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_object_name(c.name), c.file) << c.name;
}

TEST(Library, LoadsBindsAndReleases) {
  // The tests run in the output folder, where the test library lies beside the programs.
  Library lib = Library::load("ZPXTESTLIB.DLL");
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto answer = lib.bind<int (*)()>("zpx_test_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(lib.path(), executable_dir() + "/libzpxtestlib.so");
  EXPECT_EQ(lib.symbol("no_such_function"), nullptr);
  EXPECT_FALSE(lib.error().empty());

  // A moved library keeps its handle; the moved-from one holds nothing.
  Library moved = std::move(lib);
  EXPECT_FALSE(lib.loaded());
  EXPECT_TRUE(moved.loaded());
  EXPECT_EQ(lib.symbol("zpx_test_answer"), nullptr);
  moved.release();
  moved.release();
  EXPECT_FALSE(moved.loaded());
  EXPECT_TRUE(moved.path().empty());
}

TEST(Library, MissingAndNotALibrary) {
  Library missing = Library::load("nothere.dll");
  EXPECT_FALSE(missing.loaded());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(Library::load("").loaded());

  TempDir dir("notlib");
  write_file(dir / "libbogus.so", "not a shared object");
  Library bogus = Library::load((dir / "libbogus.so").string());
  EXPECT_FALSE(bogus.loaded());
  EXPECT_FALSE(bogus.error().empty());
}

// A library that reports a failed start-up is released again: its load failed.
TEST(Library, FailedStartUpFailsTheLoad) {
  Library lib = Library::load("zpxteststartfail.dll");
  EXPECT_FALSE(lib.loaded());
  EXPECT_NE(lib.error().find("start-up"), std::string::npos) << lib.error();
  // The library's own reason follows.
  EXPECT_NE(lib.error().find("failed: the test component is not configured"), std::string::npos)
      << lib.error();
  EXPECT_TRUE(Library::load("zpxtestlib.dll").loaded());  // one that does not report loads
}

TEST(Library, SearchesLibraryPathAfterProgramFolder) {
  TempDir dir("libpath");
  fs::copy_file(fs::path(executable_dir()) / "libzpxtestlib.so", dir / "libzpxelsewhere.so");
  {
    ScopedEnv env("ZPX_LIBRARY_PATH", std::nullopt);
    EXPECT_FALSE(Library::load("zpxelsewhere.dll").loaded());
  }
  {
    // Empty and missing folders in the list are passed over.
    ScopedEnv env("ZPX_LIBRARY_PATH", "::/nonexistent:" + dir.path().string());
    Library found = Library::load("ZpxElsewhere.DLL");
    ASSERT_TRUE(found.loaded()) << found.error();
    EXPECT_EQ(found.path(), (dir / "libzpxelsewhere.so").string());
  }
  {
    // The program's folder comes first: a copy of the test library on the list is not taken.
    fs::copy_file(fs::path(executable_dir()) / "libzpxtestlib.so", dir / "libzpxtestlib.so");
    ScopedEnv env("ZPX_LIBRARY_PATH", dir.path().string());
    EXPECT_EQ(Library::load("zpxtestlib.dll").path(), executable_dir() + "/libzpxtestlib.so");
  }
  {
    // The first file found is the library: a damaged one fails the load, and a good copy further
    // along the list does not stand in for it.
    TempDir damaged("damaged");
    write_file(damaged / "libzpxelsewhere.so", "not a shared object");
    ScopedEnv env("ZPX_LIBRARY_PATH", damaged.path().string() + ":" + dir.path().string());
    Library first = Library::load("zpxelsewhere.dll");
    EXPECT_FALSE(first.loaded());
    EXPECT_FALSE(first.error().empty());
  }
  // A name with a folder is a path and is loaded as given, without any search.
  EXPECT_TRUE(Library::load((dir / "libzpxelsewhere.so").string()).loaded());
  EXPECT_FALSE(Library::load("./zpxtestlib.dll").loaded());
}

// An installed runtime holds the libraries under their versioned names only (libzpxfunc.so.3);
// beside a development link the versioned file is still the one taken, and a damaged one fails
// the load rather than the link standing in for it.
TEST(Library, TakesTheVersionedFileBeforeThePlainName) {
  const std::string major = std::to_string(ZPX_LIBRARY_MAJOR);
  const struct {
    const char* what;
    const char* versioned;  // content of libzpxelsewhere.so.<major>: "good", "bad" or none
    const char* plain;      // content of libzpxelsewhere.so
    const char* loaded;     // the file loaded; nullptr: the load fails
  } cases[] = {
      {"versioned only", "good", nullptr, "libzpxelsewhere.so.MAJOR"},
      {"both", "good", "good", "libzpxelsewhere.so.MAJOR"},
      {"plain only", nullptr, "good", "libzpxelsewhere.so"},
      {"versioned damaged", "bad", "good", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("versioned");
    const auto put = [&](const char* content, const std::string& name) {
      if (!content) return;
      if (std::string(content) == "bad")
        write_file(dir / name, "not a shared object");
      else
        fs::copy_file(fs::path(executable_dir()) / "libzpxtestlib.so", dir / name);
    };
    put(c.versioned, "libzpxelsewhere.so." + major);
    put(c.plain, "libzpxelsewhere.so");
    ScopedEnv env("ZPX_LIBRARY_PATH", dir.path().string());
    Library lib = Library::load("ZPXELSEWHERE.DLL");
    if (!c.loaded) {
      EXPECT_FALSE(lib.loaded());
      EXPECT_NE(lib.error().find(".so." + major), std::string::npos) << lib.error();
      continue;
    }
    std::string expected = c.loaded;
    if (expected.ends_with("MAJOR")) expected.replace(expected.size() - 5, 5, major);
    ASSERT_TRUE(lib.loaded()) << lib.error();
    EXPECT_EQ(lib.path(), (dir / expected).string());
  }
}

// A library that someone else can change is not loaded, whether named by a path or found on
// ZPX_LIBRARY_PATH; the error names the file or folder and why.
TEST(Library, ALibraryOthersCanChangeIsNotLoaded) {
  const struct {
    const char* what;
    fs::perms file, folder;
    const char* reason;  // after the file or folder's path
  } cases[] = {
      {"file open to others", fs::perms(0646), fs::perms(0755), " is writable by others"},
      {"file open to its group", fs::perms(0664), fs::perms(0700), " is writable by its group"},
      {"folder open to others", fs::perms(0644), fs::perms(0777), " is writable by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("untrusted");
    const fs::path file = dir / "libzpxelsewhere.so";
    fs::copy_file(fs::path(executable_dir()) / "libzpxtestlib.so", file);
    fs::permissions(file, c.file);
    fs::permissions(dir.path(), c.folder);
    const std::string named = (c.folder == fs::perms(0777) ? dir.path() : file).string();
    const std::string error = named + c.reason + ": not loaded";
    EXPECT_EQ(Library::load(file.string()).error(), error);
    ScopedEnv env("ZPX_LIBRARY_PATH", dir.path().string());
    Library found = Library::load("zpxelsewhere.dll");
    EXPECT_FALSE(found.loaded());
    EXPECT_EQ(found.error(), error);
    fs::permissions(file, fs::perms(0644));
    fs::permissions(dir.path(), fs::perms(0755));
    EXPECT_TRUE(Library::load(file.string()).loaded());
  }
}
