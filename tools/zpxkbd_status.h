// How a port's run tells the zpxkbd that started it how it goes, when several ports are served at
// once, one process each: the step it is in, the progress of the library's current call, and in
// the end its result for the summary. One line per message on a pipe:
//
//   S download            the step (backup, download, refresh, verify, upload, header, ...)
//   P 45                  the progress of the current call in percent
//   R 0 1186 text...      the exit code, the bytes moved (-1: none) and the result text
//
// Without a pipe (one interface) nothing is sent and the progress bar is drawn as before.
#pragma once

#include <cstdint>
#include <string>

namespace zpxkbd::status {

// The port's side. attach() is called once in the port's process; the other calls do nothing
// before it.
void attach(int fd);
bool attached();
void step(const std::string& name);
void progress(int percent);
// The result the summary shows for this port; a later call replaces an earlier one.
void outcome(const std::string& text, std::int64_t bytes = -1);
// Sends the result with the exit code (the text "done" or "failed" when none was given).
void finish(int code);

// The starting side: the state of one port as its lines tell it.
struct Report {
  std::string step;
  int percent = 0;
  bool finished = false;
  int code = 0;
  std::int64_t bytes = -1;
  std::string text;
};

// Takes the bytes read from the port's pipe; the complete lines update the report. Returns true
// when the report changed.
bool take(Report& report, std::string& pending, const char* data, std::size_t size);

}  // namespace zpxkbd::status
