#include "platform/registry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "common/hex.h"
#include "platform/bounded_file.h"
#include "platform/private_files.h"
#include "platform/text1252.h"
#include "platform/text_util.h"

namespace platform {

struct Registry::Data {
  struct Key {
    std::vector<std::string> order;                 // value names as written
    std::map<std::string, RegValue> values;         // by lower-case name
    std::map<std::string, std::string> unreadable;  // by lower-case name: why a line was skipped
  };
  std::map<std::string, Key> keys;  // by lower-case path below HKEY_LOCAL_MACHINE
  std::vector<std::string> diagnostics;
  std::string source;
  std::string problem;  // why the file was not read
  int long_line = 0;    // the first line longer than any registry line, 0 for none
};

namespace {

constexpr std::string_view kRoot = "hkey_local_machine";

// The largest registry file read, and the longest line (with its continuations), key path and
// value name in it: far beyond what the system stores (paths of up to 4096 characters, also as
// UTF-16 hex data), small enough that a damaged or hostile file cannot take the memory.
constexpr std::size_t kFileMax = 1u << 20;
constexpr std::size_t kLineMax = 32768;
constexpr std::size_t kKeyMax = 4096;
constexpr std::size_t kNameMax = 4096;
constexpr std::size_t kDiagnosticsMax = 100;
constexpr std::size_t kShownMax = 80;  // of a value that cannot be read, in a report

// "Software\Zelk\Keyboard", "\Software\Zelk\Keyboard\" -> "software\zelk\keyboard".
std::string normalise_key(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return detail::lower(key);
}

// Reads a quoted string starting at s[pos] == '"'; pos ends after the closing quote.
bool read_quoted(std::string_view s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c == '\\') {
      if (pos >= s.size()) return false;
      out += s[pos++];
    } else {
      out += c;
    }
  }
  return false;
}

bool parse_hex_bytes(std::string_view s, std::vector<std::uint8_t>& out) {
  out.clear();
  std::string t;
  for (char c : s)
    if (c != ' ' && c != '\t') t += c;
  if (t.empty()) return true;
  std::stringstream ss(t);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (item.size() != 2 || zpx::hex::value(item[0]) < 0 || zpx::hex::value(item[1]) < 0)
      return false;
    out.push_back(
        static_cast<std::uint8_t>(zpx::hex::value(item[0]) * 16 + zpx::hex::value(item[1])));
  }
  return true;
}

// Parses the data part after '='; false when malformed. wide: the file is a "Version 5.00" export,
// whose hex(1), hex(2) and hex(7) texts are UTF-16LE; REGEDIT4 files hold them as single bytes.
bool parse_data(std::string_view data, bool wide, RegValue& v, std::string& why) {
  data = detail::trim(data);
  if (!data.empty() && data.front() == '"') {
    std::size_t pos = 0;
    std::string text;
    if (!read_quoted(data, pos, text) || !detail::trim(data.substr(pos)).empty()) {
      why = "unterminated or trailing text after a string";
      return false;
    }
    v.type = RegType::String;
    v.text = text;
    return true;
  }
  std::string lower = detail::lower(data.substr(0, std::min<std::size_t>(data.size(), 8)));
  if (lower.rfind("dword:", 0) == 0) {
    std::string_view digits = data.substr(6);
    if (digits.empty() || digits.size() > 8) {
      why = "a dword needs 1 to 8 hexadecimal digits";
      return false;
    }
    std::uint64_t n = 0;
    for (char c : digits) {
      int d = zpx::hex::value(c);
      if (d < 0) {
        why = "a dword needs hexadecimal digits";
        return false;
      }
      n = n * 16 + static_cast<unsigned>(d);
    }
    v.type = RegType::Dword;
    v.number = n;
    return true;
  }
  if (lower.rfind("hex", 0) == 0) {
    std::size_t colon = data.find(':');
    if (colon == std::string_view::npos) {
      why = "hex data without ':'";
      return false;
    }
    std::string kind = detail::lower(data.substr(3, colon - 3));
    if (!parse_hex_bytes(data.substr(colon + 1), v.data)) {
      why = "malformed hex bytes";
      return false;
    }
    if (kind.empty() || kind == "(3)") {
      v.type = RegType::Binary;
    } else if (kind == "(2)" || kind == "(7)" || kind == "(1)") {
      v.type = kind == "(7)"   ? RegType::MultiString
               : kind == "(2)" ? RegType::ExpandString
                               : RegType::String;
      std::string raw(v.data.begin(), v.data.end());
      std::string text = wide ? text_file_to_cp1252("\xFF\xFE" + raw) : raw;
      // The terminating zero (two for a multi-string) is not part of the text.
      while (!text.empty() && text.back() == '\0') text.pop_back();
      v.text = text;
    } else if (kind == "(4)" || kind == "(b)") {
      const std::size_t size = kind == "(4)" ? 4 : 8;
      if (v.data.size() != size) {
        why = kind == "(4)" ? "a dword needs 4 bytes" : "a qword needs 8 bytes";
        return false;
      }
      v.type = size == 4 ? RegType::Dword : RegType::Qword;
      v.number = 0;
      for (std::size_t i = size; i-- > 0;) v.number = v.number << 8 | v.data[i];
    } else {
      why = "unsupported hex value kind";
      return false;
    }
    return true;
  }
  why = "unrecognised value data";
  return false;
}

