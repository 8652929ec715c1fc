/*
 * Lists the IMAP accounts from the accounts file and drives the account and sync windows from its
 * buttons. Reload fills accounts_ and the list in the same order, so row i of AccountList is
 * accounts_[i], which Selected relies on. The account and sync windows are made on first use and
 * then kept. A saved account reloads the list and emits catalogChanged, and so does the end of
 * each sync. Removing rewrites the file without the chosen accounts and forgets their passwords,
 * but leaves their mirrors alone.
 */
#include "TImapAccountsForm.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ImapPasswords.h"
#include "Localization.h"
#include "TImapAccountForm.h"
#include "TImapSyncForm.h"

using quarrow::ui::MessageText;
using quarrow::ui::Q;
using namespace quarrow::imap;

TImapAccountsForm::TImapAccountsForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ImapAccountsForm"));
  setWindowTitle(QStringLiteral("IMAP accounts"));
  setMinimumSize(560, 280);
  auto *outer = new QHBoxLayout(this);
  AccountList = new QListWidget(this);
  AccountList->setObjectName(QStringLiteral("AccountList"));
  AccountList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  outer->addWidget(AccountList, 1);
  auto *buttons = new QVBoxLayout;
  auto button = [this, buttons](const char *name, const char *text) {
    auto *b = new QPushButton(QLatin1String(text), this);
    b->setObjectName(QLatin1String(name));
    buttons->addWidget(b);
    return b;
  };
  AddButton = button("AddButton", "Add account...");
  EditButton = button("EditButton", "Edit...");
  RemoveButton = button("RemoveButton", "Remove");
  SyncButton = button("SyncButton", "Sync now");
  buttons->addStretch();
  CloseButton = button("CloseButton", "Close");
  outer->addLayout(buttons);

  // Asks Yes/No under the window's own title; tests replace it so that removing asks nothing.
  Confirm = [](QWidget *parent, const QString &text) {
    return QMessageBox::question(parent, parent->windowTitle(), text) == QMessageBox::Yes;
  };
  connect(AddButton, &QPushButton::clicked, this, [this] {
    AccountForm()->Edit(std::nullopt);
    AccountForm()->open();
  });
  connect(EditButton, &QPushButton::clicked, this, [this] {
    const auto chosen = Selected();
    // Edit works on exactly one account; with none or several selected the click does nothing, and
    // a double click goes through the same check.
    if (chosen.size() != 1) return;
    AccountForm()->Edit(chosen.front());
    AccountForm()->open();
  });
  connect(AccountList, &QListWidget::itemDoubleClicked, EditButton, &QPushButton::click);
  connect(RemoveButton, &QPushButton::clicked, this, [this] {
    const auto chosen = Selected();
    if (chosen.empty()) return;
    QStringList names;
    for (const Account &a : chosen) names << Q(a.name);
    if (!Confirm(this, MessageText("ImapAccountsForm.ConfirmRemove",
                                   QStringLiteral("Remove the account(s) %1? The mirrored mail stays on the disk "
                                                  "and in the list of mailboxes."))
                           .arg(names.join(QStringLiteral(", ")))))
      return;
    // Accounts are matched by name, so every stored account with a chosen name is dropped; the
    // file is rewritten from accounts_ as last loaded, not read again.
    std::vector<Account> kept;
    for (const Account &a : accounts_)
      if (!names.contains(Q(a.name))) kept.push_back(a);
    SaveAccounts(AccountsFilePath(), kept);
    for (const QString &n : names) quarrow::ui::ForgetImapPassword(this, n);
    Reload();
  });
  connect(SyncButton, &QPushButton::clicked, this, [this] {
    const auto chosen = Selected();
    // No selection means every account: with accounts A, B and C and none selected, all three sync
    // in that order.
    Sync(chosen.empty() ? accounts_ : chosen);
  });
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

TImapAccountForm *TImapAccountsForm::AccountForm() {
  if (!accountForm_) {
    accountForm_ = new TImapAccountForm(this);
    // OK in the account window writes the file and may add a mirror to the catalog, so the list is
    // rebuilt and the catalog listeners are told.
    connect(accountForm_, &TImapAccountForm::saved, this, [this] {
      Reload();
      emit catalogChanged();
    });
  }
  return accountForm_;
}

TImapSyncForm *TImapAccountsForm::SyncForm() {
  if (!syncForm_) {
    // The sync window hangs on this dialog's parent when there is one, not on this dialog.
    syncForm_ = new TImapSyncForm(parentWidget() ? parentWidget() : this);
    connect(syncForm_, &TImapSyncForm::finished, this, &TImapAccountsForm::catalogChanged);
  }
  return syncForm_;
}

void TImapAccountsForm::Sync(const std::vector<Account> &accounts) {
  if (!accounts.empty()) SyncForm()->SyncAccounts(accounts);
}

void TImapAccountsForm::Translate() {
  quarrow::ui::TranslateTitle(this, "ImapAccountsForm.");
  quarrow::ui::TranslateAllTexts(this, "ImapAccountsForm.");
}

void TImapAccountsForm::Reload() {
  Translate();
  try {
    accounts_ = LoadAccounts(AccountsFilePath());
  } catch (const std::exception &) {
    accounts_.clear();
  }
  AccountList->clear();
  for (const Account &a : accounts_) {
    QString security = a.security == Security::Insecure
                           ? MessageText("ImapAccountsForm.Insecure", QStringLiteral("NOT ENCRYPTED"))
                           : Q(SecurityName(a.security));
    // The first arg call fills %1 to %3 with strings. Then .arg(a.port) fills the lowest remaining
    // marker, %4, and the last call fills %5 and %6.
    const QString text = QStringLiteral("%1 \u2014 %2@%3:%4 (%5) \u2192 %6")
                             .arg(Q(a.name), Q(a.user), Q(a.host))
                             .arg(a.port)
                             .arg(security, Q(MirrorFolder(a)));
    AccountList->addItem(text);
    AccountList->item(AccountList->count() - 1)->setToolTip(text);  // the mirror's path may be long
  }
  const bool any = !accounts_.empty();
  EditButton->setEnabled(any);
  RemoveButton->setEnabled(any);
  SyncButton->setEnabled(any);
}

std::vector<Account> TImapAccountsForm::Selected() const {
  std::vector<Account> chosen;
  // Rows past the end of accounts_ are ignored, so a list longer than the vector cannot index out
  // of range.
  for (int i = 0; i < AccountList->count() && i < static_cast<int>(accounts_.size()); ++i)
    if (AccountList->item(i)->isSelected()) chosen.push_back(accounts_[static_cast<size_t>(i)]);
  return chosen;
}
