#include "tools/zpxpos_usb.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/library.h"
#include "platform/process.h"
#include "tools/tool_usage.h"
#include "usb/settings.h"
#include "zpxusb.h"

namespace zpxpos {

const char kUsbSynopsis[] =
    "       zpxpos usb monitor [--seconds N]\n"
    "       zpxpos usb send COMMAND [ARG...]\n";
const char kUsbHelp[] =
    "usb monitor  opens the USB keyboard and prints its input as the USB device library\n"
    "             reports it, one line each: key down|up code HEX number HEX, card \"T1\" \"T2\"\n"
    "             \"T3\", keylock N, tco \"TEXT\", scanner; for N seconds, else until SIGINT or\n"
    "             the end of the standard input\n"
    "usb send     opens the USB keyboard, sends a command and prints its result code (and the\n"
    "             text read); commands: sound N, init_sound F1 F2 F3 V1 V2 V3 (Hz, volumes),\n"
    "             led off|green|red, fn on|off, version [ITEM] (hexadecimal item, 9B the serial\n"
    "             number; none the firmware version), keylock (prints the position, -1 none)\n";

// A text in double quotes, with quotes, backslashes and bytes outside printable ASCII escaped.
std::string quoted(const char* text) {
  std::string out = "\"";
  char esc[8];
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20 || *p >= 0x7F) {
      std::snprintf(esc, sizeof esc, "\\x%02X", *p);
      out += esc;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kNoLibrary = 4;

constexpr int kTextLimit = 255;
constexpr int kReadMs = 1000;
// readdata_USB waits in units of 100 microseconds.
constexpr std::uint32_t kByteWait = 10000;
constexpr std::int64_t kPollMs = 10;
// read_Keylock gives up after 5 seconds without an answer; one that took most of that got none.
constexpr std::int64_t kKeylockAnswerWait = 4500;

// The exports zpxpos uses, bound by name.
struct Usb {
  platform::Library library;
  std::string missing;

  decltype(&::Open_USB) open = nullptr;
  decltype(&::Close_USB) close = nullptr;
  decltype(&::Set_Callback) set_callback = nullptr;
  decltype(&::readdata_USB) readdata = nullptr;
  decltype(&::read_POS_key_USB) read_key = nullptr;
  decltype(&::read_MSR_data_USB) read_msr = nullptr;
  decltype(&::read_Version_USB) read_version = nullptr;
  decltype(&::read_TCO_data_USB) read_tco = nullptr;
  decltype(&::read_Keylock) read_keylock = nullptr;
  decltype(&::Init_Sound_USB) init_sound = nullptr;
  decltype(&::Sound_USB) sound = nullptr;
  decltype(&::Accept_LED) accept_led = nullptr;
  decltype(&::Set_FN_Layer) fn_layer = nullptr;
  decltype(&::zpx_usb_channel_keys) channel_keys = nullptr;  // optional

  template <typename Fn>
  void bind(Fn& fn, const char* name) {
    fn = library.bind<Fn>(name);
    if (!fn && missing.empty()) missing = name;
  }
};

// Loads the library and binds every export used; false (with the reason on stderr) when one is
// missing. A library whose start-up failed (no key-hook component, shared memory or events)
// does not load.
bool load(Usb& u) {
  u.library = platform::Library::load("ZPXUSB.DLL");
  if (!u.library) {
    std::cerr << "zpxpos: cannot load ZPXUSB.DLL: " << u.library.error() << "\n";
    return false;
  }
  u.bind(u.open, "Open_USB");
  u.bind(u.close, "Close_USB");
  u.bind(u.set_callback, "Set_Callback");
  u.bind(u.readdata, "readdata_USB");
  u.bind(u.read_key, "read_POS_key_USB");
  u.bind(u.read_msr, "read_MSR_data_USB");
  u.bind(u.read_version, "read_Version_USB");
  u.bind(u.read_tco, "read_TCO_data_USB");
  u.bind(u.read_keylock, "read_Keylock");
  u.bind(u.init_sound, "Init_Sound_USB");
  u.bind(u.sound, "Sound_USB");
  u.bind(u.accept_led, "Accept_LED");
  u.bind(u.fn_layer, "Set_FN_Layer");
  u.channel_keys = u.library.bind<decltype(&::zpx_usb_channel_keys)>("zpx_usb_channel_keys");
  if (!u.missing.empty()) std::cerr << "zpxpos: ZPXUSB.DLL lacks " << u.missing << "\n";
  return u.missing.empty();
}

int usage_error(const std::string& why) {
  std::cerr << "zpxpos: " << why << "\n" << kUsbSynopsis << kUsbHelp;
  return kUsageError;
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// ---- monitor ----

// The callback runs on the library's input thread and must return at once: it only notes the
// code; the main thread takes the input with the library's reads.
std::mutex g_mutex;
std::deque<std::int32_t> g_codes;
volatile std::sig_atomic_t g_interrupted = 0;

void noted(std::int32_t code) {
  std::lock_guard lock(g_mutex);
  g_codes.push_back(code);
}

bool next_code(std::int32_t& code) {
  std::lock_guard lock(g_mutex);
  if (g_codes.empty()) return false;
  code = g_codes.front();
  g_codes.pop_front();
  return true;
}

void interrupted(int) { g_interrupted = 1; }

// True once the standard input has ended (never waits).
bool input_ended() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & POLLNVAL) return true;  // no standard input at all
  char buffer[256];
  return ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

bool g_keys_encrypted = false;

void print_key(Usb& u, std::int32_t code) {
  std::uint8_t byte = 0;
  const bool got_byte = u.readdata(&byte, 1, kByteWait) == 0;
  std::int32_t key[2] = {0, 0};
  const std::uint8_t r = u.read_key(key, kReadMs);
  std::cout << "key " << (code == ZPXUSB_KEY_UP ? "up" : "down");
  std::cout << " code " << (got_byte ? hex(byte) : std::string("-"));
  // The byte channel carries a key as the keyboard sent it; the key number is decrypted.
  if (got_byte && g_keys_encrypted) std::cout << " (encrypted)";
  std::cout << " number " << (r == 0 ? hex(static_cast<unsigned>(key[0]) & 0xFF) : "-");
  if (r != 0) std::cout << " (result " << int{r} << ")";
  std::cout << "\n";
}

void print_card(Usb& u) {
  char t1[kTextLimit + 1] = {}, t2[kTextLimit + 1] = {}, t3[kTextLimit + 1] = {};
  const std::uint8_t r = u.read_msr(t1, kTextLimit, t2, kTextLimit, t3, kTextLimit, kReadMs);
  if (r != 0) {
    std::cout << "card result " << int{r} << "\n";
    return;
  }
  std::cout << "card " << quoted(t1) << " " << quoted(t2) << " " << quoted(t3) << "\n";
}

void print_tco(Usb& u) {
  char text[kTextLimit + 1] = {};
  const std::uint8_t r = u.read_tco(text, kTextLimit, kReadMs);
  if (r != 0)
    std::cout << "tco result " << int{r} << "\n";
  else
    std::cout << "tco " << quoted(text) << "\n";
}

// The keylock position is asked for (the library keeps no position to take): the keyboard answers
// with a keylock report of its own, whose code is the echo of this read and is not printed. Any
// answer has its echo, also one outside 0-10 that the read gives as -1 (taken for no echo, each
// such answer asked again, without end); only a read that waited in vain for an answer has none.
void print_keylock(Usb& u, int& echoes) {
  if (echoes > 0) {
    --echoes;
    return;
  }
  const platform::Deadline waited_in_vain(kKeylockAnswerWait);
  const std::int32_t position = u.read_keylock();
  if (position >= 0 || !waited_in_vain.expired()) ++echoes;
  std::cout << "keylock " << position << "\n";
}

void print_input(Usb& u, std::int32_t code, int& echoes) {
  switch (code) {
    case ZPXUSB_KEY_DOWN:
    case ZPXUSB_KEY_UP:
      print_key(u, code);
      break;
    case ZPXUSB_CARD:
      print_card(u);
      break;
    case ZPXUSB_KEYLOCK:
      print_keylock(u, echoes);
      break;
    case ZPXUSB_TCO_DATA:
      print_tco(u);
      break;
    case ZPXUSB_SCANNER:
      std::cout << "scanner\n";
      break;
    default:
      std::cout << "event " << code << "\n";
  }
  std::cout.flush();
}

bool switched_on(const platform::IniFile& ini, const char* key) {
  std::string v = ini.read_string("Crypt", key, "", 255);
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return v == "TRUE" || v == "ON" || v == "1";
}

// The library read the same zpxusb.ini when it opened the connection: with the encrypted channel
// on, the open succeeded only after the keyboard's answer was verified, and the reads below
// give the data decrypted. A channel on the published keys protects nothing: the line says so.
void print_channel(Usb& u) {
  const auto ini = zpxusb::load_settings(platform::executable_dir() + "/zpxusb.ini");
  const int keys = u.channel_keys ? u.channel_keys() : static_cast<int>(zpxusb::channel_keys(ini));
  if (keys == ZPXUSB_CHANNEL_OFF) {
    std::cout << "channel: not encrypted\n";
    return;
  }
  g_keys_encrypted = switched_on(ini, "Keyboard");
  std::string kinds;
  for (const char* k : {"Keyboard", "Keylock", "MSRTrack1", "MSRTrack2", "MSRTrack3"})
    if (switched_on(ini, k)) kinds += std::string(" ") + k;
  std::cout << "channel: "
            << (keys == ZPXUSB_PUBLISHED_KEYS ? std::string(zpxusb::kPublishedKeysNotice) + ";"
                                              : std::string("encrypted,"))
            << " keyboard authenticated; decrypted:"
            << (kinds.empty() ? " what the keyboard chose" : kinds) << "\n";
}

int monitor(Usb& u, int seconds) {
  if (u.open() != 0) {
    std::cerr << "zpxpos: the USB keyboard cannot be opened\n";
    return kFailed;
  }
  std::signal(SIGINT, interrupted);
  u.set_callback(noted);
  print_channel(u);
  std::cout << "monitoring\n" << std::flush;
  const platform::Deadline end(seconds > 0 ? seconds * 1000LL : 0);
  int echoes = 0;
  while (!g_interrupted) {
    if (seconds > 0 ? end.expired() : input_ended()) break;
    std::int32_t code = 0;
    if (next_code(code))
      print_input(u, code, echoes);
    else
      platform::sleep_ms(kPollMs);
  }
  u.set_callback(nullptr);
  u.close();
  return 0;
}

// ---- send ----

std::int32_t number(const std::string& word, int base = 10) {
  std::size_t used = 0;
  const long v = std::stol(word, &used, base);
  if (used != word.size()) throw std::invalid_argument(word);
  return static_cast<std::int32_t>(v);
}

// -1 for a word that names none of the choices.
int choice(const std::string& word, std::initializer_list<const char*> names) {
  int i = 0;
  for (const char* name : names) {
    if (word == name) return i;
    ++i;
  }
  return -1;
}

// The result code of the command, or -2 for wrong arguments; without a library only the
// arguments are checked (0 when they are right).
int send_command(Usb* u, const std::vector<std::string>& w) {
  const std::string& c = w[1];
  const std::size_t args = w.size() - 2;
  if (c == "sound" && args == 1) {
    const std::int32_t tone = number(w[2]);
    return u ? u->sound(tone) : 0;
  }
  if (c == "init_sound" && args == 6) {
    std::int32_t v[6];
    for (int i = 0; i < 6; ++i) v[i] = number(w[2 + i]);
    return u ? u->init_sound(v[0], v[1], v[2], v[3], v[4], v[5]) : 0;
  }
  const int led = args == 1 ? choice(w[2], {"off", "green", "red"}) : -1;
  if (c == "led" && led >= 0) return u ? u->accept_led(led) : 0;
  const int fn = args == 1 ? choice(w[2], {"off", "on"}) : -1;
  if (c == "fn" && fn >= 0) return u ? u->fn_layer(fn) : 0;
  if (c == "version" && args <= 1) {
    const std::int32_t item = args ? number(w[2], 16) : 0;
    if (!u) return 0;
    char text[kTextLimit + 1] = {};
    const int r = u->read_version(text, kTextLimit, item);
    if (r == 0) std::cout << "version " << quoted(text) << "\n";
    return r;
  }
  if (c == "keylock" && args == 0) {
    if (!u) return 0;
    const std::int32_t position = u->read_keylock();
    std::cout << "keylock " << position << "\n";
    return position >= 0 ? 0 : kFailed;
  }
  return -2;
}

// The arguments are checked before anything is loaded.
bool send_arguments_fit(const std::vector<std::string>& words) {
  try {
    return send_command(nullptr, words) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

int send(Usb& u, const std::vector<std::string>& words) {
  if (u.open() != 0) {
    std::cerr << "zpxpos: the USB keyboard cannot be opened\n";
    return kFailed;
  }
  const int result = send_command(&u, words);
  u.close();
  std::cout << "result " << result << "\n";
  return result == 0 ? 0 : kFailed;
}

}  // namespace

int usb_command(const std::vector<std::string>& words) {
  if (words.empty()) return usage_error("usb needs monitor or send");
  // An option where the command or the device command stands (monitor's --seconds aside).
  for (std::size_t k = 0; k < words.size() && k < 2; ++k)
    if (words[k].rfind("--", 0) == 0 && words[k] != "--seconds")
      return tool_usage::unknown_option("zpxpos", words[k]);
  if (words[0] == "monitor") {
    int seconds = 0;
    if (words.size() == 3 && words[1] == "--seconds") {
      try {
        seconds = number(words[2]);
      } catch (const std::exception&) {
        seconds = -1;
      }
      if (seconds <= 0) return usage_error("--seconds needs a positive number");
    } else if (words.size() != 1) {
      return usage_error("usb monitor takes only --seconds N");
    }
    Usb u;
    return load(u) ? monitor(u, seconds) : kNoLibrary;
  }
  if (words[0] == "send") {
    if (words.size() < 2) return usage_error("usb send needs a command");
    if (!send_arguments_fit(words)) return usage_error("wrong arguments for usb send " + words[1]);
    Usb u;
    return load(u) ? send(u, words) : kNoLibrary;
  }
  return usage_error("unknown usb command " + words[0]);
}

}  // namespace zpxpos
