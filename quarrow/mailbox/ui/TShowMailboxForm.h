// The mailbox viewer: the folders of one open mailbox as a tree, the messages
// of the chosen folder as a list, the header lines and the text or source of
// the chosen message, and its attachments, each saved into the program's
// "temporary" folder and opened with the desktop's default application.
//
// The manager creates one window per "View mailbox" and hands it the open
// handle (SetMailbox); from then on the window owns the handle and closes it
// when it closes (it deletes itself then). Several viewers can be open at
// once, each on its own handle. The window created at start-up has no handle
// and only carries the translated action captions.
//
// The message list is filled by a worker thread in batches (messagelist.h):
// the window stays usable while a large folder loads, and the list is sorted
// as a whole at every moment.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QMainWindow>
#include <QTextBrowser>
#include <functional>
#include <memory>
#include <vector>

#include "mail_read.h"
#include "messagelist.h"
#include "velka.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class TShowMailboxForm;

class MessageListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit MessageListModel(TShowMailboxForm *form);
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Clear();
  // Appends a batch and merges it into the sorted order; views keep their
  // selection and current row.
  void AddBatch(std::vector<quarrow::MessageRow> rows);
  void Sort(int column, int32_t order);
  // The column captions in the selected language.
  void TranslateCaptions();

 private:
  void Reorder(const std::function<void()> &change);
  TShowMailboxForm *form_;
  QStringList captions_;
};

// Shows the HTML body of a message: rendered by Qt's rich-text engine, which
// runs no scripts; it loads nothing from anywhere (remote and local
// addresses alike), only pictures written into the message as "data:"
// addresses; a clicked link is handed to linkClicked, never followed here.
class MailHtmlView : public QTextBrowser {
  Q_OBJECT
 public:
  explicit MailHtmlView(QWidget *parent = nullptr);
  QVariant loadResource(int type, const QUrl &name) override;
  // Addresses the view was asked for and did not load (for tests).
  const QList<QUrl> &Refused() const { return refused_; }
  void ClearRefused() { refused_.clear(); }

 signals:
  void linkClicked(const QUrl &url);

 private:
  QList<QUrl> refused_;
};

class TShowMailboxForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TShowMailboxForm(QWidget *parent = nullptr, std::shared_ptr<quarrow::MailLibrary> library = nullptr);
  ~TShowMailboxForm() override;

  // Takes over an open handle; the caption becomes the mailbox path.
  void SetMailbox(MailboxHandle handle, const QString &path);
  MailboxHandle Handle() const { return handle_; }

  // The actions' captions, hints and shortcuts under "ShowMailbox.".
  void Translate();
  // Column captions and labels in the selected language.
  void TranslateBuiltInTexts();

  // ---- handlers, named as the window's events and actions ----
  void FormShow();
  void TreeViewChange();
  void ListView1SelectItem(int row, bool selected);
  void AttachMenuClick(QAction *entry);
  void SpeedButton1Click();
  void ListView1ColumnClick(int column);
  void ListView1AdvancedCustomDraw();
  void ListView1Resize();
  void ViewEmailTextActionExecute();
  void ViewEmailActonExecute();
  void CloseActionExecute();
  void FormClose();
  // File > "Save message as...": the selected message's source as an .eml file.
  void SaveMessageActionExecute();
  // An attachment's "Save as...": a file dialog, then its bytes into that file.
  void AttachSaveAsClick(QAction *entry);

  struct CellStyle {
    QColor background;  // invalid: the window colour
    QColor text;
  };
  CellStyle ListView1AdvancedCustomDrawSubItem(int row, int column) const;

  // ---- state, for the model and for tests ----
  const quarrow::MessageList &Messages() const { return messages_; }
  quarrow::MessageList &MessagesForModel() { return messages_; }
  int32_t SortOrder() const { return sortOrder_; }
  int ListSortColumn() const { return listColumn_; }
  bool Loading() const;
  QString StatusText() const;
  // The folder records read when the window was shown.
  const std::vector<FolderInfo> &Folders() const { return folders_; }
  // The folder record of the selected tree node, or null.
  const FolderInfo *SelectedFolder() const;
  // Rows of the list in display order that are selected.
  QList<int> SelectedRows() const;
  void SelectRow(int row);
  quarrow::MessageListLoader &Loader() { return *loader_; }

  QTreeWidget *TreeView = nullptr;
  QTreeView *ListView1 = nullptr;
  QWidget *EmptyPanel = nullptr;  // "no emails in selected folder"
  QWidget *Panel7 = nullptr;      // the message pane
  QWidget *Panel6 = nullptr;      // the header block
  QStackedWidget *TextStack = nullptr;  // Memo1, or HtmlView for an HTML body
  QPlainTextEdit *Memo1 = nullptr;
  MailHtmlView *HtmlView = nullptr;
  QSplitter *Splitter1 = nullptr;  // folder tree | the right side
  QSplitter *Splitter2 = nullptr;  // message list over the message pane
  QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr, *Edit5 = nullptr;
  QLabel *FromLabel = nullptr, *ToLabel = nullptr, *SubjectLabel = nullptr, *CcLabel = nullptr,
         *BccLabel = nullptr;
  QToolButton *SpeedButton1 = nullptr;
  QMenu *PopupMenu1 = nullptr;  // the attachments
  QMenu *TreePopupMenu = nullptr;

  // The save dialogs; tests replace them. Arguments: the window, the dialog's
  // caption, the suggested path, the filter; "" when the user cancels.
  std::function<QString(QWidget *, const QString &, const QString &, const QString &)> ChooseSaveFile;
  std::function<void(QWidget *, const QString &)> ShowMessage;

  QAction *SaveMessageAction = nullptr;
  QAction *ViewEmailTextAction = nullptr, *ViewEmailAction = nullptr, *CloseAction = nullptr,
          *BackupEmailsAction = nullptr, *BackupFoldersAction = nullptr, *ExtractFromEmailAction = nullptr,
          *ExtractFromFolderAction = nullptr, *FolderPropAction = nullptr, *FilterAction = nullptr,
          *SettingsAction = nullptr;

 signals:
  // The selected folder's last batch of rows is in the list.
  void FolderLoaded();
  // The window has closed its handle.
  void Closed();

 protected:
  void showEvent(QShowEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;

 private:
  QAction *MakeAction(const char *name, const QString &caption);
  void ClearMessagePane();
  void ShowSelectedMessageAgain();
  void BatchArrived(quarrow::MessageBatch batch);
  void ShowCcBcc(bool cc, bool bcc);
  void ShowBody(const std::string &text, bool source);
  void PlacePanes();
  // The message or attachment of a menu entry, read whole; false when the
  // library refuses.
  bool ReadAttachment(QAction *entry, std::string &name, quarrow::MailBytes &bytes);
  QString SaveFolder() const;
  void RememberSaveFolder(const QString &file);

  std::shared_ptr<quarrow::MailLibrary> library_;
  std::unique_ptr<quarrow::MainThreadQueue> queue_;
  std::unique_ptr<quarrow::MessageListLoader> loader_;
  MailboxHandle handle_ = 0;
  bool shown_ = false;
  bool closed_ = false;
  std::vector<FolderInfo> folders_;
  quarrow::MessageList messages_;
  MessageListModel *model_ = nullptr;
  int32_t sortOrder_ = 1;
  int listColumn_ = quarrow::kMessageDateColumn;
  bool userSelected_ = false;  // a row was chosen while the folder loads
  QString failureText_;        // a fill failure shown in the BCC box
  QLabel *statusLabel_ = nullptr;
  QWidget *listBox_ = nullptr;
  QList<QAction *> actions_;  // in translation order
  int shownMessage_ = -1;     // index in its folder of the message in the pane
  bool panesPlaced_ = false;
};
