/*
 * Turns a compiled keytable image back into ZPF source lines. Renderer reads the image's header
 * bytes and blocks into header setting lines, then gives each key with definitions a KeyText
 * holding one line per record. An optional scan callback in Options turns codes back into readable
 * text, and the text is kept only if it compiles back to the same bytes; otherwise the bytes are
 * written raw. Settings that cannot be written exactly become "!" lines counted in marked.
 * source_text joins the header, then every key's non-layer lines, then the layer lines.
 */
#include "tools/keytable_text.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/hex.h"
#include "common/languages.h"
#include "common/zpx_format.h"
#include "compiler/context.h"
#include "compiler/definitions.h"
#include "compiler/directives.h"
#include "compiler/scancode.h"

namespace keytable_text {

namespace {

// Indexed by state bit 0 to 6 of a record's value and mask; prefix and hotkey_lines write them
// from bit 6 down.
const char* const kStateLetters[7] = {"L", "S", "C", "A", "SL", "NL", "CL"};

std::string raw_text(const std::vector<std::uint8_t>& codes) {
  std::string t;
  for (auto b : codes) t += "{\\x" + zpx::hex::text(b) + "}";
  return t;
}

// A quoted part as the string reader reads it back: only the quote needs its backslash.
std::string quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"')
      q += "\\\"";
    else
      q += c;
  }
  return q + "\"";
}

// The volume whose byte (volume * 255 / 100) is the stored one; -1 for none.
int find_volume(std::uint8_t byte) {
  // Returns the smallest matching v; the & 0xFF lets volumes above 100 wrap. Byte FFh gives 100,
  // since 100 * 255 / 100 = 255.
  for (int v = 0; v < 100000; ++v)
    if (((static_cast<long long>(v) * 255 / 100) & 0xFF) == byte) return v;
  return -1;
}

class Renderer {
 public:
  // The interface byte holds the language in its high nibble and shift lock in bit 3; a
  // render_language of -1 or below falls back to the low three bits of the language.
  Renderer(const compiler::ZpxImage& z, const Options& o) : z_(z), o_(o) {
    language_ = z.bytes[zpx::kOffInterface] >> 4;
    shift_lock_ = z.bytes[zpx::kOffInterface] & 0x08;
    render_lang_ = o.render_language >= 0 ? o.render_language : (language_ & 7);
  }

  Rendering run() {
    header();
    keys();
    // r_ is moved out, so each Renderer gives its result once.
    return std::move(r_);
  }

 private:
  void line(const std::string& s) { r_.header.push_back(s); }
  // For settings with no exact source form: the line goes into the header and is counted in
  // marked.
  void mark(const std::string& s) {
    line(s);
    ++r_.marked;
  }
  std::uint8_t hdr(std::size_t at) const { return z_.bytes[at]; }
  const std::vector<std::uint8_t>& block(int id) const { return z_.blocks[id].data; }
  bool has(int id) const { return z_.blocks[id].present; }

  compiler::ConvertSettings settings() const;
  bool converts_to(const std::string& text, const compiler::Record& r) const;
  std::string character_string(const compiler::Record& r) const;
  std::string code_string(const compiler::Record& r, bool& exact) const;
  std::string prefix(const compiler::Record& r) const;
  std::string key_name(int key) const;
  std::string key_line(int key, const std::string& name, const compiler::Record& r);

  void header();
  void model_lines();
  void language_line();
  void interface_line();
  void sound_lines();
  void conversion_lines();
  void hotkey_lines();
  void msr_line();
  void mod_line();
  void rate_line();
  void port_line();
  void parameter_lines();
  void keytable_lines();
  void keys();

  const compiler::ZpxImage& z_;
  Options o_;
  int language_ = 0;     // of the keytable
  int render_lang_ = 0;  // for rendering
  bool shift_lock_ = false;
  Rendering r_;
};

compiler::ConvertSettings Renderer::settings() const {
  compiler::ConvertSettings s;
  s.language = language_;
  s.shift_lock = shift_lock_;
  s.custom_table_used = z_.has_char_table;
  s.custom_table = z_.char_table;
  return s;
}

