// The information window's logic against a recording window and the stand-in libraries.
#include "utility/info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/msgbox.h"
#include "utility/tests/quiet_view.h"

namespace fs = std::filesystem;
using r4t::InfoLabel;

namespace {

// The file name and interface text that Info reads from the main window; the calls log shows them
// passed on, for example as "AT / PS2 CHECK" to get_zpx_header and "AT / PS2 check" to
// zpx_snd_cmd.
struct MainView : r4t::test::QuietMainView {
  MainView() {
    file_ = "test.zpx";
    iface_ = "AT / PS2";
  }
};

// Records everything Info tells the window. The starting values (memo shown, Exit and Refresh on,
// timer off, hidden) are the opposite of what the waiting tests expect, so each expectation proves
// that Info set the value.
struct Window : r4t::InfoView {
  std::map<InfoLabel, std::string> shown;
  std::string memo;
  bool memo_shown = true, memo_focused = false, exit = true, refresh = true, timer = false;
  bool is_visible = false;

  void set_label(InfoLabel l, const std::string& t) override { shown[l] = t; }
  void clear_memo() override { memo.clear(); }
  std::string memo_text() const override { return memo; }
  void show_memo(bool m) override { memo_shown = m; }
  void focus_memo() override { memo_focused = true; }
  void set_exit_enabled(bool e) override { exit = e; }
  void set_refresh_enabled(bool e) override { refresh = e; }
  void start_timer() override { timer = true; }
  void stop_timer() override { timer = false; }
  bool timer_running() const override { return timer; }
  bool visible() const override { return is_visible; }
  void show() override { is_visible = true; }
  void hide() override { is_visible = false; }
};

// A missing file gives an empty string, because the failed stream copies nothing; calls() relies
// on this when no entry point was reached.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The "Zelk" bytes replace the first four of the filling. Checksums count from byte 4 on:
// keytable(302, 0x01) sums 298 × 1 = 298 = 012Ah.
std::string keytable(std::size_t size, std::uint8_t fill) {
  std::string s(size, static_cast<char>(fill));
  s.replace(0, 4, "Zelk");
  return s;
}

// Each test in a folder of its own, with the stand-in libraries and recorded message boxes.
class InfoTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so runs and tests do not share files.
  // Clearing it first removes leftovers of an aborted run, and making it current puts relative
  // names such as "k302.zpx" and "r4t.log" inside it.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("r4t-info-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
    setenv("DOUBLE_LOG", (dir_ / "calls.log").c_str(), 1);
    // Only these six variables are cleared; a test that sets one cannot pass its value to the
    // next.
    for (const char* v : {"DOUBLE_TEXT", "DOUBLE_HEADER", "DOUBLE_HEADER_RESULT",
                          "DOUBLE_SND_RESULT", "DOUBLE_SND_COUNT", "DOUBLE_SND_REPLY"})
      unsetenv(v);
    // Message boxes are collected and answered Ok at once, so nothing waits for a user and tests
    // can check each box's text, caption, buttons and icon.
    platform::set_message_presenter([this](const platform::MsgBox& m) {
      boxes.push_back(m);
      return platform::MsgAnswer::Ok;
    });
  }
  // The presenter is reset and the old working folder restored before the folder is removed, so
  // the removed folder is never the current one.
  void TearDown() override {
    platform::set_message_presenter({});
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  std::string calls() { return read_file(dir_ / "calls.log"); }
  // Reads the text through Info itself; window.shown instead holds what was last sent to the
  // window.
  const std::string& label(InfoLabel l) { return info.label(l); }
  // Stand-in libraries from a sub-folder of the doubles ("" the full one, "/empty", "/nosnd").
  void use_doubles(const std::string& sub) { sub_ = sub; }

  // Members are built in declaration order: main_view before main, and window and main before
  // info, so each reference handed to a constructor already points to a built object.
  fs::path dir_, old_;
  std::string sub_;
  std::vector<std::string> versions_asked;
  MainView main_view;
  // sub_ is read at every load, so use_doubles takes effect at the next load only. A library
  // already held stays held until release_library.
  r4t::Controller main{main_view, [this](const std::string& n) {
                         return platform::Library::load(std::string(ZPX_DOUBLES_DIR) + sub_ + "/" +
                                                        platform::shared_object_name(n));
                       }};
  Window window;
  r4t::Info info{window, main, [this](const std::string& name) {
                   versions_asked.push_back(name);
                   return name == "zpxusb.dll" ? std::string("Can't find DLL (or sub-DLL)!")
                                               : "1.0.0.0 " + name;
                 }};
  std::vector<platform::MsgBox> boxes;
};

