/*
 * Drives the download utility's window. It reads the settings from the registry, the ini file and
 * the command line, then compiles a keytable source and writes or reads a keytable through a
 * library loaded for each action. Each action fills fixed-size name buffers, loads its library
 * into loaded_, binds one function and runs it inside busy_call. busy_call marks the controller in
 * g_active, so the static progress callback can reach its view. s_.Autoload carries automatic
 * mode: timer runs compile then write, each failure clears it, and form_show reads the command
 * line that set_command_line stored before it.
 */
#include "utility/controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/compile_listing.h"
#include "include/zpxi32.h"
#include "platform/msgbox.h"
#include "platform/output_files.h"
#include "platform/process.h"
#include "platform/stop.h"

namespace r4t {

namespace {

using Progress = void (*)(std::int32_t);
using ZpxcFn = std::int32_t (*)(const char*, const char*, const char*, Progress);
using DownloadFn = std::int32_t (*)(const char*, char*, Progress);
using RefreshFn = std::int32_t (*)(const char*, char*, std::int32_t, std::int32_t, Progress);
using UploadFn = std::int32_t (*)(const char*, char*, Progress);

// Set only while busy_call runs, so progress reports arriving outside it are dropped. The
// destructor clears it so progress does not reach a destroyed controller through it.
Controller* g_active = nullptr;  // the controller whose library call is running

constexpr char kListing[] = "zpxc.out";          // the compiler's listing, in the current folder
constexpr std::int32_t kListingNotCreated = -3;  // the compiler's result when it cannot write it

// Trims spaces only, not tabs; "  a b  " becomes "a b", and an all-blank string becomes empty.
std::string trim_blanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Any kind of entry counts, a folder as well as a file.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// An argument that names the keytable: by its extension, or because such a file exists.
bool names_a_file(const std::string& arg) {
  const std::string ext = upper_extension(arg);
  if (ext == ".ZPF" || ext == ".ZPX" || ext == ".ZPS") return true;
  struct stat st;
  // Without a known extension only an existing regular file counts, so a folder or a switch such
  // as /A is not quoted.
  return stat(arg.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file name that does not fit the buffer would name another file: it is never passed on.
bool fill_name(char (&buf)[kBuffer], const std::string& text) {
  // fill cuts to kBuffer-1 characters and reports it. The strlen check also refuses text holding a
  // NUL, which would end the name early. On failure the buffer is zeroed so no partial name is
  // left in it.
  if (fill(buf, text) && std::strlen(buf) == text.size()) return true;
  std::memset(buf, 0, kBuffer);
  return false;
}

// Releases the action's library on every way out of the action.
struct ReleaseAtEnd {
  platform::Library& lib;
  ~ReleaseAtEnd() { lib.release(); }
};

// Only s is converted to upper case, so the prefix must be given in upper case; "com3" matches
// "COM".
bool starts_with_nocase(const std::string& s, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Names the interface library accepts: an override such as "/A" that names none is a switch.
bool names_an_interface(const std::string& text) {
  // "/usb", "/COM2" and "/AT" become overrides, while "/A" and "/U" do not: "A" alone does not
  // start with "AT".
  return starts_with_nocase(text, "USB") || starts_with_nocase(text, "COM") ||
         starts_with_nocase(text, "AT");
}

// The file part needs at least five characters, as in "a.zpf", so ".zpx" alone (four) is refused.
// The extension compares without regard to case through upper_extension.
bool valid_name(const std::string& name, std::initializer_list<const char*> extensions) {
  if (file_part(name).size() < 5) return false;
  std::string ext = upper_extension(name);
  return std::any_of(extensions.begin(), extensions.end(), [&](const char* e) { return ext == e; });
}

void ask_error(const std::string& text) {
  platform::message_box(platform::MsgBox{text, "Error", platform::MsgButtons::Ok,
                                         platform::MsgIcon::Error, platform::MsgAnswer::Ok});
}

// No is passed as the box's answer, matching the help text's rule that unattended questions take
// No.
bool ask_yes_no(const std::string& text, const std::string& caption) {
  return platform::message_box(platform::MsgBox{
             text, caption, platform::MsgButtons::YesNo, platform::MsgIcon::Warning,
             platform::MsgAnswer::No}) == platform::MsgAnswer::Yes;
}

}  // namespace

// Always NUL-terminated and zero-padded. Returns false when the text was cut to kBuffer-1
// characters; an empty text gives an empty buffer and true.
bool fill(char (&buf)[kBuffer], const std::string& text) {
  std::memset(buf, 0, kBuffer);
  const std::size_t n = std::min(text.size(), kBuffer - 1);
  std::memcpy(buf, text.data(), n);
  return n == text.size();
}

// strnlen bounds the scan, so a buffer without a terminator still yields at most kBuffer
// characters.
std::string buffer_text(const char (&buf)[kBuffer]) {
  return std::string(buf, strnlen(buf, kBuffer));
}

// Only '/' separates, so a path ending in '/' has an empty file part.
std::string file_part(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The dot is searched in the file part only, so "/a.b/c" has no extension. The dot is kept:
// "x.zpf" gives ".ZPF", and "x." gives ".".
std::string upper_extension(const std::string& path) {
  std::string f = file_part(path);
  std::size_t dot = f.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = f.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

// Drops the first quoted part, quotes included, so a name such as "/A/x.zpf" is not read as /A. An
// unclosed quote drops everything from it on. For example, "\"/A b.zpf\" /U" gives " /U".
std::string switch_text(const std::string& command_line) {
  const std::size_t open = command_line.find('"');
  if (open == std::string::npos) return command_line;
  const std::size_t close = command_line.find('"', open + 1);
  if (close == std::string::npos) return command_line.substr(0, open);
  return command_line.substr(0, open) + command_line.substr(close + 1);
}

bool automatic_requested(const std::string& command_line) {
  return command_line.size() > 3 && switch_text(command_line).find("/A") != std::string::npos;
}

// Negative results show a minus sign and the magnitude in hex, masked to 16 bits: -3 gives
// "(-03h)" and 300 gives "(12Ch)". Negating in 64 bits keeps the most negative int32 from
// overflowing.
std::string hex_code(std::int32_t r) {
  char buf[32];
  if (r < 0)
    std::snprintf(buf, sizeof buf, "(-%02Xh)",
                  static_cast<unsigned>(-static_cast<std::int64_t>(r)) & 0xFFFF);
  else
    std::snprintf(buf, sizeof buf, "(%02Xh)", static_cast<unsigned>(r));
  return buf;
}

Controller::Controller(View& view, Loader loader) : view_(view), loader_(std::move(loader)) {}

Controller::~Controller() {
  if (g_active == this) g_active = nullptr;
}

Loader Controller::default_loader() {
  return [](const std::string& name) { return platform::Library::load(name); };
}

// Static because the libraries take a plain function pointer. It finds the view through g_active
// and clamps to 0..100, so 150 shows as 100 and -5 as 0.
void Controller::progress(std::int32_t percent) {
  if (g_active) g_active->view_.set_progress(std::clamp<std::int32_t>(percent, 0, 100));
}

// The shell has already split the command line and taken the quotes off a name with blanks,
// while the command line evaluation expects the file name in double quotes (so that a path
// such as "/home/Al/x.zpf" is never read as a switch). The first argument that names a file is
// quoted again; a caller who wrote quotes himself gets his words joined unchanged.
std::string Controller::tail_from_arguments(const std::vector<std::string>& args) {
  bool named = std::any_of(args.begin(), args.end(),
                           [](const std::string& a) { return a.find('"') != std::string::npos; });
  std::string tail;
  for (const auto& a : args) {
    std::string word = a;
    // {"my file.zpf", "/A"} becomes "\"my file.zpf\" /A", with only the first argument naming a
    // file quoted. {"\"x", "y\"", "/A"} quotes nothing and joins to "\"x y\" /A".
    if (!named && names_a_file(a)) {
      word = "\"" + a + "\"";
      named = true;
    }
    if (!tail.empty()) tail += ' ';
    tail += word;
  }
  return tail;
}

// Keeps the tail for form_show and keeps the last /word that names an interface as override_. For
// example, "x.zpx /COM2 /A" gives "COM2". The text after the slash is cut to 40 characters.
void Controller::set_command_line(const std::string& tail) {
  command_line_ = tail;
  override_.clear();
  // Words are split at single blanks; at most 31 are examined.
  std::size_t pos = 0;
  // With pos <= size, a trailing blank yields one last empty word, which is ignored. A double
  // blank likewise yields an empty word, which still counts toward the 31.
  for (int word = 0; word < 31 && pos <= tail.size(); ++word) {
    std::size_t end = tail.find(' ', pos);
    std::string w = tail.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!w.empty() && w[0] == '/') {
      std::string text = w.substr(1, 40);
      if (names_an_interface(text)) override_ = text;
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
}

void Controller::form_show() {
  form_show(platform::Registry::open_default(), platform::IniFile::load("r4t.ini"));
}

// The order of steps sets precedence: registry interface, then the old ini layout, then the
// Version3 and R4T sections (R4T last, so it wins). The command line follows, and a /COMn-style
// override comes last.
void Controller::form_show(const platform::Registry& registry, const platform::IniFile& ini) {
  view_.set_status(" Read INI file");

  std::uint32_t iface = 0;
  switch (registry.read_dword("\\Software\\Zelk\\Keyboard", "INTERFACE", iface)) {
    case platform::RegResult::Ok:
      // Only 0 (AT) and all bits set (USB) are mapped; any other value leaves the interface text
      // as it is.
      if (iface == 0)
        view_.set_interface_text("AT");
      else if (iface == 0xFFFFFFFFu)
        view_.set_interface_text("USB");
      break;
    case platform::RegResult::WrongType:
      // The registry reader's error ends the start-up here; the window stays usable.
      platform::message_box("Invalid data type for 'INTERFACE'", "R4T Download Utility",
                            platform::MsgButtons::Ok, platform::MsgIcon::Error);
      return;
    default:
      break;
  }

  // Old layout: one section per setting.
  s_.UPLOAD = ini.read_integer("UPLOAD", "UPLOAD", 0);
  s_.USBUPLOAD = ini.read_integer("USBUPLOAD", "USBUPLOAD", 0);
  s_.Autoload = ini.read_integer("AUTOLOAD", "AUTOLOAD", 0);
  view_.set_file_name(ini.read_string("FILE", "FILE", view_.file_name()));
  view_.set_interface_text(ini.read_string("INTERFACE", "INTERFACE", view_.interface_text()));
  s_.CloseOnError = ini.read_integer("CLOSEONERROR", "CloseOnError", 0);
  for (const char* section : {"Version3", "R4T"}) {
    if (!ini.section_exists(section)) continue;
    // UPLOAD, USBUPLOAD, RefreshMemory, CloseOnError and R4Ttxt fall back to 0, not to the earlier
    // value, so an existing section resets them. Autoload, File and Interface keep what came
    // before.
    s_.UPLOAD = ini.read_integer(section, "UPLOAD", 0);
    s_.USBUPLOAD = ini.read_integer(section, "USBUPLOAD", 0);
    s_.Autoload = ini.read_integer(section, "Autoload", s_.Autoload);
    view_.set_file_name(ini.read_string(section, "File", view_.file_name()));
    view_.set_interface_text(ini.read_string(section, "Interface", view_.interface_text()));
    s_.RefreshMemory = ini.read_integer(section, "RefreshMemory", 0);
    // Only the low byte is kept: 256 becomes 0 and 511 becomes 255.
    s_.RefreshValue =
        static_cast<std::uint8_t>(ini.read_integer(section, "RefreshValue", 255) & 0xFF);
    s_.CloseOnError = ini.read_integer(section, "CloseOnError", 0);
    s_.R4Ttxt = ini.read_integer(section, "R4Ttxt", 0);
  }

  // A tail of three characters or fewer is skipped entirely, so "/A" alone does not start
  // automatic mode.
  if (command_line_.size() > 3) {
    std::string s = trim_blanks(command_line_);
    const std::string switches = switch_text(s);
    if (switches.find("/A") != std::string::npos) {
      s_.Autoload = 1;
      // With CloseOnError set, timer ends the program after a failed automatic run as well,
      // instead of leaving the window open.
      s_.CloseOnError = 1;
    }
    if (switches.find("/U") != std::string::npos) {
      override_.clear();
      view_.set_interface_text("USB");
    }
    if (switches.find("/P") != std::string::npos) {
      override_.clear();
      view_.set_interface_text("AT");
    }
    // The file name is the text between the first two quotes. Without quotes, the whole trimmed
    // tail, switches included, becomes the file name.
    if (auto q = s.find('"'); q != std::string::npos) s = s.substr(q + 1);
    if (auto q = s.find('"'); q != std::string::npos) {
      std::string after = s.substr(q + 1);
      // AT is checked after USB, so text after the quote that holds both ends as AT.
      if (after.find("USB") != std::string::npos) view_.set_interface_text("USB");
      if (after.find("AT") != std::string::npos) view_.set_interface_text("AT");
      s = s.substr(0, q);
    }
    view_.set_file_name(trim_blanks(s));
  }
  // Removed at start so that a result from an earlier run is not read as this one's.
  if (s_.R4Ttxt && file_exists("r4t.txt")) std::remove("r4t.txt");
  // An override from set_command_line beats every other setting, unless /U or /P cleared it above.
  if (!override_.empty()) view_.set_interface_text(override_);
  if (s_.UPLOAD) view_.set_visible(Button::Read, true);
  if (s_.Autoload) view_.start_timer();
  view_.repaint();
  view_.set_status("");
}

// Compile needs a .ZPF; write and read need a .ZPX or .ZPS. Any other or missing extension
// disables all three.
void Controller::update_buttons() {
  const std::string ext = upper_extension(view_.file_name());
  const bool keytable = ext == ".ZPX" || ext == ".ZPS";
  view_.set_enabled(Button::Compile, ext == ".ZPF");
  view_.set_enabled(Button::Write, keytable);
  view_.set_enabled(Button::Read, keytable);
}

void Controller::file_dialog() {
  const std::string name = view_.file_name();
  std::size_t slash = name.rfind('/');
  // The folder keeps its trailing slash, and a bare file name gives an empty folder.
  std::string folder = slash == std::string::npos ? std::string{} : name.substr(0, slash + 1);
  std::string chosen;
  if (view_.choose_file(folder, name, chosen)) view_.set_file_name(chosen);
}

void Controller::drop_files(const std::vector<std::string>& paths) {
  // Only the first file counts. A path longer than the 259 characters a file name may have
  // would have to be cut, and a cut path names another file: such a drop changes nothing.
  if (paths.empty() || paths.front().empty() || paths.front().size() > kBuffer - 1) return;
  view_.set_file_name(paths.front());
}

// Sets g_active for progress. It clears g_active and the busy state on both exits, and rethrows an
// exception only after that cleanup.
void Controller::busy_call(const std::function<void()>& call) {
  view_.set_progress(0);
  view_.set_busy(true);
  g_active = this;
  try {
    call();
  } catch (...) {
    g_active = nullptr;
    view_.set_busy(false);
    throw;
  }
  g_active = nullptr;
  view_.set_busy(false);
}

void Controller::compile() {
  view_.set_status(" Compiling...");
  char file[kBuffer];
  const bool fits = fill_name(file, view_.file_name());
  const std::string name = buffer_text(file);
  if (!fits || !valid_name(name, {".ZPF"})) return view_.set_status(" Invalid ZPF filename!");
  loaded_ = loader_("zpxc32.dll");
  if (!loaded_) return view_.set_status(" Error: Can\xB4t load ZPXC32.DLL !");
  // From here every return releases loaded_, including the early ones below.
  ReleaseAtEnd release{loaded_};
  auto zpxc = loaded_.bind<ZpxcFn>("zpxc");
  if (!zpxc) return view_.set_status(" Error: ZPXC32.DLL Funktion !");
  std::int32_t r = 0;
  busy_call([&] { r = zpxc(file, nullptr, kListing, &Controller::progress); });
  if (r == 0) {
    view_.set_status(" No errors!");
    // On success the name switches to the output, so /k/table.zpf becomes /k/table.zpx and the
    // automatic write that follows finds it. valid_name guarantees the dot.
    view_.set_file_name(name.substr(0, name.rfind('.')) + ".zpx");
    return;
  }
  // Compiler errors are negative and shown as their magnitude, so -5 gives "Error (5)!". Clearing
  // Autoload keeps timer from writing.
  const std::string code = std::to_string(-static_cast<std::int64_t>(r));
  view_.set_status(" Error (" + code + ")!");
  s_.Autoload = 0;
  // With report_ set, the errors go to that stream and no question is asked.
  if (report_) return report_compile_errors(name, r);
  if (ask_yes_no("Errorcode: " + code + "\nView error output file?", "Compiler error(s)") &&
      !platform::open_text_viewer(kListing))
    ask_error("Notepad not found!");
}

// The listing's errors as the compiler reports them on the command line, and where the listing
// is: a script's log shows what to mend without anybody opening the window.
void Controller::report_compile_errors(const std::string& source, std::int32_t result) const {
  // The full path of the listing for the message; if getcwd fails, the relative name is used.
  char cwd[4096];
  const std::string listing =
      ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + kListing : std::string(kListing);
  // No listing exists then to parse, so only the reason is printed.
  if (result == kListingNotCreated) {
    const std::string why = platform::foreign_link_problem(kListing);
    std::fprintf(report_, "r4t: error: cannot create the listing '%s'%s%s\n", listing.c_str(),
                 why.empty() ? "" : ": ", why.c_str());
    return;
  }
  const std::vector<std::string> errors = zpx::listing_errors(kListing, source);
  for (const std::string& e : errors) std::fprintf(report_, "%s\n", e.c_str());
  // A failed compile whose listing yields no error lines still prints one FILE: error: line with
  // the result code.
  if (errors.empty())
    std::fprintf(report_, "%s: error: the compile failed (%d)\n", source.c_str(),
                 static_cast<int>(result));
  std::fprintf(report_, "r4t: the compiler's listing: %s\n", listing.c_str());
  std::fflush(report_);
}

// loaded_ is replaced on each load, and loaded() tells whether this one worked.
bool Controller::load(const std::string& name) {
  loaded_ = loader_(name);
  return loaded_.loaded();
}

bool Controller::load_interface() {
  // Interface text starting with COM in any case selects the serial library; USB, AT and anything
  // else go to zpxi32.
  const bool serial = starts_with_nocase(view_.interface_text(), "COM");
  if (load(serial ? "zpxirs232.dll" : "zpxi32.dll")) return true;
  view_.set_status(serial ? " Error: Can\xB4t load ZPXIRS232.DLL !"
                          : " Error: Can\xB4t load ZPXI32.DLL !");
  return false;
}

void Controller::write() {
  view_.set_status(" Downloading...");
  char file[kBuffer];
  const bool fits = fill_name(file, view_.file_name());
  if (!fits || !valid_name(buffer_text(file), {".ZPX", ".ZPS"})) {
    view_.set_status(" Invalid ZPX filename!");
    s_.Autoload = 0;
    return;
  }
  if (!load_interface()) {
    s_.Autoload = 0;
    return;
  }
  ReleaseAtEnd release{loaded_};
  // RefreshMemory selects zpx_refresh instead of zpx_download, and only the one needed is bound.
  const bool refresh = s_.RefreshMemory != 0;
  RefreshFn do_refresh = nullptr;
  DownloadFn do_download = nullptr;
  if (refresh)
    do_refresh = loaded_.bind<RefreshFn>("zpx_refresh");
  else
    do_download = loaded_.bind<DownloadFn>("zpx_download");
  if (!do_refresh && !do_download) {
    view_.set_status(refresh ? " Error: ZPXC32.DLL Funktion! (Refresh)"
                             : " Error: ZPXC32.DLL Funktion! (Download)");
    s_.Autoload = 0;
    return;
  }
  // Automatic mode writes without asking; otherwise a No stops before the keyboard is touched.
  if (!s_.Autoload) {
    const bool go =
        refresh
            ? ask_yes_no(
                  "Don't use mouse or keyboard at refresh!\n\nRefresh overwrites the actual key "
                  "assignment\ntable. Continue ?",
                  "Refresh keytable")
            : ask_yes_no(
                  "Don't use mouse or keyboard at download!\n\nDownload overwrites the actual key "
                  "assignment\ntable. Continue ?",
                  "Download keytable");
    if (!go) {
      view_.set_status(" Download aborted!");
      s_.Autoload = 0;
      return;
    }
  }
  if (platform::stop_requested()) {
    // Closed or signalled before the write began (during the compile or the question).
    view_.set_status(" Download stopped: the keyboard was not written");
    s_.Autoload = 0;
    return;
  }
  char iface[kBuffer];
  // The interface buffer goes in holding, for example, "USB check". The status afterwards shows
  // the text the library left in it.
  fill(iface, view_.interface_text() + " check");
  std::int32_t r = 0;
  busy_call([&] {
    r = refresh ? do_refresh(file, iface, s_.RefreshMemory, s_.RefreshValue, &Controller::progress)
                : do_download(file, iface, &Controller::progress);
  });
  last_write_result_ = r;
  // Results of 255 and up count as success and show the library's text. Lower ones add the hex
  // code and perhaps how to write again.
  if (r >= 255) {
    view_.set_status(buffer_text(iface));
  } else {
    view_.set_status(" Err: " + buffer_text(iface) + " " + hex_code(r) +
                     write_again(r, buffer_text(iface)));
    s_.Autoload = 0;
  }
}

// After a write stopped half-way the keyboard holds part of the new keytable: the status says
// how to write it again, the way this run was started.
std::string Controller::write_again(std::int32_t result, const std::string& text) const {
  // A hint appears only for a stopped write whose text says incomplete. In automatic mode the hint
  // repeats the stored command line after "r4t".
  if (result != ZPXI_STOPPED || text.find("incomplete") == std::string::npos) return {};
  if (s_.Autoload && automatic_requested(command_line_))
    return ": write it again with: r4t " + command_line_;
  return ": write it again with \"Write to Kbd\"";
}

void Controller::read() {
  view_.set_status(" Uploading...");
  char file[kBuffer];
  const bool fits = fill_name(file, view_.file_name());
  const std::string name = buffer_text(file);
  if (!fits || !valid_name(name, {".ZPX", ".ZPS"}))
    return view_.set_status(" Invalid ZPX filename!");
  // An existing file needs a Yes to be overwritten, and every upload needs a second Yes.
  if (file_exists(name) && !ask_yes_no("Overwrite '" + view_.file_name() + "'?", "File exist"))
    return view_.set_status(" Upload aborted!");
  if (!ask_yes_no("This function is a beta release.\n\nKeytable of the connected Zelk "
                  "keyboard\nwill be saved in \"" +
                      file_part(name) + "\".\nDon't use keyboard or mouse at upload!\nContinue?",
                  "Upload ketable"))
    return view_.set_status(" Upload aborted!");
  if (!load_interface()) return;
  ReleaseAtEnd release{loaded_};
  auto upload = loaded_.bind<UploadFn>("zpx_upload");
  if (!upload) return view_.set_status(" Error: ZPXC32.DLL Funktion !");
  char iface[kBuffer];
  fill(iface, view_.interface_text() + " check");
  std::int32_t r = 0;
  busy_call([&] { r = upload(file, iface, &Controller::progress); });
  // A result of 255 or more is the count of bytes read.
  if (r >= 255)
    view_.set_status(" " + std::to_string(r) + " Bytes read!");
  else
    view_.set_status(" Err: " + buffer_text(iface) + " " + hex_code(r));
}

void Controller::release_library() { loaded_.release(); }

// Releases any loaded library before quitting with 0.
void Controller::exit_clicked() {
  loaded_.release();
  view_.quit(0);
}

void Controller::timer() {
  // Stopped first so the automatic run happens once.
  view_.stop_timer();
  if (!s_.Autoload) return;
  view_.set_title("R4T [auto]");
  const std::string remembered = view_.file_name();
  view_.set_title("R4T [Compile]");
  // The compile runs only for a .ZPF name of at least five characters. After a successful compile,
  // the file name is the .zpx.
  if (file_part(remembered).size() >= 5 && upper_extension(remembered) == ".ZPF") compile();
  view_.set_title("R4T [Download]");
  // The write runs only if nothing failed so far, since each failure clears Autoload.
  if (s_.Autoload) write();
  // After a failure without CloseOnError the window stays open for the user; otherwise the program
  // ends below.
  if (!s_.Autoload && !s_.CloseOnError) return;
  view_.set_title("R4T [Ready]");
  if (s_.R4Ttxt) {
    // The old file is removed first, so open_output creates it anew.
    std::remove("r4t.txt");
    // Not through another user's link in a folder others can write.
    const int fd = platform::open_output("r4t.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb")) {
      // Success writes Ready; a failure writes the status line that explains it.
      const std::string text = s_.Autoload ? std::string("Ready") : view_.status();
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  // Exit 0 when the last write returned more than 0, otherwise 1.
  view_.quit(last_write_result_ > 0 ? 0 : 1);
}

}  // namespace r4t
