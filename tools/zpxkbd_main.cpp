// zpxkbd: the keyboard interface library from the command line, for scripts, service laptops and
// checks. Writes keytables into keyboards and verifies them, reads them back, compares them with
// a file, and shows what a keyboard says about itself. It uses only the exports of the
// libraries, loaded by name like the download utility does.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tools/stop_signals.h"
#include "tools/tool_usage.h"
#include "tools/zpxkbd_commands.h"
#include "tools/zpxkbd_parallel.h"

namespace {

using namespace zpxkbd;

constexpr char kUsageText[] =
    "usage: zpxkbd [-i INTERFACE]... COMMAND [ARGUMENT...] [OPTION...]\n"
    "\n"
    "Writes, reads and compares the keytable of a keyboard through the keyboard interface\n"
    "library.\n"
    "\n"
    "Commands:\n"
    "  download FILE  writes a keytable (.zpx, .zps, or a .zpf source, compiled first) into\n"
    "                 the keyboard, then reads it back and compares it with the file\n"
    "  refresh FILE   as download, filling the keyboard memory below --end with --fill first\n"
    "  upload FILE    reads the keyboard's keytable into FILE\n"
    "  header         prints the keyboard's firmware id, checksum, language and length\n"
    "  version        prints the keyboard's version text\n"
    "  send HEX...    sends bytes (EF 2B, or EF2B) and prints the result and any answer\n"
    "  diff FILE      compares the keyboard's keytable with FILE (.zpx or .zpf) and prints the\n"
    "                 lines that differ as ZPF lines: - the file's, + the keyboard's\n"
    "\n"
    "Options:\n"
    "  -i, --interface INTERFACE\n"
    "                 AT (the keyboard port, the default), USB, COM1 ... COM4, or\n"
    "                 COMn:BAUD,PARITY,BITS,STOP for fixed line settings (COM1:9600,N,8,1).\n"
    "                 Given more than once, or as a comma list, the command runs on all\n"
    "                 of them at once, one process each, and ends with a table of their\n"
    "                 results; the files it writes then carry the interface (kbd-COM1.zpx)\n"
    "  --no-verify    download, refresh: do not read the keytable back, only compare the\n"
    "                 keyboard's header (length, checksum) with the file\n"
    "  --backup FILE  download, refresh: read the keyboard's keytable into FILE first; when\n"
    "                 that fails nothing is written (a keyboard without a keytable has\n"
    "                 nothing to back up: no file, the write goes on)\n"
    "  --force        upload, --backup: replace an existing file that is not a keytable\n"
    "  --end N        refresh: memory below address N is filled first (default 8192)\n"
    "  --fill B       refresh: the fill byte (default 255)\n"
    "  --wait MS      send: how long a typed answer is waited for (default 1000)\n"
    "  -h, --help     this text\n"
    "  --version      the version of zpxkbd and of the libraries it loads\n"
    "\n"
    "Exit codes: 0 done (diff: equal); 1 the keyboard operation failed, or the keyboard is in\n"
    "use by another program for more than a few seconds (diff: the keytables differ); 2 usage;\n"
    "3 a file cannot be read or written; 4 a library cannot be loaded; 128 + the signal's\n"
    "number when stopped by Ctrl-C (130), SIGTERM (143) or SIGHUP (129): the first signal\n"
    "stops after the frame in flight, a second at once.\n"
    "With several interfaces: 0 when every one succeeded, else the highest code.\n";

struct Args {
  Request request;
  std::vector<Interface> interfaces;
  bool help = false;
  bool version = false;
};

bool starts_with_nocase(const std::string& s, const char* prefix) {
  for (std::size_t k = 0; prefix[k]; ++k)
    if (k >= s.size() || std::toupper(static_cast<unsigned char>(s[k])) != prefix[k]) return false;
  return true;
}

// The interfaces the library knows: AT..., USB, COMn (or "COM n"), with line settings after ":".
bool interface_name(const std::string& s) {
  if (starts_with_nocase(s, "AT") || starts_with_nocase(s, "USB")) return true;
  if (!starts_with_nocase(s, "COM") || s.size() < 4) return false;
  const std::size_t digit = s[3] == ' ' ? 4 : 3;
  return digit < s.size() && std::isdigit(static_cast<unsigned char>(s[digit]));
}

// "COM1:9600,N,8,1,COM2" -> COM1:9600,N,8,1 and COM2: a part that names no interface belongs to
// the line settings before it.
void add_interfaces(const std::string& list, std::vector<Interface>& out) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    const std::string part = list.substr(start, comma - start);
    if (interface_name(part) || parts.empty())
      parts.push_back(part);
    else
      parts.back() += "," + part;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (const auto& p : parts) {
    if (!interface_name(p)) throw Failure(kUsage, "unknown interface " + p);
    if (p.size() > 250) throw Failure(kUsage, "interface text too long: " + p);
    for (const Interface& before : out)
      if (port_of(before.text) == port_of(p))
        throw Failure(kUsage, p + " names the port of " + before.text + " again");
    out.push_back({p});
  }
}

