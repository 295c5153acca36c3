// zpx-kbdsim --usb: one USB keyboard served to every process of the namespace whose key-hook
// component connects (vkbd/usb_wire.h). The server holds the shared memories and events, runs
// each component's command bytes through the keyboard one call at a time, sends the result and
// the scan codes typed in answer back to the component that sent them, and writes the keyboard's
// reports into the shared memory itself. A user works the keyboard with lines of input:
//
//   key [e0] XX        the key with code XX (hexadecimal) pressed; e0: an extended key
//   release [e0] XX    ... released
//   tap [e0] XX        ... pressed and released
//   card T1|T2|T3      a card swiped with these tracks (a missing track is empty)
//   keylock N          the keylock turned to position N
//   scan               a scanner notification
//   replug             the keyboard unplugged and plugged in again
//   quit               ends the server
//
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include <iosfwd>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vkbd/api.h"
#include "vkbd/config.h"
#include "vkbd/usb_host.h"

namespace vkbd {

// The socket of the namespace now: in $XDG_RUNTIME_DIR, else /tmp.
ZPX_VKBD_API std::string usb_socket_path();

class UsbServer {
 public:
  // Takes the shared objects and the socket; nullptr with the reason when another server holds
  // the socket or something cannot be had.
  static std::unique_ptr<UsbServer> open(Config config, std::string state_path, std::string* error);
  ~UsbServer();
  UsbServer(const UsbServer&) = delete;
  UsbServer& operator=(const UsbServer&) = delete;

  const std::string& path() const { return path_; }
  Keyboard& keyboard() { return station_->keyboard(); }

  // Serves until stop() or a "quit" line. Lines are read from the file descriptor `input` (-1:
  // none; its end only ends the reading); a line not understood is reported on `errors`.
  void serve(int input, std::ostream& errors);
  // Ends serve(); safe in a signal handler.
  void stop();

  enum class Line { kDone, kQuit, kBad };
  Line perform(const std::string& line);

 private:
  struct Peer;
  UsbServer() = default;
  ZPX_VKBD_INTERNAL void accept_peers();
  ZPX_VKBD_INTERNAL void serve_peer(const std::shared_ptr<Peer>& peer);
  ZPX_VKBD_INTERNAL void typed(std::uint8_t scan);
  ZPX_VKBD_INTERNAL bool read_lines(int& input, std::string& pending, std::ostream& errors);
  ZPX_VKBD_INTERNAL void shut_down();

  std::string path_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::unique_ptr<UsbStation> station_;
  std::thread acceptor_;
  std::mutex command_;  // a command and the reports of its answers before the next command
  std::mutex mutex_;
  std::list<std::shared_ptr<Peer>> peers_;
  std::shared_ptr<Peer> sender_;  // the component whose command came last
};

}  // namespace vkbd
