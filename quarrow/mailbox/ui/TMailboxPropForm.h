// The properties dialog of one catalog entry: rename it, check it for the
// runs, mark it as favourite; shows its path, size and date. The manager sets
// the entry (SetEntry) before it shows the dialog. OK copies the boxes into
// the entry in memory (the catalog file is rewritten by the manager's next
// save) and rebuilds the manager's list.
#pragma once

#include <QDialog>
#include <functional>

#include "catalog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TMailboxManagerForm;

class TMailboxPropForm : public QDialog {
  Q_OBJECT
 public:
  explicit TMailboxPropForm(QWidget *parent = nullptr);

  void SetManager(TMailboxManagerForm *manager) { manager_ = manager; }
  void SetEntry(quarrow::MailboxEntry *entry) { entry_ = entry; }
  quarrow::MailboxEntry *Entry() const { return entry_; }

  void FormShow();
  void Button1Click();  // OK
  void Button2Click();  // Cancel
  void Button3Click();  // "Browse..."
  void Button4Click();  // "View"

  // The message box and the file dialog of "Browse..."; tests replace them.
  std::function<void(QWidget *, const QString &)> ShowMessage;
  std::function<void(QWidget *, const QString &)> BrowseFile;

  QTabWidget *PageControl1 = nullptr;
  QCheckBox *CheckBox1 = nullptr;  // Enabled (Checked)
  QCheckBox *CheckBox2 = nullptr;  // Favorite
  QLineEdit *Edit1 = nullptr;      // name
  QLineEdit *Edit2 = nullptr;      // path
  QLabel *SizeValue = nullptr;
  QLabel *DateValue = nullptr;
  QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr;

 protected:
  void showEvent(QShowEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

 private:
  TMailboxManagerForm *manager_ = nullptr;
  quarrow::MailboxEntry *entry_ = nullptr;
};
