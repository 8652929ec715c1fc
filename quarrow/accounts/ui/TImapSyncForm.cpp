/*
 * Mirrors a list of IMAP accounts one by one on a worker thread, while the window shows progress
 * and one end line per account. The worker hands each account's result, and the final AllEnded,
 * back to the window's thread through queued invokeMethod calls, so widgets are touched only
 * there. Progress goes the other way through latest_: the run stores its newest report, and a
 * timer takes it every kShowInterval. Cancel reaches the running SyncRun through run_, guarded by
 * runMu_. cancelled_ makes the accounts not yet started end as cancelled.
 */
#include "TImapSyncForm.h"

#include <QCloseEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ImapPasswords.h"
#include "Localization.h"
#include "velka.h"

using quarrow::ui::MessageText;
using quarrow::ui::Q;
using namespace quarrow::imap;

void LatestSyncProgress::Progress(const SyncProgress &p) {
  std::lock_guard<std::mutex> lock(mu_);
  // Each report overwrites the one before, so reports between two Takes are never shown; only
  // reports_ counts them.
  latest_ = p;
  ++reports_;
}

std::optional<SyncProgress> LatestSyncProgress::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<SyncProgress> p;
  // The swap leaves latest_ empty, so a timer tick with no new report since the last Take returns
  // nothing and the labels stay as they are.
  p.swap(latest_);
  return p;
}

TImapSyncForm::TImapSyncForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ImapSyncForm"));
  setWindowTitle(QStringLiteral("Sync IMAP accounts"));
  setMinimumWidth(520);
  auto *layout = new QVBoxLayout(this);
  auto label = [this, layout](const char *name) {
    auto *l = new QLabel(this);
    l->setObjectName(QLatin1String(name));
    l->setProperty("FixedText", true);
    l->setTextFormat(Qt::PlainText);
    layout->addWidget(l);
    return l;
  };
  AccountLabel = label("AccountLabel");
  FolderLabel = label("FolderLabel");
  MessageLabel = label("MessageLabel");
  BytesLabel = label("BytesLabel");
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  layout->addWidget(ProgressBar1);
  ResultMemo = new QPlainTextEdit(this);
  ResultMemo->setObjectName(QStringLiteral("ResultMemo"));
  ResultMemo->setReadOnly(true);
  ResultMemo->setMinimumHeight(90);
  layout->addWidget(ResultMemo);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  layout->addWidget(CancelButton, 0, Qt::AlignRight);
  connect(CancelButton, &QPushButton::clicked, this, [this] {
    // cancelled_ is set before run_ is read under the lock. The worker sets run_ under the same
    // lock and then checks cancelled_, so a Cancel that falls between the two still reaches the
    // run.
    if (Running()) {
      cancelled_ = true;
      std::lock_guard<std::mutex> lock(runMu_);
      if (run_) run_->Cancel();
    } else {
      // With no run going, the button reads Close and only hides the window.
      hide();
    }
  });
  timer_ = new QTimer(this);
  timer_->setInterval(kShowInterval);
  connect(timer_, &QTimer::timeout, this, &TImapSyncForm::ShowLatest);

  AskPassword = [](QWidget *parent, const Account &a) -> std::optional<QString> {
    bool ok = false;
    const QString pw = QInputDialog::getText(
        parent, parent->windowTitle(),
        MessageText("ImapSyncForm.AskPassword", QStringLiteral("Password of %1 at %2:")).arg(Q(a.user), Q(a.host)),
        QLineEdit::Password, QString(), &ok);
    // A cancelled dialog gives no password, which stops the whole start in ReadPasswordsThenStart.
    if (!ok) return std::nullopt;
    return pw;
  };
}

// Joining here keeps the worker from running on after the window and its latest_ are gone.
TImapSyncForm::~TImapSyncForm() { StopAndWait(); }

