// The worker thread of a backup run and the report that carries the run's
// calls over to the progress window.
#pragma once

#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "backup_run.h"

class TBackupProgressForm;

// Hands each report of the run to the window's thread as a queued call that
// carries copies of what it shows; the calls are applied there one by one in
// the order they were made. When the window falls far behind, the worker
// waits, so a fast run over small messages cannot pile up reports without bound.
class QueuedBackupReport : public quarrow::BackupReport {
 public:
  explicit QueuedBackupReport(TBackupProgressForm *form) : form_(form) {}

  void AddMailboxRow(const std::string &name, const std::string &path, const std::string &status,
                     int image) override;
  void SetRowStatus(int row, const std::string &status) override;
  void SetRowImage(int row, int image) override;
  void SelectRow(int row) override;
  void SetStatus(const std::string &text) override;
  void ShowSummary(int64_t saved, int64_t failed, int unreadableMailboxes, bool attachments, bool stopped) override;
  void ShowCheckTotals(int64_t folders, int32_t messages, int64_t size) override;
  void SetMailboxFileField(const std::string &path) override;
  void SetBackupFolderField(const std::string &folder) override;
  void ShowProgress(const quarrow::BackupProgress &progress) override;
  void LogMessage(const std::string &name, const std::string &path, const std::string &folderPath,
                  const MessageInfo &message, int64_t emailsTotal) override;
  void ReportException(const std::string &name, const std::string &path, const std::string &error,
                       const std::string &folderPath) override;
  void RunEnded() override;

  // Window side: one report applied. Stop waiting for good (the window goes).
  void Applied();
  void Release();

 private:
  template <typename Fn>
  void Post(Fn &&apply);

  static constexpr int kMaxPending = 20000;
  QPointer<TBackupProgressForm> form_;
  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0;
  bool released_ = false;
};

// TBackupThread: Execute on its own thread is the whole run.
class TBackupThread : public QThread {
  Q_OBJECT
 public:
  TBackupThread(TBackupProgressForm *form, std::vector<quarrow::BackupMailbox> mailboxes,
                quarrow::BackupOptions options, std::shared_ptr<quarrow::MailLibrary> library);
  ~TBackupThread() override;

  QueuedBackupReport &Report() { return report_; }
  // Mailboxes that failed (valid once the thread has finished).
  int FailedMailboxes() const { return failed_; }

 protected:
  void run() override;

 private:
  QueuedBackupReport report_;
  std::shared_ptr<quarrow::MailLibrary> library_;
  std::unique_ptr<quarrow::BackupRun> run_;
  int failed_ = 0;
};
