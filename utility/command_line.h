// The options r4t answers before any window exists, so that they work without a display and
// without a keyboard: -h/--help, --version, and an unknown option. Everything else on the
// command line (the file name, /A, /U, /P, /COMn, ...) is the utility's own and goes on to the
// main window unchanged.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace r4t {

// Exit codes of the program.
inline constexpr int kExitDone = 0;    // written (automatic mode), or the window was closed
inline constexpr int kExitFailed = 1;  // the compile or the write failed, or did not finish
inline constexpr int kExitUsage = 2;   // unknown option, or no display without /A

// The libraries r4t loads, with the names it loads them by.
inline constexpr const char* kLibraries[] = {"zpxc32.dll", "zpxi32.dll", "zpxirs232.dll",
                                             "zpxfunc.dll", "zpxusb.dll"};

// The text of -h/--help.
std::string usage_text();

// Where a library was found and its version, for --version.
struct LibraryVersion {
  bool found = false;
  std::string path;     // empty when not found
  std::string version;  // the FileVersion, or why there is none
};
using LibraryLookup = std::function<LibraryVersion(const std::string& name)>;
// Loads the library by its name as r4t does, reads its version record and releases it again.
LibraryVersion find_library(const std::string& name);

// The text of --version: "r4t <version>", then "  <file> <version> <path>" for each library, or
// "  <file> not found".
std::string version_text(const std::string& version, const LibraryLookup& lookup = find_library);

// Answers the options among the arguments: help and version texts on out, an unknown option
// on err. Returns the exit code when the program ends here, -1 when it goes on. An argument
// "--" ends the options; arguments after it are never taken for one.
int answer_options(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                   const std::string& version, const LibraryLookup& lookup = find_library);

// The arguments without the "--" that ends the options.
std::vector<std::string> without_end_of_options(const std::vector<std::string>& args);

}  // namespace r4t
