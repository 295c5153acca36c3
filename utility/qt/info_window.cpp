/*
 * The Qt information dialog: it builds the widgets and hands every event to Info, which writes
 * back through the InfoView overrides below. The constructor registers each value label in values_
 * at its InfoLabel index, so set_label and show_memo can reach them. Memo1 and Label23 share one
 * place, and show_memo shows one of the two. Refresh, Exit, Create R4T.log and Timer1's timeout
 * call Info's refresh, exit_clicked, write_log and timer; a close calls form_close and destruction
 * calls shut_down.
 */
#include "utility/qt/info_window.h"

#include <QCloseEvent>
#include <QFile>
#include <chrono>

#include "platform/clock.h"
#include "utility/qt/main_window.h"

namespace r4t {

namespace {

constexpr int kRow = 17;      // height of a line of labels
constexpr int kValueX = 104;  // where the values begin inside a group box

// Plain text keeps a library's reply from being read as rich text; a null name leaves a caption
// label unnamed, since only value labels are looked up.
QLabel* label(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
  auto* l = new QLabel(text, parent);
  if (name) l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setGeometry(x, y, w, kRow);
  return l;
}

QPushButton* push(QWidget* parent, const char* name, const char* caption, QRect r) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setGeometry(r);
  return b;
}

QGroupBox* group(QWidget* parent, const char* name, const char* caption, QRect r) {
  auto* g = new QGroupBox(caption, parent);
  g->setObjectName(name);
  g->setGeometry(r);
  return g;
}

struct Row {
  const char* caption;
  InfoLabel value;
  const char* name;
};

}  // namespace

InfoWindow::InfoWindow(Controller& main, QWidget* parent) : QDialog(parent), info_(*this, main) {
  setObjectName("Form2");
  setWindowTitle("R4T Info");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(353, 412);
  setSizeGripEnabled(false);

  // Rows start at y 20 and step by kRow; captions sit at x 12, values at value_x and fill the box
  // less 8 pixels. In GroupBox1 (337 wide, value_x 104) a caption is 88 and a value 225 wide.
  auto rows = [this](QGroupBox* g, std::initializer_list<Row> list, int value_x) {
    int y = 20;
    for (const Row& r : list) {
      label(g, nullptr, r.caption, 12, y, value_x - 16);
      values_[static_cast<std::size_t>(r.value)] =
          label(g, r.name, "-", value_x, y, g->width() - value_x - 8);
      y += kRow;
    }
  };

  GroupBox1 = group(this, "GroupBox1", "R4T Version Info", {8, 4, 337, 108});
  rows(GroupBox1,
       {{"R4T.exe:", InfoLabel::Label6, "Label6"},
        {"Zpxc32.dll:", InfoLabel::Label7, "Label7"},
        {"Zpxi32.dll:", InfoLabel::Label8, "Label8"},
        {"ZpxFunc.dll:", InfoLabel::Label9, "Label9"},
        {"ZpxUsb.dll:", InfoLabel::Label10, "Label10"}},
       kValueX);

  GroupBox2 = group(this, "GroupBox2", "Keyboard Info", {8, 116, 337, 214});
  rows(GroupBox2,
       {{"Firmware-ID:", InfoLabel::Label13, "Label13"},
        {"Checksum:", InfoLabel::Label19, "Label19"},
        {"Language:", InfoLabel::Label27, "Label27"},
        {"Length:", InfoLabel::Label28, "Label28"},
        {"Version String:", InfoLabel::Label14, "Label14"}},
       kValueX);
  Memo1 = new QPlainTextEdit(GroupBox2);
  Memo1->setObjectName("Memo1");
  // y is 20 + 5 * 17 + 2 = 107, just below the fifth row (Label14, y 88 to 105).
  Memo1->setGeometry(kValueX, 20 + 5 * kRow + 2, 209, 105);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setBackgroundRole(QPalette::Window);  // the menu colour, not a text field's white
  Memo1->viewport()->setBackgroundRole(QPalette::Window);
  Memo1->setTabChangesFocus(true);
  Memo1->document()->setDocumentMargin(0);  // the typed text lines up with the values above
  // Label23 takes Memo1's exact place and size, hidden until show_memo(false) swaps them.
  auto* label23 = label(GroupBox2, "Label23", "-", kValueX, Memo1->y(), 209);
  label23->setFixedHeight(105);
  label23->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label23->setWordWrap(true);
  label23->setVisible(false);
  values_[static_cast<std::size_t>(InfoLabel::Label23)] = label23;
  // bottom() is y + height - 1 = 107 + 105 - 1 = 211, so the button spans y 187 to 211 and ends
  // level with Memo1, under the captions.
  Button1 = push(GroupBox2, "Button1", "Refresh", {12, Memo1->geometry().bottom() - 24, 84, 25});

  GroupBox3 = group(this, "GroupBox3", "File Info", {8, 334, 225, 74});
  rows(GroupBox3,
       {{"Filename:", InfoLabel::Label20, "Label20"},
        {"Checksum:", InfoLabel::Label22, "Label22"},
        {"Length:", InfoLabel::Label21, "Label21"}},
       88);

  Button3 = push(this, "Button3", "Create R4T.log", {241, 342, 104, 25});
  Button2 = push(this, "Button2", "Exit", {241, 376, 104, 25});
  Button2->setDefault(true);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  // platform::real_duration scales the 10 seconds before the cast to milliseconds; single shot, so
  // timer() runs once per start_timer.
  Timer1->setInterval(static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::real_duration(10000))
          .count()));

  connect(Button1, &QPushButton::clicked, this, [this] { info_.refresh(); });
  connect(Button2, &QPushButton::clicked, this, [this] { info_.exit_clicked(); });
  connect(Button3, &QPushButton::clicked, this, [this] { info_.write_log(); });
  connect(Timer1, &QTimer::timeout, this, [this] { info_.timer(); });
}

