// zpxdump: prints a ZPX keytable (compiled, or read back from a keyboard) as a ZPF source that
// compiles to the same bytes. Code strings are rendered through the compiler library's
// ScanToASCII; a definition whose rendered text would not compile back to its exact bytes is
// written as raw bytes and marked.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/languages.h"
#include "common/zpx_format.h"
#include "compiler/zpxreader.h"
#include "platform/library.h"
#include "tools/keytable_text.h"
#include "tools/tool_usage.h"

namespace {

constexpr char kUsage[] =
    "usage: zpxdump [--lang XX] [--raw] FILE.zpx\n"
    "\n"
    "Prints a ZPX keytable as a ZPF source that compiles to the same keytable.\n"
    "  --lang XX  render code strings for language XX (US GR FR UK SG SF IT SP); default: the "
    "file's\n"
    "  --raw      add the bytes of every definition as a comment\n"
    "  -h, --help this text\n"
    "  --version  the version of zpxdump and of the compiler library it loads\n"
    "Exit codes: 0 printed; 1 the file is not a readable keytable; 2 usage; 4 the compiler "
    "library\n"
    "cannot be loaded.\n";

// Filled by parse. options.scan stays null until main has loaded the library.
struct Args {
  const char* file = nullptr;
  keytable_text::Options options;
};

// 0 to go on, else the exit code of a usage error; help or version set when asked for.
int parse(int argc, char** argv, Args& args, bool& help, bool& version) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help or version returns at once, and any later arguments are never checked.
    if (tool_usage::is_help(a) || tool_usage::is_version(a)) {
      (tool_usage::is_help(a) ? help : version) = true;
      return 0;
    } else if (a == "--raw") {
      args.options.raw = true;
    } else if (a == "--lang" && i + 1 < argc) {
      const std::string l = argv[++i];
      for (int k = 0; k < zpx::kLanguageCount; ++k)
        if (zpx::kLanguages[k].name == l) args.options.render_language = k;
      if (args.options.render_language < 0) {
        std::fprintf(stderr, "zpxdump: unknown language '%s'\n", l.c_str());
        return 2;
      }
    } else if (!args.file && (a.empty() || a[0] != '-')) {
      args.file = argv[i];
    } else if (a.size() > 1 && a[0] == '-' && a != "--lang") {
      return tool_usage::unknown_option("zpxdump", a);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // With no file named, the usage text goes to standard error and the exit code is 2.
  if (args.file) return 0;
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  bool help = false, version = false;
  // A nonzero result from parse is already the exit code. Only one of help and version can be set,
  // because parse returns at the first of them.
  if (int code = parse(argc, argv, args, help, version)) return code;
  if (version) return tool_usage::print_version("zpxdump", {"zpxc32.dll"});
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::ifstream in(args.file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zpxdump: %s: cannot open\n", args.file);
    return 1;
  }
  // Reads the whole file as bytes. The extra parentheses keep the declaration from being parsed as
  // a function.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  compiler::ZpxImage image;
  std::string error;
  if (!compiler::read_zpx(bytes, image, error)) {
    std::fprintf(stderr, "zpxdump: %s: %s\n", args.file, error.c_str());
    return 1;
  }
  // The library is loaded only after the file has been read successfully, so a bad file exits with
  // 1 even when the library is missing.
  platform::Library lib = platform::Library::load("zpxc32.dll");
  if (!lib) {
    std::fprintf(stderr, "zpxdump: cannot load the compiler library: %s\n", lib.error().c_str());
    return 4;
  }
  // render calls options.scan for the code strings, so it must be bound before rendering.
  args.options.scan = lib.bind<keytable_text::ScanFn>("ScanToASCII");
  if (!args.options.scan) {
    std::fprintf(stderr, "zpxdump: the compiler library has no ScanToASCII\n");
    return 4;
  }
  // The first line is a ZPF comment ("!") giving the size and a four-digit hex checksum of the
  // image bytes, followed by the rendered source.
  const std::string out = std::string("! ") + args.file + ": " +
                          std::to_string(image.bytes.size()) + " bytes, checksum " +
                          zpx::hex::text(zpx::checksum(image.bytes), 4) + "h\n" +
                          keytable_text::source_text(keytable_text::render(image, args.options));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
