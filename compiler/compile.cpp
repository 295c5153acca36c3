/*
 * Turns a keyboard source into a keytable and a listing, either from named files or from text held
 * in memory. compile_entry works out the listing, source and target names and creates the listing
 * first, so every later message has somewhere to go. It then runs run_compile and write_zpx.
 * compile_text runs the same passes on a string, with the listing in a memory stream and
 * build_image in place of the file write. Each run first counts the lines, which the progress
 * percentage needs, then feeds every line to process_line through one fresh Context; its
 * error_count decides the outcome.
 */
#include "compiler/compile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "compiler/context.h"
#include "compiler/directives.h"
#include "compiler/line_reader.h"
#include "compiler/messages.h"
#include "compiler/writer.h"
#include "platform/output_files.h"

namespace compiler {

namespace {

struct PathParts {
  std::string dir;   // with its trailing "/"
  std::string name;  // file name without extension
  std::string ext;   // from the last "." of the file name, with the dot
};

// Splits at the last '/' and then at the last '.' of the file part: "a/kb.v2.zpf" gives "a/",
// "kb.v2" and ".zpf"; ".zpf" gives an empty name; "a/" leaves name and ext empty.
PathParts split(const std::string& path) {
  PathParts p;
  std::size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  p.dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::size_t dot = file.rfind('.');
  if (dot == std::string::npos) {
    p.name = file;
  } else {
    p.name = file.substr(0, dot);
    p.ext = file.substr(dot);
  }
  return p;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The listing, created or emptied with the mode any new file gets; a link that another user put
// into a folder others can write is not followed.
std::FILE* create_listing(const std::string& path) {
  // A directory named as the listing gives null, which compile_entry returns as -3.
  if (is_directory(path)) return nullptr;
  const int fd = platform::open_output(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  // The descriptor is closed when fdopen fails, since no stream owns it then.
  if (!f) ::close(fd);
  return f;
}

// Reads the whole source file. False (after the message) when it cannot be opened.
bool read_source(Context& ctx, const std::string& source, bool first_pass, std::string& contents) {
  File in(std::fopen(source.c_str(), "rb"));
  // The directory check runs only on the first read; the second read relies on the first having
  // passed it.
  if (!in || (first_pass && is_directory(source))) {
    ctx.print(fill(text(Msg::SourceNotFound), source));
    ++ctx.error_count;
    return false;
  }
  contents.clear();
  char chunk[16384];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) contents.append(chunk, n);
  return true;
}

// The first pass: counts the lines. False (after the message) when there are none.
bool count_lines(Context& ctx, std::string_view contents) {
  SourceText source(contents);
  int count = 0;
  while (source.skip_line()) ++count;
  // An empty source stops here, which also keeps total_lines nonzero for the division in
  // compile_lines.
  if (count == 0) {
    ctx.print(std::string(text(Msg::NothingToDo)));
    return false;
  }
  ctx.total_lines = count;
  return true;
}

// The second pass: processes every line, then the settings that act on the whole keytable.
// False (after the error count) when errors were reported.
bool compile_lines(Context& ctx, std::string_view contents, Progress progress) {
  SourceText source(contents);
  Line line;
  ctx.line_counter = 0;
  bool got;
  do {
    // Sent when 1, 17, 33 … lines have been read: 17 of 200 lines gives 17*100/200 = 8; the
    // product is taken as long long so it cannot overflow int.
    if (progress && ctx.line_counter % 16 == 1)
      progress(static_cast<std::int32_t>(static_cast<long long>(ctx.line_counter) * 100 /
                                         ctx.total_lines));
    got = source.read_line(line);
    ++ctx.line_counter;
    // raw_line is set before process_line so that ctx.error can echo the line being compiled.
    ctx.raw_line = line.raw;
    if (got) process_line(ctx, line.keyword, line.argument);
  } while (got);
  // Applied after every line, so opos overrides an interface or language set anywhere in the
  // source: the high nibble of the interface byte is cleared and the language reset to 0.
  if (ctx.opos) {
    ctx.image[zpx::kOffInterface] &= 0x0F;
    ctx.language = 0;
  }
  if (ctx.error_count > 0) {
    ctx.print(fill(text(Msg::ErrorCount), ctx.error_count));
    return false;
  }
  return true;
}

// Both passes over the source file, which is read once for each.
bool run_compile(Context& ctx, const std::string& source, Progress progress) {
  std::string contents;
  // A failed first read or an empty source ends the compile before the second read.
  if (!read_source(ctx, source, true, contents) || !count_lines(ctx, contents)) return false;
  return read_source(ctx, source, false, contents) && compile_lines(ctx, contents, progress);
}

// The listing of a compile in memory.
class MemoryListing {
 public:
  // The stream owns buffer_ and size_ and grows them as the listing is written; a failed open is
  // thrown as bad_alloc.
  MemoryListing() : file_(open_memstream(&buffer_, &size_)) {
    if (!file_) throw std::bad_alloc();
  }
  ~MemoryListing() {
    // The stream is closed before the buffer is freed, since the stream may still write into it.
    std::fclose(file_);
    std::free(buffer_);
  }
  MemoryListing(const MemoryListing&) = delete;
  MemoryListing& operator=(const MemoryListing&) = delete;
  std::FILE* file() const { return file_; }
  std::string text() {
    // fflush brings buffer_ and size_ up to date before they are copied.
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace

std::string listing_path(const char* listing) {
  // No name gives "zpxc.out". An existing directory gets a '/', so split sees an empty name: the
  // directory "logs" gives "logs/zpxc.out", the file "run" gives "run.out", and "a.lst" stays as
  // it is.
  if (!listing) return "zpxc.out";
  std::string path = listing;
  if (!path.empty() && path.back() != '/' && is_directory(path)) path += '/';
  PathParts p = split(path);
  if (p.name.empty() && p.ext.empty()) p.name = "zpxc";
  if (p.ext.empty()) p.ext = ".out";
  return p.dir + p.name + p.ext;
}

bool source_path(const char* source, std::string& path) {
  // Null, or a path whose file part is empty such as "src/", fails; "kbd" becomes "kbd.zpf" and
  // any other extension is kept.
  if (!source) return false;
  PathParts p = split(source);
  if (p.name.empty() && p.ext.empty()) return false;
  if (p.ext.empty()) p.ext = ".zpf";
  path = p.dir + p.name + p.ext;
  return true;
}

std::string target_path(const char* target, const std::string& source) {
  // A target with an empty file part falls back to the source name: "x/kbd.zpf" gives "x/kbd.zpx".
  // The source always has an extension here, since source_path adds one.
  if (target) {
    PathParts p = split(target);
    if (!p.name.empty() || !p.ext.empty()) {
      if (p.ext.empty()) p.ext = ".zpx";
      return p.dir + p.name + p.ext;
    }
  }
  std::size_t dot = source.rfind('.');
  return (dot == std::string::npos ? source : source.substr(0, dot)) + ".zpx";
}

std::int32_t compile_entry(const char* source, const char* target, const char* listing,
                           Progress progress) {
  // Results: -3 when the listing cannot be created, -2 when no source name is given (that message
  // alone is written to the listing), -1 when the compile or the write fails, 0 otherwise.
  const std::string list_name = listing_path(listing);
  File list(create_listing(list_name));
  if (!list) return -3;
  std::string src;
  if (!source_path(source, src)) {
    const std::string_view message = text(Msg::FilenameExpected);
    std::fwrite(message.data(), 1, message.size(), list.get());
    return -2;
  }
  auto ctx = std::make_unique<Context>();
  ctx->listing = list.get();
  if (!run_compile(*ctx, src, progress)) return -1;
  if (!write_zpx(*ctx, target_path(target, src))) return -1;
  if (progress) progress(100);
  ctx->print(std::string(text(Msg::ListingOk)));
  return 0;
}

std::int32_t compile_text(std::string_view source, Progress progress, Compiled& out) {
  // Reset first, so a failure returns an empty image.
  out = {};
  MemoryListing list;
  auto ctx = std::make_unique<Context>();
  ctx->listing = list.file();
  std::size_t length = 0;
  const bool ok = count_lines(*ctx, source) && compile_lines(*ctx, source, progress) &&
                  build_image(*ctx, length);
  if (ok) {
    // Only the first length bytes, as measured by build_image, form the keytable.
    out.image.assign(ctx->image.begin(), ctx->image.begin() + static_cast<std::ptrdiff_t>(length));
    if (progress) progress(100);
    ctx->print(std::string(text(Msg::ListingOk)));
  }
  // The listing is returned on failure too, holding the errors.
  out.listing = list.text();
  return ok ? 0 : -1;
}

}  // namespace compiler
