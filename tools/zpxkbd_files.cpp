/*
 * Handles zpxkbd's files: it resolves the keytable a user names (compiling a ".zpf" source through
 * the compiler library into the temporary folder), reads and compares byte images, builds
 * per-interface output names and vets destinations before a read is written into them. A read goes
 * into a Sibling, a new file created beside its target, and only place() renames it over the
 * target with the target's old permissions; otherwise its destructor removes it. TempDir owns a
 * private folder that is removed with all its contents when it is destroyed, so its paths are
 * usable only while it lives. Errors are thrown as Failure carrying an exit code.
 */
#include "tools/zpxkbd_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/library.h"
#include "platform/output_files.h"
#include "platform/private_files.h"
#include "tools/zpxkbd_library.h"
#include "zpxc32.h"

namespace fs = std::filesystem;

namespace zpxkbd {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The library is loaded anew on each call. A nonzero result sends the listing to standard error,
// ending in a newline, and throws with the result in the message.
void compile(const std::string& source, const std::string& target, const std::string& listing) {
  platform::Library lib = platform::Library::load("zpxc32.dll");
  if (!lib) throw Failure(kNoLibrary, "cannot load the compiler library: " + lib.error());
  auto zpxc = lib.bind<decltype(&::zpxc)>("zpxc");
  if (!zpxc) throw Failure(kNoLibrary, "the compiler library has no zpxc");
  const std::int32_t r = zpxc(source.c_str(), target.c_str(), listing.c_str(), nullptr);
  if (r == 0) return;
  std::string text = read_text(listing);
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::fputs(text.c_str(), stderr);
  throw Failure(kFileError, source + ": not compiled (" + std::to_string(r) + ")");
}

// Six letters and digits no one can guess, for a temporary name.
std::string random_word() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  std::string word;
  // Each random byte picks one of 62 characters by remainder: byte 200 gives 200 % 62 = 14, the
  // letter 'o'.
  for (unsigned char b : bytes) word += kLetters[b % (sizeof kLetters - 1)];
  return word;
}

bool is_keytable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  // Only the first four bytes decide; a file shorter than four bytes fails the read and counts as
  // no keytable.
  return in.read(magic, 4) && std::string(magic, 4) == "Zelk";
}

}  // namespace

void check_destination(const std::string& path, bool force) {
  if (lower(fs::path(path).extension().string()) == ".zpf")
    throw Failure(kFileError,
                  path + ": a ZPF source is not replaced by a keytable; name a .zpx file");
  // A link that somebody else put into a folder others can write is not replaced, nor is the
  // file it points to looked at.
  if (const std::string why = platform::foreign_link_problem(path); !why.empty())
    throw Failure(kFileError, why + ": not written");
  struct stat st {};
  // stat follows links, and a path that does not exist returns here so that a new file may be
  // made.
  if (::stat(path.c_str(), &st) != 0) return;  // a new file
  if (!S_ISREG(st.st_mode)) throw Failure(kFileError, path + ": not a file");
  // Root may write any file: the file's own write permission says whether it is read-only.
  const bool read_only =
      ::geteuid() == 0 ? (st.st_mode & 0222) == 0 : ::access(path.c_str(), W_OK) != 0;
  if (read_only) throw Failure(kFileError, path + ": read-only, not replaced");
  if (!force && !is_keytable(path))
    throw Failure(kFileError, path + ": exists and is not a keytable; --force replaces it");
}

TempDir::TempDir() {
  const char* base = platform::trusted_env("TMPDIR");
  // mkdtemp replaces the six X's with a unique name and creates the folder with mode 0700.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zpxkbd-XXXXXX";
  if (!mkdtemp(pattern.data())) throw Failure(kFileError, "cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors are ignored because a destructor must not throw.
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) { return path_ + "/" + name; }

std::string keytable_file(const std::string& path, TempDir& temp) {
  if (!std::ifstream(path, std::ios::binary)) throw Failure(kFileError, path + ": cannot open");
  // Any other extension, in any case, is used as given; "kbd.ZPF" is compiled to "kbd.zpx" in the
  // temporary folder.
  if (lower(fs::path(path).extension().string()) != ".zpf") return path;
  const std::string target = temp.file(fs::path(path).stem().string() + ".zpx");
  compile(path, target, temp.file("zpxc.out"));
  return target;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(kFileError, path + ": cannot open");
  return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<std::size_t> first_difference(const std::vector<std::uint8_t>& a,
                                            const std::vector<std::uint8_t>& b) {
  // mismatch stops at the end of the shorter range, so a 3-byte image equal to the first 3 bytes
  // of a 5-byte one gives 3.
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() && ib == b.end()) return std::nullopt;
  return static_cast<std::size_t>(ia - a.begin());
}

std::string path_for_interface(const std::string& path, const std::string& interface_text) {
  std::string name;
  // Only letters and digits before the first colon are kept: "COM2:9600" gives "COM2".
  for (char c : interface_text.substr(0, interface_text.find(':')))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  const fs::path p(path);
  fs::path out = p;
  out.replace_filename(p.stem().string() + "-" + name + p.extension().string());
  return out.string();
}

Sibling::Sibling(const std::string& target) : target_(target) {
  const fs::path t(target);
  struct stat st {};
  // The target's permissions are taken before the sibling exists, for place() to restore.
  if (::stat(target.c_str(), &st) == 0) mode_ = static_cast<int>(st.st_mode & 07777);
  // Created exclusively under a name of its own, with the mode a new file of the user gets (the
  // system applies the mask; the mask itself is left alone).
  for (int tries = 0; tries < 8 && path_.empty(); ++tries) {
    const std::string name =
        (t.parent_path() / ("." + t.filename().string() + "." + random_word() + ".zpx")).string();
    // O_EXCL and O_NOFOLLOW admit only a freshly made file, never an existing file or a link. On
    // EEXIST the loop tries a new name, up to eight times; any other error stops it.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      path_ = name;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (path_.empty()) throw Failure(kFileError, target + ": cannot write into its folder");
}

Sibling::~Sibling() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

void Sibling::place() {
  std::error_code ec;
  // A file replaced keeps its permissions.
  if (mode_ >= 0) ::chmod(path_.c_str(), static_cast<mode_t>(mode_));
  // The sibling lies in the target's folder, so rename replaces the target in one step.
  fs::rename(path_, target_, ec);
  if (ec) throw Failure(kFileError, target_ + ": cannot be replaced: " + ec.message());
  // An empty path keeps the destructor from removing the placed file.
  path_.clear();
}

}  // namespace zpxkbd
