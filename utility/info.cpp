/*
 * Fills the information window with the program's and libraries' version texts, the main window's
 * chosen file and, on refresh, what the keyboard reports about itself, and can write all of it to
 * a log. It works through the main Controller: it reads the file name and interface text from the
 * main view and uses the controller's single library slot. Label texts are kept in labels_ as well
 * as shown, so the log is built from them. A refresh that leaves the keyboard waiting starts the
 * view's timer; the timer, closing the window or shutting down ends the wait by sending the enable
 * byte.
 */
#include "utility/info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/commands.h"
#include "common/languages.h"
#include "common/memory_header.h"
#include "common/zpx_format.h"
#include "platform/msgbox.h"
#include "platform/output_files.h"
#include "platform/process.h"
#include "platform/version.h"
#include "usb/settings.h"

namespace r4t {

namespace {

using HeaderFn = std::int32_t (*)(std::uint8_t*, char*);
using SndCmdFn = std::int32_t (*)(std::int32_t*, std::uint8_t*, char*);

constexpr char kNoVersionEntry[] = "Can\xB4t get ProcAddress (version)!";
constexpr char kNoSndCmdEntry[] = "Can\xB4t get ProcAddress (snd_cmd)!";
constexpr char kNotPossible[] = " not possible!";
constexpr char kPleaseWait[] = "Please wait ...";
constexpr char kLogFile[] = "r4t.log";

// Two upper-case hex digits; the buffer holds those and the terminating zero, e.g. 0x0A gives
// "0A".
std::string hex_byte(std::uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

// The user's date and time, as the locale writes them.
std::string local_date_time() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[128];
  // strftime returns 0 when the text does not fit, and then the result is empty.
  const std::size_t n = std::strftime(buf, sizeof buf, "%x %X", &tm);
  return std::string(buf, n);
}

// A failed stat and anything that is not a regular file, such as a directory, both count as
// absent.
bool regular_file(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each line feed becomes carriage return and line feed, as a text file on the system is written.
std::string with_crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A reply the keyboard returned: the text the library left in the interface string or, from a
// library that returns replies in the command buffer, the bytes it returned there.
std::string reply_text(const char (&iface)[kBuffer], const std::uint8_t (&cmd)[kBuffer],
                       std::int32_t count) {
  const std::string text = buffer_text(iface);
  if (!text.empty()) return text;
  // The count is clamped to 0..259, so a negative count gives an empty text and a count of 300
  // reads at most 259 bytes; strnlen stops earlier at a zero byte.
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, kBuffer - 1));
  const char* bytes = reinterpret_cast<const char*>(cmd);
  return std::string(bytes, strnlen(bytes, n));
}

}  // namespace

// Each pair of header bytes is written first byte first, e.g. {0x12, 0x34} gives "1234h"; only
// language and length go through MemoryHeader.
HeaderTexts header_texts(const std::uint8_t (&header)[8]) {
  const zpx::MemoryHeader h = zpx::MemoryHeader::of(header);
  HeaderTexts t;
  t.firmware_id = hex_byte(header[0]) + hex_byte(header[1]) + "h";
  t.checksum = hex_byte(header[2]) + hex_byte(header[3]) + "h";
  t.language = std::string(zpx::language_name(h.language_index())) + " (" + hex_byte(header[4]) +
               hex_byte(header[5]) + "h)";
  t.length = std::to_string(h.length()) + " Byte";
  return t;
}

FileTexts file_texts(const std::string& name) {
  // Length and checksum stay "-" unless the whole file can be read and passes the format check.
  FileTexts t{"-", "-", "-"};
  if (!regular_file(name)) {
    t.filename = "not available!";
    return t;
  }
  t.filename = name;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    t.length = "can't open!";
    return t;
  }
  // The first four bytes are kept as the magic and are not summed; every later byte is added into
  // a 16-bit sum that wraps modulo 65536.
  std::uint64_t size = 0;
  std::uint16_t sum = 0;
  std::uint8_t magic[4] = {};
  std::uint8_t buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    for (std::size_t i = 0; i < n; ++i, ++size) {
      if (size < 4)
        magic[size] = buf[i];
      else
        sum = static_cast<std::uint16_t>(sum + buf[i]);
    }
  }
  // A read error is reported the same way as a failed open.
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) {
    t.length = "can't open!";
    return t;
  }
  // A file shorter than kHeaderSize bytes, or one with the wrong magic, keeps the checksum at "-".
  if (size <= zpx::kHeaderSize - 1 || !zpx::has_magic(magic)) {
    t.length = "fileformat invalid!";
    return t;
  }
  char checksum[8];
  // Four hex digits and "h", e.g. a sum of 0x1A2B gives "1A2Bh"; eight bytes hold those five
  // characters and the zero.
  std::snprintf(checksum, sizeof checksum, "%04Xh", static_cast<unsigned>(sum));
  t.length = std::to_string(size) + " Byte";
  t.checksum = checksum;
  return t;
}

