#include "common/compile_listing.h"

#include <cctype>
#include <cstdio>
#include <fstream>

namespace zpx {

// A listing line is an echo "NNN: line" (followed by its error line, or carrying it behind a
// line without a line end), an error line, or a text of the compile as a whole.
std::vector<std::string> listing_errors(const std::string& listing, const std::string& source) {
  std::vector<std::string> errors;
  std::ifstream in(listing, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    int number = 0;
    std::size_t at = std::string::npos;
    if (line.rfind("ERROR (line ", 0) == 0) {
      at = 0;
    } else if (line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[0])) &&
               std::sscanf(line.c_str(), "%d: ", &number) == 1) {
      // An echo: its error line follows unless the echoed line had no line end.
      at = line.rfind("ERROR (line " + std::to_string(number) + "): ");
      if (at == std::string::npos) continue;
    } else if (line.rfind("FATAL: ", 0) == 0 || line.rfind("ERROR: ", 0) == 0) {
      errors.push_back(source + ": error: " + line.substr(7));
      continue;
    } else {
      continue;
    }
    const std::size_t colon = line.find("): ", at);
    if (colon == std::string::npos ||
        std::sscanf(line.c_str() + at, "ERROR (line %d)", &number) != 1)
      continue;
    errors.push_back(source + ":" + std::to_string(number) + ": error: " + line.substr(colon + 3));
  }
  return errors;
}

}  // namespace zpx
