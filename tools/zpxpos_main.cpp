// zpxpos: the service library from the command line, for POS integrators. Translates scan codes
// as the library's hook does, shows peripheral data as an application receives it, and sends
// device commands to the keyboard.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/languages.h"
#include "platform/library.h"
#include "platform/queue.h"
#include "service/translate.h"
#include "tools/tool_usage.h"
#include "tools/zpxpos_usb.h"
#include "vkbd/keyboard.h"

namespace {

// usage() joins these in this order: synopsis, USB synopsis, help, USB help, exit codes. The USB
// synopsis lines carry the same indentation, so they continue these three lines.
constexpr char kSynopsis[] =
    "usage: zpxpos translate [--lang XX]\n"
    "       zpxpos feed [--lang XX] ITEM...\n"
    "       zpxpos send [--interface NAME] [--show-display] COMMAND [ARG...]\n";
constexpr char kHelp[] =
    "translate  reads lines of hexadecimal scan codes (set 1) and prints, per line, the\n"
    "           characters the service library's translation gives, as hexadecimal bytes; the\n"
    "           key state carries over from line to line, starting with every key up\n"
    "feed       has the virtual keyboard type each ITEM as a marked block and prints each block\n"
    "           as the application receives it; items: msr1:TEXT msr2:TEXT msr3:TEXT\n"
    "           barcode:TEXT keylock:N card:TEXT\n"
    "send       sends a device command and prints its result code and the bytes the keyboard\n"
    "           received; commands: beep, msr_autoinput_on ... kvk_read_data (the service\n"
    "           library's names without zpx_), leds N, tracks N, barcode_config TEXT,\n"
    "           barcode_data TEXT, display_data TEXT, display ROW TEXT, sendbyte HEX\n"
    "  --lang XX         language US GR FR UK SG SF IT SP (default GR, the library's own)\n"
    "  --interface NAME  transport by name (AUTO USB 2000 NT W95); default: automatic\n"
    "  --show-display    print the virtual keyboard's display rows afterwards\n"
    "  -h, --help        this text\n"
    "  --version         the version of zpxpos and of the libraries it loads\n";
constexpr char kExitCodes[] =
    "Exit codes: 0 done; 1 a line was not hexadecimal, a block did not arrive or the command\n"
    "failed (usb: the keyboard did not open or the result was not 0); 2 usage; 4 the service\n"
    "library (usb: the USB device library) cannot be loaded or lacks a function.\n";

std::string usage() {
  return std::string(kSynopsis) + zpxpos::kUsbSynopsis + "\n" + kHelp + zpxpos::kUsbHelp +
         kExitCodes;
}

// Exit codes listed in kExitCodes; 0 means done.
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kNoLibrary = 4;

int usage_error(const std::string& why) {
  std::cerr << "zpxpos: " << why << "\n" << usage();
  return kUsageError;
}

// Only the given name is upper-cased, so a table name must itself be upper case to match. For
// example, "fr" matches a row named "FR". Returns that row's index, or -1 for an unknown name.
int language_of(std::string_view name) {
  for (const auto& row : zpx::kLanguages)
    if (row.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), row.name.begin(),
                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
      return row.index;
  return -1;
}

// Each byte becomes two upper-case hex digits, separated by single spaces, so bytes 0x2A and 0x1E
// give "2A 1E". text holds the space, two digits and the terminator. Empty input gives an empty
// string.
std::string hex_bytes(const std::string& bytes) {
  std::string out;
  char text[4];
  for (unsigned char b : bytes) {
    std::snprintf(text, sizeof text, out.empty() ? "%02X" : " %02X", b);
    out += text;
  }
  return out;
}

// The bytes of a line of hexadecimal tokens ("2A 1E AA", "2a1e"); false at a token that is not.
bool parse_hex_line(const std::string& line, std::string& bytes) {
  // Digits accumulate across a token, and a separator is accepted only after an even number of
  // digits. So "2A 1E" and "2a1e" each give two bytes, while "2 A1" fails at the space. The
  // accepted '\r' lets CRLF lines parse.
  std::string digits;
  for (char c : line) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
    else if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      if (digits.size() % 2) return false;
    } else {
      return false;
    }
  }
  // A trailing odd digit fails too. An empty or blank line passes with no bytes.
  if (digits.size() % 2) return false;
  // Pairs are converted only after the whole line is checked, so stoi sees exactly two hex digits
  // each time.
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return true;
}

