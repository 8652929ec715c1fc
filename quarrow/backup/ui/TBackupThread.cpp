/*
 * Runs a backup on a worker thread and carries each of its reports to the progress window as a
 * queued call that holds copies of what it shows. Every report goes through Post: it drops the
 * report when the window is gone, waits while kMaxPending reports are still unapplied, counts one
 * more and queues a lambda that applies it to the window and then counts it down through Applied.
 * Release ends any wait for good, and every later report is dropped. TBackupThread owns the run
 * and its library, and its destructor waits for the run to end.
 */
#include "TBackupThread.h"

#include <QMetaObject>

#include "TBackupProgressForm.h"

using namespace quarrow;

namespace {
QString Q8(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

template <typename Fn>
void QueuedBackupReport::Post(Fn &&apply) {
  // form_ is a QPointer, so this is null once the window has been destroyed, and the report is
  // dropped.
  TBackupProgressForm *form = form_.data();
  if (!form) return;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Worker-side back-pressure: with 20000 reports queued, the next caller sleeps until Applied
    // brings the count to 19999 or Release is called.
    cv_.wait(lock, [this] { return pending_ < kMaxPending || released_; });
    // Checked again after waking, so a worker released while it waited posts nothing.
    if (released_) return;
    // Counted under the lock before queuing, so each decrement in Applied matches one increment
    // here.
    ++pending_;
  }
  // Queued calls to one receiver are delivered in the order they were posted.
  QMetaObject::invokeMethod(
      form,
      [this, form, apply = std::forward<Fn>(apply)]() mutable {
        apply(form);
        // Runs after the form's method, so the count falls only once the report has really been
        // applied.
        Applied();
      },
      Qt::QueuedConnection);
}

void QueuedBackupReport::Applied() {
  std::lock_guard<std::mutex> lock(mu_);
  // Waiters only proceed below the limit, so they are woken only when that holds.
  if (--pending_ < kMaxPending) cv_.notify_all();
}

void QueuedBackupReport::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  // Never reset, so once released the report drops everything for the rest of the run.
  released_ = true;
  cv_.notify_all();
}

void QueuedBackupReport::AddMailboxRow(const std::string &name, const std::string &path, const std::string &status,
                                       int image) {
  // Strings are converted on the worker thread, and the lambda owns the copies, so the run may
  // reuse its buffers once this returns.
  Post([name = Q8(name), path = Q8(path), status = Q8(status), image](TBackupProgressForm *f) {
    f->AddMailboxRow(name, path, status, image);
  });
}

void QueuedBackupReport::SetRowStatus(int row, const std::string &status) {
  Post([row, status = Q8(status)](TBackupProgressForm *f) { f->SetRowStatus(row, status); });
}

void QueuedBackupReport::SetRowImage(int row, int image) {
  Post([row, image](TBackupProgressForm *f) { f->SetRowImage(row, image); });
}

void QueuedBackupReport::SelectRow(int row) {
  Post([row](TBackupProgressForm *f) { f->SelectRow(row); });
}

void QueuedBackupReport::SetStatus(const std::string &text) {
  Post([text = Q8(text)](TBackupProgressForm *f) { f->SetStatus(text); });
}

void QueuedBackupReport::ShowSummary(int64_t saved, int64_t failed, int unreadableMailboxes, bool attachments,
                                     bool stopped) {
  Post([=](TBackupProgressForm *f) { f->ShowSummary(saved, failed, unreadableMailboxes, attachments, stopped); });
}

void QueuedBackupReport::ShowCheckTotals(int64_t folders, int32_t messages, int64_t size) {
  Post([folders, messages, size](TBackupProgressForm *f) { f->ShowCheckTotals(folders, messages, size); });
}

void QueuedBackupReport::SetMailboxFileField(const std::string &path) {
  Post([path = Q8(path)](TBackupProgressForm *f) { f->SetMailboxFileField(path); });
}

void QueuedBackupReport::SetBackupFolderField(const std::string &folder) {
  Post([folder = Q8(folder)](TBackupProgressForm *f) { f->SetBackupFolderField(folder); });
}

void QueuedBackupReport::ShowProgress(const BackupProgress &progress) {
  Post([progress](TBackupProgressForm *f) { f->ShowProgress(progress); });
}

void QueuedBackupReport::LogMessage(const std::string &name, const std::string &path, const std::string &folderPath,
                                    const MessageInfo &message, int64_t emailsTotal) {
  // The form takes std::string here, so the strings are copied unconverted, together with the
  // message record.
  Post([name, path, folderPath, message, emailsTotal](TBackupProgressForm *f) {
    f->LogMessage(name, path, folderPath, message, emailsTotal);
  });
}

void QueuedBackupReport::ReportException(const std::string &name, const std::string &path, const std::string &error,
                                         const std::string &folderPath) {
  Post([name, path, error, folderPath](TBackupProgressForm *f) { f->ReportException(name, path, error, folderPath); });
}

void QueuedBackupReport::RunEnded() {
  Post([](TBackupProgressForm *f) { f->RunEnded(); });
}

TBackupThread::TBackupThread(TBackupProgressForm *form, std::vector<BackupMailbox> mailboxes, BackupOptions options,
                             std::shared_ptr<MailLibrary> library)
    : report_(form), library_(std::move(library)) {
  // run_ keeps references to report_ and *library_; both are declared before run_, so they are
  // destroyed after it.
  run_ = std::make_unique<BackupRun>(std::move(mailboxes), std::move(options), report_, *library_);
}

// Blocks until run() returns, so the members are never destroyed under a running Execute.
TBackupThread::~TBackupThread() { wait(); }

void TBackupThread::run() {
  run_->Execute();
  // Written last on the worker thread; FailedMailboxes is meaningful only after the thread has
  // finished.
  failed_ = run_->FailedMailboxes();
}
