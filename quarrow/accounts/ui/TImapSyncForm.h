// "Sync now": mirrors one or more IMAP accounts one after the other on a
// worker thread and shows the folder, the message n of m and the bytes
// received, with Cancel, and at the end an honest line per account
// (fetched, already present, failed, and why a run did not finish).
//
// The run reports every message to a SyncReporter on its own thread; the
// reporter keeps only the latest report, and the window shows it on a timer
// every kShowInterval, so the window never falls behind however fast the
// reports come.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "imap_sync.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QPlainTextEdit;
class QTimer;

// The latest report of a run, handed from the run's thread to the window's.
class LatestSyncProgress : public quarrow::imap::SyncReporter {
 public:
  void Progress(const quarrow::imap::SyncProgress &p) override;
  // The latest report when one came since the last Take.
  std::optional<quarrow::imap::SyncProgress> Take();
  uint64_t Reports() const { return reports_; }

 private:
  std::mutex mu_;
  std::optional<quarrow::imap::SyncProgress> latest_;
  std::atomic<uint64_t> reports_{0};
};

class TImapSyncForm : public QDialog {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kShowInterval{40};

  explicit TImapSyncForm(QWidget *parent = nullptr);
  ~TImapSyncForm() override;

  // Shows the window and syncs the accounts in order; the password of each
  // is read from the secret store (asked for when it is not there).
  void SyncAccounts(const std::vector<quarrow::imap::Account> &accounts);
  // The same with the passwords given (the window asks nothing).
  void Start(const std::vector<quarrow::imap::Account> &accounts, const std::vector<std::string> &passwords);
  bool Running() const { return worker_.joinable() && !finished_; }
  // The end lines shown so far, one per account.
  QString EndText() const;

  // Asks for a password the secret store does not have (replaced by tests).
  std::function<std::optional<QString>(QWidget *, const quarrow::imap::Account &)> AskPassword;

  QLabel *AccountLabel = nullptr, *FolderLabel = nullptr, *MessageLabel = nullptr, *BytesLabel = nullptr;
  QProgressBar *ProgressBar1 = nullptr;
  QPlainTextEdit *ResultMemo = nullptr;
  QPushButton *CancelButton = nullptr;

 signals:
  // Every account has been handled (or the run was cancelled).
  void finished();

 protected:
  void closeEvent(QCloseEvent *e) override;
  void reject() override;

 private:
  void Translate();
  void ShowLatest();
  void ReadPasswordsThenStart(std::vector<quarrow::imap::Account> accounts, std::vector<std::string> passwords);
  void AccountEnded(const quarrow::imap::Account &account, const quarrow::imap::SyncResult &result);
  void AllEnded();
  void StopAndWait();

  LatestSyncProgress latest_;
  QTimer *timer_ = nullptr;
  std::thread worker_;
  std::mutex runMu_;
  quarrow::imap::SyncRun *run_ = nullptr;
  std::atomic<bool> cancelled_{false};
  bool finished_ = true;
  QString account_;
};
