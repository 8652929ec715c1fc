/*
 * A dialog that edits one IMAP account. The constructor builds the fields and wires the buttons,
 * Edit loads a stored or blank account, and AccountFromFields turns the fields back into an
 * Account. Test connection runs the check on a worker thread and passes the result back to the GUI
 * thread. There, a certificate the system does not trust can be confirmed, pinned in fingerprint_
 * and tested again. Save checks the name, the server, the user, the masks, name and mirror clashes
 * and the mirror folder, then writes the accounts file, adds the mirror to the catalog and gives
 * any typed password to the secret store.
 */
#include "TImapAccountForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ImapPasswords.h"
#include "Localization.h"
#include "catalog.h"
#include "imap_sync.h"
#include "maildir_mirror.h"
#include "maskmatch.h"
#include "text.h"

using quarrow::ui::MessageText;
using quarrow::ui::Q;
using quarrow::ui::S;
using namespace quarrow::imap;

TImapAccountForm::TImapAccountForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ImapAccountForm"));
  setWindowTitle(QStringLiteral("IMAP account"));
  auto *outer = new QVBoxLayout(this);
  auto *form = new QFormLayout;
  outer->addLayout(form);
  // Every widget gets an object name, so each one can be found by that name later.
  auto edit = [this](const char *name) {
    auto *e = new QLineEdit(this);
    e->setObjectName(QLatin1String(name));
    return e;
  };
  auto caption = [this](const char *name, const char *text) {
    auto *l = new QLabel(QLatin1String(text), this);
    l->setObjectName(QLatin1String(name));
    return l;
  };
  NameEdit = edit("NameEdit");
  NameEdit->setMaxLength(80);
  HostEdit = edit("HostEdit");
  PortEdit = new QSpinBox(this);
  PortEdit->setObjectName(QStringLiteral("PortEdit"));
  PortEdit->setRange(1, 65535);
  PortEdit->setValue(993);
  SecurityCombo = new QComboBox(this);
  SecurityCombo->setObjectName(QStringLiteral("SecurityCombo"));
  // Three empty items, one per Security value in enum order (TLS, STARTTLS, insecure); Translate
  // fills in their texts, and the form casts indexes to Security and back.
  SecurityCombo->addItems({QString(), QString(), QString()});
  InsecureLabel = caption("InsecureLabel", "Not encrypted: the password and the mail cross the network readable.");
  InsecureLabel->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
  InsecureLabel->setWordWrap(true);
  UserEdit = edit("UserEdit");
  PasswordEdit = edit("PasswordEdit");
  PasswordEdit->setEchoMode(QLineEdit::Password);
  FoldersEdit = edit("FoldersEdit");
  SkipFoldersEdit = edit("SkipFoldersEdit");
  MirrorEdit = edit("MirrorEdit");
  BrowseButton = new QPushButton(QStringLiteral("Browse..."), this);
  BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
  auto *mirrorRow = new QHBoxLayout;
  mirrorRow->addWidget(MirrorEdit);
  mirrorRow->addWidget(BrowseButton);
  FingerprintLabel = caption("FingerprintLabel", "");
  FingerprintLabel->setProperty("FixedText", true);
  FingerprintLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FingerprintLabel->setWordWrap(true);

  form->addRow(caption("Label1", "Account name:"), NameEdit);
  form->addRow(caption("Label2", "Server:"), HostEdit);
  form->addRow(caption("Label3", "Port:"), PortEdit);
  form->addRow(caption("Label4", "Security:"), SecurityCombo);
  form->addRow(QString(), InsecureLabel);
  form->addRow(caption("Label5", "User name:"), UserEdit);
  form->addRow(caption("Label6", "Password:"), PasswordEdit);
  form->addRow(caption("Label7", "Folders:"), FoldersEdit);
  form->addRow(caption("Label8", "Leave out:"), SkipFoldersEdit);
  form->addRow(caption("Label9", "Mirror folder:"), mirrorRow);
  form->addRow(caption("Label10", "Certificate:"), FingerprintLabel);

  TestButton = new QPushButton(QStringLiteral("Test connection"), this);
  TestButton->setObjectName(QStringLiteral("TestButton"));
  outer->addWidget(TestButton, 0, Qt::AlignLeft);
  ResultMemo = new QPlainTextEdit(this);
  ResultMemo->setObjectName(QStringLiteral("ResultMemo"));
  ResultMemo->setReadOnly(true);
  ResultMemo->setMinimumHeight(80);
  outer->addWidget(ResultMemo);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  outer->addLayout(buttons);

  connect(SecurityCombo, &QComboBox::currentIndexChanged, this, &TImapAccountForm::SecurityChanged);
  connect(TestButton, &QPushButton::clicked, this, &TImapAccountForm::TestConnection);
  // The dialog closes only when Save reports no problem; on a problem Save has already shown it,
  // and the form stays open for correction.
  connect(OKButton, &QPushButton::clicked, this, [this] {
    if (Save().isEmpty()) accept();
  });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(BrowseButton, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, QString(), MirrorEdit->text());
    if (!dir.isEmpty()) MirrorEdit->setText(dir);
  });

  // ConfirmCertificate and ShowMessage are function members set here, so what they show can be
  // replaced; confirming is true only when the user answers Yes.
  ConfirmCertificate = [](QWidget *parent, const Certificate &c) {
    return QMessageBox::question(
               parent, parent->windowTitle(),
               MessageText("ImapAccountForm.ConfirmCertificate",
                           QStringLiteral("The system does not trust the server's certificate (%1).\n\nSubject: %2\n"
                                          "Issuer: %3\nSHA-256 fingerprint:\n%4\n\nTrust it for this account only "
                                          "if this is the fingerprint your server's administrator gave you."))
                   .arg(Q(c.systemVerdict), Q(c.subject), Q(c.issuer), Q(FormatFingerprint(c.fingerprint)))) ==
           QMessageBox::Yes;
  };
  ShowMessage = [](QWidget *parent, const QString &text) { QMessageBox::warning(parent, parent->windowTitle(), text); };
  // Starts the form as a new, blank account, which also sets the translated texts and the
  // security-dependent widgets.
  Edit(std::nullopt);
}

