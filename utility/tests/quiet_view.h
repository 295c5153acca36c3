// A main window for tests that look only at its texts: the status, the file name and the
// interface field; everything else it is told is dropped.
#pragma once

#include <string>

#include "utility/controller.h"

namespace r4t::test {

struct QuietMainView : r4t::View {
  std::string status_, file_, iface_;
  // When set, a new file name runs the button enabling as the window does.
  r4t::Controller* controller = nullptr;

  void set_status(const std::string& t) override { status_ = t; }
  std::string status() const override { return status_; }
  std::string file_name() const override { return file_; }
  void set_file_name(const std::string& t) override {
    file_ = t;
    if (controller) controller->update_buttons();
  }
  std::string interface_text() const override { return iface_; }
  void set_interface_text(const std::string& t) override { iface_ = t; }
  void set_enabled(r4t::Button, bool) override {}
  void set_visible(r4t::Button, bool) override {}
  void set_busy(bool) override {}
  void set_progress(int) override {}
  void set_title(const std::string&) override {}
  void start_timer() override {}
  void stop_timer() override {}
  bool choose_file(const std::string&, const std::string&, std::string&) override { return false; }
  void quit(int) override {}
};

}  // namespace r4t::test
