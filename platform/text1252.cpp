#include "platform/text1252.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// 80h-9Fh of Windows-1252; 0 where the code page leaves the byte undefined.
constexpr std::uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// 80h-FFh of code page 850.
constexpr std::uint16_t k850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The Windows-1252 byte of a code point, '?' when the code page has none. The five bytes the code
// page leaves undefined travel as U+0081 etc. (see cp1252_to_utf8) and come back unchanged.
char to_cp1252(std::uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) return static_cast<char>(cp);
  if (cp >= 0x80 && cp < 0xA0) return kHigh[cp - 0x80] == 0 ? static_cast<char>(cp) : '?';
  for (int k = 0; k < 32; ++k)
    if (kHigh[k] == cp) return static_cast<char>(0x80 + k);
  return '?';
}

// The code point of the UTF-8 sequence at text[i] and its length; 0 when it is malformed: a lead
// byte without all its continuation bytes, a stray continuation byte, or an overlong form (which
// could smuggle in a zero byte).
std::size_t decode_utf8(const std::string& text, std::size_t i, std::uint32_t& cp) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F;
    len = 2;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F;
    len = 3;
  } else if ((c & 0xF8) == 0xF0) {
    cp = c & 0x07;
    len = 4;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (t & 0x3F);
  }
  static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  return cp < kMin[len] ? 0 : len;
}

// The code page 850 byte of a code point; false when the code page has none.
bool to_cp850(std::uint32_t cp, char& out) {
  if (cp < 0x80) {
    out = static_cast<char>(cp);
    return true;
  }
  for (int k = 0; k < 128; ++k) {
    if (k850[k] != cp) continue;
    out = static_cast<char>(0x80 + k);
    return true;
  }
  return false;
}

// The byte of a code point in a code page; false when the code page has none.
bool to_code_page(std::uint32_t cp, CodePage page, char& out) {
  if (page == CodePage::Dos850) return to_cp850(cp, out);
  out = to_cp1252(cp);
  return out != '?' || cp == '?';
}

std::string utf16_to_cp1252(const std::string& bytes, std::size_t start, bool little_endian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
    unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    std::uint32_t unit = little_endian ? (a | b << 8) : (a << 8 | b);
    // A surrogate pair stands for a character outside the code page anyway.
    out += (unit >= 0xD800 && unit < 0xE000) ? '?' : to_cp1252(unit);
    if (unit >= 0xD800 && unit < 0xDC00) i += 2;  // skip the low half as well
  }
  return out;
}

}  // namespace

std::string cp1252_to_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    std::uint32_t cp = c;
    if (c >= 0x80 && c < 0xA0) cp = kHigh[c - 0x80] ? kHigh[c - 0x80] : c;
    put_utf8(out, cp);
  }
  return out;
}

std::string utf8_to_cp1252(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      out += '?';  // only the lead byte is lost
      ++i;
      continue;
    }
    i += len;
    out += to_cp1252(cp);
  }
  return out;
}

bool terminal_is_utf8() {
  // A locale object of its own, from the environment as it is now: the program's locale stays as
  // it is.
  const locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  std::string set;
  if (loc != static_cast<locale_t>(nullptr)) {
    set = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
  } else {
    // A locale that is named but not installed: its name still says the terminal's character set
    // ("en_US.UTF-8").
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(name);
      if (!v || !*v) continue;
      const std::string locale = v;
      const std::size_t dot = locale.find('.');
      if (dot != std::string::npos) set = locale.substr(dot + 1, locale.find('@', dot) - dot - 1);
      break;
    }
  }
  for (char& c : set) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return set == "UTF-8" || set == "UTF8";
}

std::string cp850_to_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) put_utf8(out, c < 0x80 ? c : k850[c - 0x80]);
  return out;
}

std::string to_terminal(const std::string& text, CodePage page) {
  if (!terminal_is_utf8()) return text;
  return page == CodePage::Dos850 ? cp850_to_utf8(text) : cp1252_to_utf8(text);
}

bool from_terminal(const std::string& text, CodePage page, std::string& out, std::string& bad) {
  out.clear();
  bad.clear();
  if (!terminal_is_utf8()) {
    out = text;
    return true;
  }
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    char code[16];
    if (len == 0) {
      std::snprintf(code, sizeof code, "%02X", static_cast<unsigned char>(text[i]));
      bad = std::string("byte ") + code + " is not UTF-8";
      return false;
    }
    char c = 0;
    if (!to_code_page(cp, page, c)) {
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      bad = "'" + text.substr(i, len) + "' (" + code + ") has no code in " +
            (page == CodePage::Dos850 ? "code page 850" : "Windows-1252");
      return false;
    }
    out += c;
    i += len;
  }
  return true;
}

std::string text_file_to_cp1252(const std::string& bytes) {
  auto starts = [&](const char* bom, std::size_t n) {
    return bytes.size() >= n && bytes.compare(0, n, bom, n) == 0;
  };
  if (starts("\xFF\xFE", 2)) return utf16_to_cp1252(bytes, 2, true);
  if (starts("\xFE\xFF", 2)) return utf16_to_cp1252(bytes, 2, false);
  if (starts("\xEF\xBB\xBF", 3)) return utf8_to_cp1252(bytes.substr(3));
  return bytes;
}

}  // namespace platform
