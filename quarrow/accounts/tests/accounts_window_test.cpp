// The IMAP windows, offscreen: the account dialog (security choices, the
// certificate confirmation of "Test connection", what OK keeps), the sync
// window (progress, end line, Cancel) and the mailbox manager's entry and
// name suffix for a mirror. Server cases use a Dovecot the test starts.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>

#include "TImapAccountForm.h"
#include "TImapAccountsForm.h"
#include "TImapSyncForm.h"
#include "TMailboxManagerForm.h"
#include "catalog.h"
#include "dovecot_fixture.h"
#include "folders.h"
#include "imap_account.h"
#include "keyvalue.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace quarrow;
using namespace quarrow::imap;

// Tests the IMAP account windows offscreen, each test in a fresh program folder. `init` builds a
// temporary settings tree holding an English language file, then points the program folder,
// language table and mailbox catalog at it; `cleanup` undoes all of that. Form tests replace the
// dialog hooks (`ShowMessage`, `ConfirmCertificate`, `Confirm`) with lambdas, so no modal box
// waits for a click and the test can inspect what was asked. Server tests call `StartServer` and
// skip when Dovecot or openssl is absent. Results are checked through the saved accounts file, the
// mailbox catalog and widget texts.
class AccountsWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir *tmp = nullptr;
  std::string dir;
  // Owned by the test and reset in cleanup before the temporary folder is deleted, so the server
  // has stopped before its files go.
  std::unique_ptr<quarrow_test::Dovecot> server;

  // Returns false without creating anything when the binaries are missing, and callers turn that
  // into a skip; `Start` throws if the server never opens its ports.
  bool StartServer() {
    if (!quarrow_test::DovecotAvailable()) return false;
    server = std::make_unique<quarrow_test::Dovecot>(fs::path(dir) / "server");
    server->Start();
    return true;
  }
  // Needs a started server, since `server` is dereferenced. The fingerprint is pinned up front, so
  // a sync with this account is not expected to ask about the certificate.
  Account ServerAccount() const {
    Account a;
    a.name = "test";
    a.host = "127.0.0.1";
    a.port = server->TlsPort();
    a.user = server->user;
    a.fingerprint = server->Fingerprint();
    a.mirror = dir + "/mirror";
    return a;
  }

 private slots:
  void init() {
    tmp = new QTemporaryDir;
    dir = tmp->path().toStdString();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);  // the server's mail user walks through
    fs::create_directories(dir + "/Settings/English");
    // Tab-separated, CRLF-ended settings that select language index 0 and name it English,
    // matching `LanguageTable()[0]` set below.
    WriteFileAtomic(dir + "/Settings/main.ini", "SelectedLanguage\t0\r\nLanguage\tEnglish\r\n");
    fs::copy_file(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/English/language.ini",
                  dir + "/Settings/English/language.ini");
    // The program folder, language globals and catalog are reset for every test, so one test's
    // accounts or mailboxes cannot leak into the next.
    SetProgramFolder(dir);
    LanguageTable()[0] = "English";
    SelectedLanguage() = 0;
    ResetMailboxCatalog();
  }
  void cleanup() {
    server.reset();
    // Removes top-level windows still alive after the test's stack-allocated forms have gone out
    // of scope.
    for (QWidget *w : QApplication::topLevelWidgets()) delete w;
    ResetMailboxCatalog();
    // Deleting the `QTemporaryDir` removes its folder with everything under it.
    delete tmp;
  }

  // The window shows the latest report only, however many came.
  void syncReportsAreCoalescedToTheLatest() {
    // `Take` is empty before any report. After 10000 calls to `Progress` it yields only the last
    // report (message 10000), while `Reports` still counts all 10000. A second `Take` is empty
    // again, so taking clears the held report.
    LatestSyncProgress latest;
    QVERIFY(!latest.Take());
    for (uint64_t i = 1; i <= 10000; ++i) {
      SyncProgress p;
      p.message = i;
      latest.Progress(p);
    }
    const auto p = latest.Take();
    QVERIFY(p.has_value());
    QCOMPARE(p->message, uint64_t{10000});
    QCOMPARE(latest.Reports(), uint64_t{10000});
    QVERIFY(!latest.Take());
  }

  void securityChoiceSetsThePortAndShowsAnUnencryptedOneAsSuch() {
    TImapAccountForm form;
    form.show();
    // Index 0 is the default, with port 993 and the warning hidden; index 2 is the unencrypted
    // choice on 143 with the warning shown; index 1 hides it again.
    QCOMPARE(form.SecurityCombo->currentIndex(), 0);
    QCOMPARE(form.PortEdit->value(), 993);
    QVERIFY(!form.InsecureLabel->isVisible());
    form.SecurityCombo->setCurrentIndex(2);
    QCOMPARE(form.PortEdit->value(), 143);
    QVERIFY(form.InsecureLabel->isVisible());
    QCOMPARE(form.AccountFromFields().security, Security::Insecure);
    form.SecurityCombo->setCurrentIndex(1);
    QVERIFY(!form.InsecureLabel->isVisible());
    form.PortEdit->setValue(1143);  // a port of the user's own stays
    // Switching back to index 0 leaves 1143, where a default port would have been replaced by 993.
    form.SecurityCombo->setCurrentIndex(0);
    QCOMPARE(form.PortEdit->value(), 1143);
    QCOMPARE(form.windowTitle(), QStringLiteral("IMAP account"));
    QCOMPARE(form.TestButton->text(), QStringLiteral("Test connection"));
  }

  void okRefusesWhatCannotBeKept() {
    TImapAccountForm form;
    QStringList shown;
    form.ShowMessage = [&](QWidget *, const QString &t) { shown << t; };
    // Cases: an empty name, a name containing a slash, an empty host, and a folder mask with an
    // unclosed bracket. Each must make `Save` return a non-empty error and show exactly one
    // message containing the listed phrase.
    const struct {
      const char *name, *host, *user, *folders, *message;
    } cases[] = {{"", "h", "u", "*", "cannot be used"},
                 {"a/b", "h", "u", "*", "cannot be used"},
                 {"n", "", "u", "*", "are needed"},
                 {"n", "h", "u", "[abc", "invalid mask"}};
    for (const auto &c : cases) {
      shown.clear();
      form.NameEdit->setText(QString::fromUtf8(c.name));
      form.HostEdit->setText(QString::fromUtf8(c.host));
      form.UserEdit->setText(QString::fromUtf8(c.user));
      form.FoldersEdit->setText(QString::fromUtf8(c.folders));
      QVERIFY(!form.Save().isEmpty());
      QCOMPARE(shown.size(), 1);
      QVERIFY2(shown[0].contains(QLatin1String(c.message)), qPrintable(shown[0]));
    }
    // After all four refusals nothing has been written to the accounts file.
    QVERIFY(LoadAccounts(AccountsFilePath()).empty());
  }

  // Test connection meets a self-signed certificate, asks, pins it on yes and
  // tries again; OK keeps the account with the fingerprint, never the password,
  // and the mirror joins the catalog.
  void testConnectionConfirmsTheCertificateAndOkKeepsTheAccount() {
    // The form starts with no pinned fingerprint, so the first connection meets the self-signed
    // certificate. The hook records it and answers yes, and the retry must log in.
    if (!StartServer()) QSKIP("Dovecot (/usr/sbin/dovecot) or openssl is not installed");
    TImapAccountForm form;
    std::vector<Certificate> asked;
    form.ConfirmCertificate = [&](QWidget *, const Certificate &c) {
      asked.push_back(c);
      return true;
    };
    form.NameEdit->setText(QStringLiteral("work"));
    form.HostEdit->setText(QStringLiteral("127.0.0.1"));
    form.PortEdit->setValue(server->TlsPort());
    form.UserEdit->setText(QString::fromStdString(server->user));
    form.PasswordEdit->setText(QString::fromStdString(server->password));
    QSignalSpy done(&form, &TImapAccountForm::testFinished);
    form.TestButton->click();
    // Polls until `testFinished` fires once, for at most 20 seconds; its first argument is the
    // success flag.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    QCOMPARE(done[0][0].toBool(), true);
    QCOMPARE(asked.size(), size_t{1});
    QCOMPARE(asked[0].fingerprint, server->Fingerprint());
    QVERIFY2(form.ResultMemo->toPlainText().contains(QLatin1String("Connected and logged in")),
             qPrintable(form.ResultMemo->toPlainText()));
    QVERIFY(form.ResultMemo->toPlainText().contains(QLatin1String("IMAP4rev1")));
    // The label shows the fingerprint in `FormatFingerprint`'s form, not as raw hex.
    const QString shown = QString::fromStdString(FormatFingerprint(server->Fingerprint()));
    QVERIFY2(form.FingerprintLabel->text().contains(shown), qPrintable(form.FingerprintLabel->text()));

    // Without a secret store here, the password is not handed to one in this test.
    form.PasswordEdit->clear();
    // An empty string from `Save` means the account was kept.
    QCOMPARE(form.Save(), QString());
    const auto accounts = LoadAccounts(AccountsFilePath());
    QCOMPARE(accounts.size(), size_t{1});
    QCOMPARE(accounts[0].fingerprint, server->Fingerprint());
    // The raw file bytes are searched, so the password cannot hide in any field of the saved
    // format.
    QVERIFY(ReadFileBytes(AccountsFilePath()).find(server->password) == std::string::npos);
    const std::string mirror = MirrorFolder(accounts[0]);
    // Saving also created the mirror as a folder with a `cur` subfolder.
    QVERIFY(fs::is_directory(mirror + "/cur"));
    bool inCatalog = false;
    for (size_t i = 0; i < TheMailboxCatalog().Count(); ++i)
      inCatalog |= TheMailboxCatalog().At(i).Path.Text() == mirror;
    QVERIFY(inCatalog);

    // Declining a certificate leaves it unpinned and the test failed.
    form.Edit(std::nullopt);
    form.NameEdit->setText(QStringLiteral("other"));
    form.HostEdit->setText(QStringLiteral("127.0.0.1"));
    form.PortEdit->setValue(server->TlsPort());
    form.UserEdit->setText(QString::fromStdString(server->user));
    form.ConfirmCertificate = [](QWidget *, const Certificate &) { return false; };
    form.TestButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 20000);
    QCOMPARE(done[1][0].toBool(), false);
    // Even on refusal the result text shows the certificate's fingerprint, while the fields keep
    // none pinned.
    QVERIFY(form.ResultMemo->toPlainText().contains(shown));
    QVERIFY(form.AccountFromFields().fingerprint.empty());
  }

  void syncWindowShowsProgressAndAnHonestEndLine() {
    if (!StartServer()) QSKIP("Dovecot (/usr/sbin/dovecot) or openssl is not installed");
    {
      // Scoped, so the client logs out before the sync connects; three messages w1..w3 land in
      // INBOX.
      quarrow_test::Dovecot::Client c(*server);
      for (int i = 1; i <= 3; ++i) c.Append("INBOX", quarrow_test::MakeMessage("w" + std::to_string(i), "m"));
    }
    TImapSyncForm form;
    QSignalSpy finished(&form, &TImapSyncForm::finished);
    // Accounts and passwords are parallel lists. `Start` returns at once with the run going and
    // the button reading Cancel; after the run it reads Close.
    form.Start({ServerAccount()}, {server->password});
    QVERIFY(form.Running());
    QCOMPARE(form.CancelButton->text(), QStringLiteral("Cancel"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    // One end line per account: its name, the fetched, already-present and failed counts, then the
    // folder verdict with the folder count.
    QCOMPARE(form.EndText(), QStringLiteral("test: fetched 3, already present 0, failed 0. Every folder is mirrored (1)."));
    QCOMPARE(form.MessageLabel->text(), QStringLiteral("Message 3 of 3"));
    QCOMPARE(form.FolderLabel->text(), QStringLiteral("Folder INBOX (1 of 1)"));
    QCOMPARE(form.ProgressBar1->value(), 3);
    QCOMPARE(form.CancelButton->text(), QStringLiteral("Close"));

    // A wrong password and a cancelled run say so; the run after them finds nothing new.
    Account wrong = ServerAccount();
    wrong.name = "wrong";
    form.Start({wrong, ServerAccount()}, {"bad-password", server->password});
    form.CancelButton->click();  // cancels the first run, the second does not start
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
    // Two accounts give two end lines; the second, for "test", reports nothing fetched and the
    // cancellation.
    const QStringList lines = form.EndText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].startsWith(QLatin1String("test: fetched 0")) && lines[1].contains(QLatin1String("Cancelled")),
             qPrintable(lines[1]));
    // A run with only the wrong password must name the refused user in its end text without
    // echoing the password.
    form.Start({wrong}, {"bad-password"});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 20000);
    QVERIFY2(form.EndText().contains(QStringLiteral("refused the login of ") + QString::fromStdString(server->user)),
             qPrintable(form.EndText()));
    QVERIFY(!form.EndText().contains(QLatin1String("bad-password")));
  }

  // The manager offers the accounts in its File menu and names a mirror with its account.
  void managerShowsAMirrorWithItsAccount() {
    // No server is needed: the account only supplies the user and host for the name, and the
    // mirror is registered in the catalog directly.
    Account a;
    a.name = "work";
    a.host = "imap.example.test";
    a.user = "me";
    a.mirror = dir + "/mirror";
    SaveAccounts(AccountsFilePath(), {a});
    fs::create_directories(a.mirror + "/cur");
    QVERIFY(AddMailbox(a.mirror));
    TMailboxManagerForm manager;
    manager.RefreshMailboxList();
    QCOMPARE(manager.Rows().size(), size_t{1});
    // The row name is the mirror folder's last path component followed by "(IMAP user@host)".
    QCOMPARE(QString::fromStdString(manager.Rows()[0].name), QStringLiteral("mirror (IMAP me@imap.example.test)"));
    // The File menu is looked up by its object name.
    QMenu *file = manager.findChild<QMenu *>(QStringLiteral("File1"));
    QVERIFY(file);
    QVERIFY(file->actions().contains(manager.ImapAccountsAction));
    QCOMPARE(manager.ImapAccountsAction->text(), QStringLiteral("IMAP accounts..."));
    manager.ImapAccountsAction->trigger();
    // Triggering the action opened the accounts window as a child of the manager.
    auto *accounts = manager.findChild<TImapAccountsForm *>();
    QVERIFY(accounts && accounts->isVisible());
    QCOMPARE(accounts->AccountList->count(), 1);
    QVERIFY(accounts->AccountList->item(0)->text().startsWith(QLatin1String("work")));
    // Removing the account leaves the mirror and its catalog entry.
    accounts->Confirm = [](QWidget *, const QString &) { return true; };
    accounts->AccountList->item(0)->setSelected(true);
    accounts->RemoveButton->click();
    QCOMPARE(accounts->AccountList->count(), 0);
    QVERIFY(fs::is_directory(a.mirror + "/cur"));
    QCOMPARE(TheMailboxCatalog().Count(), size_t{1});
  }
};

QTEST_MAIN(AccountsWindowTest)
#include "accounts_window_test.moc"
