// zpxkbd's files: the keytable a command writes or compares (a ZPF source is compiled first,
// through the compiler library), the temporary folder for read-backs, and files the keyboard's
// keytable is read into, which replace their target only when the read succeeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zpxkbd {

// A folder of its own under TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // A path in the folder (created on first use).
  std::string file(const std::string& name);

 private:
  std::string path_;
};

// The ZPX (or ZPS) file for a keytable given by the user: the file itself, or for a ".zpf"
// source the keytable compiled from it into the temporary folder. Throws Failure(kFileError)
// for a file that cannot be read or a source with errors (its listing goes to standard error),
// Failure(kNoLibrary) when the compiler library cannot be loaded.
std::string keytable_file(const std::string& path, TempDir& temp);

// The bytes of a file; Failure(kFileError) when it cannot be read.
std::vector<std::uint8_t> read_bytes(const std::string& path);

// The first position at which two images differ (also the end of the shorter one), none when
// they are equal.
std::optional<std::size_t> first_difference(const std::vector<std::uint8_t>& a,
                                            const std::vector<std::uint8_t>& b);

// The path for one interface when a command runs on several: "kbd.zpx" on COM2 is
// "kbd-COM2.zpx".
std::string path_for_interface(const std::string& path, const std::string& interface_text);

// Refuses (Failure(kFileError)) a destination for a keytable read from the keyboard that must not
// be replaced: a ZPF source (".zpf" in any case), a read-only file (also for root, who may write
// it anyway), and unless force an existing file that is not a keytable.
void check_destination(const std::string& path, bool force);

// A new empty file beside target that a read can be written into; Failure(kFileError) when the
// folder takes no file. place() moves it over the target; discard() removes it.
class Sibling {
 public:
  explicit Sibling(const std::string& target);
  ~Sibling();
  Sibling(const Sibling&) = delete;
  Sibling& operator=(const Sibling&) = delete;
  const std::string& path() const { return path_; }
  void place();

 private:
  std::string target_, path_;
  int mode_ = -1;  // the permissions of the target it replaces, -1 for a new one
};

}  // namespace zpxkbd