// Reads the lines of a registry file into Data, one logical line (with its continuations) at a
// time. Lines, key paths and value names longer than any the system writes are skipped with a
// diagnostic, and keys are stored without copies of their parents (a parent exists when a key
// below it does), so that memory stays proportional to the file, whatever it holds.
class Parser {
 public:
  Parser(const std::string& text, Registry::Data& d) : in_(text), d_(d) {}

  void run() {
    std::string line;
    while (next_line(line)) {
      if (line.empty() || line[0] == ';') continue;
      if (!header_seen_ && header(line)) continue;
      if (line.front() == '[')
        key_line(line);
      else
        value_line(line);
    }
  }

 private:
  void diag(const std::string& why) {
    if (d_.diagnostics.size() < kDiagnosticsMax)
      d_.diagnostics.push_back("line " + std::to_string(first_) + ": " + why);
    else if (d_.diagnostics.size() == kDiagnosticsMax)
      d_.diagnostics.push_back("more lines skipped");
  }

  // The next logical line, trimmed: a trailing backslash continues it (long hex data). A line
  // that grows beyond kLineMax is read to its end and given as empty, with a diagnostic.
  bool next_line(std::string& line) {
    std::string raw;
    if (!std::getline(in_, raw)) return false;
    first_ = ++lineno_;
    line = std::string(detail::trim(raw));
    bool too_long = line.size() > kLineMax;
    const bool comment = !line.empty() && line[0] == ';';  // continues nothing
    while (!comment && !line.empty() && line.back() == '\\' && std::getline(in_, raw)) {
      ++lineno_;
      line.pop_back();
      const std::string_view more = detail::trim(raw);
      too_long = too_long || line.size() + more.size() > kLineMax;
      if (!too_long)
        line += more;
      else  // read on to its end, keeping nothing of it
        line = !more.empty() && more.back() == '\\' ? "\\" : "";
    }
    if (too_long) {
      if (!d_.long_line) d_.long_line = first_;
      diag("longer than " + std::to_string(kLineMax) + " characters");
      line.clear();
    }
    return true;
  }

  bool header(const std::string& line) {
    header_seen_ = true;
    if (line == "REGEDIT4") return true;
    if (line.rfind("Windows Registry Editor Version", 0) == 0) {
      wide_ = true;
      return true;
    }
    // Read it all the same: the lines below still say what they mean.
    diag("no REGEDIT4 or Windows Registry Editor header");
    return false;
  }

  void key_line(const std::string& line) {
    current_ = nullptr;
    in_hklm_ = false;
    seen_key_ = true;
    if (line.back() != ']') return diag("key line without ']'");
    std::string path = line.substr(1, line.size() - 2);
    if (!path.empty() && path[0] == '-') return diag("key deletions are not supported");
    if (path.size() > kKeyMax)
      return diag("key longer than " + std::to_string(kKeyMax) + " characters");
    std::string lowered = detail::lower(path);
    if (lowered.rfind(kRoot, 0) != 0 ||
        (lowered.size() > kRoot.size() && lowered[kRoot.size()] != '\\')) {
      return;  // other roots are not ours: skipped without complaint
    }
    in_hklm_ = true;
    current_ = &d_.keys[normalise_key(std::string_view(path).substr(kRoot.size()))];
  }

  void value_line(const std::string& line) {
    if (!in_hklm_) {
      if (!seen_key_) diag("value outside a key");
      return;  // or a value of a key that is not ours
    }
    std::string name;
    std::size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (!read_quoted(line, pos, name)) {
      return diag("malformed value name");
    }
    if (name.size() > kNameMax)
      return diag("value name longer than " + std::to_string(kNameMax) + " characters");
    std::string_view rest = detail::trim(std::string_view(line).substr(pos));
    if (rest.empty() || rest.front() != '=') return diag("expected '=' after the value name");
    rest.remove_prefix(1);
    if (detail::trim(rest) == "-") return diag("value deletions are not supported");
    RegValue v;
    std::string why;
    std::string lname = detail::lower(name);
    if (!parse_data(rest, wide_, v, why)) {
      // Readers name it: a value that silently reads as absent switches things off unseen.
      if (current_->unreadable.size() < kDiagnosticsMax) {
        std::string shown(detail::trim(rest).substr(0, kShownMax));
        if (shown.size() < detail::trim(rest).size()) shown += "...";
        current_->unreadable[lname] = "'" + shown + "' cannot be read (" + why + ")";
      }
      return diag(why);
    }
    current_->unreadable.erase(lname);
    if (!current_->values.count(lname)) current_->order.push_back(name);
    current_->values[lname] = std::move(v);  // a later line for the same name replaces the value
  }

  std::istringstream in_;
  Registry::Data& d_;
  Registry::Data::Key* current_ = nullptr;
  int lineno_ = 0;
  int first_ = 0;  // the first line of the logical line being read
  bool header_seen_ = false;
  bool wide_ = false;
  bool in_hklm_ = false;
  bool seen_key_ = false;
};

