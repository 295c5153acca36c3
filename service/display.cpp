/*
 * Keeps two text images of up to seven rows: the text the application wants, and the text the
 * display is believed to show. A repeating tick brings the display in line with the first image.
 * display_write either stores row text in the wanted image or applies a command word to the
 * settings. Each tick skips sending while keys are typed or a send runs. Otherwise it sends, for
 * each row, the first run of differing columns inside one send bracket, and copies every
 * acknowledged character into the shown image. The refresh timer marks the shown image unknown, so
 * the visible area is sent again. All state lives in one function-local Display, and the images
 * exist only between display_open and display_close.
 */
#include "service/display.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/commands.h"
#include "platform/timer.h"
#include "service/binding.h"
#include "service/capture.h"

namespace service {
namespace {

namespace cmd = zpx::cmd;

// Each image row has 50 columns and a zero byte. SETCOLUM allows at most 49 columns and SETROW at
// most 5 rows, so the visible area fits the images.
constexpr int kImageRows = 7;
constexpr int kImageColumns = 50;
constexpr int kMaxColumns = 49;
constexpr int kMaxRows = 5;
constexpr std::int32_t kCursorUnknown = -1;
constexpr std::int64_t kMaxRefreshSeconds = 24 * 3600;

struct Images {
  char wanted[kImageRows][kImageColumns + 1];
  char shown[kImageRows][kImageColumns + 1];
};

// block_delay and refresh_ms are both handed to set_timer as periods. block_size is the most
// columns one tick sends per row. cursor_address is the cursor as row*64+column, or kCursorUnknown
// after a failed byte.
struct Display {
  std::unique_ptr<Images> images;  // present while open
  int rows = 2;
  int columns = 24;
  std::int32_t block_size = 7;
  std::int32_t block_delay = 20;
  std::int32_t key_delay = 5;
  std::int64_t refresh_ms = 2000;
  std::int32_t char_mode = 3;
  std::int32_t cursor = 0;
  std::int32_t blink = 0;
  std::int32_t on = 1;
  std::int32_t cursor_address = 0;
  platform::TimerId tick_timer = 0;
  platform::TimerId refresh_timer = 0;
};

Display& display() {
  static Display d;
  return d;
}

// Zeroing the id makes 0 mean no timer, which display_tick tests before it starts a new tick.
void stop_timer(platform::TimerId& timer) {
  if (timer) platform::kill_timer(timer);
  timer = 0;
}

void start_tick(Display& d) {
  // The tick restarts itself from display_tick, so a BLOCKDELAY change takes effect at the next
  // start.
  d.tick_timer = platform::set_timer(d.block_delay, [](platform::TimerId) { display_tick(); });
}

void start_refresh(Display& d) {
  d.refresh_timer = platform::set_timer(d.refresh_ms, [](platform::TimerId) { display_refresh(); });
}

// Both images end up blank and equal, so the tick sends nothing until text is written.
void blank(Images& images) {
  for (int r = 0; r < kImageRows; ++r) {
    std::memset(images.wanted[r], ' ', kImageColumns);
    std::memset(images.shown[r], ' ', kImageColumns);
    images.wanted[r][kImageColumns] = 0;
    images.shown[r][kImageColumns] = 0;
  }
}

std::int32_t send3(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const std::uint8_t bytes[] = {a, b, c};
  return send_sequence(bytes, 3);
}

std::int32_t send4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[] = {a, b, c, d};
  return send_sequence(bytes, 4);
}

// German characters for the display's own character set (character mode 1).
std::uint8_t german(std::uint8_t c) {
  // Only the seven listed bytes change; every other byte passes unchanged.
  switch (c) {
    case 0xC4:
      return 0x84;
    case 0xD6:
      return 0x85;
    case 0xDC:
      return 0x86;
    case 0xDF:
      return 0x87;
    case 0xE4:
      return 0x81;
    case 0xF6:
      return 0x82;
    case 0xFC:
      return 0x83;
    default:
      return c;
  }
}

// value is a 1-based start column and row is 1-based. With value 3, text "AB" and 24 columns,
// wanted[row-1][2] becomes 'A' and [3] becomes 'B'. Text past the last column is dropped. Only the
// wanted image changes, and the tick sends the difference later.
void write_row(Display& d, const char* text, int row, std::int32_t value) {
  if (value < 1) return;  // a start column below 0 stores nothing
  char* line = d.images->wanted[row - 1];
  for (std::int64_t col = value - 1; *text && col < d.columns; ++text, ++col) {
    auto c = static_cast<std::uint8_t>(*text);
    if (d.char_mode == 1 && c > 0xC3) c = german(c);
    line[col] = static_cast<char>(c);
  }
}

// Only n characters are compared, so a longer text starting with the word also matches. Where n
// counts past the word, as with "BLINKON" and 8, the text's zero byte must match too.
bool word(const char* text, const char* w, std::size_t n) { return std::strncmp(text, w, n) == 0; }

// The cursor's row bits; an unknown cursor counts as row 1.
std::int32_t cursor_known(const Display& d) {
  return d.cursor_address == kCursorUnknown ? 0 : d.cursor_address;
}

// The column bits are kept and value picks the row. With cursor_address 45h and value 1, the
// address becomes 5 and 85h is sent; with value 2 it becomes 45h and 45h is sent. Any other value
// sends nothing.
std::uint8_t cursor_column(Display& d, std::int32_t value) {
  const std::int32_t column = cursor_known(d) & 0x3F;
  if (value == 1) {
    d.cursor_address = column;
    send4(cmd::kDisplayPrefix, cmd::kDisplayCursor, static_cast<std::uint8_t>(0x80 + column), 0);
  } else if (value == 2) {
    d.cursor_address = column + 0x40;
    send4(cmd::kDisplayPrefix, cmd::kDisplayCursor, static_cast<std::uint8_t>(0x40 + column), 0);
  }
  return 0;
}

void cursor_row(Display& d, std::int32_t value) {
  // The row bits are kept and value-1 becomes the column. With address 0 and value 10, the address
  // becomes 9 and 89h is sent. With address 40h and value 3, the address becomes 42h, which is
  // sent as it is.
  d.cursor_address = ((value - 1) & 0x3F) | (cursor_known(d) & 0xC0);
  const std::int32_t a = d.cursor_address < 0x40 ? d.cursor_address + 0x80 : d.cursor_address;
  send4(cmd::kDisplayPrefix, cmd::kDisplayCursor, static_cast<std::uint8_t>(a), 0);
}

void set_refresh(Display& d, std::int32_t seconds) {
  // With 5 seconds the period is 5000 ms; with -3 it is 0, which leaves no refresh timer running;
  // 100000 is clamped to 86400 seconds.
  d.refresh_ms = std::clamp<std::int64_t>(seconds, 0, kMaxRefreshSeconds) * 1000;
  stop_timer(d.refresh_timer);
  if (d.refresh_ms != 0) start_refresh(d);
}

// Settings and control words; true when a word that changes the control bits matched.
bool control_words(Display& d, const char* text) {
  struct Word {
    const char* text;
    std::size_t n;
    std::int32_t Display::*field;
    std::int32_t value;
  };
  static const Word kWords[] = {
      {"OEMON", 5, &Display::char_mode, 3},     {"OEMOFF", 6, &Display::char_mode, 1},
      {"GERMAN", 6, &Display::char_mode, 1},    {"OEMTOANSI", 7, &Display::char_mode, 2},
      {"ANSITOOEM", 7, &Display::char_mode, 3}, {"GERMANOFF", 9, &Display::char_mode, 0},
      {"CURSOROFF", 9, &Display::cursor, 0},    {"CURSORON", 8, &Display::cursor, 1},
      {"BLINKON", 8, &Display::blink, 1},       {"BLINKOFF", 8, &Display::blink, 0},
      {"DISPLAYON", 9, &Display::on, 1},        {"DISPLAYOFF", 10, &Display::on, 0},
  };
  bool matched = false;
  // Every entry is tested, so a text matching several words applies them in table order.
  // "GERMANOFF" first sets char_mode 1 through "GERMAN", then 0.
  for (const Word& w : kWords) {
    if (!word(text, w.text, w.n)) continue;
    d.*w.field = w.value;
    matched = true;
  }
  return matched;
}

std::uint8_t command_word(Display& d, const char* text, std::int32_t value) {
  if (word(text, "CLEAR", 5)) {
    // The images are blanked even when busy prevents the clear, so the tick sends nothing for
    // those rows until a refresh marks them unknown.
    if (!busy()) send3(cmd::kDisplayPrefix, cmd::kDisplayClear, 0);
    blank(*d.images);
  }
  if (word(text, "LINECLEAR", 9)) {
    // A row outside 1-7 returns 1 at once, and the words tested after this one are skipped.
    if (value < 1 || value > kImageRows) return 1;
    std::memset(d.images->wanted[value - 1], ' ', static_cast<std::size_t>(d.columns));
  }
  if (word(text, "SETCOLUM", 8) && value >= 0 && value <= kMaxColumns) d.columns = value;
  if (word(text, "CURSORCOLUM", 11) || word(text, "C_ROW", 5)) {
    if (busy()) return 1;
    cursor_column(d, value);
  }
  if (word(text, "SETROW", 6) && value >= 0 && value <= kMaxRows) d.rows = value;
  if (word(text, "BLOCKSIZE", 9) && value >= 1) d.block_size = value;
  if (word(text, "KEYDELAY", 8)) d.key_delay = value;
  if (word(text, "BLOCKDELAY", 10)) d.block_delay = value;
  if (word(text, "CURSORROW", 9) || word(text, "C_COLUMN", 7)) {
    if (busy()) return 1;
    cursor_row(d, value);
  }
  if (word(text, "REFRESH", 7)) set_refresh(d, value);
  // The control byte is rebuilt from all three fields. When busy, the fields change but nothing is
  // sent.
  if (control_words(d, text) && !busy()) {
    const std::uint8_t c = cmd::kControlBase + (d.on ? cmd::kControlOn : 0) +
                           (d.cursor ? cmd::kControlCursor : 0) +
                           (d.blink ? cmd::kControlBlink : 0);
    send4(cmd::kDisplayPrefix, cmd::kDisplayControl, c, 0);
  }
  return 0;
}

bool differs(const Images& im, int row, int col) {
  return im.wanted[row][col] != im.shown[row][col];
}

// The last column of the block that starts at the first difference `first` of a row.
int block_end(const Display& d, int row, int first) {
  const Images& im = *d.images;
  // Trailing columns are dropped while the last one is unchanged, or while, in a block longer than
  // two, the column before it is unchanged. With block_size 7, first 3 and differences at 3, 4 and
  // 8, end starts at 9 and stops at 4. Column 8 waits for a later tick.
  int end =
      static_cast<int>(std::min<std::int64_t>(first + std::int64_t{d.block_size}, d.columns)) - 1;
  while (end > first) {
    if (!differs(im, row, end) || (end - first + 1 > 2 && !differs(im, row, end - 1)))
      --end;
    else
      break;
  }
  return end;
}

// Positions the cursor at column `first` of a row unless it is there; false when a byte failed.
bool position_cursor(Display& d, int row, int first) {
  // A third or later row gets no positioning bytes. Column 0 needs only the one row-start byte.
  // cursor_address is set before sending, and the caller marks it unknown if a byte fails.
  if (row * 64 + first == d.cursor_address || row > 1) return true;
  if (first == 0) {
    d.cursor_address = row * 64;
    return send_byte(row == 0 ? cmd::kDisplayRow1 : cmd::kDisplayRow2) == 0;
  }
  d.cursor_address = row * 64 + first;
  const auto column =
      static_cast<std::uint8_t>((row == 0 ? cmd::kCursorRow1 : cmd::kCursorRow2) + first);
  return send_byte(cmd::kDisplayCursor) == 0 && send_byte(column) == 0;
}

// Sends the first changed block of a row; false when the row shows what is wanted.
bool send_row_block(Display& d, int row) {
  Images& im = *d.images;
  int first = 0;
  while (first < d.columns && !differs(im, row, first)) ++first;
  if (first >= d.columns) return false;
  const int end = block_end(d, row, first);
  // Each row's block has its own bracket, and the closing 00h is sent even after a failure.
  open_bracket();  // one bracket around the block; a failed open fails the first byte
  bool ok = send_byte(cmd::kDisplayPrefix) == 0 && position_cursor(d, row, first);
  for (int col = first; ok && col <= end; ++col) {
    ok = send_byte(static_cast<std::uint8_t>(im.wanted[row][col])) == 0;
    if (!ok) break;
    // Only acknowledged characters reach the shown image, so the rest still differ and are sent by
    // a later tick. The unknown cursor matches no row*64+column, so the next block positions
    // again.
    im.shown[row][col] = im.wanted[row][col];
    ++d.cursor_address;
  }
  if (!ok) d.cursor_address = kCursorUnknown;
  send_byte(cmd::kEndOfText);
  close_bracket();
  // true means a send was tried, even one that failed.
  return true;
}

bool shows_wanted(const Display& d) {
  for (int r = 0; r < d.rows; ++r)
    if (std::memcmp(d.images->wanted[r], d.images->shown[r], static_cast<std::size_t>(d.columns)))
      return false;
  return true;
}

}  // namespace

