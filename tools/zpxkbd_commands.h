// zpxkbd's commands, each run on one interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/library.h"
#include "tools/keytable_text.h"
#include "tools/zpxkbd_files.h"
#include "tools/zpxkbd_library.h"

namespace zpxkbd {

struct Request {
  std::string command;
  std::vector<std::string> words;  // the command's arguments: FILE, or the bytes of send
  bool verify = true;
  std::string backup;  // download, refresh: where the keytable there goes first
  std::int32_t refresh_end = 0x2000;
  std::uint8_t fill = 0xFF;
  std::int64_t wait_ms = 1000;  // send: how long typed answers are waited for
  bool several = false;         // run on several interfaces: file names carry the interface
  bool force = false;           // upload, --backup: replace an existing file that is no keytable
};

// What the commands share across interfaces: the temporary folder and the keytable prepared
// once (a ZPF source compiled once, not once per interface).
struct Shared {
  TempDir temp;
  std::string keytable;        // download, refresh, diff: the ZPX file
  platform::Library compiler;  // diff: renders code strings
  keytable_text::ScanFn scan = nullptr;
  // Before the names of the temporary files of one interface's run ("" when it is the only one):
  // the runs of several ports share the folder.
  std::string scratch;
};

// Checks the request's files and prepares the keytable; Failure on an error.
void prepare(const Request& r, Shared& shared);

// Runs the command on one interface: kDone, kFailed (the keyboard operation failed, or diff
// found differences); Failure for the other exit codes.
int run(const Request& r, const Interface& i, Shared& shared);

}  // namespace zpxkbd
