// The compile entry: file names, the two passes over the source, the listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace compiler {

using Progress = void (*)(std::int32_t);

// The compile of the files named (the exported entry): reads the source, writes the keytable
// and the listing.
std::int32_t compile_entry(const char* source, const char* target, const char* listing,
                           Progress progress);

// A compile in memory: the source text in, the keytable image and the listing out, with the
// results of the file entry for a source that can be read (0, or -1 when the listing holds
// errors). No file is touched.
struct Compiled {
  std::vector<std::uint8_t> image;  // the keytable file's bytes; empty after a failure
  std::string listing;
};
std::int32_t compile_text(std::string_view source, Progress progress, Compiled& out);

// File-name derivation (exposed for tests).
std::string listing_path(const char* listing);
bool source_path(const char* source, std::string& path);
std::string target_path(const char* target, const std::string& source);

}  // namespace compiler
