// The backup progress window: status line, overall gauge, four counters, the
// mailboxes of the run with their states, the details page, the log and the
// exception reports. One instance lives as long as quarrow; every run reuses it.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <memory>
#include <vector>

#include "backup_log.h"
#include "backup_run.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QStyleOptionViewItem;
class QTabWidget;
class QTextEdit;
class QTreeView;
class TBackupThread;

class TBackupProgressForm : public QDialog {
  Q_OBJECT
 public:
  explicit TBackupProgressForm(QWidget *parent = nullptr);
  ~TBackupProgressForm() override;

  // Starts a run over the checked entries of the catalog with the settings
  // as they are now.
  bool StartBackup();
  // Starts a run over these mailboxes; library null means libvelka itself.
  // A request while a run goes on only brings the window up: it serves one
  // run at a time. Returns whether a run was started.
  bool StartBackup(std::vector<quarrow::BackupMailbox> mailboxes, quarrow::BackupOptions options,
                   std::shared_ptr<quarrow::MailLibrary> library = nullptr);
  bool Running() const { return thread_ != nullptr; }

  // The static captions from the language file.
  void Translate();
  // The title, tabs and list columns in the selected language.
  void TranslateBuiltInTexts();

  // ---- The operations the run calls (applied on this window's thread) ----
  void ResetProgress();
  // The run's own status texts (backup_run.cpp) are shown in the selected
  // language; any other text as it is.
  void SetStatus(const QString &text);
  void ShowSummary(int64_t saved, int64_t failed, int unreadableMailboxes, bool attachments, bool stopped);
  void AddMailboxRow(const QString &name, const QString &path, const QString &status, int image);
  void SetRowStatus(int row, const QString &status);
  void SetRowImage(int row, int image);
  void SelectRow(int row);
  void ShowCheckTotals(int64_t folders, int32_t messages, int64_t size);
  void SetMailboxFileField(const QString &path);
  void SetBackupFolderField(const QString &folder);
  void ShowProgress(const quarrow::BackupProgress &progress);
  void LogMessage(const std::string &name, const std::string &path, const std::string &folderPath,
                  const MessageInfo &message, int64_t emailsTotal);
  void ReportException(const std::string &name, const std::string &path, const std::string &error,
                       const std::string &folderPath);
  void RunEnded();

  // The counters as last reported.
  const quarrow::BackupCounters &Counters() const { return counters_; }
  const std::string &LastLoggedPath() const { return log_.LastLoggedPath(); }
  const std::string &LastLoggedFolder() const { return log_.LastLoggedFolder(); }

  // Cell colours of the mailbox list: status green (red for a failed
  // mailbox), path grey.
  void ListView1AdvancedCustomDrawSubItem(int column, QStyleOptionViewItem &option) const;

  // The heights of the two layouts.
  int CollapsedHeight() const;
  int ExpandedHeight() const;

 signals:
  // A run has finished and its thread is gone (failed: mailboxes that failed).
  void BackupFinished(int failed);

 public slots:
  void Button1Click();  // Cancel while a run goes on, Close after it
  void Button2Click();  // << Details
  void Button3Click();  // ...

 protected:
  void closeEvent(QCloseEvent *event) override;
  void reject() override;

 private:
  void FormCreate();
  void ThreadFinished();
  static void AppendLine(QTextEdit *edit, const quarrow::StyledLine &line);

 public:
  // Controls, named as the window's components.
  QLabel *Image2 = nullptr, *Image1 = nullptr;
  QProgressBar *Gauge2 = nullptr, *Gauge1 = nullptr;
  QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
         *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr, *Label10 = nullptr,
         *Label11 = nullptr, *Label12 = nullptr, *Label13 = nullptr, *Label14 = nullptr, *Label16 = nullptr,
         *Label17 = nullptr;
  QCheckBox *CheckBox1 = nullptr;
  QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr;
  QFrame *Bevel1 = nullptr;
  QTabWidget *PageControl1 = nullptr;
  QTreeView *ListView1 = nullptr;
  QStandardItemModel *ListModel = nullptr;
  QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr;
  QTextEdit *LogRichEdit = nullptr, *ExceptRichEdit = nullptr;
  std::vector<QIcon> ImageList1;

 private:
  quarrow::BackupCounters counters_;
  quarrow::BackupLog log_;
  TBackupThread *thread_ = nullptr;
  QString runFolder_;
  QString cancelCaption_ = QStringLiteral("Cancel"), closeCaption_ = QStringLiteral("Close");
};
