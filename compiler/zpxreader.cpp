/*
 * Rebuilds a compiled keytable from its bytes: after `zpx::check_image` accepts them, `read_zpx`
 * copies them, follows the chain of parameter blocks with `read_blocks`, then turns each nonzero
 * key entry into definitions with `read_key`, filling the `ZpxImage` that `out` was reset to.
 */
#include "compiler/zpxreader.h"

#include "common/zpx_check.h"
#include "common/zpx_format.h"

namespace compiler {

namespace {

// The parameter blocks of a checked keytable.
void read_blocks(ZpxImage& out) {
  const auto& b = out.bytes;
  for (std::size_t pos = zpx::get_be16(&b[zpx::kOffFirstBlock]); pos != zpx::kEndLink;
       pos = zpx::get_be16(&b[pos])) {
    const int id = b[pos + 2];
    if (id == zpx::kBlockCharTable) {
      for (std::size_t k = 0; k < 256; ++k) out.char_table[k] = zpx::get_be16(&b[pos + 3 + 2 * k]);
      out.has_char_table = true;
      continue;
    }
    Block& blk = out.blocks[static_cast<std::size_t>(id)];
    blk.present = true;
    // Byte 3 holds the data length minus one, so a value n yields n+1 bytes starting at pos+4.
    blk.data.assign(b.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                    b.begin() + static_cast<std::ptrdiff_t>(pos + 5 + b[pos + 3]));
  }
}

// The definitions of key k from its entry v of a checked keytable.
void read_key(ZpxImage& out, int k, std::uint16_t v) {
  const auto& b = out.bytes;
  auto& list = out.keys[static_cast<std::size_t>(k)];
  // Entries below 0x100 are one direct scancode; bit 7 marks an E0 prefix, so 0x9C reads as E0 1C.
  if (v < 0x100) {
    Record r{0x00, 0x00, 0x1B, {}};
    if (v & 0x80)
      r.codes = {0xE0, static_cast<std::uint8_t>(v & 0x7F)};
    else
      r.codes = {static_cast<std::uint8_t>(v)};
    list.push_back(r);
    out.direct[static_cast<std::size_t>(k)] = true;
    return;
  }
  // Records chain through a big-endian next offset ending at 0; each record's codes run from pos+5
  // to a zero byte.
  for (std::size_t pos = v; pos != 0; pos = zpx::get_be16(&b[pos])) {
    Record r{b[pos + 2], b[pos + 3], b[pos + 4], {}};
    for (std::size_t p = pos + 5; b[p] != 0; ++p) r.codes.push_back(b[p]);
    list.push_back(std::move(r));
  }
}

}  // namespace

bool read_zpx(const std::vector<std::uint8_t>& f, ZpxImage& out, std::string& error) {
  out = ZpxImage{};
  // Everything below relies on the check: every offset it follows lies inside the keytable.
  if (!zpx::check_image(f, error)) return false;
  out.bytes = f;
  // A first block at or beyond the extended header's end plus its two-byte link marks the extended
  // layout.
  out.extended = zpx::get_be16(&f[zpx::kOffFirstBlock]) >= zpx::kExtHeaderSize + 2;
  read_blocks(out);
  const int last = out.extended ? zpx::kLastExtKey : zpx::kFirstExtKey - 1;
  for (int k = 0; k <= last; ++k) {
    if (k >= zpx::kFirstExtKey && k < 158) continue;
    const std::uint16_t v = zpx::get_be16(&f[zpx::key_entry_offset(k)]);
    if (v != 0) read_key(out, k, v);
  }
  return true;
}

}  // namespace compiler
