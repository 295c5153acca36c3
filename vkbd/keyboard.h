// The virtual POS keyboard: memory, command protocol, answers, peripherals and faults, seen from
// the host either on the keyboard port (a byte in, FAh/FEh back, answers typed as scan codes
// after the acknowledge, vkbd/typing.h) or on a serial line (a byte in, the acknowledge or echo
// back, answers written on the line after it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_link.h"
#include "vkbd/api.h"
#include "vkbd/config.h"
#include "vkbd/display.h"
#include "vkbd/keys.h"
#include "vkbd/link.h"
#include "vkbd/memory.h"
#include "vkbd/port.h"
#include "vkbd/protocol.h"
#include "vkbd/transcript.h"
#include "vkbd/typing.h"
#include "vkbd/usb_commands.h"

namespace vkbd {

class ZPX_VKBD_API Keyboard : public platform::KeyboardLink {
 public:
  // Receives each scan code the keyboard types, in order. Unset: the platform's input routing.
  using Typist = std::function<void(std::uint8_t)>;
  // Receives bytes the keyboard writes on the serial line.
  using LineWriter = std::function<void(const std::vector<std::uint8_t>&)>;

  // The memory is read from state_path ("" keeps none); a missing or unfit file starts from a
  // fresh memory. The link's time is kept on the clock given (tests), else the platform's.
  Keyboard(Config config, std::string state_path, Typist typist = {},
           Link::Clock clock = Link::platform_clock());
  // Configured by ZPX_VKBD, memory kept where ZPX_VKBD_STATE (or the default) says.
  static std::shared_ptr<Keyboard> from_environment(Typist typist = {});

  // Keyboard port: the reply to the byte. An answer the byte completes is typed afterwards, the
  // configured answer delay later, by the keyboard's typing thread.
  std::optional<std::uint8_t> host_byte(std::uint8_t b) override;
  // Waits until every keystroke the keyboard has to type so far is typed.
  void wait_typed();
  // Serial line: the reply (echo or acknowledge) and any answer go to write, the answer after
  // the configured delay. line_baud is the speed the host sends at (0: unknown); a byte sent at
  // another speed than the configured one is not understood and gets no reply.
  void line_byte(std::uint8_t b, const LineWriter& write, std::uint32_t line_baud = 0);
  std::vector<std::uint8_t> line_bytes(std::uint8_t b);

  // USB: one byte of a command the host sends. Nothing is acknowledged: taken says whether the
  // keyboard took the byte (a fault can make it fail). Answers the byte completes are reported,
  // due delay_ms after now: with the identity ',' as key-down reports of the answer bytes (the
  // identity answer and the version text are typed, as the host reads them), else typed as on
  // the keyboard port; TCO texts and keylock positions as reports of their own.
  struct UsbReply {
    bool taken = true;
    int delay_ms = 0;
    std::vector<UsbReport> reports;
  };
  UsbReply usb_byte(std::uint8_t b);
  // USB: input the keyboard reports by itself, for the transcript. A key code (bit 24 an
  // extended key) or a note; a turned keylock also becomes the position EF 07 reports.
  void usb_key_report(std::uint32_t code, bool up);
  void usb_note(std::string meaning);
  void turn_keylock(std::int32_t position);
  // USB: the keyboard was unplugged and plugged in again; a command in progress is dropped.
  void usb_replugged();
  // USB: the keyboard's half of the encrypted channel.
  UsbChannel& usb_channel() { return usb_.channel(); }

  // The layout peripheral data is typed on: 0 US, 1 GR, 2 FR, 3 UK, 4 SG, 5 SF, 6 IT, 7 SP.
  // Starts as the configured language; set_language refuses an index outside 0-7.
  int language() const;
  bool set_language(int language);