TImapAccountForm::~TImapAccountForm() {
  // A test may still be running on tester_; the destructor waits for it, because destroying a
  // joinable std::thread terminates the program.
  if (tester_.joinable()) tester_.join();
}

void TImapAccountForm::Translate() {
  quarrow::ui::TranslateTitle(this, "ImapAccountForm.");
  quarrow::ui::TranslateAllTexts(this, "ImapAccountForm.");
  SecurityCombo->setItemText(0, MessageText("ImapAccountForm.SecurityTls", QStringLiteral("TLS (port 993)")));
  SecurityCombo->setItemText(1, MessageText("ImapAccountForm.SecurityStartTls", QStringLiteral("STARTTLS (port 143)")));
  SecurityCombo->setItemText(2, MessageText("ImapAccountForm.SecurityInsecure",
                                            QStringLiteral("No encryption (insecure)")));
  FoldersEdit->setPlaceholderText(MessageText("ImapAccountForm.FoldersHint", QStringLiteral("* for every folder; masks separated by ;")));
  MirrorEdit->setPlaceholderText(MessageText("ImapAccountForm.MirrorHint", QStringLiteral("in the data folder")));
}

void TImapAccountForm::Edit(const std::optional<Account> &account) {
  const Account a = account.value_or(Account{});
  // editing_ holds the stored name only when an existing account is edited; AccountFromFields and
  // Save use it to tell a rename clash from the account itself.
  editing_ = account ? std::optional<std::string>(a.name) : std::nullopt;
  NameEdit->setText(Q(a.name));
  // The name is read-only while editing because Save finds the stored entry by it.
  NameEdit->setReadOnly(account.has_value());
  HostEdit->setText(Q(a.host));
  SecurityCombo->setCurrentIndex(static_cast<int>(a.security));
  // The port is set after the combo index, so any SecurityChanged that the index change triggers
  // cannot override the account's own port.
  PortEdit->setValue(a.port);
  UserEdit->setText(Q(a.user));
  // A stored password is never loaded into the field; Save writes to the secret store only when
  // this field is not empty.
  PasswordEdit->clear();
  FoldersEdit->setText(Q(JoinMasks(a.folders)));
  SkipFoldersEdit->setText(Q(JoinMasks(a.skipFolders)));
  MirrorEdit->setText(Q(a.mirror));
  fingerprint_ = a.fingerprint;
  ResultMemo->clear();
  Translate();
  // Called directly because setCurrentIndex emits no signal when the index does not change, and
  // the fingerprint label must still show this account's fingerprint_.
  SecurityChanged(SecurityCombo->currentIndex());
}