// Checks that a text converts under the record's state to exactly its codes.
bool Renderer::converts_to(const std::string& text, const compiler::Record& r) const {
  // convert_pending may change mode, so the text only counts if it gives the same codes and leaves
  // the mode as the record has it.
  std::uint8_t mode = r.mode;
  std::vector<std::uint8_t> out;
  if (compiler::convert_pending(settings(), r.value, r.mask, mode, text, out) !=
      compiler::ConvertStatus::Ok)
    return false;
  return out == r.codes && mode == r.mode;
}

// Characters: printable ones quoted, the others as #n.
std::string Renderer::character_string(const compiler::Record& r) const {
  std::string s, part;
  auto flush = [&] {
    if (!part.empty()) s += quoted(part);
    part.clear();
  };
  for (auto b : r.codes) {
    // Control bytes, DEL, the quote, brace, backslash and FFh are written as #n between quoted
    // runs, e.g. codes 41h 0Dh 42h give "A"#13"B".
    if (b < 0x20 || b == 0x7F || b == '"' || b == '{' || b == '\\' || b == 0xFF) {
      flush();
      s += "#" + std::to_string(b);
    } else {
      part += static_cast<char>(b);
    }
  }
  flush();
  return s;
}

// The code-string part of a key line for a record.
std::string Renderer::code_string(const compiler::Record& r, bool& exact) const {
  exact = true;
  if (r.codes.empty()) return "\"\"";
  // Records with mode bit 40h are character output and are written as characters, never through
  // the scan callback.
  if (r.mode & 0x40) return character_string(r);
  // The codes are passed as a C string, so a zero byte would cut them short; such records go
  // straight to the raw form.
  if (o_.scan && std::find(r.codes.begin(), r.codes.end(), 0) == r.codes.end()) {
    std::string codes(r.codes.begin(), r.codes.end());
    char text[256] = {};
    std::int32_t len = 0;
    // Records with mode bit 80h pass no state flags; the others pass state bits 1 to 3 that the
    // mask fixes.
    const int flags = (r.mode & 0x80) ? 0 : (r.value & r.mask & 0x0E);
    o_.scan(text, codes.c_str(), flags, render_lang_, shift_lock_ ? 1 : 0, &len);
    // len is clamped to 0 to 255 so the text taken never runs past the 256-byte buffer.
    std::string t(text, static_cast<std::size_t>(std::clamp(len, 0, 255)));
    // Text with a line break could not stand on one source line, so it falls back to raw bytes and
    // exact becomes false.
    if (t.find('\n') == std::string::npos && t.find('\r') == std::string::npos && converts_to(t, r))
      return quoted(t);
  }
  exact = false;
  return quoted(raw_text(r.codes));
}

std::string Renderer::prefix(const compiler::Record& r) const {
  std::string p;
  static const char* modes[7] = {"/K", "/A", "/P", "/M", "/R", "/L", "/C"};
  for (int bit = 0; bit < 7; ++bit)
    if (r.mode & (1 << bit)) p += modes[bit];
  // A mode bit 80h record is written as /N and its value number, with no state conditions.
  if (r.mode & 0x80) return "/N" + std::to_string(r.value) + p;
  // Example: value 02h, mask 06h, mode 0 gives "-C+S"; mask bit 7 clear adds "+K" in front, so the
  // prefix is "+K-C+S".
  for (int bit = 6; bit >= 0; --bit) {
    if (!(r.mask & (1 << bit))) continue;
    p += ((r.value & (1 << bit)) ? "+" : "-") + std::string(kStateLetters[bit]);
  }
  const bool m7 = r.mask & 0x80, v7 = r.value & 0x80;
  if (!m7) p = "+K" + p;
  if (v7) p += "-K";
  return p;
}

std::string Renderer::key_name(int key) const {
  compiler::Context ctx;
  ctx.model_index() = block(zpx::kBlockModel)[0];
  // Tries every position from A01 to H23 under the image's model and returns the first whose key
  // number matches; keys 128 to 141 have fixed pseudo names, anything else has none.
  for (char row = 'A'; row <= 'H'; ++row) {
    for (int col = 1; col <= 23; ++col) {
      char kw[8];
      std::snprintf(kw, sizeof kw, "%c%02d", row, col);
      if (compiler::key_number(ctx, kw) == key) return kw;
    }
  }
  static const char* pseudo[14] = {"M1H", "M1T", "M2H", "M2T", "M3H", "M3T", "BCH",
                                   "BCT", "FIH", "FIT", "FRH", "FRT", "KLH", "KLT"};
  if (key >= 128 && key <= 141) return pseudo[key - 128];
  return {};
}

