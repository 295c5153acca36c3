/*
 * Tests the keyboard model in process, mostly through a Rig fed host bytes with port() or line(),
 * with the scan codes it typed read back. The tests cover keeping the 8192-byte memory in a state
 * file and the choice of its path, parsing the settings and their bad values, the faults the
 * settings inject (refused bytes, silence, dropped answers, corrupted blocks, slow answers), the
 * default keyboard reached through the environment and through the platform's library, and the
 * transcript's size bound and file. Tests that set environment variables unset them before they
 * end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host.h"
#include "platform/clock.h"
#include "platform/keyboard_link.h"
#include "platform/library.h"

namespace fs = std::filesystem;
using namespace vkbd;
using namespace vkbd::test;

namespace {

// Named with the pid and emptied first, so leftovers of an earlier run cannot leak into a test.
fs::path temp_dir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("zpx-vkbd-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Wraps the given lines in a [Faults] section, so a case needs only the setting itself.
Config faults(const std::string& ini) { return Config::from_text("[Faults]\n" + ini); }

}  // namespace

TEST(VkbdState, MemoryPersistsAcrossInstances) {
  fs::path dir = temp_dir("persist");
  std::string path = (dir / "sub" / "vkbd.bin").string();  // the folder is created on the way
  {
    Rig first({}, path);
    // Eight bytes written at address 4: address 7 gets 0x0C and addresses 8 to 11 get 5 to 8.
    first.port(led_nibbles(packed_frame(0x0F, 0x0004, {0, 0, 0, 0x0C, 5, 6, 7, 8}, 1)));
    first.port(led_nibbles({0xEF, 0x12}));
  }
  ASSERT_EQ(fs::file_size(path), 8192u);
  // The missing folder is created with mode 0700, and only the state file is left in it.
  EXPECT_EQ(fs::status(dir / "sub").permissions(), fs::perms::owner_all);
  for (const auto& e : fs::directory_iterator(dir / "sub"))
    EXPECT_EQ(e.path().filename(), "vkbd.bin") << "no temporary file is left behind";

  Rig second({}, path);
  Memory m = second.keyboard.memory();
  // Address 4 + 7 = 11 holds the last byte written, 8; the length comes from address 7 (0x0C); the
  // checksum is 0x0C + 5 + 6 + 7 + 8 = 0x26.
  EXPECT_EQ(m.at(11), 8);
  EXPECT_EQ(m.length(), 0x000C);
  EXPECT_EQ(m.checksum(), 0x0C + 5 + 6 + 7 + 8);
  second.port(read_request(4, 8));
  // Reading 8 bytes from address 4 types them as hex text, two characters a byte, so the first 16
  // characters are the bytes written.
  EXPECT_EQ(typed_hex(second.typed).substr(0, 16), "0000000C05060708");
}

TEST(VkbdState, UnfitFileStartsFresh) {
  fs::path dir = temp_dir("unfit");
  struct Case {
    const char* name;
    std::size_t size;  // 0: no file
  } cases[] = {{"missing", 0}, {"short", 100}, {"long", 8193}};
  for (const auto& c : cases) {
    fs::path path = dir / c.name;
    // 100 and 8193 bytes are both one size off from 8192. The 0x55 filling would show if any of it
    // were taken.
    if (c.size) std::ofstream(path, std::ios::binary) << std::string(c.size, '\x55');
    Config config = Config::from_text("[Keyboard]\nLanguage=30\nFirmwareId=0x0207\n");
    Rig rig(config, path.string());
    Memory m = rig.keyboard.memory();
    EXPECT_EQ(m.firmware_id(), 0x0207) << c.name;
    // Language=30 lands in byte 4 as 0x30 and firmware id 0x0207 comes from the settings, while
    // byte 100 stays 0: a fresh memory, not the file.
    EXPECT_EQ(m.at(4), 0x30) << c.name;
    EXPECT_EQ(m.at(100), 0) << c.name;
  }
}

// After every block the file holds the memory: a whole file is written over in place (the same
// file), a missing or unfit one is replaced by a whole one.
TEST(VkbdState, EveryBlockKeptAtOnce) {
  fs::path dir = temp_dir("blocks");
  struct Case {
    const char* name;
    std::size_t size;  // 0: no file
    bool same_file;
  } cases[] = {{"missing", 0, false}, {"short", 100, false}, {"whole", 8192, true}};
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    if (c.size) std::ofstream(path, std::ios::binary) << std::string(c.size, '\0');
    struct stat before {};
    ::stat(path.c_str(), &before);
    Rig rig({}, path.string());
    for (unsigned block = 0; block < 2; ++block) {
      // Two blocks, at 0x10 and 0x18; the byte checked is the last of each, for example 0x18 + 7 =
      // 0x1F for the second.
      rig.port(
          led_nibbles(packed_frame(0x0F, 0x0010 + 8 * block, {1, 2, 3, 4, 5, 6, 7, 8}, block + 1)));
      std::ifstream in(path, std::ios::binary);
      const std::string file((std::istreambuf_iterator<char>(in)), {});
      ASSERT_EQ(file.size(), 8192u) << c.name;
      EXPECT_EQ(file[0x10 + 8 * block + 7], 8) << c.name << " block " << block;
    }
    struct stat after {};
    ::stat(path.c_str(), &after);
    // Only the whole file keeps its inode; for the missing case the stat before fails, leaves
    // st_ino zero, and the inodes differ.
    EXPECT_EQ(after.st_ino == before.st_ino, c.same_file) << c.name;
    EXPECT_EQ(after.st_mode & 0777, 0600u) << c.name << ": the user's alone, also an older file";
  }
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(VkbdState, PathChoice) {
  // Priority shown: ZPX_VKBD_STATE over the settings' state file, which is over
  // XDG_STATE_HOME/zelk/vkbd.bin.
  Config config;
  ::setenv("XDG_STATE_HOME", "/x/state", 1);
  ::unsetenv("ZPX_VKBD_STATE");
  EXPECT_EQ(state_path(config), "/x/state/zelk/vkbd.bin");
  config.state_file = "/from/config.bin";
  EXPECT_EQ(state_path(config), "/from/config.bin");
  ::setenv("ZPX_VKBD_STATE", "/from/env.bin", 1);
  EXPECT_EQ(state_path(config), "/from/env.bin");
  ::unsetenv("ZPX_VKBD_STATE");
  ::unsetenv("XDG_STATE_HOME");
}

TEST(VkbdConfig, ReadsKeyboardAndFaults) {
  Config c = Config::from_text(
      "[Keyboard]\nIdentity=,\nFirmwareId=1A2Bh\nVersion=ZK 9\nSecure=1\n"
      "[Faults]\nResendEvery=4\nDropAnswer=Block/"
      "3\nCorruptBlock=2\nSilentAfter=99\nSlowAnswerMs=15\n");
  EXPECT_EQ(c.identity, ',');
  // "1A2Bh" is read as hex with an h suffix; elsewhere the same setting is given as "0207" and
  // "0x0207".
  EXPECT_EQ(c.firmware_id, 0x1A2B);
  EXPECT_EQ(c.version, "ZK 9");
  EXPECT_TRUE(c.secure);
  EXPECT_EQ(c.faults.resend_every, 4);
  EXPECT_EQ(c.faults.drop_kind, AnswerKind::kBlock);
  EXPECT_EQ(c.faults.drop_nth, 3);
  EXPECT_EQ(c.faults.corrupt_block, 2);
  EXPECT_EQ(c.faults.silent_after, 99);
  EXPECT_EQ(c.faults.slow_answer_ms, 15);
  EXPECT_EQ(c.transcript, "");
  EXPECT_EQ(c.byte_time_us, 0);

  Config link = Config::from_text("[Keyboard]\nTranscript=/tmp/t.txt\n[Link]\nByteTimeUs=1042\n");
  EXPECT_EQ(link.transcript, "/tmp/t.txt");
  EXPECT_EQ(link.byte_time_us, 1042);

  Config bad = Config::from_text(
      "[Keyboard]\nIdentity=7\nFirmwareId=xyz\n[Faults]\nDropAnswer=nothing/2\nResendEvery=-3\n");
  // A bad Identity falls back to '1', a bad FirmwareId leaves no value, an unknown answer kind
  // disables the drop (nth 0), and negative counts and byte times become 0.
  EXPECT_EQ(bad.identity, '1');
  EXPECT_FALSE(bad.firmware_id);
  EXPECT_EQ(bad.faults.drop_nth, 0);
  EXPECT_EQ(bad.faults.resend_every, 0);
  EXPECT_EQ(Config::from_text("[Link]\nByteTimeUs=-5\n").byte_time_us, 0);
}

TEST(VkbdFaults, ResendEveryNthByte) {
  Rig rig(faults("ResendEvery=3"));
  // The third byte is refused and not taken; sent again it completes the query.
  EXPECT_EQ(rig.port({0xED, 0x10, 0xED}), (Bytes{0xFA, 0xFA, 0xFE}));
  EXPECT_TRUE(rig.typed.empty());
  EXPECT_EQ(rig.port({0xED, 0x20}), (Bytes{0xFA, 0xFA}));
  EXPECT_EQ(rig.take_typed(), (Bytes{0x31, 0xB1}));
  EXPECT_EQ(rig.line({0xEE, 0xEE}), (Bytes{0xFE, 0xEE}));
}

TEST(VkbdFaults, SilentAfterNBytes) {
  Rig rig(faults("SilentAfter=4"));
  // After four bytes every further byte gets 0, and the line gets no answer at all; the four bytes
  // still complete one query.
  EXPECT_EQ(rig.port({0xED, 0x10, 0xED, 0x20, 0xED, 0x10}), (Bytes{0xFA, 0xFA, 0xFA, 0xFA, 0, 0}));
  EXPECT_EQ(rig.take_typed(), (Bytes{0x31, 0xB1}));
  EXPECT_EQ(rig.line({0xEE}), Bytes{});
}

TEST(VkbdFaults, DropAnswer) {
  struct Case {
    const char* setting;
    // With no count the first answer of the kind is dropped; "any" counts answers of every kind;
    // 0xEF 0x12 is the checksum update, the fifth command.
    std::vector<bool> answered;  // of four identity queries and one checksum update
  } cases[] = {
      {"DropAnswer=identity/2", {true, false, true, true, true}},
      {"DropAnswer=identity", {false, true, true, true, true}},
      {"DropAnswer=checksum/1", {true, true, true, true, false}},
      {"DropAnswer=any/3", {true, true, false, true, true}},
  };
  for (const auto& c : cases) {
    Rig rig(faults(c.setting));
    for (std::size_t i = 0; i < 5; ++i) {
      rig.port(i < 4 ? Bytes{0xEF, 0x00} : Bytes{0xEF, 0x12});
      EXPECT_EQ(!rig.take_typed().empty(), c.answered[i]) << c.setting << " answer " << i;
    }
  }
}

TEST(VkbdFaults, CorruptBlock) {
  Rig rig(faults("CorruptBlock=2"));
  rig.port(hex_frame(0x0F, 0x0010, {1, 2, 3, 4}));
  for (int i = 1; i <= 3; ++i) {
    rig.port(read_request(0x0010, 4));
    auto data = decode_read(typed_hex(rig.take_typed()));
    // Only the second read's block fails to decode; the others return the four bytes written.
    EXPECT_EQ(data.has_value(), i != 2) << "read " << i;
    if (data) {
      EXPECT_EQ(*data, (Bytes{1, 2, 3, 4}));
    }
  }
}

TEST(VkbdFaults, SlowAnswer) {
  Rig rig(faults("SlowAnswerMs=300"));
  std::int64_t start = platform::tick_ms();
  rig.port({0xEF, 0x00});
  // The answer is typed only after the configured 300 ms.
  EXPECT_GE(platform::tick_ms() - start, 300);
  EXPECT_EQ(rig.take_typed(), (Bytes{0x31, 0xB1}));
  start = platform::tick_ms();
  EXPECT_EQ(rig.line({0xEE}), (Bytes{0xEE}));  // no answer, no wait
  rig.line({0xEF, 0x00});
  EXPECT_GE(platform::tick_ms() - start, 300);
}

TEST(VkbdDefaultLink, ConfiguredByTheEnvironment) {
  fs::path dir = temp_dir("default");
  // An empty StateFile gives the keyboard no state path; Identity=0 makes the identity answer end
  // in 0xB0 instead of 0xB1.
  std::ofstream(dir / "vkbd.ini") << "[Keyboard]\nIdentity=0\nStateFile=\n";
  ::setenv("ZPX_VKBD", (dir / "vkbd.ini").c_str(), 1);
  auto keyboard = Keyboard::from_environment([](std::uint8_t) {});
  ::unsetenv("ZPX_VKBD");
  EXPECT_EQ(keyboard->state_path(), "");
  keyboard->host_byte(0xEF);
  keyboard->host_byte(0x00);
  auto entries = keyboard->transcript();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().byte, 0xB0);  // '0' typed
}

TEST(VkbdDefaultLink, IsThePlatformsKeyboard) {
  ::setenv("ZPX_VKBD_STATE", "", 1);  // keep no state file of this run
  auto link = platform::keyboard_link();
  ::unsetenv("ZPX_VKBD_STATE");
  ASSERT_TRUE(link);
  // The library's default keyboard, as its entry for the platform gives it (this test reaches
  // the model through the internal library, whose default keyboard is a copy of its own).
  auto library = platform::Library::load("zpxvkbd.dll");
  ASSERT_TRUE(library) << library.error();
  const auto entry =
      library.bind<void (*)(std::shared_ptr<platform::KeyboardLink>*)>("vkbd_default_link");
  ASSERT_NE(entry, nullptr);
  std::shared_ptr<platform::KeyboardLink> library_keyboard;
  entry(&library_keyboard);
  EXPECT_EQ(link.get(), library_keyboard.get());
  // Passing nullptr must be accepted without a fill or a crash.
  entry(nullptr);  // nothing to fill: nothing done
  EXPECT_EQ(link->host_byte(0xF4), 0xFA);
  auto keyboard = std::dynamic_pointer_cast<Keyboard>(link);
  ASSERT_TRUE(keyboard);
  EXPECT_EQ(keyboard->state_path(), "");
}

TEST(VkbdTranscript, BoundedForALongLivedKeyboard) {
  Rig rig;
  // 140000 entries in all, far over the limit; the transcript must keep between half the limit and
  // the limit, ending with the newest.
  for (int i = 0; i < 70000; ++i) rig.keyboard.host_byte(0xF4);  // two entries each
  auto entries = rig.keyboard.transcript();
  EXPECT_LE(entries.size(), Transcript::kLimit);
  EXPECT_GE(entries.size(), Transcript::kLimit / 2);
  EXPECT_EQ(entries.back().direction, Direction::kNote);  // the latest survive
}

// The transcript file of the settings: each keyboard appends to it one line per entry, in the
// form zpx-kbdsim writes, the host's bytes as they arrived (here in the LED-nibble form).
TEST(VkbdTranscript, FileOfTheSettingsIsAppendedTo) {
  fs::path dir = temp_dir("transcript");
  const fs::path file = dir / "kbd.txt";
  std::ofstream(file) << "# an earlier run\n";
  Config config = Config::from_text("[Keyboard]\nTranscript=" + file.string() + "\n");
  std::string expected = "# an earlier run\n";
  // Two keyboards in turn append to the same file, after the line already in it; expected collects
  // each run's entries in their line form.
  for (int run = 0; run < 2; ++run) {
    Rig rig(config);
    std::vector<std::string> seen;
    rig.keyboard.set_transcript_sink([&](const Entry& e) { seen.push_back(Transcript::line(e)); });
    rig.port(led_nibbles({0xEF, 0x00}));
    rig.keyboard.type_barcode("42");
    const auto entries = rig.keyboard.transcript();
    ASSERT_EQ(seen.size(), entries.size()) << "a sink of its own gets every entry too";
    for (const auto& e : entries) expected += Transcript::line(e) + "\n";
  }
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, expected);
  EXPECT_NE(text.find(">ED  LED command\n<FA  acknowledge\n>10  low nibble 0\n"),
            std::string::npos);
  EXPECT_NE(text.find("~31  identity make\n"), std::string::npos);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
      << "it holds the tracks typed: the user's alone, also when it was made before";

  // A link at the name is not followed.
  fs::create_symlink(file, dir / "link.txt");
  Rig linked(Config::from_text("[Keyboard]\nTranscript=" + (dir / "link.txt").string()));
  EXPECT_EQ(linked.keyboard.transcript_file_error(),
            (dir / "link.txt").string() + ": a link, not followed");

  Rig unwritable(Config::from_text("[Keyboard]\nTranscript=" + (dir / "no" / "t.txt").string()));
  EXPECT_NE(unwritable.keyboard.transcript_file_error(), "");
  // A transcript file that cannot be opened is reported, yet the keyboard still answers.
  EXPECT_EQ(unwritable.port({0xF4}), Bytes{0xFA});
  fs::remove_all(dir);
}