// Runs before info_ is destroyed, so a version wait still running ends with the keyboard's enable
// byte while the window's controls still exist.
InfoWindow::~InfoWindow() { info_.shut_down(); }

void InfoWindow::set_label(InfoLabel l, const std::string& text) {
  QLabel* v = value(l);
  // The file name is the file system's bytes; every other value is a text of the code page.
  const QString shown =
      l == InfoLabel::Label20 ? QFile::decodeName(QByteArray::fromStdString(text)) : from1252(text);
  v->setText(shown);
  // The file name, and a text longer than its label (a library's reason for not loading), show
  // whole as a tooltip.
  const bool cut = v->fontMetrics().horizontalAdvance(shown) > v->width();
  v->setToolTip(l == InfoLabel::Label20 || cut ? shown : QString());
}

void InfoWindow::clear_memo() { Memo1->clear(); }
std::string InfoWindow::memo_text() const { return to1252(Memo1->toPlainText()); }

void InfoWindow::show_memo(bool memo) {
  Memo1->setVisible(memo);
  value(InfoLabel::Label23)->setVisible(!memo);
}

void InfoWindow::focus_memo() { Memo1->setFocus(Qt::OtherFocusReason); }
void InfoWindow::set_exit_enabled(bool enabled) { Button2->setEnabled(enabled); }
void InfoWindow::set_refresh_enabled(bool enabled) { Button1->setEnabled(enabled); }
void InfoWindow::start_timer() { Timer1->start(); }
void InfoWindow::stop_timer() { Timer1->stop(); }
bool InfoWindow::timer_running() const { return Timer1->isActive(); }
bool InfoWindow::visible() const { return isVisible(); }

void InfoWindow::show() {
  QDialog::show();
  raise();
  activateWindow();
}

void InfoWindow::hide() { QDialog::hide(); }
void InfoWindow::repaint() { QWidget::repaint(); }

// Escape does not close the dialog by itself: it presses Exit, and does nothing while Exit is
// disabled.
void InfoWindow::reject() {
  if (Button2->isEnabled()) Button2->click();
}

// The close is always accepted once Info has handled it.
void InfoWindow::closeEvent(QCloseEvent* e) {
  info_.form_close();
  e->accept();
}

}  // namespace r4t