Info::Info(InfoView& view, Controller& main, VersionReader versions)
    : view_(view),
      main_(main),
      versions_(std::move(versions)),
      usb_settings_(platform::executable_dir() + "/zpxusb.ini") {
  // Labels start as "-", so a log written before open shows dashes.
  labels_.fill("-");
}

VersionReader Info::default_versions() {
  return [](const std::string& name) { return platform::file_version_text(name); };
}

// The text is also kept in labels_, so log_content can read it back without asking the view.
void Info::set(InfoLabel l, const std::string& text) {
  labels_[static_cast<std::size_t>(l)] = text;
  view_.set_label(l, text);
}

// Only local texts are gathered here; the keyboard is queried by refresh.
void Info::open() {
  view_.show();
  for (std::size_t i = 0; i < kInfoLabelCount; ++i) set(static_cast<InfoLabel>(i), "-");
  view_.clear_memo();
  view_.set_exit_enabled(true);
  view_.set_refresh_enabled(true);
  view_.repaint();
  set(InfoLabel::Label6, versions_("r4t.exe"));
  set(InfoLabel::Label7, versions_("zpxc32.dll"));
  set(InfoLabel::Label8, versions_("zpxi32.dll"));
  set(InfoLabel::Label9, versions_("zpxfunc.dll"));
  // An encrypted channel on the published keys protects nothing: the user must see it.
  const bool published =
      zpxusb::channel_keys(zpxusb::load_settings(usb_settings_)) == zpxusb::ChannelKeys::kPublished;
  set(InfoLabel::Label10, versions_("zpxusb.dll") +
                              (published ? std::string(" - ") + zpxusb::kPublishedKeysNotice : ""));
  show_file_info();
}

void Info::show_file_info() {
  // The main window's file name is read at each call, so a later change shows on the next open.
  const FileTexts t = file_texts(main_.view().file_name());
  set(InfoLabel::Label20, t.filename);
  set(InfoLabel::Label21, t.length);
  set(InfoLabel::Label22, t.checksum);
}

// Two calls go to the interface library held in the shared slot: the header request with " CHECK"
// appended to the interface text, then the version command with " check".
void Info::refresh() {
  view_.set_refresh_enabled(false);
  for (InfoLabel l : {InfoLabel::Label13, InfoLabel::Label19, InfoLabel::Label14,
                      InfoLabel::Label23, InfoLabel::Label27, InfoLabel::Label28})
    set(l, "-");
  view_.clear_memo();
  view_.show_memo(true);
  view_.focus_memo();
  // A library that lacks an entry point stays held until the main window's Exit releases it.
  if (!main_.load_interface()) return;
  platform::Library& lib = main_.library();
  auto get_header = lib.bind<HeaderFn>("get_zpx_header");
  // The error text replaces the cleared Label14, and the keyboard labels stay "-".
  if (!get_header) return set(InfoLabel::Label14, kNoVersionEntry);
  const std::string interface_text = main_.view().interface_text();
  char iface[kBuffer];
  fill(iface, interface_text + " CHECK");
  std::uint8_t header[8] = {};
  // A result below 1 is taken as success; if the library left the header untouched it is read as
  // all zeros.
  if (get_header(header, iface) < 1) {
    const HeaderTexts t = header_texts(header);
    set(InfoLabel::Label13, t.firmware_id);
    set(InfoLabel::Label19, t.checksum);
    set(InfoLabel::Label27, t.language);
    set(InfoLabel::Label28, t.length);
  } else {
    set(InfoLabel::Label13, kNotPossible);
    set(InfoLabel::Label19, kNotPossible);
  }
  auto snd_cmd = lib.bind<SndCmdFn>("zpx_snd_cmd");
  if (!snd_cmd) return set(InfoLabel::Label14, kNoSndCmdEntry);
  fill(iface, interface_text + " check");
  // Only the prefix and version command bytes are sent; count is in and out, and on return it
  // gives the length of any reply left in cmd.
  std::uint8_t cmd[kBuffer] = {zpx::cmd::kPrefix, zpx::cmd::kVersion};
  std::int32_t count = 2;
  set(InfoLabel::Label14, kPleaseWait);
  // The repaint shows "Please wait ..." before the blocking call.
  view_.repaint();
  const std::int32_t r = snd_cmd(&count, cmd, iface);
  if (r != 0) {
    // A failed request, whatever the sign of its code: its text is the request's status, never
    // the keyboard's version. Bytes may have gone out, so the wait ends with the enable byte.
    set(InfoLabel::Label14,
        r > 0 ? buffer_text(iface) : "Err: " + buffer_text(iface) + " " + hex_code(r));
    enter_wait();
  } else if (count != 0) {
    view_.show_memo(false);
    set(InfoLabel::Label23, reply_text(iface, cmd, count));
    set(InfoLabel::Label14, "");
    view_.set_exit_enabled(true);
    view_.stop_timer();
  } else {
    // The keyboard types its version text into Memo1 while the window waits.
    set(InfoLabel::Label14, "");
    enter_wait();
  }
  // This point is reached only when both entry points were bound, so the slot is empty again
  // before send_enable loads another library.
  lib.release();
}

