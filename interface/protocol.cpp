/*
 * Turns bytes and blocks into sends on the selected interface. snd_data sends a byte once through
 * the chosen transport; snd_data2 adds secure-mode repetition and, on the Windows 95/98/ME port,
 * the LED-nibble encoding. snd_block writes a memory block as a hex frame or as a packed frame
 * with a sequence number whose answer is checked, chosen by bNewDownloadMode, which judge_identity
 * sets from the keyboard's identity answer. The nibble encoder, the sequence counter and the last
 * packed block persist across calls until reset_protocol returns them to their start.
 */
#include "interface/protocol.h"

#include <array>
#include <vector>

#include "common/commands.h"
#include "common/frames.h"
#include "common/interfaces.h"
#include "interface/capture.h"
#include "interface/driver.h"
#include "interface/log.h"
#include "interface/nt4.h"
#include "interface/port95.h"
#include "interface/selection.h"
#include "interface/serial.h"
#include "interface/state.h"
#include "interface/usb.h"

namespace zpxi {

namespace {

// Keeps the encoder's state from byte to byte, so the marker that EFh or ECh chooses applies to
// the bytes after it.
zpx::frame::NibbleEncoder g_nibbles;
// Eight bits: after 255 the next frame carries 0.
std::uint8_t g_sequence = 0;
// The eight data bytes of the last packed frame: a short last block repeats what they held.
std::array<std::uint8_t, zpx::frame::kPackedData> g_block{};

// Any nonzero nSecure switches secure mode on.
bool secure() { return state().settings.nSecure != 0; }

// Sends a byte once, and twice more with nSecure set; the last send gives the result.
template <typename Send>
int send_secure(Send send, std::uint8_t b) {
  // The first two results are ignored: a send that fails, fails, then succeeds answers 0.
  int r = send(b);
  if (secure()) {
    send(b);
    r = send(b);
  }
  return r;
}

int send_nibbles(std::uint8_t b) {
  const auto bytes = g_nibbles.encode(b);
  // A byte that only chooses the marker sends nothing and counts as sent.
  if (!bytes) return 0;  // EFh and ECh only choose the marker
  int r = 0;
  for (std::uint8_t k : *bytes) {
    // A step's first send happens only when the previous step succeeded; the repetitions of
    // secure mode go out in any case.
    if (r == 0) r = port95_send(k);
    if (secure()) {
      port95_send(k);
      r = port95_send(k);
    }
    log(" snd_data2 95/98/ME return", r);
  }
  return r;
}

// Stops at the first byte that fails and returns its code.
int send_bytes(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes)
    if (int r = snd_data2(b)) return r;
  return 0;
}

int hex_block(std::uint16_t address, std::span<const std::uint8_t> data) {
  log("bHIDUSBDownloadMode=false");
  if (int r = snd_data2(zpx::cmd::kPrefix)) return r;
  // serial_number_mode, set per file by the write entries, picks the serial-number area's write
  // command.
  const std::uint8_t command =
      state().serial_number_mode ? zpx::cmd::kSerialBlockWrite : zpx::cmd::kBlockWrite;
  if (int r = snd_data2(command)) return r;
  // Data beyond kMaxHexData is dropped without notice.
  if (data.size() > zpx::frame::kMaxHexData) data = data.first(zpx::frame::kMaxHexData);
  const std::vector<std::uint8_t> frame = zpx::frame::hex_frame(address, data);
  return send_bytes(frame);
}

// The keyboard's answer to a packed frame.
int block_answer(std::uint8_t expected, bool first_block) {
  State& s = state();
  // USB in HID download mode reads one answer, waiting 2000 ms for the first block and 200 ms for
  // the others; any wrong answer other than kBlockAnswerBad gives 7.
  if (selected(zpx::kInterfaceUsb) && s.bHIDUSBDownloadMode) {
    log("bHIDUSBDownloadMode=true");
    const int c = zpx_read_USB_impl(first_block ? 2000 : 200);
    logf("%s download Receive %02X should be %02X \n", time_of_day().c_str(), c, expected);
    if (c == expected) return 0;
    return c == zpx::cmd::kBlockAnswerBad ? 1 : 7;
  }
  // Elsewhere up to three characters are read: the expected one gives 0, kBlockAnswerBad on the
  // first two reads gives 1; no match drains one more character and gives 6, as does a failed arm.
  if (arm(1, first_block ? 200 : 20) != 0) return 6;
  int c = Receive_char();
  logf("download Receive %02X should be %02X ", c, expected);
  if (c == expected) return 0;
  if (c == zpx::cmd::kBlockAnswerBad) return 1;
  if (arm(1, 10) == 0) {
    c = Receive_char();
    logf("download Receive 2 %02X should be %02X ", c, expected);
    if (c == expected) return 0;
    if (c == zpx::cmd::kBlockAnswerBad) return 1;
  }
  if (arm(1, 10) == 0) {
    c = Receive_char();
    logf("download Receive 3 %02X should be %02X ", c, expected);
    if (c == expected) return 0;
  }
  arm(1, 50);
  Receive_char();
  return 6;
}

int packed_block(std::uint16_t address, std::span<const std::uint8_t> data) {
  // Counted up before anything is sent, even when the send then fails: the first frame after
  // reset_protocol carries 1.
  ++g_sequence;
  // An answer still queued from an earlier frame (a slow keyboard's) is not this frame's.
  if (selected(zpx::kInterfaceUsb) && state().bHIDUSBDownloadMode) zpx_clear_USB_impl();
  if (int r = snd_data2(zpx::cmd::kPrefix)) return r;
  const std::uint8_t command =
      state().serial_number_mode ? zpx::cmd::kSerialBlockWrite : zpx::cmd::kBlockWrite;
  if (int r = snd_data2(command)) return r;
  // Data longer than eight bytes is cut to eight.
  for (std::size_t i = 0; i < data.size() && i < g_block.size(); ++i) g_block[i] = data[i];
  const auto frame = zpx::frame::packed_frame(address, g_sequence, g_block);
  if (int r = send_bytes(frame)) return r;
  // The frame at address 4 is taken as the first block and gets the longer wait.
  return block_answer(zpx::frame::block_answer(g_sequence), address == 4);
}

}  // namespace

