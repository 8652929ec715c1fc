#pragma once

#include <QMainWindow>

// The launcher window of quarrow.
class MainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainForm(QWidget *parent = nullptr);
};