// Exit stays disabled until the timer fires, so the window cannot be left without the enable byte
// being sent.
void Info::enter_wait() {
  view_.set_exit_enabled(false);
  view_.start_timer();
}

// The buttons are re-enabled only while the window is shown; stopping the timer and sending the
// enable byte happen either way.
void Info::timer() {
  if (view_.visible()) {
    view_.set_exit_enabled(true);
    view_.set_refresh_enabled(true);
    view_.focus_memo();
  }
  view_.stop_timer();
  send_enable();
}

// The keyboard's enable byte F4h, always through the keyboard-port library.
void Info::send_enable() {
  // Failures to load or bind are silent, because this runs from the timer, from closing or from
  // shutting down.
  if (!main_.load("zpxi32.dll")) return;
  platform::Library& lib = main_.library();
  auto snd_cmd = lib.bind<SndCmdFn>("zpx_snd_cmd");
  if (!snd_cmd) return;
  char iface[kBuffer];
  // The plain interface text, without the " check" suffix used by refresh.
  fill(iface, main_.view().interface_text());
  std::uint8_t cmd[kBuffer] = {zpx::cmd::kEnable};
  std::int32_t count = 1;
  snd_cmd(&count, cmd, iface);
  lib.release();
}

// Closing during a wait ends it as the timer would.
void Info::form_close() {
  if (view_.timer_running()) timer();
}

// Unlike timer, this leaves the view's buttons and focus untouched.
void Info::shut_down() {
  if (!view_.timer_running()) return;
  view_.stop_timer();
  send_enable();
}

void Info::exit_clicked() { view_.hide(); }

std::string Info::log_content(const std::string& when) const {
  auto l = [this](InfoLabel id) { return label(id); };
  const std::string memo = view_.memo_text();
  std::string s;
  s += "R4T Logfile - " + when + "\n";
  s += "\n";
  s += "R4T Version Info --------------\n";
  s += "R4t.exe: " + l(InfoLabel::Label6) + "\n";
  s += "Zpxc32.dll: " + l(InfoLabel::Label7) + "\n";
  s += "Zpxi32.dll: " + l(InfoLabel::Label8) + "\n";
  s += "ZpxFunc.dll: " + l(InfoLabel::Label9) + "\n";
  s += "ZpxUsb.dll: " + l(InfoLabel::Label10) + "\n";
  s += "Keyboard Info -----------------\n";
  s += "Firmware-ID: " + l(InfoLabel::Label13) + "\n";
  s += "Checksum: " + l(InfoLabel::Label19) + "\n";
  s += "Language: " + l(InfoLabel::Label27) + "\n";
  s += "Length: " + l(InfoLabel::Label28) + "\n";
  s += "Version String:\n";
  // Text the keyboard typed into the memo wins over a reply kept in Label23.
  s += " " + (memo.empty() ? l(InfoLabel::Label23) : memo) + "\n";
  s += "File Info ---------------------\n";
  s += "Filename: " + l(InfoLabel::Label20) + "\n";
  s += "Checksum: " + l(InfoLabel::Label22) + "\n";
  s += "Length: " + l(InfoLabel::Label21) + "\n";
  s += "End ---------------------------\n";
  return s;
}

void Info::write_log() {
  // The time stamp is taken when the log is written, and line ends are converted only after the
  // whole text is built.
  const std::string content = with_crlf(log_content(local_date_time()));
  // Created or emptied with the mode any new file gets; not through another user's link in a
  // folder others can write.
  const int fd = platform::open_output(kLogFile, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  // If fdopen fails the descriptor is closed here, since no FILE owns it.
  if (fd >= 0 && !f) ::close(fd);
  bool written = false;
  if (f) {
    written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // The close result counts too, because buffered data is written out at fclose.
    written = std::fclose(f) == 0 && written;
  }
  // A log cut short by a full disk is no log for support either.
  if (!written)
    platform::message_box(platform::MsgBox{"Can't create r4t.log.", "Error",
                                           platform::MsgButtons::Ok, platform::MsgIcon::None,
                                           platform::MsgAnswer::Ok});
}

}  // namespace r4t
