#include "interface/block_read.h"

#include <algorithm>
#include <vector>

#include "common/frames.h"
#include "common/hex.h"
#include "common/interfaces.h"
#include "interface/capture.h"
#include "interface/log.h"
#include "interface/protocol.h"
#include "interface/selection.h"
#include "interface/serial.h"
#include "interface/state.h"
#include "interface/usb.h"
#include "platform/stop.h"

namespace zpxi {

namespace {

constexpr int kMaxRetries = 5;
constexpr std::uint8_t kBlockLength = 8;
constexpr int kInvalid = 0x20;  // the value of a character that is not a hexadecimal digit
constexpr int kFlushUnits = 100;
constexpr int kAnswerUnits = 500;
constexpr int kWaitMs = 500;
// Below this an end address read from the image is not believed.
constexpr int kSmallestEnd = 10;

struct ReadState {
  std::uint16_t start = 0;
  std::uint16_t end = kEndUnknown;
  std::uint8_t length = kBlockLength;
};

ReadState g_read;

// Stores bytes into the memory image, never beyond its end.
void store(std::uint16_t at, const std::uint8_t* bytes, std::size_t n) {
  auto& memory = state().memory;
  for (std::size_t i = 0; i < n && at + i < memory.size(); ++i) memory[at + i] = bytes[i];
}

std::uint16_t image_end() {
  const auto& m = state().memory;
  return static_cast<std::uint16_t>(m[6] << 8 | m[7]);
}

// Takes the end from image bytes 6 and 7 while it is unknown; with keep_small an end below 10 is
// not believed. An end beyond the image is kept as it is, for the read to refuse it.
void learn_end(bool keep_small) {
  if (g_read.end != kEndUnknown) return;
  const std::uint16_t end = image_end();
  if (keep_small && end < kSmallestEnd) return;
  g_read.end = end;
}

// A keytable length the read can hold: at least the four bytes of the magic's place, at most
// the image. 0 (a blank keyboard) ends the read with nothing read.
bool end_fits(std::uint16_t end) { return end == 0 || (end >= 4 && end <= kMemorySize); }

void advance(const std::vector<std::uint8_t>& bytes) {
  store(g_read.start, bytes.data(), std::min<std::size_t>(g_read.length, bytes.size()));
  g_read.start = static_cast<std::uint16_t>(g_read.start + g_read.length);
  learn_end(true);
}

void progress_of_read() {
  if (g_read.end != 0) report_progress(g_read.start * 100 / g_read.end);
}

// The value of an answer character: typed answers arrive as scan codes of the digit and letter
// keys, serial answers as the characters themselves.
int value_of(std::uint8_t c, bool typed) {
  if (!typed) {
    const int v = zpx::hex::upper_value(static_cast<char>(c));
    return v < 0 ? kInvalid : v;
  }
  const auto digit = zpx::frame::hex_key_digit(c);
  logf(" SC:%02X ASCII: %c ,", c, digit.value_or(' '));
  return digit ? zpx::hex::upper_value(*digit) : kInvalid;
}

struct Decoded {
  int code = kReadOk;
  std::vector<std::uint8_t> bytes;
};

// Decodes the answer with n counting down from the count: odd n gives a high nibble, even n a
// low one; the characters at n = 1 and n = 0 are the two digits of the nibble sum. With
// first_fault the first fault ends the decoding (serial line); otherwise the last one found
// counts.
Decoded decode(const std::uint8_t* text, std::size_t count, bool typed, bool first_fault) {
  Decoded d;
  unsigned sum = 0;
  int high = 0;
  for (std::size_t i = 0, n = count; n > 0; ++i) {
    --n;
    if (text[i] == 0) {
      d.code = kReadZero;  // a zero stays where it is: every later round sees it again
      break;
    }
    const int v = value_of(text[i], typed);
    int fault = kReadOk;
    if (n == 1 && v != static_cast<int>((sum >> 4) & 0x0F)) fault = kReadSumHigh;
    if (n == 0 && v != static_cast<int>(sum & 0x0F)) fault = kReadSumLow;
    if (n > 1 && v == kInvalid) fault = kReadNotHex;
    if (n > 1 && v != kInvalid) sum = (sum + static_cast<unsigned>(v)) & 0xFF;
    if (n % 2)
      high = v;
    else
      d.bytes.push_back(static_cast<std::uint8_t>((high << 4 | v) & 0xFF));
    if (fault != kReadOk) {
      d.code = fault;
      if (first_fault) break;
    }
  }
  return d;
}

// Waits for a capture armed by the caller; the flag is cleared afterwards when asked.
bool wait_capture(bool clear_after) {
  const bool got = wait_for_capture(kWaitMs);
  if (clear_after) clear_data_received();
  return got;
}

// The 8-bit sum of the nibble values of the data bytes: the byte the read channel sends after
// them, as the typed answer sends it as its last two digits.
std::uint8_t nibble_sum(const std::uint8_t* data, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += (data[i] >> 4) + (data[i] & 0x0F);
  return static_cast<std::uint8_t>(sum & 0xFF);
}

int receive_usb_channel() {
  if (!selected(zpx::kInterfaceUsb) || (!usb_loaded() && usb_open() != 0)) return kReadNoUsb;
  zpx_clear_USB_impl();
  std::vector<std::uint8_t> buf(g_read.length + 1u, 0);
  const int timeout = state().settings.nUSBResponseTimeout;
  // Every try takes the data and the sum byte after it: a sum byte left behind would be taken
  // as the first byte of the next answer.
  int r = 1;
  for (int tries = 0; tries < 3 && r != 0; ++tries) {
    if (tries > 0) zpx_clear_USB_impl();
    send_read_request(g_read.start, g_read.length);
    r = zpx_get_block_USB_impl(buf.data(), g_read.length + 1, timeout);
  }
  // What a failed read left in the buffer is not the keyboard's memory: the image keeps what it
  // held and the next try asks for the same block.
  if (r != 0) return r;
  if (nibble_sum(buf.data(), g_read.length) != buf[g_read.length]) {
    logf("receive_usb_channel: sum %02X, sent %02X\n", nibble_sum(buf.data(), g_read.length),
         buf[g_read.length]);
    return kReadSumLow + kReadNotStored;
  }
  store(g_read.start, buf.data(), g_read.length);
  g_read.start = static_cast<std::uint16_t>(g_read.start + g_read.length);
  return r;
}

int judge_typed_answer() {
  const std::size_t expected = 2u * g_read.length + 2;
  const int count = captured_count();
  int code = kReadOk;
  if (count != static_cast<int>(expected)) {
    logf("receive_block: %02X hex Zeichen empfangen soll = %02X\n", static_cast<unsigned>(count),
         static_cast<unsigned>(expected));
    code = kReadCount;
  }
  const std::uint8_t* text = captured_text();
  logf(" %02X hex Zeichen empfangen\n", static_cast<unsigned>(count));
  // The capture was armed for the expected characters: a count beyond them (or a negative one)
  // does not lead the decoding past what the capture buffer was asked to hold.
  const std::size_t decoded = std::min<std::size_t>(count < 0 ? 0 : count, expected);
  Decoded d = text ? decode(text, decoded, true, false) : Decoded{};
  if (d.code != kReadOk) code = d.code;
  if (d.bytes.empty() || code != kReadOk) return code + kReadNotStored;
  advance(d.bytes);
  return kReadOk;
}

int receive_typed() {
  capture_data(1, 0, kFlushUnits);  // whatever is still on its way is dropped first
  wait_capture(true);
  if (capture_data(2 * g_read.length + 2, 1, kAnswerUnits) != 0) return kReadNotArmed;
  send_read_request(g_read.start, g_read.length);
  if (!wait_capture(false)) return kReadNoAnswer;
  const int code = judge_typed_answer();
  clear_data_received();
  return code;
}

}  // namespace

std::uint16_t read_end() { return g_read.end; }

int receive_block(std::uint16_t start, std::uint8_t length, int mode) {
  State& s = state();
  g_read.start = start;
  g_read.length = length;
  logf(" receive_block start_adr = %04X length = %02X USB = %i Modus = %i\n", g_read.start,
       g_read.length, selected(zpx::kInterfaceUsb) ? 1 : 0, mode);
  clear_data_received();
  if (selected(zpx::kInterfaceUsb)) check_usb();
  log(s.bHIDUSBDownloadMode ? "bHIDUSBDownloadMode \n"
                            : "Upload \xFC"
                              "ber Keyboardkanal \n");
  const int code = s.bHIDUSBDownloadMode ? receive_usb_channel() : receive_typed();
  progress_of_read();
  kill_wait_timer();
  log("receive_block: Fehler:", code);
  return code;
}

int header_read_keeping_read() {
  const ReadState running = g_read;
  const int r = upload_keytable(0, kHeaderEnd);
  g_read = running;
  return r;
}

int read_back_block(std::uint16_t start, std::uint8_t length) {
  g_read.end = 0;
  return receive_block(start, length, 0);
}

int serial_block_read(std::uint16_t start, std::uint8_t length) {
  g_read.start = start;
  g_read.length = length;
  if (int r = send_read_request(g_read.start, g_read.length)) return r;
  const std::size_t expected = 2u * g_read.length + 2;
  std::vector<std::uint8_t> text(expected, 0);
  std::size_t done = 0;
  if (!serial_read(text.data(), expected, done)) return kReadNotArmed;
  if (done < expected) return kReadCount;
  const Decoded d = decode(text.data(), expected, false, true);
  if (d.code != kReadOk) return d.code;
  advance(d.bytes);
  progress_of_read();
  return kReadOk;
}

std::string read_failure_text(int result) {
  const int code = -result;
  const char* what = nullptr;
  if (result == 0)
    return "The keyboard's header gives no keytable length that fits its memory: write a "
           "keytable to it.";
  if (code == kReadNoAnswer)
    what = "The keyboard did not answer the read request in time.";
  else if (code == kReadCount || code == kReadCount + kReadNotStored)
    what = "The keyboard's answer had the wrong number of characters.";
  else if (code == kReadSumHigh || code == kReadSumLow || code == kReadSumHigh + kReadNotStored ||
           code == kReadSumLow + kReadNotStored)
    what = "The keyboard's answer had wrong check digits (damaged on the way).";
  else if (code == kReadNotHex || code == kReadNotHex + kReadNotStored || code == kReadZero ||
           code == kReadZero + kReadNotStored)
    what = "The keyboard's answer held characters that are no hexadecimal digits.";
  else if (code == kReadNoUsb)
    what = "There is no USB connection to the keyboard.";
  else if (code >= 0x91 && code <= 0x95)
    what = "The keyboard did not acknowledge the read request on the serial line.";
  else
    what = "The keyboard's answer could not be received.";
  return std::string(what) +
         " Check the cable and that the keyboard's secure mode matches the host's, then try "
         "again.";
}

int upload_keytable(std::uint16_t start, std::uint16_t end) {
  logf(" upload_keytable usStartAddr = %04X usEndAddr = %02X\n", start, end);
  state().bMode2 = 1;
  g_read = ReadState{start, end, kBlockLength};
  if (start + kBlockLength > end) g_read.length = static_cast<std::uint8_t>(end - start + 1);
  const bool end_given = end != kEndUnknown;
  int retries = 0;
  while (g_read.start < g_read.end) {
    // A stop is taken between blocks: the first block (all of a header read) is always read.
    if (g_read.start != start && platform::stop_requested()) {
      set_status(" Upload stopped");
      return kStopped;
    }
    const int code = state().serial ? serial_block_read(g_read.start, g_read.length)
                                    : receive_block(g_read.start, g_read.length, 1);
    logf("Receive Fehler %i , nzpxAdresse %04X , nzpxEndAdresse %04X", code, g_read.start,
         g_read.end);
    if (code != kReadOk) {
      if (++retries >= kMaxRetries) {
        set_status(format(" Upload Error (%02x)", code));
        return -code;
      }
      continue;
    }
    learn_end(false);
    if (!end_given && !end_fits(g_read.end)) return 0;
    retries = 0;
    if (g_read.end != 0) report_progress(g_read.start * 100 / g_read.end);
  }
  report_progress(100);
  return g_read.start >= g_read.end ? g_read.end : 0;
}

}  // namespace zpxi
