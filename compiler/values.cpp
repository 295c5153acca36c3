/*
 * Parses the comma-separated arguments of a source line: bare items looked up in tables, numbers
 * in decimal or hex, and strings built from quoted text and byte values. read_string collects
 * quoted text and '#' bytes into a pending buffer. It converts that buffer with convert_pending,
 * using settings taken from the context's language, shift lock and custom table. '%' bytes are
 * appended as finished codes after the pending text is flushed. Errors are reported through the
 * context, and parsing stops at the first one, returning what was converted so far.
 */
#include "compiler/values.h"

#include <climits>

#include "common/hex.h"
#include "compiler/context.h"
#include "compiler/messages.h"
#include "compiler/scancode.h"

namespace compiler {

namespace {
void report(Context& ctx, Msg m) { ctx.error(std::string(text(m))); }

ConvertSettings settings_of(const Context& ctx) {
  ConvertSettings s;
  s.language = ctx.language;
  s.shift_lock = ctx.shift_lock;
  s.char_mode_option = ctx.char_mode_option;
  s.custom_table_used = ctx.custom_count > 0;
  if (!s.custom_table_used) return s;  // the language's tables serve
  s.custom_table = ctx.custom_table;
  // Context dead-key slots 0 to 6 go to settings slots 1 to 7, and settings slot 0 is left as
  // constructed.
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& e = ctx.custom_deadkeys[i];
    // An entry that was never given still holds its two blanks: it types nothing.
    if (!(e[0] == 0x20 && e[1] == 0x20)) s.custom_deadkeys[i + 1] = {e[0], e[1]};
  }
  return s;
}

}  // namespace

std::string_view read_item(Args& a) {
  std::size_t start = a.pos;
  while (!a.at_end() && a.text[a.pos] != ',') ++a.pos;
  std::string_view item = a.text.substr(start, a.pos - start);
  if (!a.at_end()) ++a.pos;  // the ","
  return item;
}

// Returns the first matching row. Exact compares whole items, otherwise a row matches when it
// occurs anywhere in the item, so table order decides between overlapping rows. An empty item
// gives kAbsent, and an unmatched one gives kNotInTable.
int lookup(std::string_view item, const std::vector<std::string_view>& table, Match match) {
  if (item.empty()) return kAbsent;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (match == Match::Exact ? item == table[i] : item.find(table[i]) != std::string_view::npos)
      return static_cast<int>(i);
  }
  return kNotInTable;
}

int read_list(Args& a, const std::vector<std::string_view>& table, Match match) {
  return lookup(read_item(a), table, match);
}

int read_number(Context& ctx, Args& a, bool& failed) {
  failed = false;
  // An exhausted list and an empty item before a comma both count as absent without setting
  // failed.
  if (a.at_end()) return kAbsent;
  if (a.peek() == ',') {
    ++a.pos;
    return kAbsent;
  }
  const std::size_t start = a.pos;
  bool letter = false;
  // letter notes any accepted character at or above 'A', which a decimal number may not contain.
  while (!a.at_end() && zpx::hex::is_upper_digit(a.peek())) {
    letter |= a.peek() >= 'A';
    ++a.pos;
  }
  std::string_view run = a.text.substr(start, a.pos - start);
  int result;
  // A trailing H, or hex_base unless a Z follows, selects hex. A run longer than two digits is
  // absent without an error, so "1FH" gives 31 while "1FFH" gives kAbsent.
  if (a.peek() == 'H' || (ctx.hex_base && a.peek() != 'Z')) {
    if (run.size() > 2) {
      result = kAbsent;
    } else {
      result = 0;
      for (char c : run) result = result * 16 + zpx::hex::upper_value(c);
    }
  } else if (letter) {
    ctx.error(std::string(text(Msg::UnexpectedHex)));
    failed = true;
    result = kAbsent;
  } else {
    long long n = 0;
    // Each step is clamped, so "99999999999" saturates at INT_MAX instead of overflowing.
    for (char c : run) n = std::min<long long>(n * 10 + (c - '0'), INT_MAX);
    result = static_cast<int>(n);
  }
  while (!a.at_end() && (a.peek() == 'Z' || a.peek() == 'H' || a.peek() == ',')) ++a.pos;
  return result;
}

std::vector<std::uint8_t> read_string(Context& ctx, Args& a, State& st) {
  const ConvertSettings settings = settings_of(ctx);
  std::vector<std::uint8_t> result;
  std::string pending;
  // Flushes pending text into result under the current State and maps each failure status to its
  // message; pending is cleared even on failure.
  auto convert = [&]() -> bool {
    if (pending.empty()) return true;
    ConvertStatus s = convert_pending(settings, st.value, st.mask, st.mode, pending, result);
    pending.clear();
    switch (s) {
      case ConvertStatus::Ok:
        return true;
      case ConvertStatus::AsciiFailed:
        report(ctx, Msg::ConversionAscii);
        return false;
      case ConvertStatus::ScancodeFailed:
        report(ctx, Msg::ConversionScancode);
        return false;
      case ConvertStatus::TooLong:
        report(ctx, Msg::StringTooLong);
        return false;
    }
    return false;
  };
  while (!a.at_end()) {
    const char c = a.peek();
    if (c == '\t' || c == ' ' || c == ',' || c == ':') {
      ++a.pos;
      continue;
    }
    if (c == '"') {
      ++a.pos;
      // taken also counts characters beyond kMaxCodeString, so an over-long quoted string is cut
      // there instead of growing pending.
      std::size_t taken = 0;
      while (!a.at_end() && a.peek() != '"') {
        char ch = a.text[a.pos++];
        if (ch == '\\' && !a.at_end()) {
          const char next = a.text[a.pos++];
          // A backslash before a quote yields the bare quote; any other pair keeps its backslash
          // so convert_pending still sees the escape.
          if (next == '"') {
            if (taken++ < kMaxCodeString) pending += '"';
          } else {
            if (taken++ < kMaxCodeString) pending += ch;
            if (taken++ < kMaxCodeString) pending += next;
          }
          continue;
        }
        if (taken++ < kMaxCodeString) pending += ch;
      }
      if (!a.at_end()) ++a.pos;  // the closing quote
      continue;
    }
    if (c == '#' || c == '%') {
      ++a.pos;
      bool failed = false;
      int n = read_number(ctx, a, failed);
      if (failed) return result;
      // Only the low byte is kept, so 300 becomes 44.
      const auto byte = static_cast<std::uint8_t>(n & 0xFF);
      // A '#' byte joins the pending text and is converted like quoted text, while a '%' byte is
      // stored as a finished code after pending text is converted.
      if (c == '#') {
        pending += static_cast<char>(byte);
      } else {
        if (!convert()) return result;
        // Rejects the byte when the result would reach kMaxCodeString, so the result stays below
        // that limit.
        if (result.size() + 1 >= kMaxCodeString) {
          report(ctx, Msg::StringTooLong);
          return result;
        }
        result.push_back(byte);
      }
      continue;
    }
    // Any other character is an error, and the remaining arguments are skipped.
    report(ctx, Msg::StringSign);
    a.pos = a.text.size();
    break;
  }
  // Any failure here has already been reported, and the result is returned either way.
  convert();
  return result;
}

}  // namespace compiler
