/*
 * Reads the condition prefix of a key line into the mode, value and mask bytes of a State, and
 * reports malformed items through the context. Slash items set mode bits or pick a layer, and sign
 * items set mask and value bits. A layer held in the context is applied last and overrides value
 * and mask.
 */
#include "compiler/prefix.h"

#include <string>
#include <utility>

#include "compiler/context.h"
#include "compiler/messages.h"

namespace compiler {

namespace {

void report(Context& ctx, Msg m) { ctx.error(std::string(text(m))); }

bool starts(std::string_view s, std::size_t at, std::string_view word) {
  return s.size() >= at && s.substr(at, word.size()) == word;
}

}  // namespace

bool read_prefix(Context& ctx, Args& a, State& st) {
  static const std::string_view modes = "KAPMRLC";  // bits 0-6
  while (!a.at_end()) {
    const char c = a.peek();
    if (c == '/') {
      ++a.pos;
      const char l = a.peek();
      if (l != '\0' && modes.find(l) != std::string_view::npos) {
        st.mode |= static_cast<std::uint8_t>(1u << modes.find(l));
        ++a.pos;
      } else if (l == 'S') {
        st.mode = static_cast<std::uint8_t>((st.mode & 0x04) | 0x1B);
        st.value &= 0x7F;
        st.mask &= 0x7F;
        ++a.pos;
      } else if (l == 'N') {
        ++a.pos;
        std::size_t start = a.pos;
        int n = 0;
        // At most three digits are read. /N300 keeps 44 after the byte cut. /N1234 stops before
        // the 4, which is then reported as a prefix sign.
        while (!a.at_end() && a.pos - start < 3 && a.peek() >= '0' && a.peek() <= '9')
          n = n * 10 + (a.text[a.pos++] - '0');
        if (a.pos == start) {
          report(ctx, Msg::EasyLayerDefinition);
          ctx.current_layer = 0;
          return false;
        }
        st.mode |= 0x80;
        st.value = static_cast<std::uint8_t>(n & 0xFF);
        st.mask = 0x7F;
        ctx.current_layer = n & 0xFF;
      }
      continue;
    }
    if (c != '+' && c != '-' && c != 'L') break;
    ++a.pos;
    // CL, NL and SL come before C, S and L so that a two-letter name is not split.
    static const std::pair<std::string_view, int> letters[] = {
        {"K", 7}, {"CL", 6}, {"NL", 5}, {"SL", 4}, {"A", 3}, {"C", 2}, {"S", 1}, {"L", 0}};
    int bit = -1;
    for (const auto& [name, b] : letters) {
      if (starts(a.text, a.pos, name)) {
        bit = b;
        a.pos += name.size();
        break;
      }
    }
    if (bit < 0) {
      report(ctx, Msg::LayerCharacter);
      return false;
    }
    const std::uint8_t m = static_cast<std::uint8_t>(1u << bit);
    // Starting from zero, +S-C gives mask 0x06 and value 0x02. K instead clears mask bit 7 for +
    // and sets value bit 7 for any other sign.
    if (bit == 7) {
      if (c == '+')
        st.mask &= 0x7F;
      else
        st.value |= 0x80;
    } else {
      st.mask |= m;
      if (c == '+') st.value |= m;
    }
  }
  // A bad character here is reported, but the prefix read so far is kept and true is still
  // returned.
  if (!a.at_end() && a.peek() != ':' && a.peek() != '"' &&
      static_cast<unsigned char>(a.peek()) != 0xFF)
    report(ctx, Msg::PrefixSign);
  if (ctx.current_layer >= 0) {
    st.value = static_cast<std::uint8_t>(ctx.current_layer);
    st.mask = 0x7F;
    st.mode |= 0x80;
  }
  return true;
}

}  // namespace compiler
