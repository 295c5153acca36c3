#include "platform/output_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/tests/test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::test::TempDir;

constexpr uid_t kNobody = 65534;

// The user's own links are followed, hop by hop, relative to the folder of each link.
TEST(OutputFiles, OwnLinksLeadToTheirFile) {
  TempDir dir("output-own");
  fs::create_directories(dir / "store");
  platform::test::write_file(dir / "store/k.zpx", "old");
  fs::create_symlink("k.zpx", dir / "store/second");
  fs::create_symlink("store/second", dir / "first");
  std::string target;
  EXPECT_EQ(platform::foreign_link_problem((dir / "first").string(), &target), "");
  EXPECT_EQ(target, (dir / "store/k.zpx").string());
  EXPECT_EQ(platform::foreign_link_problem((dir / "new.zpx").string(), &target), "");
  EXPECT_EQ(target, (dir / "new.zpx").string());

  const int fd = platform::open_output((dir / "first").string(), O_WRONLY | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(platform::test::read_file(dir / "store/k.zpx"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "first"));
}

// A link of another user is refused only in a folder others can write, unless the folder is
// that user's own (then the user could replace the file anyway).
TEST(OutputFiles, ForeignLinkInAFolderOthersCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  struct Case {
    mode_t folder_mode;
    uid_t folder_owner;
    bool refused;
  } cases[] = {{01777, 0, true}, {0777, 0, true}, {0755, 0, false}, {01777, kNobody, false}};
  for (const Case& c : cases) {
    TempDir dir("output-foreign");
    platform::test::write_file(dir / "victim", "keep");
    const std::string link = (dir / "k.zpx").string();
    fs::create_symlink(dir / "victim", link);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
    std::string problem;
    const int fd = platform::open_output(link, O_WRONLY | O_TRUNC, 0666, &problem);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fd < 0, c.refused) << std::oct << c.folder_mode;
    if (c.refused) {
      EXPECT_EQ(errno, EPERM);
      EXPECT_EQ(problem, link + " is a link of nobody (uid 65534) in a folder others can write");
      EXPECT_EQ(platform::foreign_link_problem(link), problem);
      EXPECT_EQ(platform::test::read_file(dir / "victim"), "keep");
    }
  }
}

}  // namespace
