#pragma once

#include <QDialog>

// The search window of boxseek.
class TSearchForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSearchForm(QWidget *parent = nullptr);
};