// Bytes 0–1 give the firmware id and bytes 2–3 the checksum, both as four hex digits with "h".
// Bytes 4–5 give the language word with its name, and bytes 6–7 the length in decimal: 1Fh 40h
// gives 8000, 01h 2Eh gives 302, and FFh FFh gives 65535.
TEST(InfoTexts, HeaderAsShown) {
  struct {
    std::uint8_t header[8];
    const char *firmware, *checksum, *language, *length;
  } cases[] = {
      {{0x12, 0x34, 0x56, 0x78, 0x25, 0x01, 0x1F, 0x40},
       "1234h",
       "5678h",
       "FR (2501h)",
       "8000 Byte"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0000h", "0000h", "US (0000h)", "0 Byte"},
      {{0xAB, 0xCD, 0xEF, 0x01, 0x7F, 0xFF, 0xFF, 0xFF},
       "ABCDh",
       "EF01h",
       "SP (7FFFh)",
       "65535 Byte"},
      // Language indexes 8 to 15 have no name.
      {{0, 0, 0, 0, 0x80, 0x00, 0, 0}, "0000h", "0000h", " (8000h)", "0 Byte"},
      {{0, 0, 0, 0, 0x95, 0x01, 0, 0}, "0000h", "0000h", " (9501h)", "0 Byte"},
      {{0, 0, 0, 0, 0xF0, 0x0A, 0x01, 0x2E}, "0000h", "0000h", " (F00Ah)", "302 Byte"},
  };
  for (const auto& k : cases) {
    const r4t::HeaderTexts t = r4t::header_texts(k.header);
    EXPECT_EQ(t.firmware_id, k.firmware);
    EXPECT_EQ(t.checksum, k.checksum);
    EXPECT_EQ(t.language, k.language);
    EXPECT_EQ(t.length, k.length);
  }
}

// A 302-byte file with the magic is accepted and a 301-byte one is not. A file without the magic
// is invalid. A missing name and a folder both read "not available!", with "-" for length and
// checksum. For ff.zpx, 8188 × 255 = 2087940, which leaves DC04h after 31 × 65536.
TEST_F(InfoTest, FileInfo) {
  std::ofstream("k302.zpx", std::ios::binary) << keytable(302, 0x01);
  std::ofstream("k301.zpx", std::ios::binary) << keytable(301, 0x01);
  std::ofstream("ff.zpx", std::ios::binary) << keytable(8192, 0xFF);
  std::ofstream("nomagic.zpx", std::ios::binary) << std::string(400, 'Z');
  fs::create_directories("folder.zpx");
  struct {
    const char *name, *filename, *length, *checksum;
  } cases[] = {
      {"k302.zpx", "k302.zpx", "302 Byte", "012Ah"},  // 298 bytes of 01h
      {"k301.zpx", "k301.zpx", "fileformat invalid!", "-"},
      {"nomagic.zpx", "nomagic.zpx", "fileformat invalid!", "-"},
      {"ff.zpx", "ff.zpx", "8192 Byte", "DC04h"},  // 8188 x 255 modulo 65536
      {"missing.zpx", "not available!", "-", "-"},
      {"folder.zpx", "not available!", "-", "-"},
  };
  for (const auto& k : cases) {
    const r4t::FileTexts t = r4t::file_texts(k.name);
    EXPECT_EQ(t.filename, k.filename) << k.name;
    EXPECT_EQ(t.length, k.length) << k.name;
    EXPECT_EQ(t.checksum, k.checksum) << k.name;
  }
}

// Opening fills only the version and file labels, and every keyboard field stays "-". The calls
// log is never created, so calls() is empty.
TEST_F(InfoTest, OpeningShowsVersionsAndTheFile) {
  std::ofstream("test.zpx", std::ios::binary) << keytable(302, 0x01);
  info.open();
  EXPECT_TRUE(window.is_visible);
  EXPECT_EQ(versions_asked, (std::vector<std::string>{"r4t.exe", "zpxc32.dll", "zpxi32.dll",
                                                      "zpxfunc.dll", "zpxusb.dll"}));
  EXPECT_EQ(label(InfoLabel::Label6), "1.0.0.0 r4t.exe");
  EXPECT_EQ(label(InfoLabel::Label10), "Can't find DLL (or sub-DLL)!");
  EXPECT_EQ(window.shown[InfoLabel::Label9], "1.0.0.0 zpxfunc.dll");
  EXPECT_EQ(label(InfoLabel::Label20), "test.zpx");
  EXPECT_EQ(label(InfoLabel::Label21), "302 Byte");
  EXPECT_EQ(label(InfoLabel::Label22), "012Ah");
  for (InfoLabel l : {InfoLabel::Label13, InfoLabel::Label19, InfoLabel::Label27,
                      InfoLabel::Label28, InfoLabel::Label14, InfoLabel::Label23})
    EXPECT_EQ(window.shown[l], "-");
  EXPECT_TRUE(window.exit);
  EXPECT_TRUE(window.refresh);
  EXPECT_EQ(calls(), "");  // opening asks the keyboard nothing
}

// The USB library's channel on the published keys protects nothing: the window says so beside
// the library, and so does the log written from it.
TEST_F(InfoTest, NamesTheUsbChannelsPublishedKeys) {
  // The published-keys note appears only when Enabled=1 has no KeyFile. Keyboard=1 alone gets no
  // note. The last case is the one still in force when the log is written, so the log carries the
  // note.
  const struct {
    const char* settings;
    const char* label;
  } cases[] = {
      {"[Crypt]\nEnabled=1\nKeyFile=deploy.keys\n", "Can't find DLL (or sub-DLL)!"},
      {"[Crypt]\nKeyboard=1\n", "Can't find DLL (or sub-DLL)!"},
      {"[Crypt]\nEnabled=1\n",
       "Can't find DLL (or sub-DLL)! - encrypted with the published keys: set KeyFile in "
       "zpxusb.ini"},
  };
  // Each case rewrites zpxusb.ini and reopens the window, so the label reflects that case's
  // settings alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    std::ofstream("zpxusb.ini") << c.settings;
    info.use_usb_settings((dir_ / "zpxusb.ini").string());
    info.open();
    EXPECT_EQ(label(InfoLabel::Label10), c.label);
  }
  info.write_log();
  EXPECT_NE(read_file(dir_ / "r4t.log")
                .find("ZpxUsb.dll: Can't find DLL (or sub-DLL)! - encrypted with the published "
                      "keys: set KeyFile in zpxusb.ini\r\n"),
            std::string::npos);
}

