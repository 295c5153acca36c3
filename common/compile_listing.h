// The errors of a compiler listing ("zpxc.out") in the form editors and build tools understand,
// as zpxc and the download utility's unattended mode report them.
#pragma once

#include <string>
#include <vector>

namespace zpx {

// One line per error of the listing: "SOURCE:LINE: error: MESSAGE" for an error of a source
// line, "SOURCE: error: MESSAGE" for one of the compile as a whole ("FATAL: ...", "ERROR: ...").
// Empty when the listing cannot be read or holds no error.
std::vector<std::string> listing_errors(const std::string& listing, const std::string& source);

}  // namespace zpx
