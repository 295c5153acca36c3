#include "usb/crypt_channel.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "common/commands.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/named.h"
#include "usb/crypt.h"
#include "usb/settings.h"

namespace zpxusb::crypt {

namespace zc = zpx::crypt;
namespace cmd = zpx::cmd;

namespace {

constexpr std::uint8_t kSelectHandshake = 0x80;
constexpr std::int64_t kAnswerWaitMs = 5000;
constexpr int kLastWaitState = 80;  // no answer within 77 passes

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool is_on(const std::string& v) { return v == "TRUE" || v == "ON" || v == "1"; }

// A text of the shared memory, up to its terminating zero within size.
std::string bounded(const char* text, std::size_t size) {
  std::string s;
  for (std::size_t k = 0; text && k < size && text[k] != '\0'; ++k) s += text[k];
  return s;
}

}  // namespace

void Channel::log(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  host_.log(buffer);
}

void Channel::reset_state() {
  reset_state_ = 0;
  use_configured_key_file();
  std::lock_guard lock(box_mutex_);
  zc::write_msr_step(msr_key_, material_, zc::MsrKeyStep::Open);
}

std::string Channel::serial_number() {
  std::lock_guard lock(text_mutex_);
  return serial_;
}

std::string Channel::key_setting() {
  std::lock_guard lock(text_mutex_);
  return key_;
}

// ---- Settings ---------------------------------------------------------------------------------

Channel::Settings Channel::settings_step() {
  const std::string path = host_.settings_path();
  const auto ini = load_settings(path);
  auto value = [&](const char* key) { return ini.read_string("Crypt", key, "", 256); };
  {
    std::lock_guard lock(text_mutex_);
    serial_ = upper(value("SerialNumber"));
  }
  const std::string key_file = value("KeyFile");
  load_key_file(path, key_file, false);
  {
    std::lock_guard lock(box_mutex_);
    zc::write_msr_step(msr_key_, material_, zc::MsrKeyStep::Settings);
  }
  for (const char* key :
       {"Enabled", "Firmware", "MSRTrack1", "MSRTrack2", "MSRTrack3", "Keylock", "Keyboard"})
    if (const std::string why = switch_problem(ini, "Crypt", key); !why.empty())
      log("%s ", why.c_str());
  if (!is_on(upper(value("Enabled")))) {
    log("Crypt enabled = false ");
    return Settings::Off;
  }
  const std::string key = upper(value("Key"));
  if (key.size() == 32) {
    std::lock_guard lock(text_mutex_);
    key_ = key.substr(std::min(key.find_first_not_of(" \t\r\n"), key.size()));
  } else if (!key.empty()) {
    log(" wrong Key Size %i should be %i", static_cast<int>(key.size()), 32);
  }
  if (is_on(upper(value("Firmware")))) {
    log("Crypt Firmware enabled = true ");
    firmware_ = true;
  }
  static const struct {
    const char* key;
    std::uint8_t flag;
    const char* text;
  } kKinds[] = {{"MSRTrack1", kTrack1, "Crypt MSRTrack1 enabled  "},
                {"MSRTrack2", kTrack2, "Crypt MSRTrack2 enabled  "},
                {"MSRTrack3", kTrack3, "Crypt MSRTrack3 enabled  "},
                {"Keylock", kKeylock, "Crypt Keylock enabled  "},
                {"Keyboard", kKeys, "Crypt Keyboard enabled  "}};
  for (const auto& k : kKinds) {
    if (!is_on(upper(value(k.key)))) continue;
    flags_ |= k.flag;
    log("%s", k.text);
  }
  return keys_step(path, key_file) ? Settings::On : Settings::Refused;
}

// Without a key file of its own the channel runs on the keys everybody can read in this
// project's sources: it protects nothing, and every open says so. A key file that cannot be used
// refuses the handshake rather than fall back to those keys.
bool Channel::keys_step(const std::string& path, const std::string& key_file) {
  if (key_file.empty()) log("Crypt channel %s ", kPublishedKeysNotice);
  return load_key_file(path, key_file, true);
}

// The key file named in the settings (relative names from the settings' folder); without one
// the project's key material. A file that cannot be used refuses the handshake rather than fall
// back to keys everybody knows.
bool Channel::load_key_file(const std::string& ini_path, const std::string& name, bool report) {
  std::string file;
  if (!name.empty()) {
    std::filesystem::path p(name);
    if (p.is_relative() && !ini_path.empty()) p = std::filesystem::path(ini_path).parent_path() / p;
    file = p.string();
  }
  std::lock_guard lock(box_mutex_);
  if (file == key_file_) return true;
  zc::KeyMaterial m;
  std::string error;
  if (!file.empty() && !zc::load_key_file(file, m, error)) {
    if (report) log("Crypt KeyFile error: %s: not used ", error.c_str());
    return false;
  }
  material_ = std::move(m);
  key_file_ = file;
  // The steps to come write their bytes of this material into it.
  msr_key_ = material_.msr_stream_key;
  return true;
}

// Quiet: a file that cannot be used is reported, and refuses the handshake, when the settings
// step reads it again.
void Channel::use_configured_key_file() {
  const std::string path = host_.settings_path();
  if (path.empty()) return;
  load_key_file(path, load_settings(path).read_string("Crypt", "KeyFile", "", 256), false);
}

// ---- Sending ----------------------------------------------------------------------------------

void Channel::select(std::uint8_t f) {
  host_.send_command(
      {cmd::kPrefix, cmd::usb::kChannel, cmd::usb::kChannelMarker, cmd::usb::kChannelSelect, f});
}

int Channel::challenge() {
  zc::ChallengeRandoms randoms;
  // Without the system's random source there is no challenge: fixed numbers would make every
  // answer the same, and the keyboard's answer could be replayed.
  if (!zc::random_challenge_numbers(randoms)) {
    log("Crypt random source error: no challenge ");
    return 71;
  }
  live_ = false;
  select(kSelectHandshake);
  std::string chars;
  {
    std::lock_guard lock(box_mutex_);
    zc::Challenge c = zc::build_challenge(material_, firmware_, randoms);
    check_ = c.check;
    zc::write_msr_step(msr_key_, material_, zc::MsrKeyStep::Challenge);
    box_.rekey(material_.handshake_key);
    chars = zc::encode_challenge(c, box_);
    zc::wipe(&c, sizeof c);
    zc::wipe(&randoms, sizeof randoms);
  }
  std::vector<std::uint8_t> command = {cmd::kPrefix, cmd::usb::kChannel, cmd::usb::kChannelMarker,
                                       cmd::usb::kChannelText};
  for (char c : chars) command.push_back(static_cast<std::uint8_t>(c));
  command.push_back(cmd::kEndOfText);
  const int failed = host_.send_command(command);
  if (failed < 0) return 0;
  static const char* const kPrefixTexts[] = {"Crypt EF error ", "Crypt EF 49 error ",
                                             "Crypt EF 49 7F  error ", "Crypt EF 49 7F 40 error "};
  const int last = static_cast<int>(command.size()) - 1;
  if (failed < 4) {
    log("%s", kPrefixTexts[failed]);
    return 71 + failed;
  }
  if (failed == last) {
    log("Crypt EF 49 7F 40 end error ");
    return 77;
  }
  if ((failed - 4) % 2 != 0) return 76;  // the second character of a pair: no text
  log("Crypt EF 49 7F 40 data error ");
  return 75;
}

// ---- Handshake --------------------------------------------------------------------------------

int Channel::verify() {
  std::string answer;
  {
    std::lock_guard lock(text_mutex_);
    answer = answer_;
  }
  std::lock_guard lock(box_mutex_);
  std::uint8_t f = flags_;
  const int unequal = zc::verify_answer(material_, answer, check_, box_, f);
  flags_ = f;
  return unequal;
}

// 1 without device object, 6 with the connection not open (each logged), else 0.
int Channel::connection_code() {
  if (!host_.device()) {
    log("pZelkHid == NULL ");
    return 1;
  }
  if (!host_.initialised()) {
    log("pZelkHid->bInit == FALSE ");
    return 6;
  }
  return 0;
}

int Channel::install() {
  log("Install_Crypt ");
  use_configured_key_file();
  {
    std::lock_guard lock(box_mutex_);
    zc::write_msr_step(msr_key_, material_, zc::MsrKeyStep::Install);
  }
  if (const int code = connection_code(); code != 0) return code;
  const Settings settings = settings_step();
  if (settings == Settings::Off) return 0;
  if (settings == Settings::Refused) return 79;
  // Cleared before the challenge goes out: the keyboard may answer before the send returns.
  answer_arrived_ = false;
  if (const int code = challenge(); code != 0) return code;
  platform::WaitableTimer timer;
  timer.set(kAnswerWaitMs);
  while (!answer_arrived_) {
    if (timer.expired()) {
      log("Timeout Crypt Init error");
      return 78;
    }
    platform::sleep_ms(1);
  }
  if (verify() != 0) {
    log("Crypt verify aes decrypt error ");
    return 79;
  }
  log("Crypt verify AES passed");
  authenticated_ = true;
  return 0;
}

void Channel::finish_authentication() {
  std::lock_guard lock(box_mutex_);
  select(flags_);
  box_.rekey(material_.handshake_key);
  live_ = true;
}

void Channel::wipe() {
  {
    std::lock_guard lock(text_mutex_);
    zc::wipe(answer_);
  }
  std::lock_guard lock(box_mutex_);
  box_.wipe();
  zc::wipe(material_);
  zc::wipe(msr_key_.data(), msr_key_.size());
  zc::wipe(&check_, sizeof check_);
  // The project's keys again, until the next open reads the key file of the settings: the key
  // bytes the steps to a challenge write are the same either way.
  material_ = zc::KeyMaterial{};
  msr_key_ = material_.msr_stream_key;
  key_file_.clear();
}

void Channel::mark_not_authenticated() {
  authenticated_ = false;
  live_ = false;
}

void Channel::close_channel() {
  if (!authenticated_) return;
  live_ = false;
  select(0x00);
  mark_not_authenticated();
}

// ---- Re-handshake -----------------------------------------------------------------------------

void Channel::step() {
  while (step_once()) {
  }
}

// One state's step; true when the state it moved to runs in the same pass.
bool Channel::step_once() {
  const int state = reset_state_;
  auto go = [&](int next) {
    reset_state_ = next;
    return next == kLastWaitState || next >= 100;
  };
  if (state == 0) return false;
  if (state == 1) {
    log("Install_Crypt nCrypt_Reset_State");
    use_configured_key_file();
    {
      std::lock_guard lock(box_mutex_);
      zc::write_msr_step(msr_key_, material_, zc::MsrKeyStep::Rehandshake);
    }
    if (connection_code() != 0) return go(0);
    return go(settings_step() == Settings::On ? 2 : 0);
  }
  if (state == 2) {
    answer_arrived_ = false;
    return challenge() == 0 ? go(3) : false;
  }
  if (state >= 3 && state < kLastWaitState) return go(answer_arrived_ ? 100 : state + 1);
  if (state == kLastWaitState) return go(1), false;
  if (state == 100) {
    if (verify() != 0) {
      log("Crypt verify aes decrypt error ");
      return go(1), false;
    }
    log("Crypt verify AES passed");
    authenticated_ = true;
    return go(101);
  }
  if (state == 101) {
    if (host_.open_counter() != 1) {
      host_.release_component();
      log("Install_Crypt() failed: More than once opened");
      return go(0);
    }
    return go(102);
  }
  if (state >= 102 && state <= 104) {
    // Selection, reset and key under one lock, so no decryption comes between them.
    finish_authentication();
    return go(105);
  }
  if (state == 105) {
    host_.clear_queues();
    log("Crypt Authentification passed");
    return go(0);
  }
  return go(0);
}

// ---- Data -------------------------------------------------------------------------------------

std::uint32_t Channel::decrypt_key(std::uint32_t word) {
  std::lock_guard lock(box_mutex_);
  return live_ ? zc::decrypt_key_word(word, box_) : word;
}

std::uint32_t Channel::decrypt_keylock(std::uint32_t word) {
  std::lock_guard lock(box_mutex_);
  return live_ ? zc::decrypt_keylock_word(word, box_) : word;
}

void Channel::rekey_for_card() {
  std::lock_guard lock(box_mutex_);
  box_.rekey(msr_key_);
  box_.discard(zc::kDiscardPerCard);
}

void Channel::decrypt_track(char* text, std::size_t size) {
  if (!text || size == 0) return;
  std::lock_guard lock(box_mutex_);
  std::size_t k = 0;
  for (; k < size && text[k] != '\0'; ++k)
    if (live_)
      text[k] = static_cast<char>(zc::track_char(static_cast<std::uint8_t>(text[k]), box_));
  if (k == size) text[size - 1] = '\0';
}

void Channel::handle_message(const char* text, std::size_t size) {
  const std::string m = bounded(text, size);
  if (m.size() < 2) return;
  switch (m[1]) {
    case '0': {
      std::lock_guard lock(text_mutex_);
      answer_ = m.substr(2);
      answer_arrived_ = true;
      return;
    }
    case '1': {
      const std::uint8_t index = m.size() > 2 ? static_cast<std::uint8_t>(m[2]) : 0;
      std::uint8_t r = 0;
      if (!zc::random_byte(r)) {
        log("Crypt random source error: no re-key ");
        return;
      }
      std::string chars;
      {
        std::lock_guard lock(box_mutex_);
        zc::rekey_msr_key(msr_key_, index, r);
        chars = zc::encode_rekey_reply(r, index, box_);
      }
      // The random byte is key material: it changes the card stream key.
      log("Crypt_Verify Rand **  ");
      zc::wipe(&r, 1);
      host_.send_command({cmd::kPrefix, cmd::usb::kChannel, cmd::usb::kChannelMarker,
                          cmd::usb::kChannelText, static_cast<std::uint8_t>(chars[0]),
                          static_cast<std::uint8_t>(chars[1]), static_cast<std::uint8_t>(chars[2]),
                          cmd::kEndOfText});
      return;
    }
    case '2': {
      log("Crypt Box neu Initialisieren ");
      std::lock_guard lock(box_mutex_);
      box_.rekey(msr_key_);
      return;
    }
    case '3': {
      log("Reset Crypt ");
      live_ = false;
      {
        std::lock_guard lock(box_mutex_);
        zc::write_msr_step(msr_key_, material_, zc::MsrKeyStep::ResetMessage);
      }
      reset_state_ = 1;
      return;
    }
    default:
      return;
  }
}

int Channel::start_keyboard_encryption() {
  log("Start_Keyboard_Encryption");
  if (const int code = connection_code(); code != 0) return code;
  static const char* const kTexts[] = {"(snddata_USB(0xEF) != 0 ) ", "(snddata_USB(0x49) != 0 )",
                                       "(snddata_USB(0x7F) != 0 )", "(snddata_USB(0x44) != 0 )"};
  const int failed = host_.send_command(
      {cmd::kPrefix, cmd::usb::kChannel, cmd::usb::kChannelMarker, cmd::usb::kChannelStart});
  if (failed < 0) return 0;
  log("%s", kTexts[failed]);
  return 20 + failed;
}

}  // namespace zpxusb::crypt