TEST_F(InfoTest, RefreshShowsTheHeaderAndWaitsForTheTypedVersion) {
  setenv("DOUBLE_HEADER", "1234567825011F40", 1);
  info.open();
  // Text left in the memo must be cleared by refresh before the keyboard types into it.
  window.memo = "left over";
  info.refresh();
  EXPECT_EQ(label(InfoLabel::Label13), "1234h");
  EXPECT_EQ(label(InfoLabel::Label19), "5678h");
  EXPECT_EQ(label(InfoLabel::Label27), "FR (2501h)");
  EXPECT_EQ(label(InfoLabel::Label28), "8000 Byte");
  EXPECT_EQ(label(InfoLabel::Label14), "");
  EXPECT_EQ(window.memo, "");
  EXPECT_TRUE(window.memo_shown);
  EXPECT_TRUE(window.memo_focused);
  // Waiting: the keyboard types into Memo1, Exit and Refresh are off, the library is released.
  EXPECT_TRUE(window.timer);
  EXPECT_FALSE(window.exit);
  EXPECT_FALSE(window.refresh);
  EXPECT_FALSE(main.holds_library());
  EXPECT_EQ(calls(),
            "zpxi32 get_zpx_header iface=AT / PS2 CHECK\n"
            "zpxi32 zpx_snd_cmd iface=AT / PS2 check bytes=EF 10\n");
  // The typed reply is left in the memo when the timer ends the wait.
  window.memo = "Zelk V1.00";
  info.timer();
  EXPECT_FALSE(window.timer);
  EXPECT_TRUE(window.exit);
  EXPECT_TRUE(window.refresh);
  EXPECT_EQ(window.memo, "Zelk V1.00");
  EXPECT_FALSE(main.holds_library());
  // The wait ends with the enable byte, through the keyboard-port library, without a suffix.
  EXPECT_NE(calls().find("zpxi32 zpx_snd_cmd iface=AT / PS2 bytes=F4\n"), std::string::npos);
}

