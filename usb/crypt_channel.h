// The host's half of the encrypted channel: the settings of section Crypt, the handshake with
// its challenge and answer, the selection of encrypted kinds, the channel messages, the
// re-handshake state machine and the decryption of keys, keylock positions and tracks.
//
// The crypt box and everything drawn from it are guarded by one lock, held for each whole
// reset/key/draw sequence, so the read thread and a caller's Open_USB never interleave. Data are
// decrypted only while the channel is live: authenticated and keyed for the kinds selected. In
// between, the keyboard sends its data in clear (it was given the selection 80h or 00h), so
// decrypting them would spoil them and put the box out of step with the keyboard's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/crypt/channel.h"
#include "common/crypt/crypt_box.h"
#include "common/crypt/keys.h"

namespace zpxusb::crypt {

// What the channel needs of the library around it.
class ChannelHost {
 public:
  virtual ~ChannelHost() = default;
  virtual bool device() = 0;       // the device object exists
  virtual bool initialised() = 0;  // bInit
  // Sends one whole command byte by byte (snddata_USB), no other command between its bytes; a
  // failed byte ends it and F4h follows. The position of the failed byte, or -1 when all went.
  virtual int send_command(const std::vector<std::uint8_t>& bytes) = 0;
  // Full path of zpxusb.ini; empty when the executable's path is not available.
  virtual std::string settings_path() = 0;
  virtual void log(const std::string& text) = 0;
  virtual int open_counter() = 0;        // Get_Counter_USB
  virtual void release_component() = 0;  // ReleaseKeyhook and bInit false
  virtual void clear_queues() = 0;       // Clear_USB
};

class Channel {
 public:
  explicit Channel(ChannelHost& host) : host_(host) {}

  void reset_state();
  int install();
  std::string serial_number();
  bool authenticated() const { return authenticated_; }
  void mark_not_authenticated();
  void finish_authentication();
  void close_channel();
  // Close_USB: the box, the key material, the card stream key and the last challenge and answer
  // are overwritten; the next open reads the key file again.
  void wipe();
  std::uint8_t flags() const { return flags_; }
  bool firmware() const { return firmware_; }
  int state() const { return reset_state_; }
  bool live() const { return live_; }
  // The Key setting as stored (32 characters, leading white space stripped).
  std::string key_setting();

  void step();
  std::uint32_t decrypt_key(std::uint32_t word);
  std::uint32_t decrypt_keylock(std::uint32_t word);
  void rekey_for_card();
  void decrypt_track(char* text, std::size_t size);
  void handle_message(const char* text, std::size_t size);
  int start_keyboard_encryption();

 private:
  enum class Settings { Off, On, Refused };
  Settings settings_step();
  // The step's part about the keys: the key file named, or a notice that there is none.
  bool keys_step(const std::string& path, const std::string& key_file);
  // Loads the key file named in the settings when it is not the one in use; `report` logs a
  // file that cannot be used.
  bool load_key_file(const std::string& ini_path, const std::string& name, bool report);
  // The key file of the settings, read before a step writes its bytes into the card stream key.
  void use_configured_key_file();
  // Sends the challenge; 0 or 71-77.
  int connection_code();
  int challenge();
  void select(std::uint8_t f);
  // Verifies the stored answer against the last challenge; 0 when verified.
  int verify();
  void run_state();
  bool step_once();
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  ChannelHost& host_;

  std::mutex box_mutex_;  // the box, the card stream key, the key material, the challenge
  zpx::crypt::CryptBox box_;
  zpx::crypt::KeyMaterial material_;
  std::string key_file_;  // the key file material_ was read from; empty: the project's keys
  zpx::crypt::BoxKey msr_key_ = zpx::crypt::kMsrStreamKey;
  std::uint32_t check_ = 0;

  std::mutex text_mutex_;  // answer, serial number, Key setting
  std::string answer_;
  std::string serial_;
  std::string key_;

  std::atomic<std::uint8_t> flags_{0};
  std::atomic<bool> firmware_{false};
  std::atomic<bool> authenticated_{false};
  std::atomic<bool> live_{false};
  std::atomic<bool> answer_arrived_{false};
  std::atomic<int> reset_state_{0};
};

}  // namespace zpxusb::crypt