std::string Renderer::key_line(int key, const std::string& name, const compiler::Record& r) {
  // Keys flagged direct are written /S with raw bytes and never go through code_string, so exact
  // stays true for them.
  const bool direct = z_.direct[static_cast<std::size_t>(key)];
  bool exact = true;
  const std::string text = direct ? "\"" + raw_text(r.codes) + "\"" : code_string(r, exact);
  std::string l = name + " " + (direct ? "/S" : prefix(r)) + ":" + text;
  if (o_.raw) {
    std::string bytes;
    for (auto b : r.codes) bytes += " " + zpx::hex::text(b);
    l += "  ! " + zpx::hex::text(r.value) + " " + zpx::hex::text(r.mask) + " " +
         zpx::hex::text(r.mode) + " :" + bytes;
  }
  // With raw on, the byte listing is already on the line, so only "(raw)" is added.
  if (!exact) l += o_.raw ? " (raw)" : "  ! raw: its text would not compile to these bytes";
  return l;
}

void Renderer::header() {
  model_lines();
  language_line();
  interface_line();
  sound_lines();
  // Conversions first, while no definition's mode applies to them.
  conversion_lines();
  hotkey_lines();
  // Options: MSR first (it sets options of its own), then MOD, RATE.
  msr_line();
  mod_line();
  rate_line();
  port_line();
  parameter_lines();
  keytable_lines();
}

void Renderer::model_lines() {
  const int model = block(zpx::kBlockModel)[0];
  // A model above 14 has no model code, so no MEMORY or TYPE line is written; models 5 to 11 on an
  // image above kSmallCapacity also get MEMORY 8000.
  if (model > 14) return mark("! model index " + std::to_string(model) + " has no model code");
  if (model >= 5 && model <= 11 && z_.bytes.size() > zpx::kSmallCapacity) line("MEMORY 8000");
  line("TYPE " + std::string(compiler::model_table()[static_cast<std::size_t>(model)]));
}

void Renderer::language_line() {
  // A language above 7 gets no LANG line; ",S" or ",C" follows only when the shift lock bit
  // differs from the language's default.
  if (language_ > 7) return;
  std::string l = "LANG " + std::string(zpx::kLanguages[language_].name);
  const bool lock = hdr(zpx::kOffInterface) & 0x08;
  const bool default_lock = zpx::kLanguages[language_].code & 0x08;
  if (lock != default_lock) l += lock ? ",S" : ",C";
  line(l);
}

void Renderer::interface_line() {
  static const char* ifaces[5] = {"AT", "PC", "COM", "PS2", "USB"};
  const std::uint8_t b5 = hdr(zpx::kOffSerial);
  const int iface = hdr(zpx::kOffInterface) & 0x07;
  // Example serial byte 12h: baud index 2 gives 9600, parity bits 0 give N, bit 4 gives 8 data
  // bits, so "INTER COM:9600,N,8". Interface 0 and values above 4 write nothing.
  if (iface == 2) {
    static const char* bauds[8] = {"38400", "19200", "9600", "4800", "2400", "1200", "600", "300"};
    static const char* parity[4] = {"N", "M", "E", "O"};
    std::string l = std::string("INTER COM:") + bauds[b5 & 7] + "," + parity[(b5 >> 5) & 3] + "," +
                    ((b5 & 0x10) ? "8" : "7");
    if (b5 & 0x08) l += ",H";
    line(l);
  } else if (iface != 0 && iface <= 4) {
    line(std::string("INTER ") + ifaces[iface]);
  }
}

void Renderer::sound_lines() {
  const std::uint8_t defaults[4] = {0x55, 0x02, 0xFF, 0x14};
  for (int s = 0; s < 2; ++s) {
    const std::size_t at = zpx::kOffSndkVolume + 2 * static_cast<std::size_t>(s);
    // The keys' pair comes first, then the second pair; a pair equal to its defaults is left out,
    // and the duration byte is written times 20.
    if (hdr(at) == defaults[2 * s] && hdr(at + 1) == defaults[2 * s + 1]) continue;
    line(std::string(s == 0 ? "SNDK " : "SNDA ") + std::to_string(find_volume(hdr(at))) + "," +
         std::to_string(hdr(at + 1) * 20));
  }
}

