#include "usb/crypt_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usb/settings.h"
#include "vkbd/usb_channel.h"

namespace {

namespace fs = std::filesystem;
using zpxusb::crypt::Channel;
using zpxusb::crypt::ChannelHost;
namespace zc = zpx::crypt;

// The library around the channel, wired to the keyboard's half: the commands sent reach the
// keyboard, the keyboard's TCO texts reach handle_message as the read thread would pass them.
class Link : public ChannelHost {
 public:
  explicit Link(const std::string& ini_text, const vkbd::UsbChannelConfig& kb = {})
      : dir_(fs::temp_directory_path() / ("zpx_crypt_" + std::to_string(::getpid()))),
        keyboard_(kb) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "zpxusb.ini") << ini_text;
    channel_ = std::make_unique<Channel>(*this);
  }
  ~Link() override { fs::remove_all(dir_); }

  bool device() override { return has_device; }
  bool initialised() override { return init; }
  int send_command(const std::vector<std::uint8_t>& bytes) override {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (fail_at >= 0 && static_cast<int>(sent.size()) == fail_at) {
        fail_at = -1;
        sent.push_back(0xF4);
        feed(0xF4);
        return static_cast<int>(k);
      }
      sent.push_back(bytes[k]);
      feed(bytes[k]);
    }
    if (after_send) after_send();
    return -1;
  }
  std::string settings_path() override { return (dir_ / "zpxusb.ini").string(); }
  void log(const std::string& text) override { logs.push_back(text); }
  int open_counter() override { return counter; }
  void release_component() override {
    released = true;
    init = false;
  }
  void clear_queues() override { ++cleared; }

  bool logged(const std::string& text) const {
    return std::find(logs.begin(), logs.end(), text) != logs.end();
  }
  Channel& host() { return *channel_; }
  // A TCO text of the keyboard reaching the read thread.
  void deliver(const std::string& text) {
    if (!silent && !text.empty()) channel_->handle_message(text.c_str(), text.size() + 1);
  }
  vkbd::UsbChannel& keyboard() { return keyboard_; }
  fs::path dir() const { return dir_; }
  // Opens as Open_USB does: install, then the selection and the keyed box.
  int open() {
    channel_->reset_state();
    const int r = channel_->install();
    if (r == 0 && channel_->authenticated()) channel_->finish_authentication();
    return r;
  }

  bool has_device = true;
  bool init = true;
  bool silent = false;               // the keyboard's TCO texts are lost
  int fail_at = -1;                  // index of the sent byte that fails
  std::function<void()> after_send;  // what the input thread does meanwhile
  int counter = 1;
  bool released = false;
  int cleared = 0;
  std::vector<std::uint8_t> sent;
  std::vector<std::string> logs;

 private:
  // EF 49 7F, then the command: 42h with its flags, 40h up to 00h, any other alone. F4h (sent
  // after a failed byte) drops a command in progress.
  void feed(std::uint8_t b) {
    static const std::uint8_t kPrefix[] = {0xEF, 0x49, 0x7F};
    if (b == 0xF4) {
      prefix_ = 0;
      return;
    }
    if (prefix_ < 3) {
      prefix_ = b == kPrefix[prefix_] ? prefix_ + 1 : 0;
      command_.clear();
      return;
    }
    command_.push_back(b);
    const bool done = command_[0] == 0x42   ? command_.size() == 2
                      : command_[0] == 0x40 ? b == 0x00 && command_.size() > 1
                                            : true;
    if (!done) return;
    prefix_ = 0;
    deliver(keyboard_.command(command_.data(), command_.size()));
  }

  fs::path dir_;
  vkbd::UsbChannel keyboard_;
  std::unique_ptr<Channel> channel_;
  int prefix_ = 0;
  std::vector<std::uint8_t> command_;
};

const char kAllKinds[] =
    "[Crypt]\nEnabled=on\nMSRTrack1=1\nMSRTrack2=true\nMSRTrack3=ON\nKeylock=1\nKeyboard=1\n";

