/*
 * Display::byte runs a small state machine for each sequence. begin arms kFirst, where only the
 * first byte can be a command. Control and cursor commands take one argument byte; after that
 * every byte is text that put writes at the cursor, until end returns to kIdle.
 */
#include "vkbd/display.h"

#include "common/commands.h"

namespace vkbd {

namespace cmd = zpx::cmd;

void Display::clear() {
  for (auto& r : grid_) r.fill(' ');
  row_ = 0;
  column_ = 0;
}

void Display::begin() {
  state_ = State::kFirst;
  ++sequences_;
}

// The column may rest at kColumns, one past the last cell, so further characters are dropped and
// the cursor does not run on. For example, at column 49 a character fills the last cell and the
// cursor moves to 50, where it stays.
void Display::put(std::uint8_t c) {
  if (column_ < kColumns)
    grid_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = static_cast<char>(c);
  if (column_ <= kColumns) ++column_;
  if (column_ > kColumns) column_ = kColumns;
}

void Display::byte(std::uint8_t b) {
  switch (state_) {
    case State::kIdle:
      return;  // outside a sequence nothing reaches the display
    case State::kFirst:
      state_ = State::kText;
      switch (b) {
        case cmd::kDisplayClear:
          clear();
          return;
        case cmd::kDisplayControl:
          state_ = State::kControl;
          return;
        case cmd::kDisplayCursor:
          state_ = State::kCursor;
          return;
        case cmd::kDisplayRow1:
          row_ = 0;
          column_ = 0;
          return;
        case cmd::kDisplayRow2:
          row_ = 1;
          column_ = 0;
          return;
        default:
          put(b);
          return;
      }
    case State::kControl:
      on_ = (b & cmd::kControlOn) != 0;
      cursor_ = (b & cmd::kControlCursor) != 0;
      blink_ = (b & cmd::kControlBlink) != 0;
      state_ = State::kText;
      return;
    case State::kCursor:
      if (b & cmd::kCursorRow1) {
        row_ = 0;
        // The row flag is masked off to leave the column; a byte with neither flag is taken as a
        // row-1 column. A column above kColumns is pinned to it, so text after it is dropped.
        column_ = b & ~cmd::kCursorRow1;
      } else if (b & cmd::kCursorRow2) {
        row_ = 1;
        column_ = b & ~cmd::kCursorRow2;
      } else {
        row_ = 0;
        column_ = b;
      }
      if (column_ > kColumns) column_ = kColumns;
      state_ = State::kText;
      return;
    case State::kText:
      put(b);
      return;
  }
}

std::string Display::row(int r) const {
  // A row outside 0 to 1 gives an empty string, not a row of blanks.
  if (r < 0 || r >= kRows) return {};
  const auto& g = grid_[static_cast<std::size_t>(r)];
  return std::string(g.begin(), g.end());
}

}  // namespace vkbd
