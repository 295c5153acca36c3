// The encrypted channel as the rest of the USB library sees it: the handshake when the connection
// opens, the selection of encrypted kinds, the decryption of what the read thread takes, the
// channel messages and the re-handshake. The crypt box inside is used by one thread at a time for
// each whole reset/key/draw sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zpxusb::crypt {

// Encryption flags: which kinds the keyboard encrypts.
inline constexpr std::uint8_t kTrack1 = 0x01;
inline constexpr std::uint8_t kTrack2 = 0x02;
inline constexpr std::uint8_t kTrack3 = 0x04;
inline constexpr std::uint8_t kKeylock = 0x08;
inline constexpr std::uint8_t kKeys = 0x10;

// Open_USB: the re-handshake state back to 0 (nCrypt_Reset_State).
void reset_state();
// Install_Crypt: reads the settings and, with the channel on, authenticates the keyboard.
// 0 channel off or keyboard authenticated, 1 no device object, 6 connection not open, 71-77 the
// challenge could not be sent, 78 no answer, 79 wrong answer.
int install();
// The configured serial number (upper-cased; empty: any keyboard), read by install().
std::string serial_number();
bool authenticated();
void mark_not_authenticated();
// After install() authenticated the keyboard and the open counter is 1: sends the selection with
// the current flags, resets the crypt box and keys it with the handshake key.
void finish_authentication();
// Close_USB: with the channel authenticated, sends the selection 00 and marks it not authenticated.
void close_channel();
std::uint8_t flags();
// Close_USB, after the input thread ended: key material and cipher state overwritten.
void wipe();
// Which keys the channel runs on as the settings choose them: 0 channel off, 1 the published
// keys, 2 a key file of the deployment.
int channel_keys();

// Read thread: one step of the re-handshake, before each wait.
void step();
// Key code word (flag kKeys on): the decrypted word, bit 24 kept.
std::uint32_t decrypt_key(std::uint32_t word);
// Keylock position word (flag kKeylock on): the decrypted, sign-extended position.
std::uint32_t decrypt_keylock(std::uint32_t word);
// Card event: resets the box, keys it with the card stream key and discards 433 values.
void rekey_for_card();
// Track text (flag of the track on), in place up to its terminating zero; the text holds at
// most `size` bytes and is terminated within them.
void decrypt_track(char* text, std::size_t size);
// A TCO text whose first byte is A0h; `size` bounds it as for tracks.
void handle_message(const char* text, std::size_t size);

// Start_Keyboard_Encryption: 0, 1, 6, 20-23.
int start_keyboard_encryption();

}  // namespace zpxusb::crypt