// Each case reopens the window and refreshes it. When a case leaves a wait running, info.timer()
// ends it, so the next case starts from the same state.
TEST_F(InfoTest, VersionRequestResults) {
  struct {
    const char *result, *count, *text, *reply;
    const char* label14;
    const char* label23;
    bool memo, waits;
  } cases[] = {
      // A failure with a positive code: the library's text is the request's status.
      {"5", "2", "Err(0x05) at Pos. 0!", nullptr, "Err(0x05) at Pos. 0!", "-", true, true},
      // A failure with a negative code is a failure too, never a version text, whatever the
      // count still holds.
      {"-10", "2", "XYZ CHECK", nullptr, "Err: XYZ CHECK (-0Ah)", "-", true, true},
      {"-1", "2", nullptr, nullptr, "Err: AT / PS2 check (-01h)", "-", true, true},
      // A returned reply: in the interface string, or in the command buffer.
      {"0", "11", "Zelk V1.00", nullptr, "", "Zelk V1.00", false, false},
      {"0", "11", "", "Zelk V2.00\r", "", "Zelk V2.00\r", false, false},
      {"0", "0", "", nullptr, "", "-", true, true},
  };
  for (const auto& k : cases) {
    setenv("DOUBLE_SND_RESULT", k.result, 1);
    setenv("DOUBLE_SND_COUNT", k.count, 1);
    // Setting or clearing both variables in every case keeps a reply or text from an earlier case
    // out of this one.
    if (k.text)
      setenv("DOUBLE_TEXT", k.text, 1);
    else
      unsetenv("DOUBLE_TEXT");
    if (k.reply)
      setenv("DOUBLE_SND_REPLY", k.reply, 1);
    else
      unsetenv("DOUBLE_SND_REPLY");
    info.open();
    info.refresh();
    EXPECT_EQ(label(InfoLabel::Label14), k.label14) << k.result << " " << k.count;
    EXPECT_EQ(label(InfoLabel::Label23), k.label23) << k.result << " " << k.count;
    EXPECT_EQ(window.memo_shown, k.memo) << k.result << " " << k.count;
    EXPECT_EQ(window.timer, k.waits) << k.result << " " << k.count;
    EXPECT_EQ(window.exit, !k.waits) << k.result << " " << k.count;
    EXPECT_FALSE(main.holds_library());
    if (window.timer) info.timer();
  }
}

// A non-zero header result shows " not possible!" for the firmware and checksum and "-" for
// language and length, but the version request still goes out.
TEST_F(InfoTest, HeaderNotRead) {
  setenv("DOUBLE_HEADER_RESULT", "1", 1);
  info.open();
  info.refresh();
  EXPECT_EQ(label(InfoLabel::Label13), " not possible!");
  EXPECT_EQ(label(InfoLabel::Label19), " not possible!");
  EXPECT_EQ(label(InfoLabel::Label27), "-");
  EXPECT_EQ(label(InfoLabel::Label28), "-");
  EXPECT_TRUE(window.timer);  // the version is asked for all the same
}

// "/empty" has libraries without the entry points, "/nosnd" lacks zpx_snd_cmd only, and "/none"
// has no libraries. com3 needs another library than the keyboard port, so the same "/empty" folder
// gives a load error instead. A library whose entry point is missing stays held, and one that
// failed to load is not held.
TEST_F(InfoTest, MissingLibraryOrEntryPoints) {
  struct {
    const char* sub;
    const char* iface;
    const char* label14;
    const char* status;
    bool held;
  } cases[] = {
      {"/empty", "AT / PS2", "Can\xB4t get ProcAddress (version)!", "", true},
      {"/nosnd", "AT / PS2", "Can\xB4t get ProcAddress (snd_cmd)!", "", true},
      {"/empty", "com3", "-", " Error: Can\xB4t load ZPXIRS232.DLL !", false},
      {"/none", "USB", "-", " Error: Can\xB4t load ZPXI32.DLL !", false},
  };
  for (const auto& k : cases) {
    use_doubles(k.sub);
    main_view.iface_ = k.iface;
    main_view.status_.clear();
    // Releases the library from the previous case, so each case loads from its own sub-folder.
    main.release_library();
    info.open();
    info.refresh();
    EXPECT_EQ(label(InfoLabel::Label14), k.label14) << k.sub;
    EXPECT_EQ(main_view.status_, k.status) << k.sub;
    EXPECT_EQ(main.holds_library(), k.held) << k.sub;
    EXPECT_FALSE(window.timer) << k.sub;
    EXPECT_FALSE(window.refresh) << k.sub;
  }
  // The main window's Exit releases what is held.
  main.exit_clicked();
  EXPECT_FALSE(main.holds_library());
}