void Renderer::conversion_lines() {
  if (!has(zpx::kBlockConversion)) return;
  const auto& d = block(zpx::kBlockConversion);
  // Entries are a code byte, a count n and n bytes; a truncated last entry ends the loop without a
  // line.
  for (std::size_t i = 0; i + 2 <= d.size();) {
    const std::size_t n = d[i + 1];
    if (i + 2 + n > d.size()) break;
    std::vector<std::uint8_t> codes(d.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                    d.begin() + static_cast<std::ptrdiff_t>(i + 2 + n));
    line("CONV \"\\X" + zpx::hex::text(d[i]) + "\"=\"" + raw_text(codes) + "\"");
    i += 2 + n;
  }
}

void Renderer::hotkey_lines() {
  const std::uint8_t hk_default[2][3] = {{0x00, 0x04, 0x54}, {0x04, 0x04, 0x54}};
  for (int h = 0; h < 2; ++h) {
    const std::size_t at = zpx::kOffHotkey0 + 3 * static_cast<std::size_t>(h);
    const std::uint8_t v = hdr(at), mk = hdr(at + 1), code = hdr(at + 2);
    if (v == hk_default[h][0] && mk == hk_default[h][1] && code == hk_default[h][2]) continue;
    // A value bit outside the mask, or mask bit 7, has no source form; such a hotkey is marked
    // instead.
    if ((v & ~mk) || (mk & 0x80)) {
      mark("! hotkey " + std::to_string(h) + " (" + zpx::hex::text(v) + " " + zpx::hex::text(mk) +
           " " + zpx::hex::text(code) + ") cannot be written exactly");
      continue;
    }
    std::string p;
    for (int bit = 6; bit >= 0; --bit)
      if (mk & (1 << bit)) p += ((v & (1 << bit)) ? "+" : "-") + std::string(kStateLetters[bit]);
    std::string codes =
        code >= 0x80 ? "%224%" + std::to_string(code & 0x7F) : "%" + std::to_string(code);
    if (code == 0) codes = "";
    line("HOTKEY" + std::to_string(h) + " " + p + ":" + codes);
  }
}

void Renderer::msr_line() {
  if (!has(zpx::kBlockMsrText)) return;
  auto t = block(zpx::kBlockMsrText);
  // A trailing zero byte is dropped from the text.
  if (!t.empty() && t.back() == 0) t.pop_back();
  line("MSR \"" + std::string(t.begin(), t.end()) + "\"");
}

void Renderer::mod_line() {
  const auto& m = block(zpx::kBlockModel);
  const std::uint8_t X = m[1], Y = m[2], Z = m[3];
  std::string mod;
  // Y bit 0 gives BA2; otherwise X bit 6 chooses BA0 over BA1. The MOD line appears only when X, Y
  // or Z bit 7 differ from BFh, 00h and clear.
  mod += (Y & 0x01) ? "+BA2" : ((X & 0x40) ? "+BA0" : "+BA1");
  static const char* xnames[8] = {"T1", "T2", "T3", "MSR", "FCR", "KL", "KVK", "BCR"};
  for (int bit = 0; bit < 8; ++bit)
    mod += std::string((X & (1 << bit)) ? ",+" : ",-") + xnames[bit];
  mod += (Y & 0x02) ? ",-EF" : ",+EF";
  mod += (Y & 0x04) ? ",-EC" : ",+EC";
  mod += (Y & 0x08) ? ",-SE" : ",+SE";
  mod += (Y & 0x10) ? ",+MCS" : ",-MCS";
  mod += (Y & 0x20) ? ",+M3" : ",-M3";
  mod += (Y & 0x40) ? ",-IEK" : ",+IEK";
  mod += (Y & 0x80) ? ",-FFA" : ",+FFA,-OPOS";
  mod += (Z & 0x80) ? ",+MCO" : ",-MCO";
  if (X != 0xBF || Y != 0x00 || (Z & 0x80)) line("MOD " + mod);
}