std::shared_ptr<Registry::Data> parse(const std::string& text, const std::string& source) {
  auto d = std::make_shared<Registry::Data>();
  d->source = source;
  Parser(text, *d).run();
  return d;
}

std::string default_path() {
  if (const char* p = trusted_env("ZPX_REGISTRY"); p && *p) return p;
  if (const char* x = trusted_env("XDG_CONFIG_HOME"); x && *x) {
    std::string path = std::string(x) + "/zelk/registry.reg";
    if (std::ifstream(path)) return path;
  } else if (const char* h = trusted_env("HOME"); h && *h) {
    std::string path = std::string(h) + "/.config/zelk/registry.reg";
    if (std::ifstream(path)) return path;
  }
  return "/etc/zelk/registry.reg";
}

}  // namespace

Registry::Registry() : d_(std::make_shared<Data>()) {}
Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;
Registry::Registry(const Registry&) = default;
Registry& Registry::operator=(const Registry&) = default;

Registry Registry::open_default() { return open_file(default_path()); }

Registry Registry::open_file(const std::string& path) {
  Registry r;
  auto d = std::make_shared<Data>();
  d->source = path;
  r.d_ = d;
  // A file that is not read gives an empty registry, saying why; a refused one also in problem().
  auto unread = [&](const std::string& why, bool refused) {
    d->diagnostics.push_back(why);
    if (refused) d->problem = why;
    return r;
  };
  const std::string too_large = path + " is larger than " + std::to_string(kFileMax) + " bytes";
  struct stat st {};
  // No registry file: nothing is configured, every key is missing.
  if (::stat(path.c_str(), &st) != 0) return r;
  if (!S_ISREG(st.st_mode)) return unread(path + ": cannot be read", false);
  // The registry names code to load (the key-hook component): a file that somebody else can
  // change is not used at all.
  if (std::string why = untrusted_file_problem(path); !why.empty())
    return unread(why + ": not used", true);
  std::string text;
  const detail::FileRead got = detail::read_bounded(path, kFileMax, text);
  if (got == detail::FileRead::Failed) return unread(path + ": cannot be read", false);
  if (got == detail::FileRead::TooLarge) return unread(too_large + ": not used", true);
  auto parsed = parse(text_file_to_cp1252(text), path);
  // A line longer than any the registry holds: the file is damaged or made to harm.
  if (parsed->long_line)
    return unread(path + ": line " + std::to_string(parsed->long_line) + " is longer than " +
                      std::to_string(kLineMax) + " characters: not used",
                  true);
  r.d_ = parsed;
  return r;
}

Registry Registry::from_text(const std::string& text) {
  Registry r;
  r.d_ = parse(text, "");
  return r;
}

bool Registry::key_exists(const std::string& key) const {
  const std::string k = normalise_key(key);
  if (d_->keys.count(k) > 0) return true;
  // A parent of a key exists too: the first key at or after "K\\" starts with it when any does.
  const std::string below = k + "\\";
  const auto it = d_->keys.lower_bound(below);
  return it != d_->keys.end() && it->first.compare(0, below.size(), below) == 0;
}

RegResult Registry::read(const std::string& key, const std::string& name, RegValue& out) const {
  auto k = d_->keys.find(normalise_key(key));
  if (k == d_->keys.end()) return RegResult::NoKey;
  auto v = k->second.values.find(detail::lower(name));
  if (v == k->second.values.end()) return RegResult::NoValue;
  out = v->second;
  return RegResult::Ok;
}

RegResult Registry::read_dword(const std::string& key, const std::string& name,
                               std::uint32_t& out) const {
  RegValue v;
  RegResult r = read(key, name, v);
  if (r != RegResult::Ok) return r;
  if (v.type != RegType::Dword) return RegResult::WrongType;
  out = static_cast<std::uint32_t>(v.number);
  return RegResult::Ok;
}

RegResult Registry::read_string(const std::string& key, const std::string& name,
                                std::string& out) const {
  RegValue v;
  RegResult r = read(key, name, v);
  if (r != RegResult::Ok) return r;
  if (v.type != RegType::String && v.type != RegType::ExpandString) return RegResult::WrongType;
  out = v.text;
  return RegResult::Ok;
}

std::string Registry::unreadable(const std::string& key, const std::string& name) const {
  auto k = d_->keys.find(normalise_key(key));
  if (k == d_->keys.end()) return {};
  auto u = k->second.unreadable.find(detail::lower(name));
  return u == k->second.unreadable.end() ? std::string() : u->second;
}

std::vector<std::string> Registry::value_names(const std::string& key) const {
  auto k = d_->keys.find(normalise_key(key));
  return k == d_->keys.end() ? std::vector<std::string>{} : k->second.order;
}

const std::vector<std::string>& Registry::diagnostics() const { return d_->diagnostics; }
const std::string& Registry::source() const { return d_->source; }
const std::string& Registry::problem() const { return d_->problem; }

}  // namespace platform