void TImapAccountForm::SecurityChanged(int index) {
  // The index is clamped to the enum's range; for example, -1 (no selection) becomes 0, which is
  // TLS.
  const auto s = static_cast<Security>(std::clamp(index, 0, 2));
  // The port follows the choice while it is one of the usual two.
  if (PortEdit->value() == 993 || PortEdit->value() == 143) PortEdit->setValue(DefaultPort(s));
  InsecureLabel->setVisible(s == Security::Insecure);
  FingerprintLabel->setText(fingerprint_.empty()
                                ? MessageText("ImapAccountForm.SystemTrust", QStringLiteral("checked against the system's store"))
                                : MessageText("ImapAccountForm.Pinned", QStringLiteral("confirmed: %1"))
                                      .arg(Q(FormatFingerprint(fingerprint_))));
}

Account TImapAccountForm::AccountFromFields() const {
  Account a;
  a.name = S(NameEdit->text().trimmed());
  a.host = S(HostEdit->text().trimmed());
  a.port = PortEdit->value();
  a.security = static_cast<Security>(std::clamp(SecurityCombo->currentIndex(), 0, 2));
  a.user = S(UserEdit->text().trimmed());
  a.folders = SplitMasks(S(FoldersEdit->text()));
  // An empty folder list is saved as the single mask "*".
  if (a.folders.empty()) a.folders = {"*"};
  a.skipFolders = SplitMasks(S(SkipFoldersEdit->text()));
  a.mirror = S(MirrorEdit->text().trimmed());
  a.fingerprint = fingerprint_;
  if (editing_) {
    // What the window does not show stays as it was.
    if (auto old = FindAccount(LoadAccounts(AccountsFilePath()), *editing_)) a.passwordFile = old->passwordFile;
  }
  return a;
}

void TImapAccountForm::TestConnection() {
  // Only one test runs at a time; clicking again while tester_ is busy does nothing.
  if (tester_.joinable()) return;
  const Account a = AccountFromFields();
  const std::string password = S(PasswordEdit->text());
  TestButton->setEnabled(false);
  ResultMemo->setPlainText(MessageText("ImapAccountForm.Testing", QStringLiteral("Connecting to %1:%2...")).arg(Q(a.host)).arg(a.port));
  // The thread gets copies of the account and the password and touches no widget itself. The plain
  // TestConnection name inside would be this member, so the free function is called with its
  // namespace.
  tester_ = std::thread([this, a, password] {
    const ConnectionTest t = quarrow::imap::TestConnection(a, password);
    // The result is queued to this object's thread. tester_ is joined there, so it is no longer
    // joinable when ShowTest runs and starts a retry, or when a later click starts a new test.
    QMetaObject::invokeMethod(this, [this, t, a] {
      if (tester_.joinable()) tester_.join();
      TestButton->setEnabled(true);
      ShowTest(t, a);
    }, Qt::QueuedConnection);
  });
}

