// The keyboard command protocol on the host's side: the two one-byte senders with their
// transport orders, the LED-nibble form of the Windows 95/98/ME keyboard port, the repetition of
// secure mode, the hex and packed block-write frames and the block-read request. The frame
// layouts themselves are those of common/frames.h, shared with the keyboard.
#pragma once

#include <cstdint>
#include <span>

namespace zpxi {

// Sends b unchanged on the selected transport: 0 acknowledged, else the transport's code.
// Transport order: USB, serial, id 3, id 2, otherwise id 1.
int snd_data(int b);
// Sends b as a protocol byte: LED-nibble encoded on id 1, three times with nSecure set.
// Transport order: serial, id 2, USB, id 3, otherwise id 1.
int snd_data2(int b);

// One block-write frame: packed with bNewDownloadMode set (then the keyboard's block answer is
// judged: 0 taken, 1 refused, 6 no answer, 7 another byte on the USB channel), hex otherwise
// (no answer awaited). A failed send ends the frame with its code.
int snd_block(std::uint16_t address, std::span<const std::uint8_t> data);
// EF 0E and the request for length bytes from address; 0 or the first send code.
int send_read_request(std::uint16_t address, std::uint8_t length);

// The identity answer as the keyboard-port checks judge it: '0' old keyboard, '1' new with
// read-back, ',' new answering through the USB channel, anything else nonzero old. 0 (no
// answer) changes nothing.
void judge_identity(int answer);

// The block sequence counter of packed frames and the marker of the LED-nibble form.
std::uint8_t sequence_counter();
void reset_protocol();

}  // namespace zpxi
