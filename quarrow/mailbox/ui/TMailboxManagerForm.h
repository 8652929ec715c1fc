// The mailbox manager: the catalog as a list with check boxes, the commands
// that add, delete, check, select and mark mailboxes, the disk search, the
// viewer, the properties dialog and the hand-overs to backup and extraction.
// Created once at start-up and always shown modally (ShowModal).
//
// Rows refer to the catalog's entries; a row's check box reaches its entry
// only through Check all, Undo check, Check selected, closing the window,
// Backup and Extract (mailboxrows.h).
//
// Hand-overs: Backup calls the shell's StartBackup hook and Extract its
// ShowExtractAddresses hook (Forms.h); an action whose hook is empty is
// disabled. UpdateHandOvers() re-reads the hooks (ConnectForms calls it; the
// extraction window only has to fill its hook there).
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "disksearch.h"
#include "mailboxrows.h"

class QAction;
class TImapAccountsForm;
class QLabel;
class QMenu;
class QStatusBar;
class QToolButton;
class QTreeView;
class TMailboxManagerForm;
class TMailboxPropForm;
class TShowMailboxForm;

// The list's model: the form's rows, their check boxes and drawing rules.
class MailboxListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit MailboxListModel(TMailboxManagerForm *form);
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  bool setData(const QModelIndex &index, const QVariant &value, int role) override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void SetColumnCaption(int column, const QString &caption);
  QString ColumnCaption(int column) const { return captions_[column]; }
  void Reset(std::function<void()> change);
  // A new order of the same rows; views keep selection and current row.
  void Reorder(const std::function<void()> &change);
  void RowsChanged();

 private:
  TMailboxManagerForm *form_;
  QString captions_[quarrow::kMailboxColumns];
};

class TMailboxManagerForm : public QDialog, private quarrow::DiscoveryView {
  Q_OBJECT
 public:
  explicit TMailboxManagerForm(QWidget *parent = nullptr, quarrow::MailboxProbe *probe = nullptr);
  ~TMailboxManagerForm() override;

  // Shows the window modally (from the main window, start-up and the
  // extraction window). Every showing rebuilds the rows.
  int ShowModal();

  // The properties dialog this window opens (created at start-up after it).
  void SetPropForm(TMailboxPropForm *form);
  // Enables Backup and Extract when their hooks exist.
  void UpdateHandOvers();

  // Translation steps: the actions; then the list columns and tool buttons.
  void Translate();
  void TranslateColumns();
  // The title, the empty list's text and the status line in the selected language.
  void TranslateBuiltInTexts();

  // Rebuilds the rows from the catalog (selection kept by position, columns
  // grown to fit, sorted), then tells a failed save of the catalog (ReportCatalogSave).
  void RefreshMailboxList() override;
  // A failed save of the catalog file is told once (ShowMessage, with the
  // system's reason) until a save succeeds or fails for another reason; the
  // entries it left out of the file are marked in the list meanwhile.
  void ReportCatalogSave();
  // The mark of an entry that is not in the list file yet ("(not saved)"),
  // and the text that says the list could not be saved (reason: the
  // system's), naming that mark; start-up says it the same way.
  static QString UnsavedMarkText();
  static QString CatalogNotSavedText(const QString &reason);
  // The mark after an unsaved entry's name, and the tooltip of its row.
  const QString &UnsavedMark() const { return unsavedMark_; }
  QString UnsavedHint() const;

  // ---- handlers, named as the window's events and actions ----
  void FormActivate();
  void FormClose();
  void FormResize();
  void MailboxListAdvancedCustomDraw();
  void MailboxListChange();
  void MailboxListColumnClick(int column);
  void MailboxListDblClick();

  void DeleteActionExecute();
  void SearchActionExecute();
  void OpenFileActionExecute();
  void OpenFolderActionExecute();
  void CloseActionExecute();
  void OpenDefaultMSOutlookExpressActionExecute();
  void SelectAllActionExecute();
  void UndoSelectionActionExecute();
  void CheckAllActionExecute();
  void UndoCheckActionExecute();
  void CheckSelectedActionExecute();
  void ViewActionExecute();
  // Opens a viewer on the mailbox at path (View, and a mailbox named on the
  // command line); tells the user when the library cannot open it.
  void ViewMailbox(const std::string &path);
  void FavoritActionExecute();
  void UnsetFavoritActionExecute();
  void MailboxPropertiesActionExecute();
  void BakcupActionExecute();
  void ExtractActionExecute();

  // How one cell is drawn: background, text colour, bold.
  struct CellStyle {
    QColor background;  // invalid: the window colour
    QColor text;
    bool bold = false;
    bool italic = false;  // the name of an entry that is not in the list file
  };
  CellStyle MailboxListAdvancedCustomDrawSubItem(int row, int column) const;

