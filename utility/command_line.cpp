/*
 * Answers the options that end the program before any window opens: the help text, the version
 * text built from a lookup of each library, and a complaint about an unknown option.
 * answer_options scans the arguments in order and stops at the first "--". The caller then passes
 * on what without_end_of_options returns. version_text takes its lookup as a parameter, so a
 * caller can supply one in place of find_library, which loads each library for real.
 */
#include "utility/command_line.h"

#include "platform/library.h"
#include "platform/version.h"

namespace r4t {

namespace {

// The exit codes 0, 1 and 2 listed here are kExitDone, kExitFailed and kExitUsage from the header.
constexpr char kUsage[] =
    "usage: r4t [FILE] [/A] [/U | /P | /COMn]\n"
    "       r4t -h | --help | --version\n"
    "\n"
    "The download utility: compiles a ZPF keytable source and writes the keytable into the\n"
    "keyboard, in its window or unattended.\n"
    "  FILE        keytable source (.zpf) or keytable (.zpx, .zps) for the file name field;\n"
    "              a name with blanks in double quotes, or as one argument of the shell\n"
    "  /A          automatic mode: compile a .zpf, write without a question, then end\n"
    "  /U          write over USB\n"
    "  /P          write over the keyboard port (AT)\n"
    "  /COMn       the interface: serial port COMn (also /USB..., /AT...)\n"
    "  -h, --help  this text\n"
    "  --version   the version of r4t and of the libraries it loads\n"
    "\n"
    "Settings come from the registry file and r4t.ini in the current folder; with R4Ttxt=1\n"
    "the automatic mode writes its result into r4t.txt.\n"
    "Without a display (DISPLAY, WAYLAND_DISPLAY) r4t runs only with /A, without a window:\n"
    "questions take their safe answer (No), progress is shown on standard error when it is\n"
    "a terminal, compile errors as FILE:LINE: error: MESSAGE, and the last line tells how\n"
    "the run ended.\n"
    "\n"
    "Exit codes:\n"
    "  0    the keytable was written (automatic mode), or the window was closed\n"
    "  1    the compile or the write failed, or the automatic mode did not finish\n"
    "  2    unknown option, or no display and no /A\n"
    "  128+N  stopped by signal N: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP\n";

// Only a leading dash makes an option. A lone "-" is not one, and slash switches such as /A never
// are, so they pass on to the window.
bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

std::string usage_text() { return kUsage; }

LibraryVersion find_library(const std::string& name) {
  LibraryVersion v;
  platform::Library lib = platform::Library::load(name);
  if (!lib) return v;
  v.found = true;
  v.path = lib.path();
  // The path is taken while the library is loaded; the version is then read from that file after
  // the release.
  lib.release();
  v.version = platform::file_version_text(v.path);
  return v;
}

std::string version_text(const std::string& version, const LibraryLookup& lookup) {
  std::string text = "r4t " + version + "\n";
  // Each library gets exactly one line, found or not, in the order of kLibraries.
  for (const char* name : kLibraries) {
    const LibraryVersion v = lookup(name);
    text += "  " + platform::shared_object_name(name);
    text += v.found ? " " + v.version + " " + v.path + "\n" : " not found\n";
  }
  return text;
}

int answer_options(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                   const std::string& version, const LibraryLookup& lookup) {
  // The first argument that decides wins: "--help --bogus" prints the help and returns 0, while
  // "--bogus --help" complains and returns 2.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, out);
      return kExitDone;
    }
    if (a == "--version") {
      std::fputs(version_text(version, lookup).c_str(), out);
      return kExitDone;
    }
    if (is_option(a)) {
      std::fprintf(err, "r4t: unknown option %s\ntry 'r4t --help'\n", a.c_str());
      return kExitUsage;
    }
  }
  // None of the arguments before "--" ends the program; an empty list also gives -1.
  return -1;
}

std::vector<std::string> without_end_of_options(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  bool ended = false;
  for (const std::string& a : args) {
    // Only the first "--" is dropped and a later one is kept as an ordinary argument, so {"--",
    // "--", "x"} gives {"--", "x"}.
    if (a == "--" && !ended) {
      ended = true;
      continue;
    }
    rest.push_back(a);
  }
  return rest;
}

}  // namespace r4t
