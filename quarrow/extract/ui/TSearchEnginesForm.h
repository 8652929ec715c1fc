// The search engines dialog: the engine entries and the mail-host names of
// the web extraction, each with a check box. Hosts can be checked or
// unchecked all at once, added (lower-cased, never twice) and deleted.
//
// The dialog edits a copy of the configuration: OK (Enter) puts the copy in
// effect and writes both files (SaveConfig); Cancel (Esc, or closing the
// window) drops it.
#pragma once

#include <QDialog>
#include <functional>

#include "webextract.h"

class QAction;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class TSearchEnginesForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSearchEnginesForm(QWidget *parent = nullptr);

  // The configuration the dialog shows and changes (owned by the caller).
  void SetConfig(quarrow::SearchConfig *config) { config_ = config; }
  // Called by OK after the lists are in effect: writes the files. The dialog
  // closes whatever it returns.
  std::function<void()> SaveConfig;

  // Shows the dialog modally; QDialog::Accepted after OK.
  int ShowModal();

  // Translation step: the actions, then the labels.
  void Translate();

  // The lists as the dialog holds them now.
  const quarrow::SearchConfig &Rows() const { return work_; }

  // ---- handlers, named as the dialog's actions ----
  void FormShow();
  void CheckAllActionExecute();
  void UnchekAllActionExecute();
  void AddActionExecute();
  void DeleteActionExecute();
  void OKActionExecute();
  void CancelActionExecute();

  // The input box; tests replace it. Returns false when the user cancels.
  std::function<bool(QWidget *parent, const QString &title, const QString &prompt, QString &text)> InputQuery;

  QLabel *Label1 = nullptr, *Label2 = nullptr;
  QListWidget *CheckListBox1 = nullptr;  // engines
  QListWidget *CheckListBox2 = nullptr;  // hosts
  QAction *CheckAllAction = nullptr, *UnchekAllAction = nullptr, *DeleteAction = nullptr, *AddAction = nullptr,
          *OKAction = nullptr, *CancelAction = nullptr;
  QPushButton *OKButton = nullptr, *CancelButton = nullptr;

 protected:
  void showEvent(QShowEvent *e) override;
  void done(int result) override;

 private:
  QAction *MakeAction(const char *name, const QString &caption, void (TSearchEnginesForm::*execute)());
  QPushButton *ActionButton(QAction *action, const char *name);
  static void Fill(QListWidget *list, const std::vector<quarrow::CheckEntry> &entries);
  void ItemChanged(QListWidget *list, QListWidgetItem *item);

  quarrow::SearchConfig *config_ = nullptr;
  quarrow::SearchConfig work_;
  QList<QAction *> actions_;  // in translation order
};
