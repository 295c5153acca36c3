// zpxc: compiles a ZPF keytable source into a ZPX keytable from the command line, through the
// compiler library exactly as the download utility uses it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/compile_listing.h"
#include "platform/library.h"
#include "platform/output_files.h"
#include "tools/tool_usage.h"
#include "zpxc32.h"

namespace {

// The exit codes listed here are the values main returns: 2 for usage, 4 for load or bind
// failures, and 1, 3 and 0 from the switch on the library's result.
constexpr char kUsage[] =
    "usage: zpxc SOURCE[.zpf] [-o TARGET[.zpx]] [-l LISTING]\n"
    "\n"
    "Compiles a ZPF keytable source into a ZPX keytable with libzpxc32.so.\n"
    "  -o TARGET   keytable to write (default: SOURCE with the extension .zpx)\n"
    "  -l LISTING  listing of diagnostics (default: zpxc.out in the current directory)\n"
    "  -q          no progress display\n"
    "  -h, --help  this text\n"
    "  --version   the version of zpxc and of the compiler library it loads\n"
    "\n"
    "Errors of the listing are repeated on standard error as SOURCE:LINE: error: MESSAGE.\n"
    "Exit codes: 0 compiled; 1 compile errors or the keytable could not be written;\n"
    "2 usage error or no source name; 3 the listing cannot be created;\n"
    "4 the compiler library cannot be loaded.\n";

// Set only after option parsing and read by show_progress. The callback is a plain function
// pointer handed to the library, so it cannot carry this flag itself.
bool g_show_progress = false;

// The carriage return redraws the same stderr line on each call, and main ends that line with a
// line feed after the compile.
void show_progress(int32_t percent) {
  if (g_show_progress) std::fprintf(stderr, "\rzpxc: %3d%%", percent);
}

// The listing file the library writes for a listing argument: a folder gets "zpxc.out" in it, a
// name without extension gets ".out".
std::string listing_name(const char* listing) {
  // With no -l argument the library writes zpxc.out in the current directory.
  if (!listing) return "zpxc.out";
  std::string path = listing;
  struct stat st;
  // An existing directory named without a trailing slash gets one, so the next steps treat it as a
  // folder. For example, "-l build" with build a directory gives "build/zpxc.out", "-l build/log"
  // gives "build/log.out", and "log.txt" stays as it is.
  if (!path.empty() && path.back() != '/' && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    path += '/';
  const std::size_t slash = path.rfind('/');
  const std::size_t file = slash == std::string::npos ? 0 : slash + 1;
  if (file == path.size()) return path + "zpxc.out";
  // The dot is looked for only in the last path component, so "a.b/log" still becomes
  // "a.b/log.out".
  if (path.find('.', file) == std::string::npos) path += ".out";
  return path;
}

// The source name the library reads: ".zpf" is added when the name has no extension.
std::string source_name(const char* source) {
  std::string path = source ? source : "";
  const std::size_t slash = path.rfind('/');
  // Same rule as for the listing: "dir.v1/key" becomes "dir.v1/key.zpf", and "key.zpf" stays
  // unchanged.
  if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos)
    path += ".zpf";
  return path;
}

// Repeats the listing's errors in the form editors and build tools understand.
void repeat_errors(const std::string& listing, const std::string& source) {
  for (const std::string& error : zpx::listing_errors(listing, source))
    std::fprintf(stderr, "%s\n", error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* source = nullptr;
  const char* target = nullptr;
  const char* listing = nullptr;
  bool quiet = false;
  // Help and version end parsing at once, even if later arguments are wrong. A lone "-" counts as
  // a source name, because only longer dash words are options.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (tool_usage::is_help(a)) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (tool_usage::is_version(a)) {
      return tool_usage::print_version("zpxc", {"zpxc32.dll"});
    } else if (a == "-q") {
      quiet = true;
    } else if (a == "-o" || a == "-l") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zpxc: option '%s' needs a file name\n%s", a.c_str(), kUsage);
        return 2;
      }
      (a == "-o" ? target : listing) = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return tool_usage::unknown_option("zpxc", a);
    } else if (!source) {
      source = argv[i];
    } else {
      std::fprintf(stderr, "zpxc: more than one source given\n%s", kUsage);
      return 2;
    }
  }
  platform::Library lib = platform::Library::load("zpxc32.dll");
  if (!lib) {
    std::fprintf(stderr, "zpxc: cannot load the compiler library: %s\n", lib.error().c_str());
    return 4;
  }
  auto entry = lib.bind<decltype(&zpxc)>("zpxc");
  if (!entry) {
    std::fprintf(stderr, "zpxc: the compiler library has no entry point zpxc\n");
    return 4;
  }
  // Progress is shown only on a terminal, so redirected standard error does not fill up with
  // carriage-return lines.
  g_show_progress = !quiet && isatty(STDERR_FILENO);
  // source is passed even when it is null. A -2 result from the library is reported below as a
  // missing file name.
  int32_t result = entry(source, target, listing, show_progress);
  if (g_show_progress) std::fputs("\n", stderr);
  // Computed once, before the switch, because both the listing-creation failure and the error
  // repetition need the name the library used.
  const std::string list_name = listing_name(listing);
  switch (result) {
    case 0:
      return 0;
    case -2:
      std::fprintf(stderr, "zpxc: error: filename expected\n%s", kUsage);
      return 2;
    case -3:
      if (const std::string why = platform::foreign_link_problem(list_name); !why.empty())
        std::fprintf(stderr, "zpxc: error: cannot create the listing '%s': %s\n", list_name.c_str(),
                     why.c_str());
      else
        std::fprintf(stderr, "zpxc: error: cannot create the listing '%s'\n", list_name.c_str());
      return 3;
    default:
      // Any result other than 0, -2 and -3 is treated as compile errors, which are read back from
      // the listing.
      repeat_errors(list_name, source_name(source));
      return 1;
  }
}