void Renderer::rate_line() {
  const std::uint8_t Z = block(zpx::kBlockModel)[3];
  const std::uint8_t t = has(zpx::kBlockTypematic) ? block(zpx::kBlockTypematic)[0] : 0x2C;
  if (t == 0x2C && (Z & 0x7F) == 0) return;  // the typematic defaults
  static const std::pair<int, const char*> rates[] = {
      {0x00, "30"}, {0x04, "20"}, {0x0C, "10"}, {0x1F, "2"}};
  static const char* delays[4] = {"250", "500", "750", "1000"};
  static const std::pair<int, const char*> speeds[] = {
      {0x00, "D"}, {0x20, "F"}, {0x24, "M"}, {0x3F, "V"}, {0x2C, "S"}};
  const char* rate = nullptr;
  for (const auto& [v, n] : rates)
    if ((t & 0x1F) == v) rate = n;
  const char* speed = nullptr;
  for (const auto& [v, n] : speeds)
    if ((Z & 0x7F) == v) speed = n;
  if (rate && !(t & 0x80) && speed)
    return line(std::string("RATE ") + rate + "," + delays[(t >> 5) & 3] + "," + speed);
  mark("! typematic " + zpx::hex::text(t) + " / option Z " + zpx::hex::text(Z) +
       " cannot be written exactly");
}

void Renderer::port_line() {
  if (!has(zpx::kBlockPortText)) return;
  const auto& d = block(zpx::kBlockPortText);
  const std::string text(d.begin(), d.end());
  std::string items;
  // Items are taken only from text that begins with byte 1 and is longer than three bytes, up to
  // the 04h byte; a leading "9600" is shortened to "96", and 13h after 04h adds ",NRTS".
  if (text.size() > 3 && text[0] == 1) {
    const std::size_t end = text.find('\x04');
    items = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (items.rfind("9600", 0) == 0) items = "96" + items.substr(4);
    if (end != std::string::npos && end + 1 < text.size() && text[end + 1] == 0x13)
      items += ",NRTS";
  }
  std::string init;
  if (has(zpx::kBlockPortInit))
    for (auto b : block(zpx::kBlockPortInit)) init += "\\X" + zpx::hex::text(b);
  line("PORT " + items + (init.empty() ? "" : ",\"" + init + "\""));
}

void Renderer::parameter_lines() {
  if (!has(zpx::kBlockParameters)) return;
  const auto& d = block(zpx::kBlockParameters);
  // Each full 8 bytes give one PARA line; a shorter rest is not written.
  for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
    std::string p;
    for (std::size_t k = 0; k < 8; ++k) p += "\\X" + zpx::hex::text(d[i + k]);
    line("PARA \"" + p + "\"");
  }
}

void Renderer::keytable_lines() {
  if (!z_.has_char_table) return;
  // The 256 table entries go out as sixteen KEYTABLE lines of sixteen values each.
  for (int i = 0; i < 256; i += 16) {
    std::string l = "KEYTABLE";
    for (int k = i; k < i + 16; ++k) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "%s0x%04X", k == i ? " " : ",",
                    z_.char_table[static_cast<std::size_t>(k)]);
      l += buf;
    }
    line(l);
  }
}

void Renderer::keys() {
  for (int k = 0; k < compiler::kKeyCount; ++k) {
    const auto& list = z_.keys[static_cast<std::size_t>(k)];
    if (list.empty()) continue;
    KeyText key{k, {}};
    const std::string name = key_name(k);
    // A key with no position gets one marked line and none of its definitions, since the loop
    // below stops at once.
    if (name.empty()) {
      key.lines.push_back({"! key " + std::to_string(k) + " has no position on this model", false});
      ++r_.marked;
    }
    for (const auto& r : list) {
      if (name.empty()) break;
      // Records with mode bit 80h are flagged as layer lines so source_text can write them after
      // all others.
      key.lines.push_back({key_line(k, name, r), (r.mode & 0x80) != 0});
    }
    r_.keys.push_back(std::move(key));
  }
}

}  // namespace

Rendering render(const compiler::ZpxImage& image, const Options& options) {
  return Renderer(image, options).run();
}

std::string source_text(const Rendering& rendering) {
  std::string out;
  for (const auto& l : rendering.header) out += l + "\n";
  // All keys' non-layer lines come first, then a second pass writes the layer lines, each pass in
  // key order.
  for (const auto& key : rendering.keys)
    for (const auto& l : key.lines)
      if (!l.layer) out += l.text + "\n";
  for (const auto& key : rendering.keys)
    for (const auto& l : key.lines)
      if (l.layer) out += l.text + "\n";
  return out;
}

}  // namespace keytable_text