// One KeyState serves all lines, so a make code on one line and its break code on a later line act
// as one key held in between. The first line that is not hexadecimal ends the run with kFailed,
// after the earlier lines' output.
int translate_lines(int language) {
  service::KeyState state;
  std::string line;
  for (int number = 1; std::getline(std::cin, line); ++number) {
    std::string bytes;
    if (!parse_hex_line(line, bytes)) {
      std::cerr << "zpxpos: line " << number << " is not hexadecimal: " << line << "\n";
      return kFailed;
    }
    std::cout << hex_bytes(service::deliver_keystrokes(state, bytes, language)) << "\n";
  }
  return 0;
}

// ---- The service library, bound by name ----

using Callback = void (*)(std::int32_t);

// Holds a loaded library and the name of the first export that failed to bind. Callers bind
// everything they need and then check missing once.
struct Service {
  platform::Library library;
  std::string missing;

  template <typename Fn>
  Fn get(const char* name) {
    Fn fn = library.bind<Fn>(name);
    // Only the first failure is kept, so the error message names one export; the null pointer is
    // still returned.
    if (!fn && missing.empty()) missing = name;
    return fn;
  }
};

// Any load failure is reported on stderr here, so callers only return kNoLibrary.
bool load(Service& s) {
  s.library = platform::Library::load("ZPXFUNC.DLL");
  if (!s.library) std::cerr << "zpxpos: cannot load ZPXFUNC.DLL: " << s.library.error() << "\n";
  return s.library.loaded();
}

// ---- feed ----

