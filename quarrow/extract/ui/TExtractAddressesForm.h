// The address extraction window: the source list (every address collected)
// on the left, the result list (the addresses the filters admit) on the right,
// the extraction run, re-filtering, sorting, copying, deleting and clearing
// rows, the filter editor, and the export of the result list as text or CSV.
//
// Created once at start-up and hidden, never destroyed, when it closes. While
// it is created it loads Filters.txt and AddList.txt and sorts once (ascending
// by host); from then on Timer1 reads the drop file Tarnby.txt every 10
// seconds, and once more on every activation. Closing saves AddList.txt and
// asks a going run to stop.
//
// The lists live in one quarrow::AddressLists object that the run's thread
// fills too. Each view is a model over one of its lists; what the run adds
// reaches the views in batches, at most every 100 ms, in the order found.
//
// Web extraction (WebAction) runs on the window's thread beside a mailbox
// run and feeds the same lists; the statistics panel at the bottom is shown
// while it runs. Its hidden browser comes from libquarrow-web.so, loaded
// when the first web extraction starts.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addresslists.h"
#include "webextract.h"

class AddressListModel;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class TAddrFilterEditForm;
class TExtractThread;
class TSearchEnginesForm;

class TExtractAddressesForm : public QMainWindow, private quarrow::WebReporter {
  Q_OBJECT
 public:
  explicit TExtractAddressesForm(QWidget *parent = nullptr);
  ~TExtractAddressesForm() override;

  quarrow::AddressLists &Lists() { return lists_; }

  // The filter editor that EditFiltersAction shows (created after this window).
  void SetFilterEditForm(TAddrFilterEditForm *form);
  // The search engines dialog of WebExtractSettingAction (created after this window).
  void SetSearchEnginesForm(TSearchEnginesForm *form);
  // Enables the "Mailbox Manager" button when the shell's hook exists.
  void UpdateHandOvers();

  // Shows the window and brings it to the front (the main window's Extract
  // link, the mailbox manager's Extract).
  void ShowWindow();
  // Shows the window and executes ExtractAction ("/AddrExtract").
  void StartAddressExtraction();
  // Shows the window and starts a web extraction unless one runs (the main
  // window's Web link, "/WebExtract").
  void StartWebExtraction();

  // Translation steps: the actions; the actions again, then the labels.
  void TranslateActions();
  void TranslateActionsAndLabels();
  // The title, column captions, counts and toolbar name in the selected language.
  void TranslateBuiltInTexts();

  // ---- the lists' files ----
  void LoadFilters();
  // Writes Filters.txt; false after telling the user it could not be written.
  bool SaveFilters();
  void LoadAddList();
  bool SaveAddList();
  // Reads the drop file into the source list.
  void Timer1Timer();
  // The engine and host lists (SerachEngines.txt, SerachHosts.txt): read once
  // at start-up; written by the search engines dialog's OK (false after
  // telling the user a file could not be written).
  void LoadSearchConfig();
  bool SaveSearchConfig();
  quarrow::SearchConfig &SearchConfig() { return searchConfig_; }

  // ---- handlers, named as the window's actions and events ----
  void ExtractActionExecute();
  void WebActionExecute();
  void UseFiltersActionExecute();
  void MoveSelectedActionActionExecute();
  void EditFiltersActionExecute();
  void SortByActionExecute();
  void DeleteSelctedSourceActionExecute();
  void ClearSourceActionExecute();
  void DeleteResultActionExecute();
  void ClearResultListActionExecute();
  void ImportToTextActionExecute();
  void ImportToCSVActionExecute();
  void CloseActionExecute();
  void WebExtractSettingActionExecute();
  void MailboxManagerButtonClick();
  // A click on a list's column header: sorts without toggling the key.
  void ListViewColumnClick();

  // Empties the result list and offers it every source row again.
  void Refilter();
  // Flips SortDirection and sorts both lists by the current key.
  void Sort();
  int32_t SortDirection() const { return sortDirection_; }

  // Brings both views up to the lists now and refreshes the counts (the
  // batch timer does the same for the run's additions).
  void SyncViews();
  // Counts, headings, empty panels and tool bars after a change of rows.
  void RefreshCounts();

  // True while an extraction run goes (the action's caption follows it).
  bool Running() const;
  // True while a web extraction runs (the statistics panel is shown).
  bool WebRunning() const;
  // The run and its browser, once a web extraction has started.
  quarrow::WebExtraction *WebRun() { return web_.get(); }

  // The rows selected in a view, in display order.
  std::vector<size_t> SelectedRows(QTableView *view) const;

  // The dialogs the commands use; tests replace them. ChooseSaveFile gets
  // the preset path and the file type filter (the export's own type first)
  // and returns "" when the user cancels.
  std::function<QString(QWidget *, const QString &preset, const QString &filter)> ChooseSaveFile;
  std::function<void(QWidget *, const QString &)> ShowMessage;
  // Makes the hidden browser for the run's events; tests replace it. The
  // program loads it from libquarrow-web.so. Null, with the reason in error,
  // when there is none.
  std::function<std::unique_ptr<quarrow::WebBrowserHost>(quarrow::WebBrowserEvents &, QString &error)> CreateWebBrowser;

