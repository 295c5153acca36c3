// The keyboard's half of the encrypted channel on USB: it answers the host's challenge, encrypts
// the kinds the host selected (key codes, the keylock position, card tracks) with the same box
// order as the host, re-keys its box for every card, takes the host's re-key reply, and makes the
// channel messages "1" (re-key request), "2" (new box) and "3" (new handshake). Messages are TCO
// texts that start with A0h; the keyboard reports them in the order they are made.
//
// Settings, from the virtual keyboard's INI file (ZPX_VKBD):
//   [Keyboard]
//   KeyFile = path      ; the channel's key material (format in common/crypt/keys.h); relative
//                       ; names from the INI file's folder; empty: the project's keys
//   [Faults]
//   WrongAnswer = N     ; the next N answers to a challenge carry one wrong byte
//   ShortAnswer = N     ; the next N answers are cut to 19 characters
//   SkipCardRekey = 1   ; cards are encrypted without re-keying the box first
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/crypt/crypt_box.h"
#include "common/crypt/keys.h"
#include "platform/ini.h"
#include "vkbd/api.h"

namespace vkbd {

struct UsbChannelConfig {
  std::string key_file;
  int wrong_answers = 0;
  int short_answers = 0;
  bool skip_card_rekey = false;

  static UsbChannelConfig from_ini(const platform::IniFile& ini);
  // A relative key file name taken from the folder of the settings file at `path`.
  void resolve_key_file(const std::string& path);
};

class UsbChannel {
 public:
  // An unreadable key file leaves the channel with the project's keys and the reason in error().
  explicit UsbChannel(const UsbChannelConfig& config = {});

  // A command of the channel from its command byte on (after EF 49 7F; 40h with its characters,
  // the closing 00h may be there): the TCO text that answers it, empty for none.
  std::string command(const std::uint8_t* bytes, std::size_t count);

  // What the keyboard reports, encrypted when its kind is selected. Cards re-key the box first.
  std::uint8_t key(std::uint8_t code);
  // A key report carrying an answer byte goes in clear: the host queues such bytes for its byte
  // channel before it decrypts, yet it draws a value for every key report, and so does this.
  void answer_key();
  std::int32_t keylock(std::int32_t position);
  void card(std::string& track1, std::string& track2, std::string& track3);

  // Channel messages, to be reported as TCO texts.
  std::string request_rekey(std::uint8_t index);  // "1": index 0-15 of the card stream key
  std::string renew_box();                        // "2": both ends key the box with the card key
  std::string request_handshake();                // "3": the host sends a new challenge

  // Plugged in again: nothing is encrypted until the next handshake.
  void replugged();

  std::uint8_t selected() const;  // kinds encrypted now (flags 01-10h)
  bool started() const;           // EF 49 7F 44 came
  int answers() const;            // challenges answered
  int rekeys() const;             // re-key replies applied
  void set_faults(int wrong_answers, int short_answers, bool skip_card_rekey);
  const std::string& error() const { return error_; }

 private:
  ZPX_VKBD_INTERNAL std::string on_challenge(const std::string& chars);
  ZPX_VKBD_INTERNAL void on_rekey_reply(const std::string& chars);
  ZPX_VKBD_INTERNAL void on_selection(std::uint8_t f);

  mutable std::mutex mutex_;
  zpx::crypt::KeyMaterial keys_;
  zpx::crypt::CryptBox box_;
  zpx::crypt::BoxKey msr_key_{};
  std::uint8_t selected_ = 0;
  bool started_ = false;
  int answers_ = 0;
  int rekeys_ = 0;
  int wrong_answers_ = 0;
  int short_answers_ = 0;
  bool skip_card_rekey_ = false;
  std::string error_;
  bool rekey_pending_ = false;
};

}  // namespace vkbd
