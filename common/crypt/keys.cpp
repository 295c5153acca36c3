/*
 * Builds and loads the channel's key material. Splitmix64 expands seeds into the two tables, the
 * card stream key is patched one region at a time as the host's steps run, and a key file can
 * replace any named value. load_key_file reads the file under a size bound and hands the text to
 * parse_key_file, which fills a copy of the caller's material and commits it only when every line
 * is accepted. The parsed copy, the line and byte buffers and the file text are overwritten with
 * OPENSSL_cleanse once used.
 */
#include "common/crypt/keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/private_files.h"

namespace zpx::crypt {

std::vector<std::uint8_t> table_bytes(std::uint64_t seed, std::size_t size) {
  std::vector<std::uint8_t> out;
  // The last 64-bit output may overshoot by up to 7 bytes, hence 8 extra reserved and the resize
  // below: size 20 takes three outputs, 24 bytes, cut to 20.
  out.reserve(size + 8);
  std::uint64_t state = seed;
  while (out.size() < size) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(z >> (8 * b)));
  }
  out.resize(size);
  return out;
}

namespace {

template <std::size_t N>
void write_at(BoxKey& key, std::size_t pos, const std::array<std::uint8_t, N>& bytes) {
  std::copy(bytes.begin(), bytes.end(), key.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace

void write_msr_step(BoxKey& key, const KeyMaterial& m, MsrKeyStep step) {
  switch (step) {
    case MsrKeyStep::Open:
    case MsrKeyStep::ResetMessage:
      write_at(key, 16, m.msr_open_bytes);
      break;
    case MsrKeyStep::Install:
    case MsrKeyStep::Rehandshake:
      write_at(key, 20, m.msr_install_bytes);
      break;
    case MsrKeyStep::Settings:
      write_at(key, 24, m.msr_settings_bytes);
      break;
    case MsrKeyStep::Challenge:
      write_at(key, 0, m.msr_challenge_bytes);
      break;
  }
}

BoxKey completed_msr_key(const KeyMaterial& m) {
  BoxKey key = m.msr_stream_key;
  // The four regions (0-15, 16-19, 20-23, 24-27) do not overlap, so the order of steps does not
  // change the result; bytes 28 to 31 keep the stream key's values.
  for (auto step :
       {MsrKeyStep::Open, MsrKeyStep::Install, MsrKeyStep::Settings, MsrKeyStep::Challenge})
    write_msr_step(key, m, step);
  return key;
}

namespace {

bool parse_hex(const std::string& value, std::vector<std::uint8_t>& out) {
  std::string digits;
  for (char c : value) {
    // Blanks between digits are dropped; an empty value parses to zero bytes, which no name
    // accepts.
    if (c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t k = 0; k < digits.size(); k += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(k, 2), nullptr, 16)));
  return true;
}

std::string trim(const std::string& s) {
  // Carriage returns are trimmed as well, so files with CRLF line ends parse.
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

template <std::size_t N>
bool take_fixed(const std::vector<std::uint8_t>& bytes, std::array<std::uint8_t, N>& out) {
  if (bytes.size() != N) return false;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

bool take_table(const std::vector<std::uint8_t>& bytes, std::size_t size,
                std::vector<std::uint8_t>& out) {
  if (bytes.size() != size) return false;
  out = bytes;
  return true;
}

bool take_seed(const std::vector<std::uint8_t>& bytes, std::size_t size,
               std::vector<std::uint8_t>& out) {
  if (bytes.size() != 8) return false;
  std::uint64_t seed = 0;
  // Most significant byte first: bytes 00 00 00 00 00 00 00 01 make seed 1.
  for (auto b : bytes) seed = (seed << 8) | b;
  out = table_bytes(seed, size);
  return true;
}

// Stores one named value; false for an unknown name or a wrong length.
bool take(const std::string& name, const std::vector<std::uint8_t>& v, KeyMaterial& m) {
  if (name == "handshakekey") return take_fixed(v, m.handshake_key);
  if (name == "msrstreamkey") return take_fixed(v, m.msr_stream_key);
  if (name == "msropenbytes") return take_fixed(v, m.msr_open_bytes);
  if (name == "msrinstallbytes") return take_fixed(v, m.msr_install_bytes);
  if (name == "msrsettingsbytes") return take_fixed(v, m.msr_settings_bytes);
  if (name == "msrchallengebytes") return take_fixed(v, m.msr_challenge_bytes);
  if (name == "challengetable") return take_table(v, kChallengeTableSize, m.challenge_table);
  if (name == "challengetableseed") return take_seed(v, kChallengeTableSize, m.challenge_table);
  if (name == "firmwareimage") return take_table(v, kFirmwareImageSize, m.firmware_image);
  if (name == "firmwareimageseed") return take_seed(v, kFirmwareImageSize, m.firmware_image);
  return false;
}

// A table and its seed are one item.
std::string item_of(const std::string& name) {
  const std::string seed = "seed";
  // Dropping a trailing "seed" makes a table given both as bytes and as a seed count as a repeat;
  // the bare name "seed" stays as it is.
  if (name.size() > seed.size() && name.ends_with(seed))
    return name.substr(0, name.size() - seed.size());
  return name;
}

}  // namespace

bool parse_key_file(const std::string& text, KeyMaterial& out, std::string& error) {
  // Starting from the caller's values lets names absent from the file keep them; out is assigned
  // only on success, so a refused file leaves it untouched.
  KeyMaterial m = out;
  std::set<std::string> seen;
  std::istringstream in(text);
  std::string line;
  std::vector<std::uint8_t> bytes;
  // Whatever key bytes the copies held are overwritten on the way out.
  auto done = [&](bool ok, std::string why) {
    if (ok) out = m;
    wipe(m);
    wipe(line);
    wipe(bytes.data(), bytes.size());
    if (!ok) error = std::move(why);
    return ok;
  };
  // number counts every line, blank and comment lines included, so a message names the line as it
  // stands in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    auto eq = line.find('=');
    const std::string where = "line " + std::to_string(number);
    if (eq == std::string::npos) return done(false, where + ": no '='");
    std::string name = lower(trim(line.substr(0, eq)));
    if (!seen.insert(item_of(name)).second) return done(false, where + ": repeated " + name);
    if (!parse_hex(line.substr(eq + 1), bytes))
      return done(false, where + ": not hexadecimal digits");
    if (!take(name, bytes, m)) return done(false, where + ": unknown name or wrong length");
  }
  return done(true, {});
}

bool load_key_file(const std::string& path, KeyMaterial& out, std::string& error) {
  // Not blocking: a named pipe must not hang the caller, it is refused as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // The comma expression sets error and returns false.
  if (fd < 0) return error = path + ": " + std::strerror(errno), false;
  // The file is read only when key_file_problem returns an empty string; any other text becomes
  // the refusal.
  std::string problem = platform::key_file_problem(fd, path, kKeyFileMaxSize);
  std::string text;
  if (problem.empty()) {
    // At most one byte more than a key file may hold: a file that grows meanwhile is refused
    // without being read to its end.
    text.resize(kKeyFileMaxSize + 1);
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // A read error sets the refusal and ends the loop; a zero return is the end of the file.
      if (n < 0) problem = path + ": " + std::strerror(errno);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Reading stops at kKeyFileMaxSize + 1 bytes, so reaching that count is how an oversized file
    // is seen.
    if (got > kKeyFileMaxSize) problem = path + " is larger than a key file can be";
    text.resize(got);
  }
  ::close(fd);
  bool ok = problem.empty() && parse_key_file(text, out, problem);
  // Messages already starting with the path stay as they are; parse errors begin with "line N" and
  // get the path put in front.
  if (!ok && !problem.starts_with(path)) problem = path + ": " + problem;
  // The text is wiped on every path, whether or not parsing succeeded.
  wipe(text);
  if (!ok) error = problem;
  return ok;
}

void wipe(void* data, std::size_t size) {
  // Null pointers and empty ranges are skipped.
  if (data && size > 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& s) {
  wipe(s.data(), s.size());
  s.clear();
}

void wipe(KeyMaterial& m) {
  // Only the contents are overwritten; the tables keep their lengths.
  wipe(m.handshake_key.data(), m.handshake_key.size());
  wipe(m.msr_stream_key.data(), m.msr_stream_key.size());
  wipe(m.msr_open_bytes.data(), m.msr_open_bytes.size());
  wipe(m.msr_install_bytes.data(), m.msr_install_bytes.size());
  wipe(m.msr_settings_bytes.data(), m.msr_settings_bytes.size());
  wipe(m.msr_challenge_bytes.data(), m.msr_challenge_bytes.size());
  wipe(m.challenge_table.data(), m.challenge_table.size());
  wipe(m.firmware_image.data(), m.firmware_image.size());
}

}  // namespace zpx::crypt