// Closing ends a running wait at once by sending F4, and turns Exit and Refresh back on.
TEST_F(InfoTest, ClosingDuringTheWaitSendsTheEnableByteAtOnce) {
  info.open();
  info.refresh();
  ASSERT_TRUE(window.timer);
  info.form_close();
  EXPECT_FALSE(window.timer);
  EXPECT_TRUE(window.exit);
  EXPECT_TRUE(window.refresh);
  EXPECT_NE(calls().find("bytes=F4\n"), std::string::npos);
  // Closing when nothing waits sends nothing.
  fs::remove(dir_ / "calls.log");
  info.form_close();
  EXPECT_EQ(calls(), "");
  // At the program's end a wait still running is ended the same way.
  info.refresh();
  // The log is removed first, so the comparison sees only what shut_down sent: exactly one F4
  // line.
  fs::remove(dir_ / "calls.log");
  info.shut_down();
  EXPECT_EQ(calls(), "zpxi32 zpx_snd_cmd iface=AT / PS2 bytes=F4\n");
}

// A count of 7 with result 0 ends the request without a wait. The older log is longer than the new
// one, so the exact comparison below fails if any old bytes remain after the new end. The B4h byte
// must reach the log unchanged. test.zpx is not created here, so the file section reads "not
// available!".
TEST_F(InfoTest, LogFile) {
  setenv("DOUBLE_SND_COUNT", "7", 1);
  setenv("DOUBLE_TEXT",
         "V1 \xB4"
         "1",
         1);
  setenv("DOUBLE_HEADER", "1234567825011F40", 1);
  std::ofstream("r4t.log") << "an older log that is longer than the new one ..............."
                           << std::string(2000, '.');
  info.open();
  info.refresh();
  info.write_log();
  const std::string log = read_file("r4t.log");
  const std::string head = "R4T Logfile - ";
  ASSERT_EQ(log.substr(0, head.size()), head);
  const std::size_t first_end = log.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_GT(first_end, head.size());  // the date and time
  EXPECT_EQ(log.substr(first_end + 2),
            "\r\n"
            "R4T Version Info --------------\r\n"
            "R4t.exe: 1.0.0.0 r4t.exe\r\n"
            "Zpxc32.dll: 1.0.0.0 zpxc32.dll\r\n"
            "Zpxi32.dll: 1.0.0.0 zpxi32.dll\r\n"
            "ZpxFunc.dll: 1.0.0.0 zpxfunc.dll\r\n"
            "ZpxUsb.dll: Can't find DLL (or sub-DLL)!\r\n"
            "Keyboard Info -----------------\r\n"
            "Firmware-ID: 1234h\r\n"
            "Checksum: 5678h\r\n"
            "Language: FR (2501h)\r\n"
            "Length: 8000 Byte\r\n"
            "Version String:\r\n"
            " V1 \xB4"
            "1\r\n"
            "File Info ---------------------\r\n"
            "Filename: not available!\r\n"
            "Checksum: -\r\n"
            "Length: -\r\n"
            "End ---------------------------\r\n");
  // A typed text of several lines is written as it is, each line ending with CR LF.
  window.memo = "Zelk\nV1.00";
  // Once the memo holds text, the log's version string is taken from it, with each \n written as
  // CR LF.
  info.write_log();
  EXPECT_NE(read_file("r4t.log").find("Version String:\r\n Zelk\r\nV1.00\r\nFile Info"),
            std::string::npos);
  EXPECT_TRUE(boxes.empty());
}

// A folder named r4t.log cannot be opened as a file, so writing the log fails and shows exactly
// one error box.
TEST_F(InfoTest, LogThatCannotBeCreated) {
  fs::create_directories("r4t.log");
  info.open();
  info.write_log();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Can't create r4t.log.");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].buttons, platform::MsgButtons::Ok);
  EXPECT_EQ(boxes[0].icon, platform::MsgIcon::None);
}

}  // namespace
