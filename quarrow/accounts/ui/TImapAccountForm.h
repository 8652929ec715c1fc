// "Add account..." / "Edit account...": the account's server, user,
// password, folders and mirror folder, with "Test connection", which shows
// the server's answer or the certificate to confirm. OK keeps the account in
// imap-accounts.ini, the password in the desktop's secret store, makes the
// mirror folder and adds it to the mailbox catalog.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <thread>

#include "imap_account.h"
#include "imap_session.h"
#include "imap_sync.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class TImapAccountForm : public QDialog {
  Q_OBJECT
 public:
  explicit TImapAccountForm(QWidget *parent = nullptr);
  ~TImapAccountForm() override;

  // Fills the window for a new account (none) or for editing one.
  void Edit(const std::optional<quarrow::imap::Account> &account);
  // The account as the fields say (the pinned fingerprint included).
  quarrow::imap::Account AccountFromFields() const;
  // Runs the connection test on a worker thread; the answer lands in
  // ResultMemo (and testFinished is emitted).
  void TestConnection();
  // Checks and keeps the account; "" on success, else why not (also shown).
  QString Save();

  // Asks whether to trust a certificate the system does not (replaced by tests).
  std::function<bool(QWidget *, const quarrow::imap::Certificate &)> ConfirmCertificate;
  // Shows a problem (replaced by tests).
  std::function<void(QWidget *, const QString &)> ShowMessage;

  QLineEdit *NameEdit = nullptr, *HostEdit = nullptr, *UserEdit = nullptr, *PasswordEdit = nullptr,
            *FoldersEdit = nullptr, *SkipFoldersEdit = nullptr, *MirrorEdit = nullptr;
  QSpinBox *PortEdit = nullptr;
  QComboBox *SecurityCombo = nullptr;
  QLabel *InsecureLabel = nullptr, *FingerprintLabel = nullptr;
  QPlainTextEdit *ResultMemo = nullptr;
  QPushButton *TestButton = nullptr, *BrowseButton = nullptr, *OKButton = nullptr, *CancelButton = nullptr;

 signals:
  void testFinished(bool ok);
  // An account was kept (its name).
  void saved(const QString &name);

 private:
  void Translate();
  void SecurityChanged(int index);
  void ShowTest(const quarrow::imap::ConnectionTest &t, const quarrow::imap::Account &tested);

  std::optional<std::string> editing_;  // the name of the account being edited
  std::string fingerprint_;
  std::thread tester_;
};