  // The text of a file that could not be written: Cannot create file "path". reason
  static QString CannotCreateText(const std::string &path, const std::string &error);

  // ---- actions and controls, named as the window's components ----
  QAction *ExtractAction = nullptr, *WebAction = nullptr, *UseFiltersAction = nullptr,
          *MoveSelectedActionAction = nullptr, *EditFiltersAction = nullptr, *SortByAction = nullptr,
          *DeleteSelctedSourceAction = nullptr, *ClearSourceAction = nullptr, *DeleteResultAction = nullptr,
          *ClearResultListAction = nullptr, *ImportToTextAction = nullptr, *ImportToCSVAction = nullptr,
          *CloseAction = nullptr, *WebExtractSettingAction = nullptr, *FilesAction = nullptr,
          *WebExtractorMenuAction = nullptr;

  QTableView *ListView1 = nullptr, *ListView2 = nullptr;
  AddressListModel *SourceModel = nullptr, *ResultModel = nullptr;
  // Headings and the texts of the empty panels.
  QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
         *Label6 = nullptr, *Label7 = nullptr;
  QWidget *SourcePanel = nullptr, *ResultPanel = nullptr;            // list and its tool bar
  QWidget *SourceEmptyPanel = nullptr, *ResultEmptyPanel = nullptr;  // shown when a list is empty
  QToolBar *ToolBar1 = nullptr, *SourceToolBar = nullptr, *ResultToolBar = nullptr;
  QToolButton *ExtractButton = nullptr, *EditFiltersButton = nullptr;
  QPushButton *MailboxManagerButton = nullptr;
  QLabel *StatusPanel0 = nullptr, *StatusPanel1 = nullptr;
  // The web statistics panel: heading, status text, "Page opened:" and its
  // value, "Emails found: " and its value, and a vertical progress bar.
  QWidget *WebPanel = nullptr;
  QLabel *Label8 = nullptr, *Label9 = nullptr, *Label10 = nullptr, *Label11 = nullptr, *Label12 = nullptr,
         *Label13 = nullptr;
  QProgressBar *ProgressBar1 = nullptr;
  QMenu *EditMenu = nullptr, *FilterMenu = nullptr, *PopupMenu1 = nullptr, *PopupMenu2 = nullptr;
  QTimer *Timer1 = nullptr;

 protected:
  void showEvent(QShowEvent *e) override;
  bool event(QEvent *e) override;
  void closeEvent(QCloseEvent *e) override;

 private:
  QAction *MakeAction(const char *name, const QString &caption, const QString &hint,
                      void (TExtractAddressesForm::*execute)());
  void BuildMenus();
  QWidget *BuildSourceSide();
  QWidget *BuildResultSide();
  QWidget *BuildWebPanel();
  void FormCreate();
  // The form's close handling: StopRequested, then AddList.txt; false when it
  // could not be written (the window then stays open).
  bool FormClose();
  void ScheduleSync();
  void ApplyRunState();
  void ApplyUseFiltersState();
  void Export(bool csv);
  // Gives each line to AddAddrToList; tells the user of an invalid filter mask.
  void AddLines(const std::vector<std::string> &lines);
  void ShowError(const QString &text);
  void SaveAtExit();
  TExtractThread &Thread();
  // The run and its browser, made at the first start; false after telling the
  // user the browser could not be made.
  bool EnsureWebRun();
  void ApplyWebState();

  // WebReporter: the statistics panel.
  void RunState(bool running) override;
  void Status(quarrow::WebStatus status) override;
  void Progress(int position, int maximum) override;
  void Counts(uint32_t pagesOpened, uint32_t emailsFound) override;

  quarrow::AddressLists lists_;
  std::unique_ptr<TExtractThread> thread_;
  QPointer<TAddrFilterEditForm> filterEditForm_;
  QPointer<TSearchEnginesForm> searchEnginesForm_;
  quarrow::SearchConfig searchConfig_;
  std::unique_ptr<quarrow::WebExtraction> web_;
  std::unique_ptr<quarrow::WebBrowserHost> webHost_;
  QString webStatusTexts_[4];
  QTimer *syncTimer_ = nullptr;
  QStackedLayout *sourceStack_ = nullptr, *resultStack_ = nullptr;
  QList<QAction *> actions_;  // in translation order
  int32_t sortDirection_ = -1;
  // Captions the state texts return to (as translated).
  QString extractCaption_, stopCaption_, useFiltersCaption_;
  bool created_ = false;
  bool placed_ = false;  // fitted to the screen at its first showing
  // The source list as last loaded or saved (AddList.txt), for the save at exit.
  uint64_t savedSourceLayout_ = 0;
  size_t savedSourceRows_ = 0;
  // Count and column texts as translated ("%1" the number).
  QString sourceCountFormat_ = QStringLiteral("source list: %1 items");
  QString resultCountFormat_ = QStringLiteral("result list: %1 items");
  QString statusCountFormat_ = QStringLiteral("%1 items to %2 items");
  QString byHostCaption_ = QStringLiteral("Addresses (sorted by host name)");
  QString byNameCaption_ = QStringLiteral("Addresses (sorted by name)");
};
