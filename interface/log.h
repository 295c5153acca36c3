// The diagnostic trace zpxi32.log: one line per event, written only while the settings switch
// it on. The file lies in $APPDATA/Zelk/, else in $TMP/ or $TEMP/; it is opened and closed for
// every line, and a new file starts with a single blank. The log is the running user's alone:
// created with mode 0600, never written through a link or into a file of somebody else, and
// renamed to NAME.1 and started anew beyond the size LogLimit gives (10 MB by default).
#pragma once

#include <string>

namespace zpxi {

// "TIME: text \n" without a value (-1), "TIME: text = %02X \n" with one; at most 255
// characters; every "\n" goes to the file as CR LF.
void log(const std::string& text, int value = -1);
// A line without a value formatted like printf; the text is only built while the log is on, so
// the per-character lines of a block read cost nothing when nobody reads them.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The full path of the log file for a file name; empty when none of APPDATA, TMP and TEMP is set.
std::string log_path(const std::string& name);

// The time of day as the lines carry it (HH:MM:SS).
std::string time_of_day();

}  // namespace zpxi
