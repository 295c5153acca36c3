#include "tools/zpxkbd_library.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/progress_line.h"
#include "platform/library.h"
#include "tools/zpxkbd_status.h"
#include "zpxi32.h"

namespace zpxkbd {

namespace {

constexpr std::size_t kBuffer = 260;  // interface string and command buffer, as r4t's

// The progress bar on standard error while a call runs, when that is a terminal.
zpx::ProgressLine& bar() {
  static zpx::ProgressLine line(STDERR_FILENO);
  return line;
}

void draw_progress(std::int32_t percent) {
  const int p = std::clamp<std::int32_t>(percent, 0, 100);
  if (status::attached()) {  // one of several ports: the starting zpxkbd draws the line
    status::progress(p);
    return;
  }
  bar().show("", p);
}

void end_progress() { bar().clear(); }

// The library of one call, with the function bound.
template <typename Fn>
struct Bound {
  platform::Library library;
  Fn fn = nullptr;
};

// The COM ports go through the serial variant of the interface library, as in the download
// utility; the other interfaces through the library itself.
const char* library_file(const Interface& i) { return i.serial() ? "zpxirs232.dll" : "zpxi32.dll"; }

const char* library_title(const Interface& i) {
  return i.serial() ? "the serial interface library" : "the interface library";
}

template <typename Fn>
Bound<Fn> bind(const Interface& i, const char* name) {
  Bound<Fn> b;
  b.library = platform::Library::load(library_file(i));
  if (!b.library)
    throw Failure(kNoLibrary,
                  std::string("cannot load ") + library_title(i) + ": " + b.library.error());
  b.fn = b.library.template bind<Fn>(name);
  if (!b.fn) throw Failure(kNoLibrary, std::string(library_title(i)) + " has no " + name);
  return b;
}

// The interface string of a call: the interface text and the suffix, cut to the buffer.
struct InterfaceString {
  char text[kBuffer] = {};
  InterfaceString(const Interface& i, const std::string& suffix) {
    const std::string s = i.text + suffix;
    std::memcpy(text, s.data(), std::min(s.size(), kBuffer - 1));
  }
  std::string after() const { return std::string(text, strnlen(text, kBuffer)); }
};

bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The interface library says only that the USB keyboard did not open; when the USB library
// itself does not load (its key-hook component not configured, for one), its reason follows.
std::string with_usb_cause(const std::string& text) {
  static const std::string kOpenFailed = "Open Zelk USB Keyboard failed";
  if (text.compare(0, kOpenFailed.size(), kOpenFailed) != 0) return text;
  const platform::Library usb = platform::Library::load("ZPXUSB.DLL");
  return usb ? text : text + ": " + usb.error();
}

// Runs a library call with the progress drawn; its text is reported unless the caller does.
template <typename Run>
Call run_call(const Interface& i, const std::string& suffix, Run run, bool report_text = true) {
  InterfaceString s(i, suffix);
  Call c;
  c.code = run(s.text);
  end_progress();
  c.text = s.after();
  // A call that failed before it opened the interface leaves the string as it was: no text.
  if (same_text(c.text, i.text + suffix)) c.text.clear();
  c.text = with_usb_cause(c.text);
  if (report_text && !c.text.empty()) report(i, c.text);
  return c;
}

std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0'))
    text.pop_back();
  return text;
}

}  // namespace

bool Interface::serial() const {
  return text.size() >= 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
         std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
         std::toupper(static_cast<unsigned char>(text[2])) == 'M';
}

void report(const Interface& i, const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  std::fprintf(stderr, "zpxkbd: %s: %s\n", i.text.c_str(), t.c_str());
}

Call download(const Interface& i, const std::string& path) {
  auto b = bind<decltype(&::zpx_download)>(i, "zpx_download");
  return run_call(i, " check", [&](char* s) { return b.fn(path.c_str(), s, draw_progress); });
}

Call refresh(const Interface& i, const std::string& path, std::int32_t end, std::uint8_t fill) {
  auto b = bind<decltype(&::zpx_refresh)>(i, "zpx_refresh");
  return run_call(i, " check",
                  [&](char* s) { return b.fn(path.c_str(), s, end, fill, draw_progress); });
}

Call upload(const Interface& i, const std::string& path) {
  auto b = bind<decltype(&::zpx_upload)>(i, "zpx_upload");
  return run_call(i, " check", [&](char* s) { return b.fn(path.c_str(), s, draw_progress); });
}

Call header(const Interface& i, std::uint8_t (&out)[8]) {
  auto b = bind<decltype(&::get_zpx_header)>(i, "get_zpx_header");
  return run_call(i, " CHECK", [&](char* s) { return b.fn(out, s); });
}

Call send(const Interface& i, std::vector<std::uint8_t>& bytes, const std::string& suffix) {
  auto b = bind<decltype(&::zpx_snd_cmd)>(i, "zpx_snd_cmd");
  std::uint8_t buffer[kBuffer] = {};
  const std::size_t n = std::min(bytes.size(), kBuffer);
  std::copy_n(bytes.begin(), n, buffer);
  std::int32_t count = static_cast<std::int32_t>(n);
  Call c = run_call(
      i, suffix, [&](char* s) { return b.fn(&count, buffer, s); }, false);
  bytes.assign(buffer,
               buffer + std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(kBuffer)));
  // The serial variant also leaves the keyboard's reply in the interface string, where the
  // download utility shows it; the reply is printed as such, its copy is no status text.
  const std::string reply = without_line_end(std::string(bytes.begin(), bytes.end()));
  if (!c.text.empty() && (reply.empty() || without_line_end(c.text) != reply)) report(i, c.text);
  return c;
}

}  // namespace zpxkbd
