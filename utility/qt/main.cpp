// r4t: the download utility.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/msgbox.h"
#include "platform/text1252.h"
#include "tools/stop_signals.h"
#include "utility/command_line.h"
#include "utility/qt/info_window.h"
#include "utility/qt/main_window.h"
#include "utility/qt/platform_bridge.h"

namespace {

bool has_display() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (d && *d) || (w && *w);
}

platform::MsgAnswer show_box(const platform::MsgBox& m) {
  using platform::MsgAnswer;
  using platform::MsgButtons;
  QMessageBox box;
  box.setWindowTitle(r4t::from1252(m.caption));
  box.setText(r4t::from1252(m.text));
  switch (m.icon) {
    case platform::MsgIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case platform::MsgIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case platform::MsgIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case platform::MsgIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case platform::MsgIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  QMessageBox::StandardButtons buttons;
  switch (m.buttons) {
    case MsgButtons::Ok:
      buttons = QMessageBox::Ok;
      break;
    case MsgButtons::OkCancel:
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case MsgButtons::YesNo:
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
    case MsgButtons::YesNoCancel:
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
    case MsgButtons::RetryCancel:
      buttons = QMessageBox::Retry | QMessageBox::Cancel;
      break;
  }
  box.setStandardButtons(buttons);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return MsgAnswer::Yes;
    case QMessageBox::No:
      return MsgAnswer::No;
    case QMessageBox::Cancel:
      return MsgAnswer::Cancel;
    case QMessageBox::Retry:
      return MsgAnswer::Retry;
    default:
      return MsgAnswer::Ok;
  }
}

// An exception that escapes an event handler is shown and the program goes on.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      platform::message_box(e.what(), "R4T Download Utility", platform::MsgButtons::Ok,
                            platform::MsgIcon::Error);
    } catch (...) {
      platform::message_box("Unknown error", "R4T Download Utility", platform::MsgButtons::Ok,
                            platform::MsgIcon::Error);
    }
    return false;
  }
};

// For screenshots and checks: ZPX_R4T_ABOUT=open opens the information window after start-up,
// ZPX_R4T_ABOUT=refresh also asks the keyboard for its information. Not a user setting.
void open_info_on_request(r4t::MainWindow& window) {
  const char* about = std::getenv("ZPX_R4T_ABOUT");
  if (!about || !*about) return;
  const bool refresh = std::strcmp(about, "refresh") == 0;
  r4t::MainWindow* main = &window;
  QTimer::singleShot(200, main, [main, refresh] {
    r4t::Info* info = &main->info_window().info();
    info->open();
    if (refresh) QTimer::singleShot(200, main, [info] { info->refresh(); });
  });
}

// Ctrl-C, SIGTERM or SIGHUP (a terminal closed, the session ending): a running write stops after
// its frame in flight and says what the keyboard now holds, then the program ends with 128 + the
// signal; while nothing runs it ends at once.
void end_on_signal(r4t::MainWindow& window, QObject* parent) {
  const int fd = stop_signals::wake_fd();
  if (fd < 0) return;  // a write still stops; an idle window waits for its Exit
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, parent);
  r4t::MainWindow* main = &window;
  QObject::connect(notifier, &QSocketNotifier::activated, main, [main, notifier] {
    notifier->setEnabled(false);
    main->quit(1);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help, version and a mistyped option are answered before any window or display is needed.
  if (const int code = r4t::answer_options(args, stdout, stderr, ZPX_PROJECT_VERSION); code >= 0)
    return code;
  args = r4t::without_end_of_options(args);
  stop_signals::install("r4t");
  const std::string tail = r4t::Controller::tail_from_arguments(args);
  const bool automatic = r4t::automatic_requested(tail);
  bool interactive = true;
  if (!has_display() && !std::getenv("QT_QPA_PLATFORM")) {
    if (!automatic) {
      std::fputs(
          "r4t: no display: set DISPLAY, or run unattended with the switch /A\n"
          "try 'r4t --help'\n",
          stderr);
      return r4t::kExitUsage;
    }
    // Unattended over a terminal: no window to show and nobody to answer a question.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    interactive = false;
  }
  if (std::getenv("QT_QPA_PLATFORM") &&
      std::strcmp(std::getenv("QT_QPA_PLATFORM"), "offscreen") == 0)
    interactive = false;
  // The command line is the utility's own: the toolkit gets none of it to interpret.
  static int app_argc = 1;
  Application app(app_argc, argv);
  QApplication::setApplicationName("R4T Download Utility");
  r4t::PlatformBridge bridge;  // hooks, timers and typed keys of the platform while idle
  if (interactive) platform::set_message_presenter(show_box);
  r4t::MainWindow window(tail);
  window.set_title("R4T Download Utility");
  window.set_unattended(!interactive);
  window.show();
  open_info_on_request(window);
  end_on_signal(window, &app);
  const int code = app.exec();
  if (!interactive || stop_signals::received()) {
    // Nobody saw the window, or it ends on a signal from a terminal: say how the run ended.
    std::fprintf(stderr, "r4t: %s\n", platform::cp1252_to_utf8(window.status()).c_str());
  }
  return stop_signals::exit_code(code);
}