// Order of choice: USB, serial, driver, NT4, else the Windows 95/98/ME port; no repetition and no
// nibble encoding.
int snd_data(int value) {
  const auto b = static_cast<std::uint8_t>(value);
  log(" snd_data b", b);
  select_if_unset();
  if (selected(zpx::kInterfaceUsb)) return snd_data_USB(b);
  if (state().serial) return serial_send(b);
  if (selected(zpx::kInterfaceDriver)) return driver_send(b);
  if (selected(zpx::kInterfaceNt4)) return nt4_send(b);
  return port95_send(b);
}

int snd_data2(int value) {
  const auto b = static_cast<std::uint8_t>(value);
  log(" snd_data2 b", b);
  select_if_unset();
  if (secure()) log(" snd_data2 Secure 3 times send");
  // Unlike snd_data, the serial transport is tested before USB; in secure mode the byte goes out
  // three times and the last result counts.
  if (state().serial) {
    if (secure()) {
      serial_send(b);
      serial_send(b);
    }
    return serial_send(b);
  }
  if (selected(zpx::kInterfaceNt4)) {
    const int r = send_secure(nt4_send, b);
    log(" snd_data2 NT return", r);
    return r;
  }
  // USB bytes are sent once even in secure mode.
  if (selected(zpx::kInterfaceUsb)) {
    const int r = snd_data_USB(b);
    log(" snd_data2 USB return", r);
    return r;
  }
  if (selected(zpx::kInterfaceDriver)) {
    const int r = send_secure(driver_send, b);
    log(" snd_data2 XP/2000 return", r);
    return r;
  }
  // Every other selection goes out as LED nibbles on the Windows 95/98/ME port.
  return send_nibbles(b);
}

int snd_block(std::uint16_t address, std::span<const std::uint8_t> data) {
  return state().bNewDownloadMode ? packed_block(address, data) : hex_block(address, data);
}

// EF, the block-read command, then the request frame; the first failing byte ends it.
int send_read_request(std::uint16_t address, std::uint8_t length) {
  if (int r = snd_data2(zpx::cmd::kPrefix)) return r;
  if (int r = snd_data2(zpx::cmd::kBlockRead)) return r;
  return send_bytes(zpx::frame::read_request(address, length));
}

void judge_identity(int answer) {
  State& s = state();
  switch (answer) {
    // No answer (0) leaves both modes as they were.
    case 0:
      return;
    case zpx::cmd::kAnswerNew:
      s.bNewDownloadMode = 1;
      s.bVerifyBlock = 1;
      return;
    // The USB channel gets packed frames but leaves bVerifyBlock as it was.
    case zpx::cmd::kAnswerUsbChannel:
      s.bNewDownloadMode = 1;
      return;
    default:  // '0' and every other answer
      s.bNewDownloadMode = 0;
  }
}

std::uint8_t sequence_counter() { return g_sequence; }

// After this the encoder starts anew, the next packed frame carries sequence 1 and a short block
// is padded with zeros.
void reset_protocol() {
  g_nibbles = zpx::frame::NibbleEncoder{};
  g_sequence = 0;
  g_block.fill(0);
}

}  // namespace zpxi
