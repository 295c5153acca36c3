// TForm2: the information window. It holds no logic: its events go to Info, which changes the
// window through the InfoView interface.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <array>

#include "utility/info.h"

namespace r4t {

class InfoWindow : public QDialog, public InfoView {
  Q_OBJECT
 public:
  InfoWindow(Controller& main, QWidget* parent);
  ~InfoWindow() override;

  Info& info() { return info_; }

  // InfoView
  void set_label(InfoLabel label, const std::string& text) override;
  void clear_memo() override;
  std::string memo_text() const override;
  void show_memo(bool memo) override;
  void focus_memo() override;
  void set_exit_enabled(bool enabled) override;
  void set_refresh_enabled(bool enabled) override;
  void start_timer() override;
  void stop_timer() override;
  bool timer_running() const override;
  bool visible() const override;
  void show() override;
  void hide() override;
  void repaint() override;

 public slots:
  // Escape presses Exit, and only while Exit can be pressed.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QLabel* value(InfoLabel label) const { return values_[static_cast<std::size_t>(label)]; }

  QGroupBox *GroupBox1, *GroupBox2, *GroupBox3;
  QPlainTextEdit* Memo1;
  QPushButton *Button1, *Button2, *Button3;
  QTimer* Timer1;
  std::array<QLabel*, kInfoLabelCount> values_{};
  Info info_;
};

}  // namespace r4t
