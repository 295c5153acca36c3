// What every command-line program of the system answers alike: its version, with the version and
// file of each library it loads by name, and the error for an option it does not know.
#pragma once

#include <initializer_list>
#include <string>

namespace tool_usage {

inline constexpr int kUsageExit = 2;

bool is_version(const std::string& word);  // --version
bool is_help(const std::string& word);     // -h, --help

// "<program> <version>", then a line per library (its name as the program loads it,
// "zpxc32.dll"): "  <file> <file version> <path>", or "  <file> not found" when none of the
// folders the program loads from holds it. The libraries are located, not loaded: none of their
// start-up code runs.
std::string version_text(const char* program, std::initializer_list<const char*> libraries);

// Prints version_text on standard output; returns 0.
int print_version(const char* program, std::initializer_list<const char*> libraries = {});

// "Try '<program> --help'.", the line after a usage error.
std::string hint(const char* program);

// "<program>: unknown option <option>" and the hint on standard error; returns kUsageExit.
int unknown_option(const char* program, const std::string& option);

}  // namespace tool_usage
