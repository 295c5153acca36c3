/*
 * Gives every command-line program the same --version answer and unknown-option error.
 * version_text puts the program name and the project version on the first line, then adds one line
 * per library. Each library is found with platform::Library::locate, not loaded, and its line
 * shows the FileVersion of its version record and its path. print_version writes that text to
 * standard output. unknown_option writes the error and the hint to standard error and returns
 * kUsageExit.
 */
#include "tools/tool_usage.h"

#include <cstdio>
#include <optional>

#include "platform/library.h"
#include "platform/private_files.h"
#include "platform/version.h"

namespace tool_usage {

namespace {

// The FileVersion text of a library's version record, or why there is none.
std::string file_version(const std::string& path) {
  platform::VersionError error = platform::VersionError::None;
  const std::optional<platform::VersionRecord> record = platform::read_version_record(path, error);
  // A missing record and a record without translations give the same placeholder, and the error
  // the reader fills in is not shown. Only the first translation is used.
  if (!record || record->translations.empty()) return "(no version record)";
  // Eight hex digits and a terminator: language 0x0409 with code page 1200 (0x04B0) gives
  // "040904B0", the key under which the record's string table is searched.
  char lang_cp[9];
  std::snprintf(lang_cp, sizeof lang_cp, "%04X%04X", record->translations[0].language,
                record->translations[0].code_page);
  const std::optional<std::string> text = record->string_value(lang_cp, "FileVersion");
  return text ? *text : "(no version in its record)";
}

std::string library_line(const char* name) {
  const std::string file = platform::shared_object_name(name);
  const std::string path = platform::Library::locate(name);
  // An empty path from locate means that no folder the program loads from holds the file.
  if (path.empty()) return "  " + file + " not found\n";
  std::string line = "  " + file + " " + file_version(path) + " " + path;
  // A file that others can change is refused when the program loads it: said here already.
  if (const std::string why = platform::untrusted_file_problem(path); !why.empty())
    line += " (" + why + ": not loaded)";
  return line + "\n";
}

}  // namespace

bool is_version(const std::string& word) { return word == "--version"; }

bool is_help(const std::string& word) { return word == "-h" || word == "--help"; }

std::string version_text(const char* program, std::initializer_list<const char*> libraries) {
  std::string text = std::string(program) + " " + ZPX_PROJECT_VERSION + "\n";
  for (const char* name : libraries) text += library_line(name);
  return text;
}

int print_version(const char* program, std::initializer_list<const char*> libraries) {
  const std::string text = version_text(program, libraries);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

std::string hint(const char* program) { return std::string("Try '") + program + " --help'.\n"; }

int unknown_option(const char* program, const std::string& option) {
  std::fprintf(stderr, "%s: unknown option %s\n%s", program, option.c_str(), hint(program).c_str());
  return kUsageExit;
}

}  // namespace tool_usage