struct BlockKind {
  const char* item;
  const char* getter;
  const char* registration;
};
// Row order matters. type_item and block_arrived use each row's position: 0-2 are MSR tracks 1-3,
// 3 the barcode, 4 the keylock and 5 the function card. kArrivals holds one instantiation per row.
constexpr BlockKind kKinds[] = {
    {"msr1", "zpx_msr_get_track1", "zpx_msr_callback_track1"},
    {"msr2", "zpx_msr_get_track2", "zpx_msr_callback_track2"},
    {"msr3", "zpx_msr_get_track3", "zpx_msr_callback_track3"},
    {"barcode", "zpx_get_barcode", "zpx_callback_barcode"},
    {"keylock", "zpx_get_keylock", "zpx_callback_keylock"},
    {"card", "zpx_get_functioncard", "zpx_callback_functioncard"},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

// feed fills these before any callback is registered, because block_arrived calls them from the
// callbacks.
const char* (*g_getters[kKindCount])() = {};
// Holds one line per arrived block, in arrival order. feed compares the size before and after
// typing an item to find what that item produced.
std::vector<std::string> g_received;

using zpxpos::quoted;

// A template gives each kind its own callback, because the registration passes only a plain
// function taking an int32. The argument is ignored, and the block is fetched through the kind's
// getter.
template <int Kind>
void block_arrived(std::int32_t) {
  g_received.push_back(std::string(kKinds[Kind].item) + " " + quoted(g_getters[Kind]()));
}
constexpr Callback kArrivals[kKindCount] = {block_arrived<0>, block_arrived<1>, block_arrived<2>,
                                            block_arrived<3>, block_arrived<4>, block_arrived<5>};

// kind must come from kind_of. Kinds 0-2 map to tracks 1-3, so msr2 (kind 1) types track 2.
void type_item(vkbd::Keyboard& keyboard, int kind, std::string_view text) {
  if (kind <= 2) keyboard.type_msr_track(kind + 1, text);
  if (kind == 3) keyboard.type_barcode(text);
  if (kind == 4) keyboard.type_keylock(text);
  if (kind == 5) keyboard.type_function_card(text);
}

// Splits at the first colon, so TEXT may itself contain colons, and the prefix must equal an item
// name exactly. For example, "barcode:12:34" gives kind 3 with text "12:34", while "msr1" without
// a colon gives -1.
int kind_of(const std::string& item, std::string& text) {
  const auto colon = item.find(':');
  if (colon == std::string::npos) return -1;
  text = item.substr(colon + 1);
  for (int k = 0; k < kKindCount; ++k)
    if (item.compare(0, colon, kKinds[k].item) == 0) return k;
  return -1;
}

int feed(int language, const std::vector<std::string>& items) {
  for (const auto& item : items) {
    std::string text;
    // All items are checked before anything is loaded, so a bad item is a usage error and nothing
    // is typed.
    if (kind_of(item, text) < 0) return usage_error("not an item: " + item);
  }
  Service s;
  if (!load(s)) return kNoLibrary;
  auto open = s.get<std::uint8_t (*)()>("zpx_open");
  auto close = s.get<std::uint8_t (*)()>("zpx_close");
  auto set_language = s.get<std::uint8_t (*)(std::int32_t)>("zpx_set_language");
  std::uint8_t (*registrations[kKindCount])(Callback) = {};
  for (int k = 0; k < kKindCount; ++k) {
    g_getters[k] = s.get<const char* (*)()>(kKinds[k].getter);
    registrations[k] = s.get<std::uint8_t (*)(Callback)>(kKinds[k].registration);
  }
  if (!s.missing.empty()) {
    std::cerr << "zpxpos: ZPXFUNC.DLL lacks " << s.missing << "\n";
    return kNoLibrary;
  }
  // Without --lang (language -1), the library keeps its own language.
  if (language >= 0) set_language(language);
  if (open() != 0) {
    std::cerr << "zpxpos: the keyboard hook cannot be installed\n";
    return kFailed;
  }
  // Callbacks are registered only after a successful open.
  for (int k = 0; k < kKindCount; ++k) registrations[k](kArrivals[k]);
  // The keyboard types on the layout of the language the library translates with (the
  // library's own starts as GR).
  auto keyboard = vkbd::default_keyboard();
  keyboard->set_language(language >= 0 ? language : 1);
  int result = 0;
  for (const auto& item : items) {
    std::string text;
    const int kind = kind_of(item, text);
    // Only blocks that arrive after this mark count for this item.
    const std::size_t before = g_received.size();
    type_item(*keyboard, kind, text);
    // Returns once at least one block beyond the mark has arrived, or false after 5000 ms. A
    // missing block sets kFailed, but the remaining items are still typed.
    if (!platform::pump_until([&] { return g_received.size() > before; }, 5000)) {
      std::cerr << "zpxpos: " << item << " did not arrive\n";
      result = kFailed;
    }
    // Every block that arrived during the wait is printed, and there may be more than one.
    for (std::size_t i = before; i < g_received.size(); ++i) std::cout << g_received[i] << "\n";
  }
  // Every path that passes a successful open reaches this close.
  close();
  return result;
}

// ---- send ----

struct Options {
  int language = -1;
  std::string interface;
  bool show_display = false;
  std::vector<std::string> words;
};

// Keeps only transcript entries whose direction is kHost, which the help text calls the bytes the
// keyboard received.
std::string keyboard_received(const vkbd::Keyboard& keyboard) {
  std::string out;
  for (const auto& e : keyboard.transcript())
    if (e.direction == vkbd::Direction::kHost) out += static_cast<char>(e.byte);
  return hex_bytes(out);
}

// Set by the display-complete callback. Only a nonzero value ends send_display's wait.
std::int32_t g_display_done = 0;
void display_done(std::int32_t value) { g_display_done = value; }

// The display command: opens the display, writes the row, waits until it is shown.
int send_display(Service& s, int row, const std::string& text) {
  auto open = s.get<std::uint8_t (*)()>("zpx_open");
  auto close = s.get<std::uint8_t (*)()>("zpx_close");
  auto display_open = s.get<std::uint8_t (*)()>("zpx_display_open");
  auto display = s.get<std::uint8_t (*)(const char*, std::uint8_t, std::int32_t)>("zpx_display");
  auto display_close = s.get<std::uint8_t (*)()>("zpx_display_close");
  auto on_done = s.get<std::uint8_t (*)(Callback)>("zpx_callback_displaycomplete");
  // All six exports are bound before any is called. If one is missing, nothing runs, and -1
  // reaches send.
  if (!s.missing.empty()) return -1;
  open();
  on_done(display_done);
  std::uint8_t result = display_open();
  // The row is written only after the display opened, and the wait happens only after a successful
  // write. A write not shown within 10000 ms makes the result 1. The display and the connection
  // are closed in every case.
  if (result == 0) result = display(text.c_str(), static_cast<std::uint8_t>(row), 1);
  if (result == 0 && !platform::pump_until([] { return g_display_done != 0; }, 10000)) result = 1;
  display_close();
  close();
  return result;
}

// Returns the command's result code, -1 when an export is missing, or -2 when the argument count
// is wrong. number() throws for an argument that does not start with a number; send turns that
// into a usage error.
int send_word(Service& s, const Options& o) {
  const std::string& command = o.words[0];
  const std::string arg = o.words.size() > 1 ? o.words[1] : "";
  auto number = [&](int base) { return static_cast<std::int32_t>(std::stol(arg, nullptr, base)); };
  if (command == "display") {
    // display needs exactly ROW and TEXT, and ROW is decimal.
    if (o.words.size() != 3) return -2;
    return send_display(s, number(10), o.words[2]);
  }
  if (command == "leds" || command == "msr_set_leds" || command == "tracks" ||
      command == "msr_set_tracks" || command == "sendbyte") {
    if (arg.empty()) return -2;
    // The leds and msr_set_leds words share one export, and so do tracks and msr_set_tracks.
    // sendbyte is bound under its own name, without zpx_, and its argument is hexadecimal:
    // "sendbyte 1B" passes 27. Words after the first argument are ignored here.
    const char* name = command == "sendbyte"                       ? "sendbyte"
                       : command.find("leds") != std::string::npos ? "zpx_msr_set_leds"
                                                                   : "zpx_msr_set_tracks";
    auto fn = s.get<std::uint8_t (*)(std::int32_t)>(name);
    return fn ? fn(number(command == "sendbyte" ? 16 : 10)) : -1;
  }
  if (command == "barcode_config" || command == "barcode_data" || command == "display_data") {
    // A missing text argument is passed as an empty string.
    auto fn = s.get<std::uint8_t (*)(const char*)>(("zpx_" + command).c_str());
    return fn ? fn(arg.c_str()) : -1;
  }
  // Any other command must stand alone and is bound as zpx_ plus its word, so beep calls zpx_beep.
  if (o.words.size() != 1) return -2;
  auto fn = s.get<std::uint8_t (*)()>(("zpx_" + command).c_str());
  return fn ? fn() : -1;
}

int send(const Options& o) {
  Service s;
  if (!load(s)) return kNoLibrary;
  auto keyboard = vkbd::default_keyboard();
  // The transcript is cleared first, so the printed bytes are those of this command only.
  keyboard->clear_transcript();
  if (!o.interface.empty()) {
    auto set = s.get<std::uint8_t (*)(const char*)>("zpx_set_interface");
    // If zpx_set_interface itself cannot be bound, the command still runs; only a failed selection
    // stops it.
    if (set && set(o.interface.c_str()) != 0) {
      std::cerr << "zpxpos: the interface " << o.interface << " cannot be selected\n";
      return kFailed;
    }
  }
  int result = 0;
  try {
    result = send_word(s, o);
  } catch (const std::exception&) {
    // number() is called only when an argument exists, so words[1] is there for the message. A
    // value out of range for long lands here too.
    return usage_error("not a number: " + o.words[1]);
  }
  if (result == -2) return usage_error("wrong arguments for " + o.words[0]);
  if (result == -1) {
    std::cerr << "zpxpos: ZPXFUNC.DLL has no command " << o.words[0] << "\n";
    // The exit code is a usage error when the first missing name begins with zpx_ and the command
    // word, as zpx_beep does for beep. It is kNoLibrary when another export was missing first, as
    // zpx_open can be for display.
    return s.missing.empty() || s.missing.rfind("zpx_" + o.words[0], 0) == 0 ? kUsageError
                                                                             : kNoLibrary;
  }
  std::cout << "result " << result << "\n";
  std::cout << "keyboard received: " << keyboard_received(*keyboard) << "\n";
  if (o.show_display) {
    const vkbd::Display d = keyboard->display();
    std::cout << "row1 " << quoted(d.row(0).c_str()) << "\n";
    std::cout << "row2 " << quoted(d.row(1).c_str()) << "\n";
  }
  // Any nonzero result from the device becomes exit code 1, after the output lines are printed.
  return result == 0 ? 0 : kFailed;
}

bool parse(int argc, char** argv, Options& o, std::string& error) {
  // Scanning starts after the command word. Options may stand before, between or after the words,
  // and all other words are kept in order. A final --lang or --interface without a value falls
  // through to the unknown-option branch.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--lang" && i + 1 < argc) {
      o.language = language_of(argv[++i]);
      // An unknown language sets error, which stops the loop below. Its text does not start with
      // --, so main reports it as a usage error.
      if (o.language < 0) error = std::string("unknown language ") + argv[i];
    } else if (a == "--interface" && i + 1 < argc) {
      o.interface = argv[++i];
    } else if (a == "--show-display") {
      o.show_display = true;
    } else if (a.rfind("--", 0) == 0) {
      error = a;  // an unknown option
      return false;
    } else {
      o.words.push_back(a);
    }
    if (!error.empty()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version wherever they stand: no command runs, nothing is loaded.
  for (int i = 1; i < argc; ++i) {
    if (tool_usage::is_help(argv[i])) {
      std::cout << usage();
      return 0;
    }
    if (tool_usage::is_version(argv[i]))
      return tool_usage::print_version("zpxpos", {"zpxfunc.dll", "zpxusb.dll"});
  }
  if (argc < 2) return usage_error("no command");
  const std::string command = argv[1];
  // A lone "-" is not taken as an option; it falls through to "unknown command".
  if (command.size() > 1 && command[0] == '-') return tool_usage::unknown_option("zpxpos", command);
  // usb gets its words unparsed, so --lang, --interface and --show-display do not apply to it.
  if (command == "usb") return zpxpos::usb_command(std::vector<std::string>(argv + 2, argv + argc));
  Options o;
  std::string error;
  // An error that is an option gets the unknown-option message; any other error gets the full
  // usage text.
  if (!parse(argc, argv, o, error))
    return error.rfind("--", 0) == 0 ? tool_usage::unknown_option("zpxpos", error)
                                     : usage_error(error);
  if (command == "translate") {
    if (!o.words.empty()) return usage_error("translate takes no arguments");
    // translate defaults to GR, while feed passes -1 on when --lang is absent.
    return translate_lines(o.language < 0 ? zpx::kGR : o.language);
  }
  if (command == "feed") {
    if (o.words.empty()) return usage_error("feed needs items");
    return feed(o.language, o.words);
  }
  if (command == "send") {
    if (o.words.empty()) return usage_error("send needs a command");
    return send(o);
  }
  return usage_error("unknown command " + command);
}
