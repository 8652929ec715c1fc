// The about box: logo, agreement notice, the maker's links and "OK", which
// closes it with result 1 (Enter and Esc close it the same way).
#pragma once

#include <QDialog>

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget *parent = nullptr);
  void reject() override;  // Esc
};
