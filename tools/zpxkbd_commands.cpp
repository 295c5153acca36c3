#include "tools/zpxkbd_commands.h"

#include <cstdio>
#include <filesystem>

#include "common/hex.h"
#include "common/languages.h"
#include "common/memory_header.h"
#include "common/zpx_check.h"
#include "common/zpx_format.h"
#include "compiler/zpxreader.h"
#include "platform/keyboard_lock.h"
#include "platform/library.h"
#include "platform/stop.h"
#include "tools/keytable_diff.h"
#include "tools/keytable_text.h"
#include "tools/zpxkbd_status.h"
#include "tools/zpxkbd_typed.h"
#include "zpxi32.h"

namespace zpxkbd {

namespace {

constexpr std::int32_t kWritten = 255;          // results from this on are successes
constexpr std::int32_t kNotAKeytable = -6;      // the library refused the file, sent nothing
constexpr std::int64_t kVersionWaitMs = 10000;  // the keyboard types its version text meanwhile
constexpr std::int64_t kVersionQuietMs = 1000;  // the text has ended when nothing came for this
constexpr std::int64_t kReplyQuietMs = 200;

std::string code_text(std::int32_t code) { return "(" + std::to_string(code) + ")"; }

std::string hex_bytes(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) out += (out.empty() ? "" : " ") + zpx::hex::text(b);
  return out;
}

std::string out_path(const Request& r, const Interface& i, const std::string& path) {
  return r.several ? path_for_interface(path, i.text) : path;
}

// A ZPS file, as the interface library tells it: the extension begins with ".ZPS" or ".zps".
bool serial_number_file(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  return ext.rfind(".ZPS", 0) == 0 || ext.rfind(".zps", 0) == 0;
}

// A failure for the summary of several ports: zpxkbd's finding and the library's text.
std::string failure_text(const std::string& finding, const Call& c) {
  return c.text.empty() ? finding : finding + ": " + c.text;
}

// zpxkbd's finding on standard error; it is also the port's result in the summary.
void finding(const Interface& i, const std::string& text, const Call& c = {}) {
  report(i, text);
  status::outcome(failure_text(text, c));
}

std::int64_t file_size(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

// Reads the keyboard's keytable into target; an existing target is replaced only by a
// successful read. text becomes the library's text, or after a failure why it failed.
bool read_keytable(const Interface& i, const std::string& target, std::string& text) {
  Sibling file(target);
  const Call c = upload(i, file.path());
  if (c.code < kWritten) {
    const std::string what =
        zpx::names_damage(c.text) ? c.text.substr(c.text.find(zpx::kDamagedPhrase))
        : c.code == ZPXI_STOPPED  ? "stopped: the keyboard's keytable was not read, no file written"
                                  : "the keyboard's keytable was not read " + code_text(c.code);
    report(i, what);
    text = failure_text(what, c);
    return false;
  }
  file.place();
  text = c.text;
  return true;
}

int upload_command(const Request& r, const Interface& i) {
  const std::string target = out_path(r, i, r.words[0]);
  check_destination(target, r.force);
  std::string text;
  const bool read = read_keytable(i, target, text);
  status::outcome(text, read ? file_size(target) : -1);
  return read ? kDone : kFailed;
}

std::string difference_text(const std::vector<std::uint8_t>& file,
                            const std::vector<std::uint8_t>& kbd, std::size_t at) {
  std::string t =
      "first difference at address " + zpx::hex::text(static_cast<unsigned>(at), 4) + "h: ";
  if (at < file.size() && at < kbd.size())
    return t + "file " + zpx::hex::text(file[at]) + "h, keyboard " + zpx::hex::text(kbd[at]) + "h";
  if (at == file.size()) return t + "the file ends, the keyboard's keytable goes on";
  return t + "the keyboard's keytable ends";
}

int verify(const Interface& i, const std::string& file, Shared& shared) {
  status::step("verify");
  const std::string back = shared.temp.file(shared.scratch + "verify.zpx");
  std::string failure;
  if (!read_keytable(i, back, failure)) {
    report(i, "verify failed: the keytable cannot be read back");
    status::outcome("verify failed: " + failure);
    return kFailed;
  }
  const auto a = read_bytes(file), b = read_bytes(back);
  if (const auto at = first_difference(a, b)) {
    finding(i, "verify failed: " + difference_text(a, b, *at) +
                   "; the keytable in the keyboard is not the file's (incomplete or wrong): "
                   "write it again");
    return kFailed;
  }
  report(i, "verified: " + std::to_string(a.size()) + " bytes equal");
  return kDone;
}

// Without the full read-back: the keyboard's header must give the file's length and checksum,
// else the keyboard does not hold the file (a library that reports a download it could not
// confirm, on a keyboard that took its bytes otherwise than sent).
int compare_header(const Interface& i, const std::string& file) {
  status::step("header");
  const auto bytes = read_bytes(file);
  std::uint8_t h[8] = {};
  const Call c = header(i, h);
  if (c.code != 0) {
    finding(i, "not confirmed: the keyboard's header cannot be read " + code_text(c.code), c);
    return kFailed;
  }
  const zpx::MemoryHeader kbd = zpx::MemoryHeader::of(h);
  const std::uint16_t sum = zpx::checksum(bytes);
  const std::string file_text =
      "length " + std::to_string(bytes.size()) + ", checksum " + zpx::hex::text(sum, 4) + "h";
  if (kbd.length() != bytes.size() || kbd.checksum() != sum) {
    finding(i, "the keyboard does not hold the file: its header gives length " +
                   std::to_string(kbd.length()) + ", checksum " +
                   zpx::hex::text(kbd.checksum(), 4) + "h; the file " + file_text +
                   ". Write it again");
    return kFailed;
  }
  report(i, "header agrees with the file: " + file_text);
  return kDone;
}

// A keyboard without a keytable: its header gives a length no keytable has (0 in a new
// keyboard's memory, FFFFh in erased memory).
bool holds_no_keytable(const zpx::MemoryHeader& h) {
  return h.length() < zpx::kSmallestKeytable || h.length() > zpx::kMemorySize;
}

// Reads the keyboard's keytable into the backup file; true to go on with the write. A keyboard
// that holds no keytable has nothing to lose: it is said, and no file is written.
bool backup(const Request& r, const Interface& i) {
  const std::string target = out_path(r, i, r.backup);
  check_destination(target, r.force);
  status::step("backup");
  std::uint8_t h[8] = {};
  const Call c = header(i, h);
  if (c.code == 0 && holds_no_keytable(zpx::MemoryHeader::of(h))) {
    report(i, "the keyboard holds no keytable: nothing to back up");
    return true;
  }
  std::string failure;
  if (c.code == 0 && read_keytable(i, target, failure)) return true;
  if (zpx::names_damage(failure)) {
    const std::string text =
        "backup impossible: the keytable in the keyboard is damaged; nothing written. The "
        "download without --backup repairs it";
    report(i, text);
    status::outcome(text);
    return false;
  }
  if (c.code != 0)
    failure = failure_text("the keyboard's header was not read " + code_text(c.code), c);
  report(i, "backup failed: nothing written");
  status::outcome("backup failed, nothing written: " + failure);
  return false;
}

// A word of a command line as a shell reads it back.
std::string shell_word(const std::string& w) {
  const bool plain = !w.empty() && w.find_first_not_of(
                                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                       "OPQRSTUVWXYZ0123456789_./:,=+-") == std::string::npos;
  if (plain) return w;
  std::string q = "'";
  for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The command that writes the keytable again after a write was stopped.
std::string again_command(const Request& r, const Interface& i) {
  std::string c =
      "zpxkbd -i " + shell_word(i.text) + " " + r.command + " " + shell_word(r.words[0]);
  if (r.command == "refresh")
    c += " --end " + std::to_string(r.refresh_end) + " --fill " + std::to_string(r.fill);
  return c;
}

// A write stopped by a signal: what the keyboard now holds and how to write it again.
int stopped_write(const Request& r, const Interface& i, const Call& c) {
  if (c.text.find("was not written") != std::string::npos) {
    finding(i, r.command + " stopped before the keyboard was written", c);
    return kFailed;
  }
  finding(i, r.command +
                 " stopped: the keyboard's keytable is now incomplete; write it again with: " +
                 again_command(r, i));
  return kFailed;
}

int write_keytable(const Request& r, const Interface& i, Shared& shared) {
  if (!r.backup.empty() && !backup(r, i)) return kFailed;
  if (platform::stop_requested()) {
    finding(i, r.command + " stopped before the keyboard was written");
    return kFailed;
  }
  status::step(r.command);
  const Call c = r.command == "refresh" ? refresh(i, shared.keytable, r.refresh_end, r.fill)
                                        : download(i, shared.keytable);
  if (c.code == ZPXI_STOPPED) return stopped_write(r, i, c);
  if (c.code == kNotAKeytable) {
    finding(i, r.command + " refused, nothing sent " + code_text(c.code), c);
    return kFileError;
  }
  if (c.code < kWritten) finding(i, r.command + " failed " + code_text(c.code), c);
  if (c.code == -7) return kFileError;  // not found
  if (c.code < kWritten) return kFailed;
  status::outcome(c.text, file_size(shared.keytable));
  if (platform::stop_requested()) {
    report(i, "stopped: the keytable was written but not read back");
    return kDone;
  }
  if (serial_number_file(shared.keytable)) {
    report(i, "not verified: a serial-number file is not part of the keytable");
    return kDone;
  }
  return r.verify ? verify(i, shared.keytable, shared) : compare_header(i, shared.keytable);
}

// The keyboard's keytable read against the checksum its header gives: false when the keyboard
// names it damaged. A keyboard without a keytable has nothing to check.
bool contents_match(const Interface& i, const zpx::MemoryHeader& h, Shared& shared) {
  if (holds_no_keytable(h)) return true;
  status::step("check");
  std::string text;
  if (read_keytable(i, shared.temp.file(shared.scratch + "header.zpx"), text)) return true;
  if (zpx::names_damage(text)) {
    status::outcome(text);
    return false;
  }
  report(i, "the keytable was not checked against its checksum");
  return true;
}

int header_command(const Interface& i, Shared& shared) {
  std::uint8_t h[8] = {};
  const Call c = header(i, h);
  if (c.code != 0) {
    finding(i,
            c.code == 2 ? "the interface cannot be opened (2)"
                        : "the keyboard's header was not read " + code_text(c.code),
            c);
    return kFailed;
  }
  status::outcome(c.text, sizeof h);
  auto hex = [](std::uint8_t b) { return zpx::hex::text(b); };
  std::printf("Firmware-ID: %s%sh\n", hex(h[0]).c_str(), hex(h[1]).c_str());
  std::printf("Checksum: %s%sh\n", hex(h[2]).c_str(), hex(h[3]).c_str());
  std::printf("Language: %s (%s%sh)\n", std::string(zpx::language_name(h[4] >> 4)).c_str(),
              hex(h[4]).c_str(), hex(h[5]).c_str());
  std::printf("Length: %d Byte\n", h[6] * 256 + h[7]);
  std::fflush(stdout);
  return contents_match(i, zpx::MemoryHeader::of(h), shared) ? kDone : kFailed;
}

void print_text(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0'))
    text.pop_back();
  std::printf("%s\n", text.c_str());
}

int version_command(const Interface& i) {
  TypedKeys typed;  // from before the request: the keyboard may type while the call still runs
  std::vector<std::uint8_t> bytes{0xEF, 0x10};
  const Call c = send(i, bytes, " check");
  if (c.code != 0) {
    finding(i, "the version request failed " + code_text(c.code), c);
    return kFailed;
  }
  if (!bytes.empty()) {  // the serial port hands the reply back
    print_text(std::string(bytes.begin(), bytes.end()));
    status::outcome(c.text, static_cast<std::int64_t>(bytes.size()));
    return kDone;
  }
  typed.wait(kVersionWaitMs, kVersionQuietMs);
  std::vector<std::uint8_t> enable{0xF4};
  send(i, enable, "");  // the keyboard's input on again; its result does not matter
  if (typed.text().empty()) {
    finding(i, "no version text arrived");
    return kFailed;
  }
  print_text(typed.text());
  status::outcome(c.text, static_cast<std::int64_t>(typed.text().size()));
  return kDone;
}

std::vector<std::uint8_t> parse_bytes(const std::vector<std::string>& words) {
  std::vector<std::uint8_t> out;
  for (const auto& w : words) {
    if (w.size() % 2 || w.empty()) throw Failure(kUsage, "not hexadecimal bytes: " + w);
    for (std::size_t k = 0; k < w.size(); k += 2) {
      const int hi = zpx::hex::value(w[k]), lo = zpx::hex::value(w[k + 1]);
      if (hi < 0 || lo < 0) throw Failure(kUsage, "not hexadecimal bytes: " + w);
      out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
  }
  if (out.empty() || out.size() > 257) throw Failure(kUsage, "send takes 1 to 257 bytes");
  return out;
}

int send_command(const Request& r, const Interface& i) {
  std::vector<std::uint8_t> bytes = parse_bytes(r.words);
  TypedKeys typed;
  const Call c = send(i, bytes, " check");
  std::printf("result %d\n", c.code);
  status::outcome(failure_text("result " + std::to_string(c.code), c),
                  c.code == 0 ? static_cast<std::int64_t>(bytes.size()) : -1);
  if (c.code != 0) return kFailed;
  if (!bytes.empty()) std::printf("reply %s\n", hex_bytes({bytes.begin(), bytes.end()}).c_str());
  if (!i.serial()) {
    typed.wait(r.wait_ms, kReplyQuietMs);
    if (!typed.scan_codes().empty())
      std::printf("typed %s\n", hex_bytes(typed.scan_codes()).c_str());
  }
  return kDone;
}

// ---- diff ----

// The keytable of an image; false with the reason when it is none.
bool read_image(const std::vector<std::uint8_t>& bytes, compiler::ZpxImage& image,
                std::string& error) {
  return compiler::read_zpx(bytes, image, error);
}

// The image of a file and the bytes of the whole file (the image ends at the length field).
struct Keytable {
  std::vector<std::uint8_t> bytes;
  compiler::ZpxImage image;
};

void print_diff(const Keytable& file, const Keytable& kbd, keytable_text::ScanFn scan) {
  const keytable_text::Options options{scan, -1, false};
  const auto lines = keytable_text::diff(keytable_text::render(file.image, options),
                                         keytable_text::render(kbd.image, options));
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  const auto at = first_difference(file.bytes, kbd.bytes);
  if (at && lines.empty())
    std::printf("! the keytables differ in bytes no line shows: %s\n",
                difference_text(file.bytes, kbd.bytes, *at).c_str());
}

int diff_command(const Interface& i, Shared& shared) {
  const std::string back = shared.temp.file(shared.scratch + "keyboard.zpx");
  std::string failure;
  if (!read_keytable(i, back, failure)) {
    status::outcome(failure);
    return kFailed;
  }
  Keytable file{read_bytes(shared.keytable), {}}, kbd{read_bytes(back), {}};
  std::string error;
  read_image(file.bytes, file.image, error);  // prepare() found it readable
  if (!read_image(kbd.bytes, kbd.image, error)) {
    finding(i, "the keyboard's keytable cannot be read as a keytable: " + error);
    return kFailed;
  }
  print_diff(file, kbd, shared.scan);
  const bool differ = first_difference(file.bytes, kbd.bytes).has_value();
  status::outcome(differ ? "the keytables differ" : "the keytables are equal",
                  static_cast<std::int64_t>(kbd.bytes.size()));
  return differ ? kFailed : kDone;
}

void prepare_diff(Shared& shared) {
  compiler::ZpxImage image;
  std::string error;
  if (!read_image(read_bytes(shared.keytable), image, error))
    throw Failure(kFileError, shared.keytable + ": " + error);
  shared.compiler = platform::Library::load("zpxc32.dll");
  if (!shared.compiler)
    throw Failure(kNoLibrary, "cannot load the compiler library: " + shared.compiler.error());
  shared.scan = shared.compiler.bind<keytable_text::ScanFn>("ScanToASCII");
  if (!shared.scan) throw Failure(kNoLibrary, "the compiler library has no ScanToASCII");
}

int run_held(const Request& r, const Interface& i, Shared& shared) {
  if (r.command == "download" || r.command == "refresh") return write_keytable(r, i, shared);
  status::step(r.command);
  if (r.command == "upload") return upload_command(r, i);
  if (r.command == "header") return header_command(i, shared);
  if (r.command == "version") return version_command(i);
  if (r.command == "send") return send_command(r, i);
  if (r.command == "diff") return diff_command(i, shared);
  throw Failure(kUsage, "unknown command " + r.command);
}

}  // namespace

void prepare(const Request& r, Shared& shared) {
  if (r.command == "send") parse_bytes(r.words);
  if (r.command == "download" || r.command == "refresh" || r.command == "diff")
    shared.keytable = keytable_file(r.words[0], shared.temp);
  if (r.command == "diff") prepare_diff(shared);
}

int run(const Request& r, const Interface& i, Shared& shared) {
  // The keyboard is held for the whole command (backup, write and read-back): no other program
  // writes it in between. The library's calls take it again for themselves.
  const std::string keyboard = platform::keyboard_of_interface(i.text);
  platform::KeyboardLockError error = platform::KeyboardLockError::None;
  std::string holder;
  const auto hold = platform::KeyboardLock::take(keyboard, r.command, platform::kKeyboardLockWaitMs,
                                                 &error, &holder);
  if (!hold) {
    status::step(r.command);
    finding(i, platform::keyboard_lock_text(keyboard, error, holder));
    return kFailed;
  }
  return run_held(r, i, shared);
}

}  // namespace zpxkbd