std::uint8_t display_open() {
  Display& d = display();
  if (d.images) return 0;
  d.images = std::make_unique<Images>();
  blank(*d.images);
  // On a failed clear the images are released, so the display stays closed and a later open tries
  // again.
  if (send3(cmd::kDisplayPrefix, cmd::kDisplayClear, 0) != 0) {
    d.images.reset();
    return 1;
  }
  // After the clear the cursor counts as row 1, column 1.
  d.cursor_address = 0;
  start_tick(d);
  return 0;
}

std::uint8_t display_write(const char* text, std::uint8_t row, std::int32_t value) {
  Display& d = display();
  if (!d.images || !text) return 1;
  // A row of 0 or above rows is read as a command word, so with SETROW 0 every call is a command
  // word.
  if (row >= 1 && row <= d.rows) {
    write_row(d, text, row, value);
    return 0;
  }
  return command_word(d, text, value);
}

std::uint8_t display_close() {
  Display& d = display();
  if (!d.images) return 1;
  // With images gone, a tick that still fires returns without starting a new timer.
  d.images.reset();
  stop_timer(d.tick_timer);
  stop_timer(d.refresh_timer);
  // Runs the key timer's procedure as if it had fired.
  key_timer_fired();
  return 0;
}

bool display_is_open() { return display().images != nullptr; }
std::int32_t display_key_delay() { return display().key_delay; }

