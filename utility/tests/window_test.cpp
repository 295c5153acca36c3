#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include "common/tests/keytable_image.h"
#include "platform/msgbox.h"
#include "platform/stop.h"
#include "utility/qt/info_window.h"
#include "utility/qt/main_window.h"
#include "utility/qt/platform_bridge.h"
#include "vkbd/keyboard.h"

// The main window in a folder of its own, so that no r4t.ini or registry of the machine counts.
class WindowTest : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir dir_;
  QString old_;
  QByteArray memory_;

  template <typename T>
  static T* child(const QWidget& w, const char* name) {
    auto* c = w.findChild<T*>(name);
    if (!c) qFatal("no control %s", name);
    return c;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    old_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    qputenv("ZPX_REGISTRY", QFile::encodeName(dir_.filePath("none.reg")));
    // The in-process virtual keyboard: its version text, and a memory whose header is known:
    // firmware 1234h, a keytable of 8000 bytes whose checksum 5678h is right.
    QFile ini(dir_.filePath("vkbd.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Keyboard]\nVersion = Zelk KBD V9.87\n");
    ini.close();
    QByteArray memory(8192, '\0');
    const char header[] = "\x12\x34\x56\x78\x25\x01\x1F\x40";
    memory.replace(0, 8, QByteArray(header, 8));
    memory.replace(8, 86, QByteArray(86, '\xFF'));  // 25h + 01h + 1Fh + 40h + 86 x FFh + 49h
    memory[94] = '\x49';
    memory_ = memory;
    QFile state(dir_.filePath("vkbd.bin"));
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write(memory);
    state.close();
    qputenv("ZPX_VKBD", QFile::encodeName(dir_.filePath("vkbd.ini")));
    qputenv("ZPX_VKBD_STATE", QFile::encodeName(dir_.filePath("vkbd.bin")));
  }
  void cleanupTestCase() { QDir::setCurrent(old_); }
  void cleanup() {
    QFile::remove(dir_.filePath("r4t.ini"));
    qunsetenv("ZPX_SYSTEM_VERSION");
  }

  // Makes the information window the active one: the keyboard types into the active window's
  // focused control, and the offscreen platform drops an activation asked for before the window
  // is exposed.
  static bool activate(QWidget& window) {
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    window.activateWindow();
    return QTest::qWaitFor([&window] { return QApplication::activeWindow() == &window; }, 5000);
  }

  // What the virtual keyboard made of the host's bytes since the last call, as
  // "version request|keyboard enable" (on every path, whatever form the bytes took).
  static QString keyboard_notes() {
    auto kbd = vkbd::default_keyboard();
    QStringList notes;
    for (const auto& e : kbd->transcript())
      if (e.direction == vkbd::Direction::kNote) notes << QString::fromStdString(e.meaning);
    kbd->clear_transcript();
    return notes.join('|');
  }

  void controlsAsSpecified() {
    r4t::MainWindow w("");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(330, 185));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.windowTitle(), QString("R4T Download Utility "));
    auto* combo = child<QComboBox>(w, "ComboBox1");
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->currentText(), QString("AT / PS2"));
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    QCOMPARE(items, QStringList({"AT / PS2", "USB", "COM1", "COM2", "COM3", "COM4"}));
    QCOMPARE(child<QLineEdit>(w, "Edit1")->text(), QString("test.zpx"));
    struct {
      const char* name;
      const char* caption;
      bool visible, enabled;
    } buttons[] = {{"Button1", "&Compile", true, false},
                   {"Button2", "&Write to Kbd", true, true},
                   {"Button3", "&Read from Kbd", false, true},
                   {"Button4", "&Exit", true, true},
                   {"Button5", "...", false, true},
                   {"Button6", "&About", true, true}};
    for (const auto& b : buttons) {
      auto* button = child<QPushButton>(w, b.name);
      QCOMPARE(button->text(), QString(b.caption));
      QVERIFY2(button->isVisible() == b.visible, b.name);
      QVERIFY2(button->isEnabled() == b.enabled, b.name);
    }
    QVERIFY(child<QWidget>(w, "SpeedButton1")->isVisible());
    QCOMPARE(child<QLabel>(w, "Label5")->text(), QString("&Interface:"));
    QCOMPARE(child<QLabel>(w, "Label5")->buddy(), combo);
    QCOMPARE(child<QLabel>(w, "Label4")->text(), QString("&Filename:"));
    QCOMPARE(child<QLabel>(w, "Label4")->buddy(), child<QWidget>(w, "Edit1"));
    for (const char* label : {"Label1", "Label2", "Label3"})
      QVERIFY(!child<QLabel>(w, label)->text().isEmpty());
    auto* progress = child<QProgressBar>(w, "ProgressBar1");
    auto* status = child<QStatusBar>(w, "StatusBar1");
    QVERIFY(!progress->isVisible());
    QVERIFY(status->isVisible());
    QCOMPARE(progress->geometry(), status->geometry());
    QCOMPARE(status->geometry().bottom(), w.rect().bottom());
    QCOMPARE(progress->minimum(), 0);
    QCOMPARE(progress->maximum(), 100);
  }

  void tabOrder() {
    r4t::MainWindow w("");
    const QStringList order = {"ComboBox1", "Edit1",   "Button5", "Button1",
                               "Button2",   "Button3", "Button4", "Button6"};
    // The named controls in the order of the focus chain, from ComboBox1 once round.
    QStringList chain;
    QWidget* first = child<QWidget>(w, "ComboBox1");
    QWidget* at = first;
    do {
      if (order.contains(at->objectName()) && !chain.contains(at->objectName()))
        chain << at->objectName();
      at = at->nextInFocusChain();
    } while (at != first);
    QCOMPARE(chain, order);
  }

  void readButtonShownByIniFile() {
    QFile ini(dir_.filePath("r4t.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[R4T]\nUPLOAD=1\nFile=keys.ZPF\nInterface=COM3\n");
    ini.close();
    r4t::MainWindow w("");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(child<QPushButton>(w, "Button3")->isVisible());
    QCOMPARE(child<QComboBox>(w, "ComboBox1")->currentText(), QString("COM3"));
    QVERIFY(child<QPushButton>(w, "Button1")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "Button3")->isEnabled());
  }

  void typingANameEnablesButtons() {
    r4t::MainWindow w("");
    w.show();
    auto* edit = child<QLineEdit>(w, "Edit1");
    edit->clear();
    QTest::keyClicks(edit, "keys.zpf");
    QVERIFY(child<QPushButton>(w, "Button1")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "Button2")->isEnabled());
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "s");
    QVERIFY(!child<QPushButton>(w, "Button1")->isEnabled());
    QVERIFY(child<QPushButton>(w, "Button2")->isEnabled());
  }

  void busyIndication() {
    r4t::MainWindow w("");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.set_busy(true);
    w.set_progress(40);
    QVERIFY(child<QProgressBar>(w, "ProgressBar1")->isVisible());
    QVERIFY(!child<QStatusBar>(w, "StatusBar1")->isVisible());
    QCOMPARE(child<QProgressBar>(w, "ProgressBar1")->value(), 40);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    w.set_busy(false);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!child<QProgressBar>(w, "ProgressBar1")->isVisible());
    QVERIFY(child<QStatusBar>(w, "StatusBar1")->isVisible());
  }

  void statusShowsWindows1252Texts() {
    r4t::MainWindow w("");
    struct {
      const char* bytes;
      const char* shown;
    } cases[] = {{" Error: Can\xB4t load ZPXC32.DLL !", " Error: Can\xC2\xB4t load ZPXC32.DLL !"},
                 {" \x80 \x93x\x94 \xFC", " \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xC3\xBC"}};
    for (const auto& k : cases) {
      w.set_status(k.bytes);
      QCOMPARE(child<QStatusBar>(w, "StatusBar1")->currentMessage(), QString::fromUtf8(k.shown));
      QCOMPARE(w.status(), std::string(k.bytes));
    }
  }

  void dropTakesTheFirstFile() {
    r4t::MainWindow w("");
    w.show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/first.zpf"), QUrl::fromLocalFile("/tmp/second.zpx")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QCOMPARE(child<QLineEdit>(w, "Edit1")->text(), QString("/tmp/first.zpf"));
    QVERIFY(child<QPushButton>(w, "Button1")->isEnabled());
    // A name with letters beyond ASCII reaches the controller as the file system's bytes.
    data.setUrls({QUrl::fromLocalFile(QString::fromUtf8("/tmp/j\xC3\xB6rg/\xE2\x82\xAC.zpx"))});
    QDragEnterEvent enter_utf8(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                               Qt::NoModifier);
    QApplication::sendEvent(&w, &enter_utf8);
    QDropEvent drop_utf8(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop_utf8);
    QCOMPARE(w.file_name(), std::string("/tmp/j\xC3\xB6rg/\xE2\x82\xAC.zpx"));
    // The text fields leave dropped files to the window.
    QVERIFY(!child<QLineEdit>(w, "Edit1")->acceptDrops());
    // Text without files is no drop of a file.
    QMimeData text;
    text.setText("hello");
    QDragEnterEvent enter_text(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton,
                               Qt::NoModifier);
    QApplication::sendEvent(&w, &enter_text);
    QVERIFY(!enter_text.isAccepted());
  }

  // The information window against the real libraries and the in-process keyboard, on each
  // keyboard-port path: the header, the version text the keyboard types into Memo1, the log.
  void informationWindow_data() {
    QTest::addColumn<QByteArray>("system");
    QTest::newRow("95") << QByteArray("95");
    QTest::newRow("NT4") << QByteArray("NT4");
    QTest::newRow("XP") << QByteArray("XP");
  }
  void informationWindow() {
    QFETCH(QByteArray, system);
    qputenv("ZPX_SYSTEM_VERSION", system);
    QFile keys(dir_.filePath("keys.zpx"));
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write("Zelk" + QByteArray(298, '\x01'));
    keys.close();
    r4t::PlatformBridge bridge;
    r4t::MainWindow w("keys.zpx");
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    r4t::InfoWindow& info = w.info_window();
    QVERIFY(!info.isVisible());
    // Clicked as a program would: a test's mouse click activates its window again afterwards.
    child<QPushButton>(w, "Button6")->click();
    QVERIFY(activate(info));
    QCOMPARE(info.windowTitle(), QString("R4T Info"));
    QCOMPARE(info.size(), QSize(353, 412));
    auto text = [&info](const char* name) { return child<QLabel>(info, name)->text(); };
    for (const char* library : {"Label7", "Label8", "Label9"})
      QVERIFY2(text(library).contains(QRegularExpression("^\\d+\\.\\d+")), library);
    // No key-hook component is configured here: the USB library says so after the text.
    const QString usb_failure =
        "Can't find DLL (or sub-DLL)! (the key-hook component is not configured: set the registry "
        "value \"KeyhookPath\" under HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb in " +
        dir_.filePath("none.reg") + " to its full path)";
    QCOMPARE(text("Label10"), usb_failure);
    QCOMPARE(child<QLabel>(info, "Label10")->toolTip(), usb_failure);
    QCOMPARE(text("Label20"), QString("keys.zpx"));
    QCOMPARE(text("Label21"), QString("302 Byte"));
    QCOMPARE(text("Label22"), QString("012Ah"));
    QCOMPARE(text("Label13"), QString("-"));
    keyboard_notes();

    auto* memo = child<QPlainTextEdit>(info, "Memo1");
    auto* exit = child<QPushButton>(info, "Button2");
    child<QPushButton>(info, "Button1")->click();
    QCOMPARE(text("Label13"), QString("1234h"));
    QCOMPARE(text("Label19"), QString("5678h"));
    QCOMPARE(text("Label27"), QString("FR (2501h)"));
    QCOMPARE(text("Label28"), QString("8000 Byte"));
    QCOMPARE(text("Label14"), QString(""));
    QVERIFY(!exit->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(memo->toPlainText(), QString("Zelk KBD V9.87"), 10000);
    // The wait ends with the keyboard's enable byte.
    QTRY_VERIFY_WITH_TIMEOUT(exit->isEnabled(), 10000);
    QVERIFY(child<QPushButton>(info, "Button1")->isEnabled());
    const QString notes = keyboard_notes();
    QVERIFY2(notes.contains(
                 QRegularExpression("version request\\|.*(keyboard enable|command F4h ignored)$")),
             qPrintable(notes));

    child<QPushButton>(info, "Button3")->click();
    QFile log(dir_.filePath("r4t.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    QVERIFY(written.contains("Firmware-ID: 1234h\r\n"));
    QVERIFY(written.contains("Version String:\r\n Zelk KBD V9.87\r\n"));
    QVERIFY(written.contains("ZpxUsb.dll: " + usb_failure.toLatin1() + "\r\n"));
    exit->click();
    QVERIFY(!info.isVisible());
  }

  // Closing the window while the keyboard may still type ends the wait at once: the enable
  // byte goes out and the buttons come back; Escape does nothing while Exit is off.
  void closingDuringTheWait() {
    r4t::PlatformBridge bridge;
    r4t::MainWindow w("");
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    r4t::InfoWindow& info = w.info_window();
    info.info().open();
    QVERIFY(activate(info));
    auto* exit = child<QPushButton>(info, "Button2");
    QVERIFY(exit->isDefault());
    child<QPushButton>(info, "Button1")->click();
    QVERIFY(!exit->isEnabled());
    keyboard_notes();
    QTest::keyClick(&info, Qt::Key_Escape);
    QVERIFY(info.isVisible());
    info.close();
    QVERIFY(!info.isVisible());
    QVERIFY(exit->isEnabled());
    QVERIFY(child<QPushButton>(info, "Button1")->isEnabled());
    QCOMPARE(keyboard_notes(), QString("keyboard enable"));
    // Opened again, Escape presses Exit.
    info.info().open();
    QVERIFY(activate(info));
    QTest::keyClick(&info, Qt::Key_Escape);
    QVERIFY(!info.isVisible());
  }

  // "Read from Kbd" with the real interface library: the keyboard's keytable lands in the file.
  void readFromKeyboard() {
    QFile ini(dir_.filePath("r4t.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[R4T]\nUPLOAD=1\nFile=back.zpx\n");
    ini.close();
    std::vector<std::string> asked;
    platform::set_message_presenter([&asked](const platform::MsgBox& m) {
      asked.push_back(m.caption);
      return platform::MsgAnswer::Yes;
    });
    r4t::PlatformBridge bridge;
    r4t::MainWindow w("");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* read = child<QPushButton>(w, "Button3");
    QVERIFY(read->isVisible());
    read->click();
    platform::set_message_presenter(nullptr);
    QCOMPARE(asked, std::vector<std::string>{"Upload ketable"});
    QCOMPARE(w.status(), std::string(" 8000 Bytes read!"));
    QFile back(dir_.filePath("back.zpx"));
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), "Zelk" + memory_.mid(4, 8000 - 4));
  }

  // The close button during a write asks the write to stop: the window stays and says what the
  // keyboard holds, the information window's close is held back meanwhile, and the stop ends
  // with the write, so that the next write runs. (The closes are posted before the click, so
  // that the first events the write lets through are theirs.)
  void closingDuringAWriteStopsIt() {
    const auto image = zpx_test::keytable_image(864);
    QFile keys(dir_.filePath("keys.zpx"));
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    keys.close();
    platform::set_message_presenter(
        [](const platform::MsgBox&) { return platform::MsgAnswer::Yes; });
    r4t::PlatformBridge bridge;
    r4t::MainWindow w("keys.zpx");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    r4t::InfoWindow& info = w.info_window();
    info.info().open();
    QVERIFY(QTest::qWaitForWindowExposed(&info));
    auto* write = child<QPushButton>(w, "Button2");
    QCoreApplication::postEvent(&info, new QCloseEvent);
    QCoreApplication::postEvent(&w, new QCloseEvent);
    write->click();
    QVERIFY(w.isVisible());
    QVERIFY(info.isVisible());
    const QString stopped = QString::fromLatin1(w.status());
    QVERIFY2(stopped.startsWith(" Err: ") && stopped.endsWith("(-3Ch)"), qPrintable(stopped));
    QVERIFY(!platform::stop_requested());
    write->click();
    platform::set_message_presenter(nullptr);
    const QString written = QString::fromLatin1(w.status());
    QVERIFY2(!written.startsWith(" Err"), qPrintable(written));
    info.close();
    QVERIFY(!info.isVisible());
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
