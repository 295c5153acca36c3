/*
 * Keyboard puts the protocol engine, the USB commands, the memory, the display and the peripherals
 * behind one mutex. It has two ways in: host_byte for a port byte that gets a one-byte reply and
 * whose answer is typed later as scan codes through typing_, and line_byte for a serial line,
 * where replies and answers are written back as bytes. Both paths first let host_fault apply the
 * configured byte faults, then filter secure-mode repetitions, then feed the engine. take_answers
 * drains the answers the engine and the USB handler queue in pending_, applies the drop and
 * corrupt faults, and turns each text into keystrokes or line bytes. The free functions at the end
 * expose one process-wide keyboard, and every exception stops at them.
 */
#include "vkbd/keyboard.h"

#include "common/commands.h"
#include "common/frames.h"
#include "common/hex.h"
#include "platform/clock.h"
#include "platform/kbddev.h"

namespace vkbd {

namespace cmd = zpx::cmd;

namespace {

constexpr std::uint16_t kDefaultFirmwareId = 0x0130;

}  // namespace

// Version text goes through type_text. Every other kind presses each character's low seven bits
// directly as a code, except read answers, which keep only characters hex_key maps and skip the
// rest.
std::vector<std::uint8_t> Keyboard::typed_answer(AnswerKind kind, const std::string& text) {
  if (kind == AnswerKind::kVersion) return type_text(text);
  std::vector<std::uint8_t> bytes;
  for (char c : text) {
    if (kind != AnswerKind::kRead) {
      press_release(bytes, static_cast<std::uint8_t>(c & 0x7F));
    } else if (auto key = zpx::frame::hex_key(c)) {
      press_release(bytes, *key);
    }
  }
  return bytes;
}

// The engine and the USB handler queue their answers in pending_ instead of typing them, so
// take_answers can apply faults and choose the transport. The engine's second hook saves the
// memory.
Keyboard::Keyboard(Config config, std::string state_path, Typist typist, Link::Clock clock)
    : config_(std::move(config)),
      state_path_(std::move(state_path)),
      typist_(std::move(typist)),
      engine_(config_, memory_, display_, peripherals_, transcript_,
              Engine::Hooks{[this](AnswerKind kind, std::string text) {
                              pending_.push_back({kind, std::move(text)});
                            },
                            [this] { persist(); }}),
      usb_(config_, peripherals_, transcript_,
           [this](AnswerKind kind, std::string text) {
             pending_.push_back({kind, std::move(text)});
           }),
      language_(config_.layout()),
      link_(config_.byte_time_us, std::move(clock)),
      typing_([this](std::uint8_t c) { type(c); }) {
  // The settings' file is hooked up at once; set_transcript_sink later keeps pass_on installed as
  // long as the file exists.
  if (!config_.transcript.empty()) {
    transcript_file_ = std::make_unique<TranscriptFile>(config_.transcript);
    transcript_.set_sink([this](const Entry& e) { pass_on(e); });
  }
  // When loading fails, a fresh memory gets the configured language byte and the default firmware
  // id, and its checksum is updated after both writes.
  if (!memory_.load(state_path_)) {
    memory_.write(zpx::kHeaderLanguage, std::span<const std::uint8_t>(&config_.language, 1));
    memory_.set_firmware_id(kDefaultFirmwareId);
    memory_.update_checksum();
  }
  if (config_.firmware_id) memory_.set_firmware_id(*config_.firmware_id);
}

std::shared_ptr<Keyboard> Keyboard::from_environment(Typist typist) {
  Config config = Config::from_environment();
  std::string path = vkbd::state_path(config);
  return std::make_shared<Keyboard>(std::move(config), std::move(path), std::move(typist));
}

// host_bytes_ counts every host byte, faulted ones included. SilentAfter = 3 answers the first
// three bytes and nothing after them; ResendEvery = 4 refuses bytes 4, 8, 12 and so on. Silence is
// tested first, so a silent keyboard never sends FEh.
Keyboard::Fault Keyboard::host_fault(std::uint8_t b) {
  ++host_bytes_;
  const Faults& f = config_.faults;
  if (f.silent_after > 0 && host_bytes_ > f.silent_after) {
    transcript_.add(Direction::kHost, b, "no reply: the keyboard has fallen silent");
    return Fault::kSilent;
  }
  if (f.resend_every > 0 && host_bytes_ % f.resend_every == 0) {
    transcript_.add(Direction::kHost, b, "not taken");
    transcript_.add(Direction::kReply, cmd::kResend, "send again");
    return Fault::kResend;
  }
  return Fault::kNone;
}

std::optional<std::uint8_t> Keyboard::host_byte(std::uint8_t b) {
  std::vector<std::uint8_t> answer;
  // Decoding happens under the lock; link time and the scheduling of the typed answer happen after
  // it is released.
  const auto reply = take_port_byte(b, answer);
  link_.carry(reply ? 2 : 1);  // the byte on its way to the keyboard, the reply on its way back
  // Typed after the reply has reached the host. A keyboard that takes no time for it (no answer
  // delay, no link time) types it at once on the host's thread, into the input the host reads
  // after the reply, unless the NT 4.0 device captures: its answer waits for the release.
  int delay = answer_delay_ms();
  if (delay == 0 && link_.byte_time_us() == 0 && !platform::keyboard_device_capturing())
    delay = Config::kTypeAtOnce;
  typing_.after(delay, std::move(answer));
  return reply;
}

std::optional<std::uint8_t> Keyboard::take_port_byte(std::uint8_t b,
                                                     std::vector<std::uint8_t>& answer) {
  std::lock_guard lock(mutex_);
  switch (host_fault(b)) {
    case Fault::kSilent:
      return std::nullopt;
    case Fault::kResend:
      // The 95 port's sender gives a refused byte up instead of sending it again: a command
      // it was carrying in the LED-nibble form is broken off, and what comes next must not be
      // taken as its rest (nothing in that form marks where a command starts).
      if (!engine_.idle() && !engine_.takes_raw_bytes()) {
        engine_.abandon("command broken off by a refused byte");
        port_.reset();
      }
      return cmd::kResend;
    case Fault::kNone:
      break;
  }
  // repeats_.take picks the one copy of each tripled byte that is acted on; every other copy gets
  // only an acknowledge.
  if (config_.secure && !repeats_.take(b)) {
    transcript_.add(Direction::kHost, b, "repetition");
    transcript_.add(Direction::kReply, cmd::kAck, "acknowledge");
    return cmd::kAck;
  }
  std::string meaning;
  auto decoded = port_.feed(b, engine_.takes_raw_bytes(), meaning);
  // Copied after every byte, so plain LED commands show even when the port decodes no engine byte.
  peripherals_.keyboard_leds = port_.leds();
  transcript_.add(Direction::kHost, b, meaning);
  transcript_.add(Direction::kReply, cmd::kAck, "acknowledge");
  if (decoded) engine_.byte(decoded->byte, decoded->context);
  answer = take_answers(Transport::kPort);
  return cmd::kAck;
}

int Keyboard::answer_delay_ms() const {
  // A negative configured delay (only kTypeAtOnce, since the file clamps at 0) ignores
  // SlowAnswerMs. Otherwise the fault adds to the delay, for example 20 + 100 = 120 ms.
  return config_.answer_delay_ms < 0 ? Config::kTypeAtOnce
                                     : config_.answer_delay_ms + config_.faults.slow_answer_ms;
}

void Keyboard::wait_typed() { typing_.wait(); }

void Keyboard::line_byte(std::uint8_t b, const LineWriter& write, std::uint32_t line_baud) {
  link_.carry(1);  // the byte on its way to the keyboard
  std::vector<std::uint8_t> reply, answer;
  {
    std::lock_guard lock(mutex_);
    // Applies only when both the keyboard and the caller name a speed; 0 on either side means any
    // speed.
    if (config_.serial_baud && line_baud && line_baud != config_.serial_baud) {
      transcript_.add(Direction::kHost, b,
                      "not understood: sent at " + std::to_string(line_baud) +
                          " baud, the keyboard listens at " + std::to_string(config_.serial_baud));
      return;
    }
    switch (host_fault(b)) {
      case Fault::kSilent:
        return;
      case Fault::kResend:
        // On the line a refused byte leaves the engine's command as it is, unlike the port path.
        reply = {cmd::kResend};
        break;
      case Fault::kNone:
        if (config_.secure && !repeats_.take(b)) {
          transcript_.add(Direction::kHost, b, "repetition");
          transcript_.add(Direction::kReply, cmd::kAck, "acknowledge");
          reply = {cmd::kAck};
          // The answer to a tripled byte waits in line_held_; once repeats_ reports the set
          // complete, it goes out after that copy's acknowledge.
          if (repeats_.complete()) answer.swap(line_held_);
        } else if (b == cmd::kEcho && !engine_.takes_any_byte()) {
          // A frame the host left unfinished does not stand in the way of its echo test.
          if (!engine_.idle()) engine_.abandon("command broken off by an echo request");
          transcript_.add(Direction::kHost, b, "echo request");
          transcript_.add(Direction::kReply, cmd::kEcho, "echo");
          reply = {cmd::kEcho};
        } else {
          transcript_.add(Direction::kHost, b);
          transcript_.add(Direction::kReply, cmd::kAck, "acknowledge");
          reply = {cmd::kAck};
          engine_.byte(b, Context::kRaw);
          answer = take_answers(Transport::kLine);
          // The host empties its receive buffer before each copy of a byte it sends three
          // times: an answer follows the last copy.
          if (config_.secure) {
            line_held_ = std::move(answer);
            answer.clear();
          }
        }
        break;
    }
  }
  // Link time, the slow-answer sleep and the writes run outside the lock, so a slow writer does
  // not hold up other callers.
  link_.carry(static_cast<int>(reply.size()));
  if (write) write(reply);
  if (!answer.empty()) {
    // On the line SlowAnswerMs is a real sleep before the answer; on the port it lengthens the
    // typing delay instead.
    if (config_.faults.slow_answer_ms > 0) platform::sleep_ms(config_.faults.slow_answer_ms);
    link_.carry(static_cast<int>(answer.size()));
    if (write) write(answer);
  }
}

// Gathers in call order everything line_byte writes: the reply first, then any answer.
std::vector<std::uint8_t> Keyboard::line_bytes(std::uint8_t b) {
  std::vector<std::uint8_t> out;
  line_byte(b, [&](const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  });
  return out;
}

std::optional<std::string> Keyboard::answer_after_faults(const Pending& p) {
  const Faults& f = config_.faults;
  const char* name = answer_kind_name(p.kind);
  // Both counters advance for every answer, dropped ones included, so DropAnswer block/2 drops
  // exactly the second block answer and no later one.
  int of_kind = ++answers_of_kind_[static_cast<std::size_t>(p.kind)];
  int any = ++answers_;
  if (f.drop_nth > 0 &&
      ((f.drop_any && any == f.drop_nth) || (f.drop_kind == p.kind && of_kind == f.drop_nth))) {
    transcript_.note(std::string(name) + " answer dropped");
    return std::nullopt;
  }
  std::string text = p.text;
  // reads_ counts only read answers that survived the drop. The Nth one has the low bit of its
  // first digit's value flipped, for example '4' to '5' or 'B' to 'A'.
  if (p.kind == AnswerKind::kRead && ++reads_ == f.corrupt_block && !text.empty()) {
    int v = zpx::hex::upper_value(text[0]);
    text[0] = zpx::hex::digit(static_cast<unsigned>(v ^ 1));
    transcript_.note("block read answer corrupted");
  }
  return text;
}

std::vector<std::uint8_t> Keyboard::take_answers(Transport transport) {
  std::vector<std::uint8_t> out;
  // Dropped answers are removed too, since pending_ is emptied after the loop.
  for (auto& p : pending_) {
    const char* name = answer_kind_name(p.kind);
    auto text = answer_after_faults(p);
    if (!text) continue;
    std::vector<std::uint8_t> bytes;
    if (transport == Transport::kLine) {
      bytes.assign(text->begin(), text->end());
    } else {
      bytes = typed_answer(p.kind, *text);
    }
    for (std::uint8_t byte : bytes) {
      if (transport == Transport::kLine) {
        transcript_.add(Direction::kLine, byte, name);
      } else {
        transcript_.add(Direction::kTyped, byte,
                        std::string(name) + (byte & kBreakBit ? " break" : " make"));
      }
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  pending_.clear();
  return out;
}

void Keyboard::type(std::uint8_t code) {
  // Each typed code costs one byte of link time; with no typist the code goes to the platform's
  // keyboard input.
  link_.carry(1);
  if (typist_) {
    typist_(code);
  } else {
    platform::keyboard_typed(code);
  }
}

int Keyboard::language() const {
  std::lock_guard lock(mutex_);
  return language_;
}

bool Keyboard::set_language(int language) {
  // A language outside 0 to 7 is refused and the current layout stays.
  if (language < 0 || language > 7) return false;
  std::lock_guard lock(mutex_);
  language_ = language;
  return true;
}

// The marker is pressed and released around the data, which is typed on the current layout. The
// wait runs outside the lock, so the call returns only after every code is typed without blocking
// other callers meanwhile.
void Keyboard::type_block(Marker marker, std::string_view data) {
  std::vector<std::uint8_t> codes;
  {
    std::lock_guard lock(mutex_);
    auto m = static_cast<std::uint8_t>(marker);
    press_release(codes, m);
    auto text = type_text(data, language_);
    codes.insert(codes.end(), text.begin(), text.end());
    press_release(codes, m);
    transcript_.note("peripheral data, marker " + zpx::hex::text(m) + "h: \"" + std::string(data) +
                     "\"");
    for (std::uint8_t c : codes) transcript_.add(Direction::kTyped, c, c == m ? "marker" : "");
    typing_.after(0, std::move(codes));
  }
  typing_.wait();
}

bool Keyboard::type_msr_track(int track, std::string_view data) {
  // Tracks 1 to 3 select these markers in order; any other track is refused.
  static constexpr Marker kTracks[] = {Marker::kTrack1, Marker::kTrack2, Marker::kTrack3};
  if (track < 1 || track > 3) return false;
  type_block(kTracks[track - 1], data);
  return true;
}

void Keyboard::type_barcode(std::string_view data) { type_block(Marker::kBarcode, data); }
void Keyboard::type_keylock(std::string_view position) { type_block(Marker::kKeylock, position); }
void Keyboard::type_function_card(std::string_view data) {
  type_block(Marker::kFunctionCard, data);
}

// Returns a copy taken under the lock, so the caller sees one consistent state.
Memory Keyboard::memory() const {
  std::lock_guard lock(mutex_);
  return memory_;
}

Display Keyboard::display() const {
  std::lock_guard lock(mutex_);
  return display_;
}

Peripherals Keyboard::peripherals() const {
  std::lock_guard lock(mutex_);
  return peripherals_;
}

std::vector<Entry> Keyboard::transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_.entries();
}

std::string Keyboard::transcript_compact() const {
  std::lock_guard lock(mutex_);
  return transcript_.compact();
}

void Keyboard::clear_transcript() {
  std::lock_guard lock(mutex_);
  transcript_.clear();
}

void Keyboard::set_transcript_sink(std::function<void(const Entry&)> sink, bool keep) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  // pass_on stays installed while either destination exists.
  if (sink_ || transcript_file_) {
    transcript_.set_sink([this](const Entry& e) { pass_on(e); });
  } else {
    transcript_.set_sink({});
  }
  transcript_.set_keep(keep);
}

void Keyboard::pass_on(const Entry& e) {
  if (transcript_file_) transcript_file_->write(e);
  if (sink_) sink_(e);
}

std::string Keyboard::transcript_file_error() const {
  return transcript_file_ ? transcript_file_->error() : std::string();
}

// Reached through the engine's hook while the mutex is held. A failed save is only noted in the
// transcript, not returned to anyone.
void Keyboard::persist() {
  if (state_path_.empty()) return;
  // Every block of a download comes here: a file that is whole already is written over in
  // place, which costs a fraction of a new file renamed over it.
  if (memory_.rewrite(state_path_)) return;
  std::string error;
  if (!memory_.save(state_path_, &error)) transcript_.note("memory not kept: " + error);
}

bool Keyboard::save(std::string* error) const {
  std::lock_guard lock(mutex_);
  // With no state path there is nothing to keep, and that counts as success.
  if (state_path_.empty()) return true;
  return memory_.save(state_path_, error);
}

std::shared_ptr<Keyboard> default_keyboard() {
  // Built once, on the first call; if from_environment throws, the static stays uninitialised and
  // the next call tries again.
  static const std::shared_ptr<Keyboard> keyboard = Keyboard::from_environment();
  return keyboard;
}

long Keyboard::link_bytes() const { return link_.bytes(); }

}  // namespace vkbd

// The platform's entry: nothing may escape into its loader; without a keyboard the link is empty.
void vkbd_default_link(std::shared_ptr<platform::KeyboardLink>* link) {
  // A null out-parameter is ignored.
  if (!link) return;
  try {
    *link = vkbd::default_keyboard();
  } catch (...) {
    link->reset();
  }
}

std::int32_t vkbd_type_block(std::int32_t kind, const char* text) {
  try {
    // Kinds 1 to 3 are the card tracks, 4 the barcode, 5 the keylock and 6 the function card; a
    // null text or any other kind gives -1.
    if (!text || kind < 1 || kind > 6) return -1;
    auto keyboard = vkbd::default_keyboard();
    if (!keyboard) return -1;
    switch (kind) {
      case 4:
        keyboard->type_barcode(text);
        break;
      case 5:
        keyboard->type_keylock(text);
        break;
      case 6:
        keyboard->type_function_card(text);
        break;
      default:
        keyboard->type_msr_track(kind, text);
        break;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

std::int32_t vkbd_set_language(std::int32_t language) {
  try {
    auto keyboard = vkbd::default_keyboard();
    // Gives -1 for a language outside 0 to 7 or when there is no keyboard.
    return keyboard && keyboard->set_language(language) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
