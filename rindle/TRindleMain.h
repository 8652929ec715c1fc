#pragma once

#include <QMainWindow>

// The browser window of rindle.
class TRindleMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TRindleMain(QWidget *parent = nullptr);
};
