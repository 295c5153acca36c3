// A ZPX keytable as ZPF source lines that compile to the same keytable: the header settings, then
// each key's definitions in list order. Code strings are rendered through the compiler library's
// ScanToASCII; a definition whose rendered text would not compile back to its exact bytes is
// written as raw bytes and marked. zpxdump prints the lines; zpxkbd compares two renderings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/zpxreader.h"

namespace keytable_text {

// ScanToASCII of the compiler library.
using ScanFn = std::int32_t (*)(char*, const char*, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t*);

struct Options {
  ScanFn scan = nullptr;
  int render_language = -1;  // language of the code strings; -1: the keytable's own
  bool raw = false;          // add the bytes of every definition as a comment
};

struct KeyLine {
  std::string text;
  bool layer = false;  // a layer definition (/N): it belongs after every other key line
};

struct KeyText {
  int number = 0;  // key number 0-189
  std::vector<KeyLine> lines;
};

struct Rendering {
  std::vector<std::string> header;  // settings lines, in the order a source needs them
  std::vector<KeyText> keys;        // keys with definitions, by key number
  int marked = 0;                   // lines that could not be written exactly
};

Rendering render(const compiler::ZpxImage& image, const Options& options);

// The source as zpxdump prints it: the header lines, the key lines, then the layer lines (a
// layer number stays set for every key line after it). Every line ends with a line feed.
std::string source_text(const Rendering& rendering);

}  // namespace keytable_text