void TImapSyncForm::Translate() {
  quarrow::ui::TranslateTitle(this, "ImapSyncForm.");
  CancelButton->setText(Running() ? MessageText("ImapSyncForm.CancelButton.Caption", QStringLiteral("Cancel"))
                                  : MessageText("ImapSyncForm.CloseButton.Caption", QStringLiteral("Close")));
}

void TImapSyncForm::StopAndWait() {
  cancelled_ = true;
  {
    std::lock_guard<std::mutex> lock(runMu_);
    if (run_) run_->Cancel();
  }
  if (worker_.joinable()) worker_.join();
}

void TImapSyncForm::closeEvent(QCloseEvent *e) {
  // Closing the window during a run cancels it; the window stays until the
  // run has stopped and said so.
  if (Running()) {
    // The button's handler cancels the run; AllEnded later sets finished_, and after that a new
    // close goes through.
    CancelButton->click();
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void TImapSyncForm::reject() {
  if (Running()) {
    CancelButton->click();
    return;
  }
  QDialog::reject();
}

QString TImapSyncForm::EndText() const { return ResultMemo->toPlainText(); }

void TImapSyncForm::SyncAccounts(const std::vector<Account> &accounts) {
  if (Running() || accounts.empty()) return;
  ReadPasswordsThenStart(accounts, {});
}

// Reads one password per call and calls itself again from the store's callback until there is one
// per account; the next account is the one at passwords.size(). With three accounts and one
// password read, accounts[1] is read next; after the third, Start runs.
void TImapSyncForm::ReadPasswordsThenStart(std::vector<Account> accounts, std::vector<std::string> passwords) {
  if (passwords.size() == accounts.size()) {
    Start(accounts, passwords);
    return;
  }
  const Account next = accounts[passwords.size()];
  quarrow::ui::ReadImapPassword(this, Q(next.name), [this, accounts, passwords, next](std::optional<QString> pw,
                                                                                       const QString &) mutable {
    // A password missing from the store, or stored empty, is asked for. Declining ends the chain
    // here, so no account syncs, not even those whose passwords were already read.
    if (!pw || pw->isEmpty()) pw = AskPassword(this, next);
    if (!pw) return;  // the user declined: nothing starts
    passwords.push_back(pw->toStdString());
    ReadPasswordsThenStart(accounts, passwords);
  });
}

void TImapSyncForm::Start(const std::vector<Account> &accounts, const std::vector<std::string> &passwords) {
  if (Running()) return;
  // Running is false here, but the thread of an earlier run may still be joinable; assigning a new
  // thread to a joinable std::thread would call std::terminate.
  if (worker_.joinable()) worker_.join();
  cancelled_ = false;
  finished_ = false;
  ResultMemo->clear();
  ProgressBar1->setValue(0);
  ProgressBar1->setMaximum(1);
  FolderLabel->clear();
  MessageLabel->clear();
  BytesLabel->clear();
  show();
  raise();
  timer_->start();
  worker_ = std::thread([this, accounts, passwords] {
    for (size_t i = 0; i < accounts.size(); ++i) {
      // Once cancelled, each remaining account still gets a Cancelled end line without connecting.
      if (cancelled_) {
        // Each account gets its end line, also one that never started.
        SyncResult skipped;
        skipped.outcome = SyncOutcome::Cancelled;
        QMetaObject::invokeMethod(this, [this, a = accounts[i], skipped] { AccountEnded(a, skipped); },
                                  Qt::QueuedConnection);
        continue;
      }
      QMetaObject::invokeMethod(this, [this, name = Q(accounts[i].name)] { AccountLabel->setText(name); },
                                Qt::QueuedConnection);
      // The run lives on this thread's stack. run_ points at it only between the two locked
      // blocks, so Cancel never reaches a finished run.
      SyncRun run(accounts[i], passwords[i], &latest_);
      {
        std::lock_guard<std::mutex> lock(runMu_);
        run_ = &run;
        if (cancelled_) run.Cancel();
      }
      const SyncResult result = run.Run();
      {
        std::lock_guard<std::mutex> lock(runMu_);
        run_ = nullptr;
      }
      QMetaObject::invokeMethod(this, [this, a = accounts[i], result] { AccountEnded(a, result); },
                                Qt::QueuedConnection);
    }
    // Posted after every end line, so the queue delivers all the account lines first.
    QMetaObject::invokeMethod(this, [this] { AllEnded(); }, Qt::QueuedConnection);
  });
  Translate();  // the button reads Cancel while the run goes
}

void TImapSyncForm::ShowLatest() {
  const std::optional<SyncProgress> p = latest_.Take();
  if (!p) return;
  FolderLabel->setText(MessageText("ImapSyncForm.Folder", QStringLiteral("Folder %1 (%2 of %3)"))
                           .arg(Q(p->folder))
                           .arg(p->folderIndex)
                           .arg(p->folderCount));
  MessageLabel->setText(MessageText("ImapSyncForm.Message", QStringLiteral("Message %1 of %2"))
                            .arg(Q(GroupDigits(static_cast<long long>(p->message))),
                                 Q(GroupDigits(static_cast<long long>(p->messages)))));
  BytesLabel->setText(MessageText("ImapSyncForm.Bytes", QStringLiteral("%1 bytes received"))
                          .arg(Q(GroupDigits(static_cast<long long>(p->bytes)))));
  // The bar takes int, so both values are capped at 2^30. The maximum is at least 1, so a folder
  // of 0 messages shows 0 of 1 instead of Qt's busy bar for a 0 maximum.
  ProgressBar1->setMaximum(static_cast<int>(std::min<uint64_t>(std::max<uint64_t>(p->messages, 1), 1u << 30)));
  ProgressBar1->setValue(static_cast<int>(std::min<uint64_t>(p->message, 1u << 30)));
}

void TImapSyncForm::AccountEnded(const Account &account, const SyncResult &r) {
  // The account's last report may still wait in latest_; it is shown before the end line so that
  // the labels match the result.
  ShowLatest();
  QString line = MessageText("ImapSyncForm.EndLine", QStringLiteral("%1: fetched %2, already present %3, failed %4."))
                     .arg(Q(account.name), Q(GroupDigits(static_cast<long long>(r.counts.fetched))),
                          Q(GroupDigits(static_cast<long long>(r.counts.present))),
                          Q(GroupDigits(static_cast<long long>(r.counts.failed))));
  switch (r.outcome) {
    case SyncOutcome::Done:
      line += QLatin1Char(' ') + MessageText("ImapSyncForm.AllMirrored", QStringLiteral("Every folder is mirrored (%1)."))
                                     .arg(r.folders);
      break;
    case SyncOutcome::Cancelled:
      line += QLatin1Char(' ') + MessageText("ImapSyncForm.Cancelled", QStringLiteral("Cancelled; the next sync goes on from here."));
      break;
    case SyncOutcome::CertificateRefused:
      line += QLatin1Char(' ') + MessageText("ImapSyncForm.CertificateRefused",
                                             QStringLiteral("The server's certificate is not trusted: confirm it with "
                                                            "\"Test connection\" in the account (%1)."))
                                     .arg(Q(r.certificate ? FormatFingerprint(r.certificate->fingerprint) : ""));
      break;
    default:
      line += QLatin1Char(' ') + MessageText("ImapSyncForm.NotMirrored", QStringLiteral("Not everything was mirrored: %1"))
                                     .arg(Q(r.error));
      break;
  }
  ResultMemo->appendPlainText(line);
}

void TImapSyncForm::AllEnded() {
  timer_->stop();
  finished_ = true;
  // AllEnded is the worker's last posted call, so the join here waits only for the thread to
  // return.
  if (worker_.joinable()) worker_.join();
  Translate();
  emit finished();
}
