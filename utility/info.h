// The information window's logic (TForm2): the versions of the utility and its libraries, the
// keytable file named in the main window, what the keyboard reports about itself, and the
// support log "r4t.log". It knows no toolkit: the window is an InfoView, the main window and the
// library slot come from the main window's Controller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "utility/controller.h"

namespace r4t {

// The window's value controls.
enum class InfoLabel {
  Label6,   // R4T.exe
  Label7,   // Zpxc32.dll
  Label8,   // Zpxi32.dll
  Label9,   // ZpxFunc.dll
  Label10,  // ZpxUsb.dll
  Label13,  // Firmware-ID
  Label19,  // keyboard checksum
  Label27,  // Language
  Label28,  // keyboard length
  Label14,  // status of the version request
  Label23,  // version text returned as a reply (in Memo1's place)
  Label20,  // Filename
  Label22,  // file checksum
  Label21,  // file length
};
inline constexpr std::size_t kInfoLabelCount = 14;

// What the logic needs of the window. Texts are Windows-1252 bytes.
class InfoView {
 public:
  virtual ~InfoView() = default;
  virtual void set_label(InfoLabel label, const std::string& text) = 0;
  virtual void clear_memo() = 0;
  // The text typed into Memo1 (lines separated by line feeds).
  virtual std::string memo_text() const = 0;
  // Memo1 shown and Label23 hidden (true), or Label23 shown in its place (false).
  virtual void show_memo(bool memo) = 0;
  virtual void focus_memo() = 0;
  virtual void set_exit_enabled(bool enabled) = 0;     // Button2
  virtual void set_refresh_enabled(bool enabled) = 0;  // Button1
  virtual void start_timer() = 0;                      // Timer1, 10 seconds
  virtual void stop_timer() = 0;
  virtual bool timer_running() const = 0;
  virtual bool visible() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void repaint() {}
};

// The version text of a file, or the reason why there is none.
using VersionReader = std::function<std::string(const std::string& name)>;

class Info {
 public:
  Info(InfoView& view, Controller& main, VersionReader versions = default_versions());

  static VersionReader default_versions();

  void open();          // Image1DblClick of the main window
  void refresh();       // Button1Click: keyboard information
  void exit_clicked();  // Button2Click
  void write_log();     // Button3Click
  void timer();         // Timer1Timer: end of the version wait
  void form_close();    // FormClose
  // The program ends: a wait still running is ended with the keyboard's enable byte.
  void shut_down();

  const std::string& label(InfoLabel l) const { return labels_[static_cast<std::size_t>(l)]; }
  // The USB device library's settings, whose encrypted channel the window describes (zpxusb.ini
  // beside the program, where the library reads it, unless a test names another).
  void use_usb_settings(const std::string& path) { usb_settings_ = path; }

 private:
  void set(InfoLabel l, const std::string& text);
  void show_file_info();
  void enter_wait();
  void send_enable();
  std::string log_content(const std::string& when) const;

  InfoView& view_;
  Controller& main_;
  VersionReader versions_;
  std::string usb_settings_;
  std::array<std::string, kInfoLabelCount> labels_;
};

// The texts of the keyboard's memory header.
struct HeaderTexts {
  std::string firmware_id;  // "1234h"
  std::string checksum;     // "5678h"
  std::string language;     // "FR (2501h)"
  std::string length;       // "8000 Byte"
};
HeaderTexts header_texts(const std::uint8_t (&header)[8]);

// The file information of a keytable file.
struct FileTexts {
  std::string filename;  // Label20
  std::string length;    // Label21
  std::string checksum;  // Label22
};
FileTexts file_texts(const std::string& name);

}  // namespace r4t
