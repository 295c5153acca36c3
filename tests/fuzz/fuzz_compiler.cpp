// Fuzz target: the keytable compiler over arbitrary source bytes, compiled in memory.
#include <cstdint>
#include <string_view>

#include "compiler/compile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  compiler::Compiled out;
  const std::int32_t r = compiler::compile_text(
      std::string_view(reinterpret_cast<const char*>(data), size), nullptr, out);
  // A keytable comes only with a successful compile, and the listing then says so.
  if ((r == 0) != !out.image.empty() || (r == 0) != (out.listing == "OK\n")) __builtin_trap();
  return 0;
}
