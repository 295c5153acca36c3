// Reading a settings file whole, within a size limit: the size is judged before anything is read,
// and the reading goes through a fixed buffer, so a huge or endless file takes no more memory
// than the limit.
#pragma once

#include <cstddef>
#include <string>

namespace platform::detail {

enum class FileRead { Whole, TooLarge, Failed };

// Reads the regular file at path into text when it holds at most limit bytes.
FileRead read_bounded(const std::string& path, std::size_t limit, std::string& text);

}  // namespace platform::detail
