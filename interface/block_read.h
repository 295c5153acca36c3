// Reading keyboard memory: the keyboard answers a block-read request with hexadecimal text,
// typed (received through the answer capture, the digit and letter keys translated back) or
// written on the serial line. The blocks land in the memory image; the read learns the end
// address from image bytes 6 and 7 when it was not given.
#pragma once

#include <cstdint>
#include <string>

namespace zpxi {

// Block-read codes.
inline constexpr int kReadOk = 0;
inline constexpr int kReadNotArmed = 1;      // capture not armed; serial read failed
inline constexpr int kReadCount = 2;         // wrong number of characters
inline constexpr int kReadSumHigh = 3;       // checksum high nibble differs
inline constexpr int kReadSumLow = 4;        // checksum low nibble differs
inline constexpr int kReadNotHex = 5;        // a data character is not hexadecimal
inline constexpr int kReadZero = 6;          // a zero character was received
inline constexpr int kReadNoAnswer = 8;      // no answer within the wait
inline constexpr int kReadNotStored = 0x10;  // added: the block was not stored
inline constexpr int kReadNoUsb = 0x30;      // USB channel mode without a USB connection

// An end address not known yet.
inline constexpr std::uint16_t kEndUnknown = 0x2000;

// Reads start..end into the memory image: the end when the read reached it, 0 when it stopped
// short or the keyboard's keytable length cannot be read (below 4 or beyond the image), minus
// the code after five failed tries of one block.
int upload_keytable(std::uint16_t start, std::uint16_t end);
// The end address of the last read.
std::uint16_t read_end();

// One block of length bytes from start through the answer capture (or the USB read channel)
// into the image; mode is only logged. The read's end stays as the last read left it.
int receive_block(std::uint16_t start, std::uint8_t length, int mode);
// The keyboard's header, image bytes 0 to kHeaderEnd, read with upload_keytable; a block read
// under way (this read runs inside the USB check that each block read makes) goes on where it
// was, with its own start, length and end.
inline constexpr std::uint16_t kHeaderEnd = 7;
int header_read_keeping_read();
// The read-back of a block just written: a block read that knows no end, so it neither reports
// progress nor takes an end from the image.
int read_back_block(std::uint16_t start, std::uint8_t length);
// Why a keytable read failed, in words with what to try, for the code upload_keytable gave
// (minus the block-read code, or 0 when no keytable length could be read).
std::string read_failure_text(int result);
// One block of length bytes from start from the serial line.
int serial_block_read(std::uint16_t start, std::uint8_t length);

}  // namespace zpxi