  // The message for a path the library does not open: the path and the
  // library's reason (key "MailboxManagerForm.NotAMailbox").
  static QString NotAMailboxText(const QString &path, int32_t code);

  // ---- state, for the model and for tests ----
  std::vector<quarrow::MailboxRow> &Rows() { return rows_; }
  const quarrow::MailboxSortState &SortState() const { return sort_; }
  std::vector<bool> SelectedRows() const;
  void SelectRow(int row, bool select = true);
  int FirstSelectedRow() const;
  quarrow::MailboxDiscovery &Discovery() { return *discovery_; }
  // Viewers opened from this window and still open.
  QList<TShowMailboxForm *> Viewers() const;

  // The dialogs the commands use; tests replace them. A picker returns ""
  // when the user cancels; it starts in `start` (the folder used last) and
  // the file picker offers `filter` (mailbox types, then all files).
  std::function<QString(QWidget *, const QString &start, const QString &filter)> ChooseFile;
  std::function<QString(QWidget *, const QString &start)> ChooseFolder;
  std::function<void(QWidget *, const QString &)> ShowMessage;
  // Asks a yes/no question; true for yes.
  std::function<bool(QWidget *, const QString &)> Confirm;

  // Where the file and folder pickers start: the folder of the last mailbox
  // added by hand (main.ini "MailboxManagerForm.LastFolder"), else home.
  static QString StartFolder();

  QTreeView *MailboxList = nullptr;
  QWidget *Panel1 = nullptr;
  QStatusBar *StatusBar1 = nullptr;
  QLabel *StatusPanel0 = nullptr;
  QLabel *StatusPanel1 = nullptr;

  QAction *DeleteAction = nullptr, *SearchAction = nullptr, *OpenFileAction = nullptr,
          *OpenFolderAction = nullptr, *CloseAction = nullptr, *OpenDefaultMSOutlookExpressAction = nullptr,
          *SelectAllAction = nullptr, *UndoSelectionAction = nullptr, *CheckAllAction = nullptr,
          *UndoCheckAction = nullptr, *CheckSelectedAction = nullptr, *ViewAction = nullptr,
          *FavoritAction = nullptr, *UnsetFavoritAction = nullptr, *FileAction = nullptr, *EditAction = nullptr,
          *ToolsAction = nullptr, *MailboxPropertiesAction = nullptr, *BakcupAction = nullptr,
          *ExtractAction = nullptr, *ImapAccountsAction = nullptr, *ImapSyncAction = nullptr;
  QToolButton *StartSearchToolButton = nullptr, *PropertiesToolButton = nullptr, *ViewMailboxToolButton = nullptr,
              *BackupToolButton = nullptr, *ExtractToolButton = nullptr, *DeleteToolButton = nullptr;
  QMenu *PopupMenu1 = nullptr;

 signals:
  // A viewer window was opened (it owns the handle and deletes itself on close).
  void ViewerOpened(TShowMailboxForm *viewer);

 protected:
  bool event(QEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;
  void done(int result) override;

 private:
  void SetSearchText(const std::string &text) override;
  void SetSearchFolderText(const std::string &text) override;
  QAction *MakeAction(const char *name, const QString &caption, const QString &hint,
                      void (TMailboxManagerForm::*execute)());
  QToolButton *MakeToolButton(const char *name, const QString &text, QAction *action, const QIcon &icon);
  void BuildMenus();
  void GrowColumns();
  // RefreshMailboxList without the report.
  void RebuildRows();
  void SetFavorite(bool on);
  // Sort state to main.ini, check boxes into the entries, the catalog file.
  void StoreListState();
  void ApplyCheck(quarrow::CheckCommand command);
  // Adds a file or folder the user picked when the library opens it; else a
  // message names it and the library's reason. The folder is remembered.
  void AddPicked(const QString &path);
  // IMAP accounts: their window, and "Sync now" for all of them.
  void ImapAccountsActionExecute();
  void ImapSyncActionExecute();
  TImapAccountsForm *ImapAccounts();

  quarrow::MailboxProbe &probe_;
  std::unique_ptr<quarrow::MainThreadQueue> queue_;
  std::unique_ptr<quarrow::MailboxDiscovery> discovery_;
  std::vector<quarrow::MailboxRow> rows_;
  quarrow::MailboxSortState sort_;
  MailboxListModel *model_ = nullptr;
  QWidget *listArea_ = nullptr;
  QPointer<TMailboxPropForm> propForm_;
  TImapAccountsForm *imapAccounts_ = nullptr;
  QList<QPointer<TShowMailboxForm>> viewers_;
  QList<QAction *> actions_;  // in translation order
  QString countFormat_ = QStringLiteral("%1 item(s)");
  QString unsavedMark_ = QStringLiteral("(not saved)");
  QString unsavedHint_ = QStringLiteral("Not in the list file yet: %1");
  std::string reportedSaveError_;  // the save failure told last ("" when none)
};