  // Peripheral data (bytes of the keyboard's character set, code page 850), typed on the layout
  // of the keyboard's language between the marker keys of its kind, after any answer still to be
  // typed; returns when it is typed. A track outside 1-3 types nothing and gives false.
  bool type_msr_track(int track, std::string_view data);
  void type_barcode(std::string_view data);
  void type_keylock(std::string_view position);
  void type_function_card(std::string_view data);

  // Snapshots of the keyboard's state.
  Memory memory() const;
  Display display() const;
  Peripherals peripherals() const;
  std::vector<Entry> transcript() const;
  std::string transcript_compact() const;
  void clear_transcript();
  // Receives every transcript entry as it is added, besides the configured transcript file.
  void set_transcript_sink(std::function<void(const Entry&)> sink, bool keep = true);
  // Why the configured transcript file cannot be written; empty when it can (or none is set).
  std::string transcript_file_error() const;
  // Bytes that crossed the link so far, both ways (vkbd/link.h).
  long link_bytes() const;

  const std::string& state_path() const { return state_path_; }
  // Writes the state file now (also done after every completed write and checksum update).
  bool save(std::string* error = nullptr) const;

 private:
  enum class Transport { kPort, kLine };
  struct Pending {
    AnswerKind kind;
    std::string text;
  };

  // Counts a byte from the host against the faults; returns the reply that replaces normal
  // handling (FEh, or nullopt for silence) when one applies.
  enum class Fault { kNone, kSilent, kResend };
  Fault host_fault(std::uint8_t b);
  // As host_fault for a byte over USB, where a refused byte fails instead (kResend).
  Fault usb_fault(std::uint8_t b);
  void usb_take(std::uint8_t b);
  std::vector<UsbReport> take_usb_answers();
  // The answer's text after the answer faults; nullopt when the answer is dropped.
  std::optional<std::string> answer_after_faults(const Pending& p);
  std::optional<std::uint8_t> take_port_byte(std::uint8_t b, std::vector<std::uint8_t>& answer);
  std::vector<std::uint8_t> take_answers(Transport transport);
  // The scan codes that type an answer: the version as text, the digits of a block read on the
  // hexadecimal keys, any other answer byte as the scan code of its own value.
  static std::vector<std::uint8_t> typed_answer(AnswerKind kind, const std::string& text);
  int answer_delay_ms() const;
  void pass_on(const Entry& e);
  void type_block(Marker marker, std::string_view data);
  void type(std::uint8_t code);
  void persist();

  Config config_;
  std::string state_path_;
  Typist typist_;

  mutable std::mutex mutex_;
  Memory memory_;
  Display display_;
  Peripherals peripherals_;
  Transcript transcript_;
  std::function<void(const Entry&)> sink_;
  std::unique_ptr<TranscriptFile> transcript_file_;
  Engine engine_;
  UsbCommands usb_;
  PortDecoder port_;
  RepeatFilter repeats_;
  std::vector<Pending> pending_;
  std::vector<std::uint8_t> line_held_;  // a line answer waiting for the last copy of its byte

  long host_bytes_ = 0;
  std::array<int, kAnswerKinds> answers_of_kind_{};
  int answers_ = 0;
  int reads_ = 0;
  int language_ = 0;
  Link link_;
  // Last: its thread stops before anything it types through goes away.
  Typing typing_;
};

// The process's keyboard behind the platform's default keyboard link.
ZPX_VKBD_API std::shared_ptr<Keyboard> default_keyboard();

}  // namespace vkbd

// The platform's default keyboard link, bound by name when the platform loads this library:
// stores the process's virtual keyboard in *link.
extern "C" ZPX_VKBD_API void vkbd_default_link(std::shared_ptr<platform::KeyboardLink>* link);

// For programs in C (include/zpxvkbd.h): peripheral data typed by the process's keyboard, and its
// language.
extern "C" ZPX_VKBD_API std::int32_t vkbd_type_block(std::int32_t kind, const char* text);
extern "C" ZPX_VKBD_API std::int32_t vkbd_set_language(std::int32_t language);
