#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>

#include "textlines.h"

class QAction;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QSplitter;
class QTabBar;
class QTimer;
class QToolBar;
class QWebChannel;
class QWebEngineDownloadRequest;
class QWebEngineView;
class TBrowserToHost;

// The browser window of rindle: a page with an address box above it and,
// below it, four extraction views of the page with their buttons.
class TRindleMain : public QMainWindow {
  Q_OBJECT
 public:
  // startAddress: the page to open instead of the start page (the command
  // line's address; an existing local file is opened as a file).
  explicit TRindleMain(QWidget *parent = nullptr, const QString &startAddress = {});
  ~TRindleMain() override;

  // The folder of the temporary files (the saved page, preview copies).
  QString TempFolder() const { return tempFolder_; }
  // "Cannot create temporary folder ..." when the start could not create it.
  QString StartupError() const { return startupError_; }

  // The start page, and the help page in the suite's language (shipped files).
  static QString StartPagePath();
  static QString HelpPagePath();
  static QIcon AppIcon();

  // Completes the address box's text into an address and goes there.
  void NavigateToAddress();
  // Refills memSource from the current document for the selected tab.
  void RefreshView();
  // "Pick HTML": shows tab 1 and lets the user pick an element of the page;
  // pressed while picking, it stops picking.
  void StartPick();
  // Leaves picking without a pick (Escape, a second press of the button).
  void StopPick();
  bool Picking() const { return picking_; }
  // Runs the picking script in the page.
  void InjectPickScript();
  // Puts HTML reported by the page into memSource.
  void ShowPickedHTML(const QString &html);

  // The lines of memSource as displayed: with word wrap on, each wrapped
  // piece of a line is a line of its own.
  QStringList DisplayedLines() const;
  // The save dialog, preset for the selected tab.
  QFileDialog *CreateSaveDialog();
  // Writes the displayed lines to a file, each followed by CR LF.
  rindle::WriteResult SaveLinesTo(const QString &path);
  // Writes the preview copy of the selected tab and opens it.
  void PreviewText();
  // Prints the displayed lines, one printed line each.
  void PrintLines(QPrinter *printer) const;
  // Word wrap of memSource on or off.
  void SetWordWrap(bool on);
  bool WordWrap() const;

  // Opens a file with the desktop's default application.
  std::function<void(const QString &)> OpenFile;

  QToolBar *ToolBar1 = nullptr;
  QToolBar *ToolBar2 = nullptr;
  QAction *ToolButtonExit = nullptr;
  QAction *ToolButtonBack = nullptr;
  QAction *ToolButtonStop = nullptr;
  QAction *ToolButtonRefresh = nullptr;
  QAction *ToolButtonHelp = nullptr;
  QAction *ToolButtonGo = nullptr;
  QLineEdit *txtAddress = nullptr;
  QWebEngineView *WebBrowser1 = nullptr;
  QSplitter *Splitter1 = nullptr;
  QTabBar *TabControl1 = nullptr;
  QPushButton *cmdCopy = nullptr;
  QPushButton *cmdSave = nullptr;
  QPushButton *cmdPreview = nullptr;
  QPushButton *cmdPrint = nullptr;
  QPushButton *cmdWordWrap = nullptr;
  QPushButton *cmdXXXX = nullptr;
  QPlainTextEdit *memSource = nullptr;
  QLabel *StatusPanel = nullptr;
  QLabel *StatusHint = nullptr;  // what to do while picking, what was picked

 signals:
  // A view has been refilled (asynchronously, after RefreshView).
  void ViewShown(int tab);
  // HTML reported by the page's script has been put into memSource.
  void PickedHTMLShown(const QString &html);
  // Picking has ended: picked is true after a click on the page.
  void PickEnded(bool picked);

 protected:
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void ToolButtonExitClick();
  void ToolButtonBackClick();
  void ToolButtonStopClick();
  void ToolButtonRefreshClick();
  void ToolButtonHelpClick();
  void ToolButtonGoClick();
  void txtAddressKeyUp(Qt::KeyboardModifiers modifiers);
  void WebBrowser1ProgressChange();
  void WebBrowser1DocumentComplete();
  void TabControl1Change();
  void cmdButtonClick();
  void CopyText();
  void SaveText();
  void PrintText();
  void ReportWriteFailure(const rindle::WriteResult &result, const QString &path);
  void DecorateDialog(QWidget *dialog) const;

  void EndPick(bool picked);
  void PollPicking();

  void SetViewText(const QString &text);
  void FinishView(int tab);
  void SaveDocumentForView();
  void DocumentSaved(quint64 saveId);
  void DownloadRequested(QWebEngineDownloadRequest *request);

  bool closing_ = false;
  QString tempFolder_;
  QString startupError_;
  QWebChannel *channel_ = nullptr;
  TBrowserToHost *host_ = nullptr;

  enum class Phase { NotStarted, Loading, Ended };
  Phase loadPhase_ = Phase::NotStarted;
  int loadProgress_ = 0;
  bool transferStopped_ = false;
  bool loadFailed_ = false;  // the last load ended without its page
  bool picking_ = false;
  QTimer *pickPoll_ = nullptr;  // asks the page whether picking still runs

  quint64 viewGeneration_ = 0;  // bumped by every refill of memSource
  bool saveInFlight_ = false;   // the page is being saved for view 0
  bool saveAgain_ = false;      // view 0 was asked for again meanwhile
  quint64 saveId_ = 0;
  quint64 saveGeneration_ = 0;  // the view generation the running save fills
  QString lastSaveFolder_;
};
