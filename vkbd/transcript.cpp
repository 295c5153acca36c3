#include "vkbd/transcript.h"

#include "common/hex.h"

namespace vkbd {

namespace {

const char* prefix(Direction d) {
  switch (d) {
    case Direction::kHost:
      return ">";
    case Direction::kReply:
      return "<";
    case Direction::kTyped:
      return "~";
    case Direction::kLine:
      return "=";
    case Direction::kNote:
      return "#";
  }
  return "?";
}

}  // namespace

void Transcript::add(Direction d, std::uint8_t byte, std::string meaning) {
  Entry e{d, byte, std::move(meaning)};
  if (sink_) sink_(e);
  if (!keep_) return;
  if (entries_.size() >= kLimit)
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(kLimit / 2));
  entries_.push_back(std::move(e));
}

std::string Transcript::compact() const {
  std::string out;
  for (const auto& e : entries_) {
    if (e.direction == Direction::kNote) continue;
    if (!out.empty()) out += ' ';
    out += prefix(e.direction);
    out += zpx::hex::text(e.byte);
  }
  return out;
}

std::string Transcript::line(const Entry& e) {
  if (e.direction == Direction::kNote) return std::string("# ") + e.meaning;
  std::string s = std::string(prefix(e.direction)) + zpx::hex::text(e.byte);
  if (!e.meaning.empty()) s += "  " + e.meaning;
  return s;
}

}  // namespace vkbd