// Keys, keylock and a card typed at the keyboard arrive as typed.
void expect_data_arrive(Link& l, const std::string& where) {
  SCOPED_TRACE(where);
  for (std::uint8_t code : {0x1E, 0x30, 0x1C, 0x01}) {
    const std::uint32_t word = l.keyboard().key(code) | (code == 0x1C ? 1u << 24 : 0);
    EXPECT_EQ(l.host().decrypt_key(word), code | (code == 0x1C ? 1u << 24 : 0));
  }
  for (std::int32_t p : {0, 3, 10}) {
    const auto sent = static_cast<std::uint32_t>(l.keyboard().keylock(p));
    EXPECT_EQ(l.host().decrypt_keylock(sent), static_cast<std::uint32_t>(p));
  }
  std::string t1 = "%B4111111111111111^DOE/J^25121010000?", t2 = ";4111111111111111=2512?", t3 = "";
  const std::string typed[] = {t1, t2, t3};
  l.keyboard().card(t1, t2, t3);
  EXPECT_NE(t1, typed[0]);
  l.host().rekey_for_card();
  std::string* tracks[] = {&t1, &t2, &t3};
  for (int t = 0; t < 3; ++t) {
    char buffer[256] = {};
    std::memcpy(buffer, tracks[t]->data(), tracks[t]->size());
    l.host().decrypt_track(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), typed[t]);
  }
  const std::uint32_t after = l.keyboard().key(0x2A);
  EXPECT_EQ(l.host().decrypt_key(after), 0x2Au);
}

TEST(CryptChannel, HandshakeThenEveryKindDecryptsThroughMessages) {
  Link l(kAllKinds);
  ASSERT_EQ(l.open(), 0);
  EXPECT_TRUE(l.logged("Crypt verify AES passed"));
  EXPECT_EQ(l.host().flags(), 0x5F);  // the five kinds and the keyboard's 40h
  EXPECT_EQ(l.keyboard().selected(), 0x1F);
  expect_data_arrive(l, "after the handshake");

  l.deliver(l.keyboard().request_rekey(5));
  EXPECT_EQ(l.keyboard().rekeys(), 1);
  ASSERT_FALSE(l.logs.empty());
  EXPECT_EQ(l.logs.back().rfind("Crypt_Verify Rand ", 0), 0u);
  expect_data_arrive(l, "after a re-key");

  l.deliver(l.keyboard().renew_box());
  EXPECT_TRUE(l.logged("Crypt Box neu Initialisieren "));
  expect_data_arrive(l, "after a new box");

  l.deliver(l.keyboard().request_handshake());
  EXPECT_TRUE(l.logged("Reset Crypt "));
  EXPECT_EQ(l.host().state(), 1);
  l.host().step();  // settings
  EXPECT_EQ(l.host().state(), 2);
  l.host().step();  // challenge, answered at once
  EXPECT_EQ(l.host().state(), 3);
  l.host().step();  // verified, selected, keyed
  EXPECT_EQ(l.host().state(), 0);
  EXPECT_TRUE(l.logged("Install_Crypt nCrypt_Reset_State"));
  EXPECT_TRUE(l.logged("Crypt Authentification passed"));
  EXPECT_EQ(l.cleared, 1);
  EXPECT_EQ(l.keyboard().answers(), 2);
  expect_data_arrive(l, "after a new handshake");

  l.sent.clear();
  l.host().close_channel();
  EXPECT_EQ(l.sent, (std::vector<std::uint8_t>{0xEF, 0x49, 0x7F, 0x42, 0x00}));
  EXPECT_FALSE(l.host().authenticated());
  EXPECT_EQ(l.keyboard().selected(), 0);
  // Not authenticated: the keyboard sends in clear and nothing is decrypted.
  EXPECT_EQ(l.host().decrypt_key(l.keyboard().key(0x1E)), 0x1Eu);
}

TEST(CryptChannel, InputDuringAHandshakeLeavesItAlone) {
  // The keyboard sends in clear between the selection 80h and the end of the handshake: what the
  // input thread takes meanwhile is neither decrypted nor drawn for.
  Link l(kAllKinds);
  std::vector<std::uint32_t> taken;
  l.after_send = [&] {  // after the selection 80h and after the challenge
    if (taken.size() >= 4) return;
    taken.push_back(l.host().decrypt_key(0x1E));
    taken.push_back(l.host().decrypt_keylock(3));
  };
  ASSERT_EQ(l.open(), 0);
  l.after_send = nullptr;
  EXPECT_EQ(taken, (std::vector<std::uint32_t>{0x1E, 3, 0x1E, 3}));
  expect_data_arrive(l, "after the handshake");
}

