/*
 * Checks a keytable image in stages and stops at the first fault: size and length, then the
 * first-block field, then the parameter block chain, then each key's chain of definition records.
 * A Checker holds a view of the bytes and a reference to the caller's reason. Each stage writes
 * reason and returns false on a fault. `run` chains the stages with &&, so later stages rely on
 * what earlier ones proved; for example, the key entries up to 366 and the first-block field are
 * read only once the size is known to be at least 312.
 */
#include "common/zpx_check.h"

#include <set>

#include "common/zpx_format.h"

namespace zpx {

namespace {

constexpr std::size_t kNormalFirstBlock = kOffFirstBlock + 2;    // 304
constexpr std::size_t kExtendedFirstBlock = kExtHeaderSize + 2;  // 400
// The character table block's size is fixed: 3 bytes in front plus 256 two-byte entries. It is
// never read from the block.
constexpr std::size_t kCharTableBlock = 3 + 512;
constexpr int kLastBlockId = 10;

std::string n(std::size_t v) { return std::to_string(v); }

struct Checker {
  std::span<const std::uint8_t> b;
  std::string& reason;

  bool fail(const std::string& text) {
    reason = text;
    return false;
  }
  bool inside(std::size_t off, std::size_t size) const { return off + size <= b.size(); }
  std::size_t be16(std::size_t at) const { return get_be16(&b[at]); }

  bool size_and_length() {
    if (b.size() < 4 || !has_magic(b)) return fail("not a ZPX keytable (no \"Zelk\" at the start)");
    if (b.size() < kSmallestKeytable)
      return fail("truncated: " + n(b.size()) + " bytes, a keytable has at least " +
                  n(kSmallestKeytable));
    if (b.size() > kMemorySize)
      return fail(n(b.size()) + " bytes, more than the keyboard's " + n(kMemorySize));
    const std::size_t length = be16(kOffLength);
    if (length != b.size())
      return fail("the length field says " + n(length) + " bytes, the file has " + n(b.size()));
    return true;
  }

  // 400 selects the extended layout. Its marker at 398 must then equal the end link 012Eh.
  bool first_block(std::size_t& first) {
    first = be16(kOffFirstBlock);
    if (first == kExtendedFirstBlock) {
      if (!inside(kOffExtMarker, 2))
        return fail("the first parameter block offset 400 points outside the keytable");
      if (be16(kOffExtMarker) != kEndLink)
        return fail("the extended header's marker at 398 is damaged");
      return true;
    }
    if (first != kNormalFirstBlock)
      return fail("the first parameter block offset " + n(first) + " is neither 304 nor 400");
    return true;
  }

  // The size of the block at pos, 0 when it does not fit or has no valid id.
  std::size_t block_size(std::size_t pos, int id) const {
    if (id == kBlockCharTable) return inside(pos, kCharTableBlock) ? kCharTableBlock : 0;
    if (id < 1 || id > kLastBlockId || !inside(pos, 4)) return 0;
    // This is 4 bytes of link, id and size byte, plus the size byte's count, plus 1. A size byte
    // of 3 gives 8, the size the model block must have.
    const std::size_t size = 4 + std::size_t{b[pos + 3]} + 1;
    return inside(pos, size) ? size : 0;
  }

  // The parameter blocks from first on; end becomes the first offset after the last block.
  bool blocks(std::size_t first, std::size_t& end) {
    int last_id = 0;
    end = first;
    // Ids must rise strictly and are at most 10, so the walk ends after at most ten blocks even if
    // links point backwards. `pos < first` refuses links into the header.
    for (std::size_t pos = first; pos != kEndLink;) {
      if (pos < first || !inside(pos, 3))
        return fail("a parameter block offset " + n(pos) + " points outside the keytable");
      const int id = b[pos + 2];
      const std::size_t size = block_size(pos, id);
      if (size == 0) return fail("the parameter block at " + n(pos) + " is damaged");
      if (id <= last_id)
        return fail("the parameter block at " + n(pos) + " (id " + n(id) + ") is out of order");
      if (id == kBlockModel && size != 8)
        return fail("the model block at " + n(pos) + " does not hold 4 bytes");
      last_id = id;
      // Blocks are linked, not laid out in order, so `end` keeps the farthest byte any block
      // reaches.
      end = std::max(end, pos + size);
      pos = be16(pos);
    }
    if (last_id < kBlockModel || b[first + 2] != kBlockModel)
      return fail("the keytable has no model block");
    return true;
  }

  bool records(int key, std::size_t first_record, std::size_t blocks_end) {
    std::set<std::size_t> seen;
    // Each record starts with a two-byte link, and 0 ends the chain. The set catches a record
    // reached twice. A record needs its six bytes inside the table and after the blocks, and its
    // code string runs from pos + 5 to a zero byte.
    for (std::size_t pos = first_record; pos != 0; pos = be16(pos)) {
      if (!seen.insert(pos).second)
        return fail("the definitions of key " + n(key) + " loop at offset " + n(pos));
      if (pos < blocks_end || !inside(pos, 6))
        return fail("a definition of key " + n(key) + " at offset " + n(pos) +
                    " is outside the keytable");
      std::size_t p = pos + 5;
      while (p < b.size() && b[p] != 0) ++p;
      if (p >= b.size())
        return fail("a definition of key " + n(key) + " runs past the end of the keytable");
    }
    return true;
  }

  bool keys(bool extended, std::size_t blocks_end) {
    // Extended tables go up to key 189; the others stop at key 141.
    const int last = extended ? kLastExtKey : kFirstExtKey - 1;
    for (int k = 0; k <= last; ++k) {
      if (k >= kFirstExtKey && k < 158) continue;  // no entries for these key numbers
      const std::size_t v = be16(key_entry_offset(k));
      // Values below 100h are either 0 or a direct entry such as 009Eh, and neither has records to
      // follow.
      if (v < 0x100) continue;  // no definition, or a direct entry
      if (!records(k, v, blocks_end)) return false;
    }
    return true;
  }

  bool run() {
    std::size_t first = 0, end = 0;
    return size_and_length() && first_block(first) && blocks(first, end) &&
           keys(first == kExtendedFirstBlock, end);
  }
};

}  // namespace

bool check_image(std::span<const std::uint8_t> bytes, std::string& reason) {
  return Checker{bytes, reason}.run();
}

}  // namespace zpx
