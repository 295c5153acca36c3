#include "platform/ini.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "common/hex.h"
#include "platform/bounded_file.h"
#include "platform/text1252.h"
#include "platform/text_util.h"

namespace platform {

struct IniFile::Data {
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;  // key, value as written
  };
  std::vector<Section> sections;
  bool readable = false;
  std::string problem;  // why the file was not used
  std::string name;     // the file as the program named it, for reports

  const Section* find(const std::string& section) const {
    for (const auto& s : sections)
      if (detail::iequals(s.name, section)) return &s;  // the first such section wins
    return nullptr;
  }
  // "[Crypt] Enabled" as the file writes them, for reports; the caller knows the key exists.
  std::string written(const std::string& section, const std::string& key) const {
    const Section* s = find(section);
    for (const auto& e : s->entries)
      if (detail::iequals(e.first, key)) return "[" + s->name + "] " + e.first;
    return {};
  }
  // The value as the profile readers see it: one pair of surrounding double quotes is not part of
  // it. nullopt when the section or the key is missing.
  std::optional<std::string> value(const std::string& section, const std::string& key) const {
    const Section* s = find(section);
    if (!s) return std::nullopt;
    for (const auto& e : s->entries) {
      if (!detail::iequals(e.first, key)) continue;  // the first such key wins
      const std::string& v = e.second;
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
      return v;
    }
    return std::nullopt;
  }
};

namespace {

// The largest file read, and the longest line, section and key name in it: far beyond what the
// system's settings hold (paths of up to 4096 characters), small enough that a damaged or hostile
// file cannot take the memory.
constexpr std::size_t kFileMax = 1u << 20;
constexpr std::size_t kLineMax = 8192;
constexpr std::size_t kNameMax = 1024;

std::shared_ptr<IniFile::Data> parse(const std::string& text) {
  auto d = std::make_shared<IniFile::Data>();
  d->readable = true;
  std::istringstream in(text);
  std::string raw;
  IniFile::Data::Section* current = nullptr;
  while (std::getline(in, raw)) {
    if (raw.size() > kLineMax) continue;  // longer than any setting: skipped
    std::string_view line = detail::trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      auto close = line.find(']');
      std::string name(detail::trim(
          line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      // The keys of a section whose name is too long belong to none.
      if (name.size() > kNameMax) {
        current = nullptr;
        continue;
      }
      d->sections.push_back({name, {}});
      current = &d->sections.back();
      continue;
    }
    if (!current) continue;  // lines before the first section belong to no section
    auto eq = line.find('=');
    if (eq == std::string_view::npos || eq > kNameMax) continue;
    current->entries.emplace_back(std::string(detail::trim(line.substr(0, eq))),
                                  std::string(detail::trim(line.substr(eq + 1))));
  }
  return d;
}

}  // namespace

IniFile::IniFile() : d_(std::make_shared<Data>()) {}
IniFile::~IniFile() = default;
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;
IniFile::IniFile(const IniFile&) = default;
IniFile& IniFile::operator=(const IniFile&) = default;

IniFile IniFile::load(const std::string& path) {
  IniFile f;
  std::string text;
  switch (detail::read_bounded(path, kFileMax, text)) {
    case detail::FileRead::Whole: {
      auto d = parse(text_file_to_cp1252(text));
      d->name = path;
      f.d_ = d;
      break;
    }
    case detail::FileRead::TooLarge: {
      auto d = std::make_shared<Data>();
      d->problem = path + " is larger than " + std::to_string(kFileMax) + " bytes: not used";
      f.d_ = d;
      break;
    }
    case detail::FileRead::Failed:
      break;  // missing, a folder or unreadable: reads as empty
  }
  return f;
}

IniFile IniFile::from_text(const std::string& text) {
  IniFile f;
  f.d_ = parse(text);
  return f;
}

bool IniFile::readable() const { return d_->readable; }
const std::string& IniFile::name() const { return d_->name; }
const std::string& IniFile::problem() const { return d_->problem; }

bool IniFile::section_exists(const std::string& section) const {
  return d_->find(section) != nullptr;
}

bool IniFile::key_exists(const std::string& section, const std::string& key) const {
  return d_->value(section, key).has_value();
}

std::string IniFile::read_string(const std::string& section, const std::string& key,
                                 const std::string& def, std::size_t limit) const {
  std::string r = d_->value(section, key).value_or(def);
  if (limit > 0 && r.size() > limit - 1) r.resize(limit - 1);
  return r;
}

namespace {

int digit_value(char c, int base) {
  int d = zpx::hex::value(c);
  return d < base ? d : -1;
}

}  // namespace

int IniFile::read_integer(const std::string& section, const std::string& key, int def) const {
  std::optional<std::string> v = d_->value(section, key);
  if (!v) return def;
  std::string_view s = *v;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return def;
  std::uint64_t n = 0;
  for (char c : s) {
    int d = digit_value(c, base);
    if (d < 0) return def;
    n = n * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (n > 0xFFFFFFFFu) return def;
  }
  if (base == 16) {
    // Hexadecimal numbers fill all 32 bits: $FFFFFFFF is -1.
    auto bits = static_cast<std::uint32_t>(n);
    if (negative) bits = 0u - bits;
    return static_cast<int>(bits);
  }
  long long signed_n = negative ? -static_cast<long long>(n) : static_cast<long long>(n);
  if (signed_n < INT_MIN || signed_n > INT_MAX) return def;
  return static_cast<int>(signed_n);
}

int IniFile::read_profile_int(const std::string& section, const std::string& key, int def) const {
  std::optional<std::string> v = d_->value(section, key);
  if (!v) return def;
  const char* p = v->c_str();
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // The number wraps at 32 bits as the profile readers' own conversion does.
  std::uint32_t n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10u + static_cast<std::uint32_t>(*p++ - '0');
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

namespace {

std::string setting_text(const IniFile::Data& d, const std::string& section, const std::string& key,
                         const std::string& value) {
  return (d.name.empty() ? "" : d.name + " ") + d.written(section, key) + "='" + value + "'";
}

}  // namespace

std::string IniFile::integer_problem(const std::string& section, const std::string& key) const {
  const std::optional<std::string> v = d_->value(section, key);
  if (!v || v->empty()) return {};
  // A value read_integer gives back whatever its default: it is a number.
  if (read_integer(section, key, 0) == 0 && read_integer(section, key, 1) == 1) {
    return setting_text(*d_, section, key, *v) + " is not a number: setting ignored";
  }
  return {};
}

std::string IniFile::switch_problem(const std::string& section, const std::string& key,
                                    const std::vector<std::string>& words) const {
  const std::optional<std::string> v = d_->value(section, key);
  if (!v || v->empty()) return {};
  std::string list;
  for (const auto& w : words) {
    if (detail::iequals(*v, w)) return {};
    list += (list.empty() ? "" : ", ") + w;
  }
  return setting_text(*d_, section, key, *v) + " is not one of " + list + ": setting ignored";
}

}  // namespace platform
