// "IMAP accounts...": the accounts with their servers and mirror folders;
// Add..., Edit..., Remove (the mirror stays on disk and in the catalog) and
// Sync now for the selected accounts (every account when none is selected).
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "imap_account.h"

class QListWidget;
class QPushButton;
class TImapAccountForm;
class TImapSyncForm;

class TImapAccountsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TImapAccountsForm(QWidget *parent = nullptr);

  // Reads the accounts file again and rebuilds the list.
  void Reload();
  const std::vector<quarrow::imap::Account> &Accounts() const { return accounts_; }
  // Syncs the given accounts in the sync window.
  void Sync(const std::vector<quarrow::imap::Account> &accounts);

  TImapAccountForm *AccountForm();
  TImapSyncForm *SyncForm();

  // Asks before removing (replaced by tests).
  std::function<bool(QWidget *, const QString &)> Confirm;

  QListWidget *AccountList = nullptr;
  QPushButton *AddButton = nullptr, *EditButton = nullptr, *RemoveButton = nullptr, *SyncButton = nullptr,
              *CloseButton = nullptr;

 signals:
  // The catalog may have changed (a mirror joined it, a sync filled one).
  void catalogChanged();

 private:
  void Translate();
  std::vector<quarrow::imap::Account> Selected() const;

  std::vector<quarrow::imap::Account> accounts_;
  TImapAccountForm *accountForm_ = nullptr;
  TImapSyncForm *syncForm_ = nullptr;
};