void TImapAccountForm::ShowTest(const ConnectionTest &t, const Account &tested) {
  QStringList lines;
  if (t.ok) {
    lines << MessageText("ImapAccountForm.TestOk", QStringLiteral("Connected and logged in; the server has %1 folder(s).")).arg(t.folders);
    lines << MessageText("ImapAccountForm.Greeting", QStringLiteral("Server: %1")).arg(Q(t.greeting));
    QStringList caps;
    for (const std::string &c : t.capabilities) caps << Q(c);
    lines << MessageText("ImapAccountForm.Capabilities", QStringLiteral("Capabilities: %1")).arg(caps.join(QLatin1Char(' ')));
    if (t.certificate)
      lines << MessageText("ImapAccountForm.CertificateOk", QStringLiteral("Certificate: %1 (%2)"))
                   .arg(Q(t.certificate->subject), Q(FormatFingerprint(t.certificate->fingerprint)));
    ResultMemo->setPlainText(lines.join(QLatin1Char('\n')));
    emit testFinished(true);
    return;
  }
  ResultMemo->setPlainText(MessageText("ImapAccountForm.TestFailed", QStringLiteral("The test failed: %1")).arg(Q(t.error)));
  // Only a certificate failure that carries the certificate and that the user confirms leads to
  // pinning; fingerprint_ takes its fingerprint, the label is refreshed and the test runs again.
  if (t.failure == ErrorKind::Certificate && t.certificate && ConfirmCertificate(this, *t.certificate)) {
    fingerprint_ = t.certificate->fingerprint;
    SecurityChanged(SecurityCombo->currentIndex());
    (void)tested;
    TestConnection();  // again, with the certificate confirmed
    return;
  }
  emit testFinished(false);
}

// Returns the problem text shown to the user, or an empty string once the account is stored.
QString TImapAccountForm::Save() {
  const Account a = AccountFromFields();
  QString problem;
  if (std::string why = AccountNameProblem(a.name); !why.empty())
    problem = MessageText("ImapAccountForm.BadName", QStringLiteral("The account name cannot be used: %1")).arg(Q(why));
  else if (a.host.empty() || a.user.empty())
    problem = MessageText("ImapAccountForm.NeedHostUser", QStringLiteral("The server and the user name are needed."));
  std::vector<Account> accounts;
  if (problem.isEmpty()) {
    try {
      // Constructing a Mask is only a check: a malformed mask throws, and its message becomes the
      // problem text.
      for (const std::string &m : a.folders) quarrow::Mask{m};
      for (const std::string &m : a.skipFolders) quarrow::Mask{m};
      accounts = LoadAccounts(AccountsFilePath());
    } catch (const std::exception &e) {
      problem = Q(e.what());
    }
  }
  if (problem.isEmpty()) {
    for (const Account &other : accounts) {
      // A matching name is a clash unless it is the account being edited; another account with the
      // same MirrorFolder is a clash too.
      if (other.name == a.name && (!editing_ || *editing_ != a.name))
        problem = MessageText("ImapAccountForm.NameTaken", QStringLiteral("There is already an account named %1.")).arg(Q(a.name));
      else if (other.name != a.name && MirrorFolder(other) == MirrorFolder(a))
        problem = MessageText("ImapAccountForm.MirrorTaken", QStringLiteral("The folder %1 is the mirror of the account %2."))
                      .arg(Q(MirrorFolder(a)), Q(other.name));
    }
  }
  if (problem.isEmpty()) {
    try {
      // The mirror path is checked by constructing a MaildirFolder first; if that throws, the
      // accounts file is not written.
      MaildirFolder{MirrorFolder(a)};
      bool replaced = false;
      for (Account &x : accounts)
        if (x.name == a.name) x = a, replaced = true;
      if (!replaced) accounts.push_back(a);
      SaveAccounts(AccountsFilePath(), accounts);
    } catch (const std::exception &e) {
      problem = Q(e.what());
    }
  }
  if (!problem.isEmpty()) {
    ShowMessage(this, problem);
    return problem;
  }
  // The mirror is a Maildir mailbox of the catalog like any other.
  quarrow::AddMailbox(MirrorFolder(a));
  if (!PasswordEdit->text().isEmpty()) {
    const QString name = Q(a.name);
    // The store job is parented to the parent widget when there is one. Its callback captures only
    // that widget and a copy of ShowMessage, never this dialog.
    QWidget *owner = parentWidget() ? parentWidget() : this;
    auto show = ShowMessage;
    quarrow::ui::StoreImapPassword(owner, name, PasswordEdit->text(), [owner, show](const QString &error) {
      if (!error.isEmpty())
        show(owner, MessageText("ImapAccountForm.NoSecretStore",
                                QStringLiteral("The password could not be kept in the desktop's secret store (%1); "
                                               "it will be asked for at each sync."))
                        .arg(error));
    });
  }
  // Reached only after the accounts file was written; the password store answers later through its
  // own callback.
  emit saved(Q(a.name));
  return QString();
}
