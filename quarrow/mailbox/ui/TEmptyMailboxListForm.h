// The prompt start-up shows when the catalog is empty (or holds only the MAPI
// entry): "Search Mailboxes" closes it with the OK result (Enter does the
// same), "Continue" with the Cancel result (Escape too).
#pragma once

#include <QDialog>

class QToolButton;

class TEmptyMailboxListForm : public QDialog {
  Q_OBJECT
 public:
  explicit TEmptyMailboxListForm(QWidget *parent = nullptr);

  void SpeedButton1Click();  // "Search Mailboxes"
  void SpeedButton2Click();  // "Continue"

  QToolButton *SpeedButton1 = nullptr;
  QToolButton *SpeedButton2 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent *e) override;
};