void display_tick() {
  Display& d = display();
  // The timer is stopped on entry and restarted at the end, so each period arms one tick.
  stop_timer(d.tick_timer);
  if (!d.images) return;
  if (!key_timer_running() && !sending()) {
    bool sent = false;
    // send_row_block comes first in the expression, so every row gets its block even after one was
    // sent.
    for (int r = 0; r < d.rows && d.images; ++r) sent = send_row_block(d, r) || sent;
    if (!d.images) return;  // closed by a callback run while a byte was sent
    // The callback gets 1 only on a tick that tried a block and after which all visible rows
    // match, not on idle ticks.
    if (sent && callback(kDisplayCallback) && shows_wanted(d)) callback(kDisplayCallback)(1);
  }
  // A callback that reopened the display has already started a tick, so a second one is not
  // started.
  if (d.images && !d.tick_timer) start_tick(d);
}

void display_refresh() {
  Display& d = display();
  stop_timer(d.refresh_timer);
  if (d.images)
    for (int r = 0; r < d.rows; ++r)
      std::memset(d.images->shown[r], 0x01, static_cast<std::size_t>(d.columns));
  if (d.refresh_ms != 0) start_refresh(d);
}

void reset_display() {
  shut_display();
  // Assigning a default Display restores rows, columns, delays, modes and the refresh period.
  display() = Display{};
}

void shut_display() {
  Display& d = display();
  display_close();
  // This also stops a refresh timer when the display is already closed and display_close returned
  // early.
  stop_timer(d.refresh_timer);
}

}  // namespace service