TEST(CryptChannel, ChallengeBytesOnTheLine) {
  Link l(kAllKinds);
  ASSERT_EQ(l.open(), 0);
  // Selection 80h, then the challenge: EF 49 7F 40, 24 characters from 20h to 5Fh, 00.
  ASSERT_GE(l.sent.size(), 5u + 4 + 24 + 1);
  EXPECT_EQ(std::vector<std::uint8_t>(l.sent.begin(), l.sent.begin() + 9),
            (std::vector<std::uint8_t>{0xEF, 0x49, 0x7F, 0x42, 0x80, 0xEF, 0x49, 0x7F, 0x40}));
  for (int k = 9; k < 33; ++k) EXPECT_TRUE(l.sent[k] >= 0x20 && l.sent[k] < 0x60);
  EXPECT_EQ(l.sent[33], 0x00);
  // Then the selection of the flags.
  EXPECT_EQ(std::vector<std::uint8_t>(l.sent.begin() + 34, l.sent.end()),
            (std::vector<std::uint8_t>{0xEF, 0x49, 0x7F, 0x42, 0x5F}));
}

TEST(CryptChannel, InstallResults) {
  const struct {
    const char* name;
    const char* ini;
    int wrong, short_answers;
    bool silent, device, init;
    int fail_at;
    int result;
    const char* text;
  } cases[] = {
      {"wrong answer", kAllKinds, 1, 0, false, true, true, -1, 79,
       "Crypt verify aes decrypt error "},
      {"short answer", kAllKinds, 0, 1, false, true, true, -1, 79,
       "Crypt verify aes decrypt error "},
      {"no answer", kAllKinds, 0, 0, true, true, true, -1, 78, "Timeout Crypt Init error"},
      {"no device", kAllKinds, 0, 0, false, false, true, -1, 1, "pZelkHid == NULL "},
      {"not open", kAllKinds, 0, 0, false, true, false, -1, 6, "pZelkHid->bInit == FALSE "},
      {"channel off", "[Crypt]\nKeyboard=1\n", 0, 0, false, true, true, -1, 0,
       "Crypt enabled = false "},
      {"EF fails", kAllKinds, 0, 0, false, true, true, 5, 71, "Crypt EF error "},
      {"49 fails", kAllKinds, 0, 0, false, true, true, 6, 72, "Crypt EF 49 error "},
      {"7F fails", kAllKinds, 0, 0, false, true, true, 7, 73, "Crypt EF 49 7F  error "},
      {"40 fails", kAllKinds, 0, 0, false, true, true, 8, 74, "Crypt EF 49 7F 40 error "},
      {"first of a pair fails", kAllKinds, 0, 0, false, true, true, 11, 75,
       "Crypt EF 49 7F 40 data error "},
      {"second of a pair fails", kAllKinds, 0, 0, false, true, true, 12, 76, nullptr},
      {"closing 00 fails", kAllKinds, 0, 0, false, true, true, 33, 77,
       "Crypt EF 49 7F 40 end error "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vkbd::UsbChannelConfig kb;
    kb.wrong_answers = c.wrong;
    kb.short_answers = c.short_answers;
    Link l(c.ini, kb);
    l.silent = c.silent;
    l.has_device = c.device;
    l.init = c.init;
    l.fail_at = c.fail_at;
    EXPECT_EQ(l.open(), c.result);
    if (c.text) {
      EXPECT_TRUE(l.logged(c.text));
    }
    EXPECT_FALSE(c.result != 0 && l.host().authenticated());
    if (c.fail_at >= 0) {
      EXPECT_EQ(l.sent.back(), 0xF4);  // F4 follows the failed byte
      EXPECT_EQ(l.logs.back(), c.text ? c.text : l.logs.back());
    }
    if (c.result == 0) {
      EXPECT_TRUE(l.sent.empty());  // channel off: nothing sent, nothing selected
      EXPECT_EQ(l.host().flags(), 0);
    }
  }
}

// A switch whose value cannot be read (a comment after it is part of the value) reads as off, as
// it always did, and the log names it; on the standard error it is said once per process.
TEST(CryptChannel, SwitchesThatCannotBeReadAreNamed) {
  Link l("[Crypt]\nEnabled=1 ; on\nKeyboard=yes\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(l.open(), 0);
  EXPECT_EQ(l.open(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string ini = (l.dir() / "zpxusb.ini").string();
  const std::string enabled = ini +
                              " [Crypt] Enabled='1 ; on' is not one of ON, OFF, TRUE, FALSE, 1, "
                              "0: setting ignored";
  const std::string keyboard = ini +
                               " [Crypt] Keyboard='yes' is not one of ON, OFF, TRUE, FALSE, 1, 0: "
                               "setting ignored";
  for (const std::string& text : {enabled, keyboard}) {
    EXPECT_TRUE(l.logged(text + " ")) << text;
    EXPECT_NE(err.find(": " + text + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find(": " + text + "\n"), err.rfind(": " + text + "\n")) << err;
  }
  EXPECT_TRUE(l.logged("Crypt enabled = false "));
  EXPECT_TRUE(l.sent.empty());
}

TEST(CryptChannel, SettingsKeyAndKeyFile) {
  {
    Link l(std::string(kAllKinds) + "Key=" + std::string(31, 'k') + "\n");
    EXPECT_EQ(l.open(), 0);  // the handshake goes on
    EXPECT_TRUE(l.logged(" wrong Key Size 31 should be 32"));
  }
  {
    Link l(std::string(kAllKinds) + "Key=" + std::string(32, 'k') + "\nFirmware=1\n");
    EXPECT_EQ(l.open(), 0);
    EXPECT_EQ(l.host().key_setting(), std::string(32, 'K'));
    EXPECT_TRUE(l.host().firmware());
    EXPECT_TRUE(l.logged("Crypt Firmware enabled = true "));
  }
  // Both ends with the deployment's key file; the host alone with it; a file that is missing.
  // The file's card-key bytes count from the first open of the process: the first card
  // decrypts.
  const std::string keys = "HandshakeKey = " + std::string(64, 'A') +
                           "\nChallengeTableSeed = 0102030405060708\nMsrOpenBytes = 11223344\n"
                           "MsrInstallBytes = 55667788\nMsrSettingsBytes = 99AABBCC\n";
  // A key file others may read is not used, and the channel does not fall back to the published
  // keys.
  const struct {
    const char* name;
    bool keyboard_has_file;
    const char* host_file;
    fs::perms host_mode;
    int result;
    const char* error;
  } cases[] = {{"both", true, "deploy.keys", fs::perms(0600), 0, nullptr},
               {"host only", false, "deploy.keys", fs::perms(0600), 78, nullptr},
               {"missing file", true, "none.keys", fs::perms(0600), 79, "none.keys: "},
               {"readable by others", true, "deploy.keys", fs::perms(0644), 79,
                "deploy.keys is readable by others (mode 0644): not used "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = fs::temp_directory_path() / "zpx_crypt_deploy.keys";
    std::ofstream(file) << keys;
    fs::permissions(file, fs::perms(0600));
    vkbd::UsbChannelConfig kb;
    if (c.keyboard_has_file) kb.key_file = file.string();
    Link l(std::string(kAllKinds) + "KeyFile=" + c.host_file + "\n", kb);
    fs::copy_file(file, l.dir() / "deploy.keys");
    fs::permissions(l.dir() / "deploy.keys", c.host_mode);
    EXPECT_EQ(l.open(), c.result);
    if (c.result == 0) expect_data_arrive(l, c.name);
    if (c.error) {
      const std::string said = "Crypt KeyFile error: " + (l.dir() / c.error).string();
      EXPECT_TRUE(std::any_of(l.logs.begin(), l.logs.end(), [&](const std::string& t) {
        return t.rfind(said, 0) == 0;
      })) << said;
    }
    // The published keys are named as such only where no key file is set.
    EXPECT_FALSE(l.logged("Crypt channel " + std::string(zpxusb::kPublishedKeysNotice) + " "));
    fs::remove(file);
  }
  Link published(kAllKinds);
  ASSERT_EQ(published.open(), 0);
  EXPECT_TRUE(
      published.logged("Crypt channel encrypted with the published keys: set KeyFile in "
                       "zpxusb.ini "));
}

// Without the system's random source no challenge goes out and no re-key is answered: fixed
// numbers would make the handshake replayable.
TEST(CryptChannel, WithoutRandomSourceNoChallengeAndNoRekey) {
  const zc::RandomSource failing = [](void*, std::size_t) { return false; };
  Link l(kAllKinds);
  const zc::RandomSource before = zc::set_random_source(failing);
  EXPECT_EQ(l.open(), 71);
  EXPECT_TRUE(l.sent.empty());
  EXPECT_TRUE(l.logged("Crypt random source error: no challenge "));
  EXPECT_FALSE(l.host().authenticated());
  zc::set_random_source(before);

  ASSERT_EQ(l.open(), 0);
  zc::set_random_source(failing);
  l.sent.clear();
  l.deliver(l.keyboard().request_rekey(5));
  zc::set_random_source(before);
  EXPECT_TRUE(l.sent.empty());
  EXPECT_EQ(l.keyboard().rekeys(), 0);
  EXPECT_TRUE(l.logged("Crypt random source error: no re-key "));
}

TEST(CryptChannel, RehandshakeWithoutAnswerAndSecondUser) {
  Link l(kAllKinds);
  ASSERT_EQ(l.open(), 0);
  l.deliver(l.keyboard().request_handshake());
  l.silent = true;  // the answers to come are lost
  l.host().step();
  l.host().step();
  EXPECT_EQ(l.keyboard().answers(), 2);  // answered, but the answer is lost
  int passes = 0;
  while (l.host().state() != 1 && passes < 100) {
    l.host().step();
    ++passes;
  }
  EXPECT_EQ(passes, 77);  // states 3 to 79, then 80 sends it back to the settings
  l.host().step();
  l.host().step();
  EXPECT_EQ(l.keyboard().answers(), 3);  // a new challenge

  // Answered, but another process uses the keyboard too.
  l.silent = false;
  l.counter = 2;
  l.deliver(l.keyboard().request_handshake());
  for (int k = 0; k < 3; ++k) l.host().step();
  EXPECT_EQ(l.host().state(), 0);
  EXPECT_TRUE(l.released);
  EXPECT_TRUE(l.logged("Install_Crypt() failed: More than once opened"));
}

TEST(CryptChannel, CardsRekeyAlwaysAndTracksStayBounded) {
  // Only key codes are encrypted; a card still re-keys both boxes.
  Link l("[Crypt]\nEnabled=1\nKeyboard=1\n");
  ASSERT_EQ(l.open(), 0);
  std::string t1 = "%A?", t2 = ";1?", t3;
  l.keyboard().card(t1, t2, t3);
  EXPECT_EQ(t2, ";1?");
  l.host().rekey_for_card();
  EXPECT_EQ(l.host().decrypt_key(l.keyboard().key(0x10)), 0x10u);
  // An answer byte of the byte channel goes in clear; both ends still draw for it.
  l.keyboard().answer_key();
  l.host().decrypt_key(0x02);
  EXPECT_EQ(l.host().decrypt_key(l.keyboard().key(0x11)), 0x11u);
  // A keyboard that skips the card's re-key is out of step afterwards.
  l.keyboard().set_faults(0, 0, true);
  l.keyboard().card(t1, t2, t3);
  l.host().rekey_for_card();
  std::vector<std::uint32_t> got;
  for (std::uint8_t code = 0x10; code < 0x18; ++code)
    got.push_back(l.host().decrypt_key(l.keyboard().key(code)));
  EXPECT_NE(got, (std::vector<std::uint32_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));

  // A track without terminator within its buffer is cut inside it.
  char track[8];
  std::memset(track, 'A', sizeof track);
  l.host().decrypt_track(track, sizeof track);
  EXPECT_EQ(track[7], '\0');
}

TEST(CryptChannel, StartKeyboardEncryption) {
  const struct {
    int fail_at;
    int result;
    const char* text;
  } cases[] = {{-1, 0, nullptr},
               {0, 20, "(snddata_USB(0xEF) != 0 ) "},
               {1, 21, "(snddata_USB(0x49) != 0 )"},
               {2, 22, "(snddata_USB(0x7F) != 0 )"},
               {3, 23, "(snddata_USB(0x44) != 0 )"}};
  for (const auto& c : cases) {
    Link l(kAllKinds);
    l.fail_at = c.fail_at;
    EXPECT_EQ(l.host().start_keyboard_encryption(), c.result);
    EXPECT_EQ(l.logs.front(), "Start_Keyboard_Encryption");
    if (c.text) {
      EXPECT_EQ(l.logs.back(), c.text);
      EXPECT_EQ(l.sent.back(), 0xF4);
    } else {
      EXPECT_TRUE(l.keyboard().started());
    }
  }
  Link none(kAllKinds);
  none.has_device = false;
  EXPECT_EQ(none.host().start_keyboard_encryption(), 1);
  none.has_device = true;
  none.init = false;
  EXPECT_EQ(none.host().start_keyboard_encryption(), 6);
  EXPECT_TRUE(none.logged("pZelkHid->bInit == FALSE "));
}

}  // namespace