long number(const std::string& option, const char* text, long low, long high) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 0);
  if (!*text || *end || v < low || v > high)
    throw Failure(kUsage, option + " takes a number from " + std::to_string(low) + " to " +
                              std::to_string(high) + ": " + text);
  return v;
}

// One option at argv[i]; true when it was one (i then at its last word).
bool option(int argc, char** argv, int& i, Args& a) {
  const std::string o = argv[i];
  auto value = [&]() -> const char* {
    if (i + 1 >= argc) throw Failure(kUsage, o + " needs a value");
    return argv[++i];
  };
  Request& r = a.request;
  if (tool_usage::is_help(o))
    a.help = true;
  else if (tool_usage::is_version(o))
    a.version = true;
  else if (o == "-i" || o == "--interface")
    add_interfaces(value(), a.interfaces);
  else if (o == "--no-verify")
    r.verify = false;
  else if (o == "--force")
    r.force = true;
  else if (o == "--backup")
    r.backup = value();
  else if (o == "--end")
    r.refresh_end = static_cast<std::int32_t>(number(o, value(), 0, 0xFFFF));
  else if (o == "--fill")
    r.fill = static_cast<std::uint8_t>(number(o, value(), 0, 255));
  else if (o == "--wait")
    r.wait_ms = number(o, value(), 0, 600000);
  else
    return false;
  return true;
}

// Words a command takes: FILE for the file commands, none for header and version, bytes for send.
void check_words(const Args& a) {
  const Request& r = a.request;
  const std::string& c = r.command;
  const bool file = c == "download" || c == "refresh" || c == "upload" || c == "diff";
  if (c.empty()) throw Failure(kUsage, "no command");
  if (!file && c != "header" && c != "version" && c != "send")
    throw Failure(kUsage, "unknown command " + c);
  if (file && r.words.size() != 1) throw Failure(kUsage, c + " takes one FILE");
  if ((c == "header" || c == "version") && !r.words.empty())
    throw Failure(kUsage, c + " takes no arguments");
  if (c == "send" && r.words.empty()) throw Failure(kUsage, "send needs bytes");
  if ((!r.verify || !r.backup.empty()) && c != "download" && c != "refresh")
    throw Failure(kUsage, "--no-verify and --backup belong to download and refresh");
  if (r.force && c != "upload" && r.backup.empty())
    throw Failure(kUsage, "--force belongs to upload and --backup");
}

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (option(argc, argv, i, a)) continue;
    if (w.size() > 1 && w[0] == '-') throw Failure(kUsage, "unknown option " + w);
    if (a.request.command.empty())
      a.request.command = w;
    else
      a.request.words.push_back(w);
  }
  if (a.help || a.version) return a;
  check_words(a);
  if (a.interfaces.empty()) a.interfaces.push_back({"AT"});
  a.request.several = a.interfaces.size() > 1;
  return a;
}

int fail(const Failure& f) {
  std::fprintf(stderr, "zpxkbd: %s\n", f.what());
  if (f.code() == kUsage) std::fputs(tool_usage::hint("zpxkbd").c_str(), stderr);
  return f.code();
}

// Runs the command on the interface, or on several ports at once; the exit code is the worst of
// them.
int run_all(const Args& a) {
  // The libraries leave a registry file that others can change (or one too large) unread and
  // work on their defaults: the user is told which file and why.
  if (const std::string why = platform::Registry::open_default().problem(); !why.empty())
    std::fprintf(stderr, "zpxkbd: %s\n", why.c_str());
  Shared shared;
  prepare(a.request, shared);
  if (a.request.several)
    return stop_signals::exit_code(run_parallel(a.request, a.interfaces, shared));
  try {
    return stop_signals::exit_code(run(a.request, a.interfaces.front(), shared));
  } catch (const Failure& f) {
    return stop_signals::exit_code(fail(f));
  }
}

}  // namespace

int main(int argc, char** argv) {
  stop_signals::install("zpxkbd");
  try {
    const Args a = parse(argc, argv);
    if (a.help) {
      std::fputs(kUsageText, stdout);
      return kDone;
    }
    // The libraries a command may load: the interface library (its serial variant for the COM
    // ports), the compiler for a source and diff, and those the interface library loads itself.
    if (a.version)
      return tool_usage::print_version(
          "zpxkbd", {"zpxi32.dll", "zpxirs232.dll", "zpxc32.dll", "zpxfunc.dll", "zpxusb.dll"});
    return run_all(a);
  } catch (const Failure& f) {
    return fail(f);
  }
}
