// The one window of boxseek: searches the disks for mailbox files, lists the
// ones the mailbox library confirms, and on OK appends the checked paths to
// "mailbox.lst" beside the program.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disksearch.h"
#include "help_pages.h"

class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeView;
class QAction;

// Rows of ResultList: one per confirmed mailbox file, in the order found.
class ResultListModel : public QAbstractTableModel {
 public:
  struct Row {
    QString name;
    qint64 size = 0;
    QString date;
    QString path;
    bool checked = true;
  };
  enum Column { NameColumn, SizeColumn, DateColumn, PathColumn, ColumnCount };

  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  bool setData(const QModelIndex &index, const QVariant &value, int role) override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  // The column captions (ColumnCount of them).
  void SetHeaders(const QStringList &headers);

  void Append(Row row);
  void Clear();
  const std::vector<Row> &Rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
  QStringList headers_{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date"), QStringLiteral("Path")};
};

class TSearchForm : public QDialog, private quarrow::DiskSearchClient {
  Q_OBJECT
 public:
  // arguments: the program's command-line arguments after the program name.
  explicit TSearchForm(const QStringList &arguments, quarrow::MailboxProbe &probe = quarrow::VelkaMailboxProbe(),
                       QWidget *parent = nullptr);
  ~TSearchForm() override;

  // Folders to search instead of every mounted volume.
  void SetSearchRoots(std::vector<std::string> roots);
  // The list file: DataFolder()/mailbox.lst (beside the program when portable).
  static QString MailboxListPath();
  // The help page (F1), in the language quarrow's settings select, else in
  // the desktop's.
  static QString HelpPagePath();
  // Opens addresses and the help page in the desktop's browser; tests replace it.
  static std::function<void(const QUrl &)> &Opener();

  QTreeView *ResultList() const { return resultList_; }
  ResultListModel *Results() const { return model_; }
  QLabel *Label12() const { return label12_; }
  QPushButton *StartButton() const { return startButton_; }
  QPushButton *OKButton() const { return okButton_; }
  QPushButton *CancelButton() const { return cancelButton_; }
  QString StatusText() const;
  QString HeaderText(int column) const;
  bool Searching() const { return search_->Searching(); }
  bool WalkRunning() const { return search_->WalkRunning(); }

 public slots:
  void StartStopSearchActionExecute();
  void OKActionExecute();
  void CancelActionExecute();

 signals:
  // A search has started (the list was emptied and the walk began).
  void searchStarted();

 protected:
  void changeEvent(QEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void reject() override;

 private slots:
  void Timer1Timer();
  void ResultListCustomDrawItem();
  void Label6Click();
  void Label8Click();

 private:
  void FormActivate();
  // The texts of the language quarrow's settings select (the built-in ones
  // where its language file has none): "SearchForm.<element>.Caption",
  // ".Hint", and keys of their own for the columns, counts and status texts.
  void Translate();
  QString Text(const char *key, const QString &builtIn) const;
  // DiskSearchClient: called on the main thread.
  void SearchCaptionChanged(bool searching) override;
  void SearchStarting() override;
  void SearchFolderChanged(const std::string &text) override;
  void MailboxConfirmed(const quarrow::FoundMailbox &found) override;
  void SearchEnded(size_t found, bool stopped) override;

  class Queue;
  QStringList arguments_;
  std::unique_ptr<Queue> queue_;
  std::unique_ptr<quarrow::DiskSearch> search_;
  ResultListModel *model_ = nullptr;
  QTreeView *resultList_ = nullptr;
  QLabel *label12_ = nullptr;
  QLabel *statusText_ = nullptr;
  QPushButton *startButton_ = nullptr;
  QPushButton *okButton_ = nullptr;
  QPushButton *cancelButton_ = nullptr;
  QAction *okAction_ = nullptr;
  QAction *cancelAction_ = nullptr;
  QTimer *timer1_ = nullptr;
  platform::SuiteTexts texts_;
  QString startCaption_ = QStringLiteral("&Start");
  QString stopCaption_ = QStringLiteral("&Stop");
  QString countFormat_ = QStringLiteral("%1 items is checked in the list (size %2)");
  QString finishedFormat_ = QStringLiteral("Search finished: %1 mailbox(es) found");
  QString stoppedFormat_ = QStringLiteral("Search stopped: %1 mailbox(es) found");
  bool activatedOnce_ = false;
  bool centred_ = false;
};
