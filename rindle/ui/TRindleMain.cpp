/*
 * Builds rindle's main window: a web view above a bottom panel whose tabs choose an extraction of
 * the loaded page, a column of command buttons, and the read-only text box memSource. Page load
 * signals update the status panel. When an HTML document finishes loading, RefreshView runs a
 * query script in the page; view 0 instead has the browser save the page to the temporary folder
 * and reads that file back. viewGeneration_ goes up with every refresh, every pick start and every
 * picked HTML shown, so a script answer overtaken by newer work is dropped, and closing_ drops
 * answers during destruction. The element picker injects a script, polls its state on a timer and
 * gets the chosen element's HTML back through TBrowserToHost. Copy, save, preview and print work
 * on the text as displayed, with wrapped lines split.
 */
#include "TRindleMain.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStringDecoder>
#include <QStyle>
#include <QTabBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstring>

#include "TBrowserToHost.h"
#include "browser.h"
#include "folder_layout.h"
#include "help_pages.h"
#include "pagescripts.h"
#include "platform.h"
#include "views.h"

#ifndef RINDLE_VERSION
// The version that goes into the user agent when the build defines none.
#define RINDLE_VERSION "0"
#endif

using namespace rindle;

namespace {

// Q and S convert between the std::string of the rindle helpers and QString, both as UTF-8.
QString Q(const std::string &s) { return QString::fromStdString(s); }
std::string S(const QString &s) { return s.toStdString(); }

// The whole text of a file saved by the browser, in its own encoding.
QString DecodePage(const QByteArray &data) {
  // The encoding comes from the data's own byte order mark or meta charset. If Qt cannot decode
  // it, or decoding reports an error, Latin-1 is used, which turns each byte into one character,
  // so a page is never dropped.
  QStringDecoder decoder = QStringDecoder::decoderForHtml(data);
  if (decoder.isValid()) {
    QString text = decoder.decode(data);
    if (!decoder.hasError()) return text;
  }
  return QString::fromLatin1(data);
}

// The client library of Qt WebChannel, compiled into Qt as a resource.
QString ChannelLibrary() {
  // An unreadable resource gives an empty library, which still goes into BuildExternalScript.
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// The desktop theme's icon of that name when there is one, else the style's standard pixmap.
QIcon ThemeIcon(const char *name, QStyle::StandardPixmap fallback, const QStyle *style) {
  return QIcon::fromTheme(QLatin1String(name), style->standardIcon(fallback));
}

}  // namespace

namespace {
// Beside the program when portable, under share/ when installed.
const platform::FolderLayout &Layout() {
  // Chosen once, on the first call, from the executable's folder; every path helper below reads
  // this same layout.
  static const platform::FolderLayout layout = platform::ChooseFolderLayout(platform::ExecutableFolder());
  return layout;
}
QString ShippedFolder() { return Q(Layout().shipped); }

// The window's texts in the language quarrow's settings select, read once;
// a key the language file lacks gives the built-in text.
QString T(const char *key, const QString &builtIn) {
  // Loaded on the first call only, so a language change made while the window is open shows after
  // a restart.
  static const platform::SuiteTexts texts = platform::SuiteTexts::ForSuite(Layout().settings, Layout().seed);
  return Q(texts.Text(key, S(builtIn)));
}
QString T(const std::string &key, const QString &builtIn) { return T(key.c_str(), builtIn); }
}  // namespace


// The start page ships in the shipped folder of the layout, beside the help pages.
QString TRindleMain::StartPagePath() { return ShippedFolder() + QStringLiteral("/RindleStart.html"); }
// In the language quarrow's settings select, else in the desktop's.
QString TRindleMain::HelpPagePath() {
  return Q(platform::HelpPagePath(Layout().shipped, platform::SuiteLanguageFolder(Layout().settings), "rindle"));
}

QIcon TRindleMain::AppIcon() {
  // Drawn once and shared: a rounded square with a white "R" at 16, 32 and 64 pixels. For 32 the
  // corner radius is 32/5 = 6.4 px and the letter is 32*3/4 = 24 px high. The 0.5 offset and size
  // - 1 keep the antialiased edge inside the pixmap.
  static const QIcon icon = [] {
    QIcon i;
    for (int size : {16, 32, 64}) {
      QPixmap pm(size, size);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x2a, 0x6f, 0x97));
      p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
      QFont f;
      f.setBold(true);
      f.setPixelSize(size * 3 / 4);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("R"));
      p.end();
      i.addPixmap(pm);
    }
    return i;
  }();
  return icon;
}

TRindleMain::TRindleMain(QWidget *parent, const QString &startAddress) : QMainWindow(parent) {
  setObjectName(QStringLiteral("RindleMain"));
  setWindowTitle(QString::fromLatin1(kAppTitle));
  setWindowIcon(AppIcon());
  resize(1000, 760);
  // Preview goes through OpenFile, so the desktop's handler for the file type opens it; OpenFile
  // can be replaced after construction.
  OpenFile = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  const QStyle *st = style();

  // Tool bar row 1: Exit, Back, Stop, Refresh, Help.
  ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setMovable(false);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Each tool button is an action named after its control and wired to a member slot with no
  // arguments.
  auto addButton = [this](QToolBar *bar, const char *name, const QString &text, const QIcon &icon,
                          void (TRindleMain::*handler)()) {
    QAction *a = bar->addAction(icon, text);
    a->setObjectName(QLatin1String(name));
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  ToolButtonExit = addButton(ToolBar1, "ToolButtonExit", T("RindleMain.ToolButtonExit.Caption", QStringLiteral("Exit")),
                             st->standardIcon(QStyle::SP_DialogCloseButton), &TRindleMain::ToolButtonExitClick);
  ToolButtonBack = addButton(ToolBar1, "ToolButtonBack", T("RindleMain.ToolButtonBack.Caption", QStringLiteral("Back")),
                             st->standardIcon(QStyle::SP_ArrowBack), &TRindleMain::ToolButtonBackClick);
  ToolButtonStop = addButton(ToolBar1, "ToolButtonStop", T("RindleMain.ToolButtonStop.Caption", QStringLiteral("Stop")),
                             st->standardIcon(QStyle::SP_BrowserStop), &TRindleMain::ToolButtonStopClick);
  ToolButtonRefresh = addButton(ToolBar1, "ToolButtonRefresh", T("RindleMain.ToolButtonRefresh.Caption", QStringLiteral("Refresh")),
                                st->standardIcon(QStyle::SP_BrowserReload), &TRindleMain::ToolButtonRefreshClick);
  ToolButtonHelp = addButton(ToolBar1, "ToolButtonHelp", T("RindleMain.ToolButtonHelp.Caption", QStringLiteral("Help")),
                             st->standardIcon(QStyle::SP_DialogHelpButton), &TRindleMain::ToolButtonHelpClick);

  // Tool bar row 2: the address box and Go.
  addToolBarBreak();
  ToolBar2 = addToolBar(QStringLiteral("ToolBar2"));
  ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
  ToolBar2->setMovable(false);
  ToolBar2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  txtAddress = new QLineEdit(ToolBar2);
  txtAddress->setObjectName(QStringLiteral("txtAddress"));
  txtAddress->setClearButtonEnabled(true);
  // Lets eventFilter see Enter released in the address box.
  txtAddress->installEventFilter(this);
  ToolBar2->addWidget(txtAddress);
  ToolButtonGo = addButton(ToolBar2, "ToolButtonGo", T("RindleMain.ToolButtonGo.Caption", QStringLiteral("Go")),
                           st->standardIcon(QStyle::SP_ArrowForward), &TRindleMain::ToolButtonGoClick);

  // The page.
  WebBrowser1 = new QWebEngineView(this);
  WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
  QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
  // Set on the default profile, so every page that uses that profile sends this agent, built from
  // the profile's own agent and RINDLE_VERSION.
  profile->setHttpUserAgent(Q(RindleUserAgent(S(profile->httpUserAgent()), RINDLE_VERSION)));
  // The page is a child of the view, so deleting the view in the destructor also deletes the page,
  // the channel and host_.
  auto *page = new QWebEnginePage(profile, WebBrowser1);
  WebBrowser1->setPage(page);
  QWebEngineSettings *ws = page->settings();
  ws->setAttribute(QWebEngineSettings::AutoLoadImages, true);
  ws->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

  // window.external for the page's script: the channel and the script that
  // defines it before the page's own scripts run.
  channel_ = new QWebChannel(page);
  // host_ holds a guarded pointer to this window, so HTML that arrives after the window is gone is
  // dropped.
  host_ = new TBrowserToHost(this, page);
  channel_->registerObject(QLatin1String(TBrowserToHost::kChannelName), host_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);
  QWebEngineScript external;
  external.setName(QStringLiteral("RindleExternal"));
  // Injected at document creation, so window.external exists before any script of the page runs;
  // frames inside the page do not get it.
  external.setInjectionPoint(QWebEngineScript::DocumentCreation);
  external.setWorldId(QWebEngineScript::MainWorld);
  external.setRunsOnSubFrames(false);
  external.setSourceCode(Q(BuildExternalScript(S(ChannelLibrary()), TBrowserToHost::kChannelName)));
  page->scripts().insert(external);

  // A new load resets the load state, clears "Transfer Stopped" and ends picking without a result.
  connect(page, &QWebEnginePage::loadStarted, this, [this] {
    loadPhase_ = Phase::Loading;
    loadProgress_ = 0;
    transferStopped_ = false;
    loadFailed_ = false;
    if (picking_) EndPick(false);  // the picking script goes with its page
    StatusHint->clear();
    WebBrowser1ProgressChange();
  });
  connect(page, &QWebEnginePage::titleChanged, this,
          [this](const QString &title) { setWindowTitle(Q(WindowTitleFor(S(title)))); });
  connect(page, &QWebEnginePage::loadProgress, this, [this](int progress) {
    loadProgress_ = progress;
    WebBrowser1ProgressChange();
  });
  // The document is read only after a successful load; a failure shows only in the status panel.
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    loadPhase_ = Phase::Ended;
    loadFailed_ = !ok;
    WebBrowser1ProgressChange();
    if (ok) WebBrowser1DocumentComplete();  // a failed load left no document of the page
  });
  // Clicks on links that ask for a new window open here, and pop-ups the page opens by itself are
  // dropped.
  connect(page, &QWebEnginePage::newWindowRequested, this, [page](QWebEngineNewWindowRequest &request) {
    // One window: a link meant for a new window opens here; unasked pop-ups do not.
    if (request.isUserInitiated()) request.openIn(page);
  });
  // The profile is shared, so DownloadRequested also gets requests from other pages and ignores
  // them.
  connect(profile, &QWebEngineProfile::downloadRequested, this, &TRindleMain::DownloadRequested);

  // The bottom panel: the tabs, the column of buttons and memSource.
  auto *panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setMinimumHeight(160);
  auto *panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(4, 2, 4, 2);
  panelLayout->setSpacing(2);
  TabControl1 = new QTabBar(panel);
  TabControl1->setObjectName(QStringLiteral("TabControl1"));
  TabControl1->setDocumentMode(true);
  TabControl1->setExpanding(false);
  TabControl1->setDrawBase(false);
  TabControl1->setAttribute(Qt::WA_Hover);
  // Tab captions are looked up by index, e.g. tab 2 uses the key "RindleMain.TabControl1.Tab2".
  for (int i = 0; i < kViewCount; ++i)
    TabControl1->addTab(T("RindleMain.TabControl1.Tab" + std::to_string(i), QString::fromLatin1(ViewTabInfo(i).caption)));
  // The panel starts on the source view.
  TabControl1->setCurrentIndex(kViewSource);
  connect(TabControl1, &QTabBar::currentChanged, this, &TRindleMain::TabControl1Change);
  panelLayout->addWidget(TabControl1);

  auto *row = new QHBoxLayout;
  row->setSpacing(4);
  auto *buttons = new QVBoxLayout;
  buttons->setSpacing(2);
  struct ButtonDef {
    QPushButton **slot;
    const char *name;
    QString caption;
    QIcon icon;
  } defs[] = {
      {&cmdCopy, "cmdCopy", T("RindleMain.cmdCopy.Caption", QStringLiteral("Copy")), ThemeIcon("edit-copy", QStyle::SP_FileDialogContentsView, st)},
      {&cmdSave, "cmdSave", T("RindleMain.cmdSave.Caption", QStringLiteral("Save")), ThemeIcon("document-save", QStyle::SP_DialogSaveButton, st)},
      {&cmdPreview, "cmdPreview", T("RindleMain.cmdPreview.Caption", QStringLiteral("Preview")), ThemeIcon("document-print-preview", QStyle::SP_FileDialogDetailedView, st)},
      {&cmdPrint, "cmdPrint", T("RindleMain.cmdPrint.Caption", QStringLiteral("Print")), ThemeIcon("document-print", QStyle::SP_ComputerIcon, st)},
      {&cmdWordWrap, "cmdWordWrap", T("RindleMain.cmdWordWrap.Caption", QStringLiteral("Word Wrap")), ThemeIcon("format-justify-left", QStyle::SP_FileDialogListView, st)},
      {&cmdXXXX, "cmdXXXX", T("RindleMain.cmdXXXX.Caption", QStringLiteral("Pick HTML")), ThemeIcon("edit-find", QStyle::SP_ArrowUp, st)},
  };
  // Tag gives each button's position in defs, which cmdButtonClick maps to its action (0 Copy to 5
  // Pick HTML). Reordering defs without changing that switch gives buttons the wrong actions.
  int tag = 0;
  for (ButtonDef &d : defs) {
    auto *b = new QPushButton(d.icon, d.caption, panel);
    b->setObjectName(QLatin1String(d.name));
    b->setProperty("Tag", tag++);
    b->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 8px;"));
    connect(b, &QPushButton::clicked, this, &TRindleMain::cmdButtonClick);
    buttons->addWidget(b);
    *d.slot = b;
  }
  cmdWordWrap->setCheckable(true);
  cmdXXXX->setCheckable(true);  // stays pressed while picking
  buttons->addStretch(1);
  row->addLayout(buttons);

  memSource = new QPlainTextEdit(panel);
  memSource->setObjectName(QStringLiteral("memSource"));
  memSource->setReadOnly(true);
  memSource->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  memSource->setFont(mono);
  row->addWidget(memSource, 1);
  panelLayout->addLayout(row, 1);
  // Must come after the buttons exist, since it also sets cmdWordWrap's check state.
  SetWordWrap(true);

  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->addWidget(WebBrowser1);
  Splitter1->addWidget(panel);
  Splitter1->setChildrenCollapsible(false);
  Splitter1->setStretchFactor(0, 3);
  Splitter1->setStretchFactor(1, 1);
  // Splits about 460 to 240 px at first; on resizing, the page gets three parts of the change for
  // every one part the panel gets.
  Splitter1->setSizes({460, 240});
  setCentralWidget(Splitter1);

  StatusPanel = new QLabel(this);
  StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
  StatusPanel->setFixedWidth(140);
  statusBar()->addWidget(StatusPanel);
  StatusHint = new QLabel(this);
  StatusHint->setObjectName(QStringLiteral("StatusHint"));
  statusBar()->addWidget(StatusHint, 1);
  // While picking, the page is asked every 150 ms whether an element has been clicked.
  pickPoll_ = new QTimer(this);
  pickPoll_->setInterval(150);
  connect(pickPoll_, &QTimer::timeout, this, &TRindleMain::PollPicking);

  // F1 is taken on key release wherever the focus is in this window.
  qApp->installEventFilter(this);

  // When the cache folder cannot be prepared, tempFolder_ is left as the helper returns it and the
  // error is kept in startupError_. An empty tempFolder_ keeps view 0 from saving the page.
  const TempFolderResult temp = PrepareTempFolder(platform::CacheFolder());
  tempFolder_ = Q(temp.folder);
  startupError_ = Q(temp.error);

  if (startAddress.isEmpty()) {
    WebBrowser1->setUrl(QUrl::fromLocalFile(StartPagePath()));
  } else {
    // A file named on the command line opens as that file, relative or not;
    // anything else as if typed into the address box.
    const QFileInfo file(startAddress);
    txtAddress->setText(file.exists() && !startAddress.contains(QLatin1String("://")) ? file.absoluteFilePath()
                                                                                       : startAddress);
    NavigateToAddress();
  }
}

// The application filter is removed first, so no key event reaches a window that is being
// destroyed.
TRindleMain::~TRindleMain() {
  qApp->removeEventFilter(this);
  // The page answers its pending scripts when it goes: it goes first, while
  // every control is still there, and the answers are dropped.
  closing_ = true;
  delete WebBrowser1;
}

// ---- navigation ----

void TRindleMain::NavigateToAddress() {
  // CompleteAddress turns the typed text into a full address and shows it in the box; an empty
  // result means there is nothing to load.
  const QString typed = txtAddress->text();
  const QString address = Q(CompleteAddress(S(typed)));
  if (address.isEmpty()) return;
  if (address != typed) txtAddress->setText(address);
  WebBrowser1->setUrl(QUrl::fromUserInput(address));
}

// With Ctrl held, CtrlEnterAddress rewrites the typed text before the usual completion; an empty
// rewrite cancels navigation.
void TRindleMain::txtAddressKeyUp(Qt::KeyboardModifiers modifiers) {
  if (modifiers & Qt::ControlModifier) {
    const QString address = Q(CtrlEnterAddress(S(txtAddress->text())));
    if (address.isEmpty()) return;
    txtAddress->setText(address);
  }
  NavigateToAddress();
}

void TRindleMain::ToolButtonExitClick() { close(); }

void TRindleMain::ToolButtonBackClick() {
  // Does nothing when there is no earlier page.
  if (WebBrowser1->history()->canGoBack()) WebBrowser1->back();
}

void TRindleMain::ToolButtonStopClick() {
  WebBrowser1->stop();
  // Freezes the status panel on this text until the next loadStarted clears the flag.
  transferStopped_ = true;
  StatusPanel->setText(T("RindleMain.TransferStopped", QStringLiteral("Transfer Stopped")));
}

void TRindleMain::ToolButtonRefreshClick() {
  // This text stays until the reload's first progress report replaces it.
  StatusPanel->setText(T("RindleMain.Refreshing", QStringLiteral("Refreshing...")));
  WebBrowser1->reload();
}

void TRindleMain::ToolButtonHelpClick() { WebBrowser1->setUrl(QUrl::fromLocalFile(HelpPagePath())); }

void TRindleMain::ToolButtonGoClick() { NavigateToAddress(); }

// loadPhase_ and loadProgress_ are kept up to date by the page's load signals.
void TRindleMain::WebBrowser1ProgressChange() {
  if (transferStopped_) return;  // "Transfer Stopped" stays until the next load starts
  LoadPhase phase = loadPhase_ == Phase::NotStarted ? LoadPhase::NotStarted
                    : loadPhase_ == Phase::Loading  ? LoadPhase::Loading
                                                    : LoadPhase::Ended;
  if (loadPhase_ == Phase::Ended && loadFailed_) {
    StatusPanel->setText(T("RindleMain.LoadFailed", QString::fromLatin1(kLoadFailedText)));
    return;
  }
  // The ready state number picks both the translated key and the built-in text: state n uses the
  // key "RindleMain.ReadyStaten".
  const int state = static_cast<int>(ReadyStateOf(phase, loadProgress_));
  StatusPanel->setText(T("RindleMain.ReadyState" + std::to_string(state), Q(ReadyStateText(state))));
}

void TRindleMain::WebBrowser1DocumentComplete() {
  // The URL is taken now, so the address box shows the page that finished even if the answer comes
  // later. Only HTML or XHTML documents update the box and the view; an image or plain text
  // document leaves both unchanged.
  const QUrl url = WebBrowser1->url();
  WebBrowser1->page()->runJavaScript(
      QStringLiteral("document.contentType"), QWebEngineScript::ApplicationWorld, [this, url](const QVariant &v) {
        if (closing_) return;
        const QString type = v.toString();
        if (type != QLatin1String("text/html") && type != QLatin1String("application/xhtml+xml")) return;
        txtAddress->setText(url.toString());
        RefreshView();
      });
}

// The filter is installed on the address box and on the whole application, so it sees every key
// release of every window. Only releases are handled, and only in widgets of this window. Enter in
// the address box navigates, Escape during picking stops it, F1 opens help, and each of these is
// consumed. Auto-repeated Enter and F1 are ignored.
bool TRindleMain::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyRelease) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (watched == txtAddress && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !key->isAutoRepeat()) {
      txtAddressKeyUp(key->modifiers());
      return true;
    }
    if (key->key() == Qt::Key_Escape && picking_) {
      auto *w = qobject_cast<QWidget *>(watched);
      if (w && w->window() == this) {
        StopPick();
        return true;
      }
    }
    if (key->key() == Qt::Key_F1 && !key->isAutoRepeat()) {
      auto *w = qobject_cast<QWidget *>(watched);
      if (w && w->window() == this) {
        ToolButtonHelpClick();
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// A dialog the browser opens (a script's alert, a print or file dialog) gets
// the application's icon and a title of its own.
void TRindleMain::changeEvent(QEvent *event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
    // Deferred until control returns to the event loop, so the application's active window is the
    // one that took activation from this window.
    QTimer::singleShot(0, this, [this] {
      QWidget *active = QApplication::activeWindow();
      if (active && active != this) DecorateDialog(active);
    });
  }
  QMainWindow::changeEvent(event);
}

// The title is rewritten only when RewriteDialogTitle changes it.
void TRindleMain::DecorateDialog(QWidget *dialog) const {
  dialog->setWindowIcon(AppIcon());
  const QString title = Q(RewriteDialogTitle(S(dialog->windowTitle())));
  if (title != dialog->windowTitle()) dialog->setWindowTitle(title);
}

// ---- extraction views ----

void TRindleMain::TabControl1Change() { RefreshView(); }

// Line breaks are made uniform before display, and the view opens at its first line.
void TRindleMain::SetViewText(const QString &text) {
  memSource->setPlainText(Q(NormalizeLineBreaks(S(text))));
  memSource->moveCursor(QTextCursor::Start);
  memSource->ensureCursorVisible();
}

// Scrolls to the top and tells listeners which tab's view is now complete, even when it is empty.
void TRindleMain::FinishView(int tab) {
  memSource->moveCursor(QTextCursor::Start);
  memSource->ensureCursorVisible();
  emit ViewShown(tab);
}

void TRindleMain::RefreshView() {
  // The text box is cleared at once and stays empty until the answer comes. The generation number
  // taken here lets the answer find out whether it is still the latest request.
  const quint64 generation = ++viewGeneration_;
  const int tab = TabControl1->currentIndex();
  memSource->clear();
  WebBrowser1->page()->runJavaScript(
      Q(DocumentQueryScript(tab)), QWebEngineScript::ApplicationWorld,
      [this, generation, tab](const QVariant &result) {
        if (closing_ || generation != viewGeneration_) return;  // closing, or another refresh or a pick came first
        // No usable answer from the page: a non-modal warning deletes itself when closed, and the
        // view is finished empty.
        if (!result.isValid()) {
          auto *box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kAppTitle),
                                      T("RindleMain.DocumentProblem", QStringLiteral("The browser could not read the page's document.")), QMessageBox::Ok, this);
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->open();
          FinishView(tab);
          return;
        }
        // The query script answers with a map holding "html" and, depending on the tab,
        // "outerHTML" or "outerText".
        const QVariantMap doc = result.toMap();
        const bool html = doc.value(QStringLiteral("html")).toBool();
        switch (tab) {
          case kViewSource:
            // Without a temporary folder, or for a non-HTML document, the source view stays empty.
            if (html && !tempFolder_.isEmpty()) {
              SaveDocumentForView();
              return;  // shown once the browser has saved the page
            }
            break;
          case kViewHtml:
            if (html) SetViewText(doc.value(QStringLiteral("outerHTML")).toString());
            break;
          case kViewHtmlNoScripts:
            // Unlike the other views, this one always sets its text, an empty one when the
            // document is not HTML.
            SetViewText(html ? Q(RemoveScripts(S(doc.value(QStringLiteral("outerHTML")).toString()))) : QString());
            break;
          case kViewText:
            if (html) SetViewText(doc.value(QStringLiteral("outerText")).toString());
            break;
        }
        FinishView(tab);
      });
}

// View 0 shows the page as the browser saves it: its HTML as it came, which
// the browser writes to RindleTempFile.htm in the temporary folder.
void TRindleMain::SaveDocumentForView() {
  // Only one save runs at a time. A request during a save sets saveAgain_, so DocumentSaved starts
  // a new save instead of showing the earlier file. saveGeneration_ records the view generation
  // the save belongs to, and saveId_ tells the timeout and the finished signal of an older save
  // apart from the current one.
  if (saveInFlight_) {
    saveAgain_ = true;
    return;
  }
  saveInFlight_ = true;
  saveAgain_ = false;
  saveGeneration_ = viewGeneration_;
  const quint64 id = ++saveId_;
  const QString path = tempFolder_ + QLatin1Char('/') + QLatin1String(kTempPageName);
  // A failed save shows nothing rather than the file of an earlier page.
  QFile::remove(path);
  WebBrowser1->page()->save(path, QWebEngineDownloadRequest::SingleHtmlSaveFormat);
  // A save the browser never starts or never ends must not block view 0.
  QTimer::singleShot(60000, this, [this, id] {
    if (saveInFlight_ && saveId_ == id) DocumentSaved(id);
  });
}

void TRindleMain::DownloadRequested(QWebEngineDownloadRequest *request) {
  // Requests from other pages of the shared profile are left alone.
  if (request->page() != WebBrowser1->page()) return;  // another window's
  if (request->isSavePageDownload()) {
    // A save-page download that SaveDocumentForView did not ask for is cancelled.
    if (!saveInFlight_) {
      request->cancel();
      return;
    }
    // The id is fixed now, so a late finish of this download cannot complete a later save.
    const quint64 id = saveId_;
    connect(request, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, request, id] {
      if (request->isFinished()) DocumentSaved(id);
    });
    request->accept();
    return;
  }
  // An ordinary download: the user chooses where it goes.
  const QString suggested = request->downloadDirectory() + QLatin1Char('/') + request->downloadFileName();
  // The dialog suggests the browser's folder and file name; cancelling it cancels the download.
  const QString path = QFileDialog::getSaveFileName(this, T("RindleMain.SaveDownload", QStringLiteral("Save Download")), suggested);
  if (path.isEmpty()) {
    request->cancel();
    return;
  }
  const QFileInfo info(path);
  request->setDownloadDirectory(info.absolutePath());
  request->setDownloadFileName(info.fileName());
  request->accept();
}

void TRindleMain::DocumentSaved(quint64 id) {
  // Stale ids, and calls after the save was already finished by the other path, are ignored.
  if (closing_ || !saveInFlight_ || id != saveId_) return;
  saveInFlight_ = false;
  if (saveAgain_) {
    SaveDocumentForView();
    return;
  }
  // A newer refresh or pick has replaced what this save was for, so its file is not shown.
  if (saveGeneration_ != viewGeneration_) return;
  QFile f(tempFolder_ + QLatin1Char('/') + QLatin1String(kTempPageName));
  // A file that cannot be opened leaves the view empty, but it is still finished.
  if (f.open(QIODevice::ReadOnly)) SetViewText(DecodePage(f.readAll()));
  FinishView(kViewSource);
}

// ---- buttons ----

void TRindleMain::cmdButtonClick() {
  // Tag is the button's position in defs in the constructor.
  switch (sender()->property("Tag").toInt()) {
    case 0: CopyText(); break;
    case 1: SaveText(); break;
    case 2: PreviewText(); break;
    case 3: PrintText(); break;
    case 4: SetWordWrap(!WordWrap()); break;
    case 5: StartPick(); break;
  }
}

void TRindleMain::CopyText() {
  // With no selection the whole text is copied.
  if (!memSource->textCursor().hasSelection()) memSource->selectAll();
  memSource->copy();
}

// Returns the text as it looks on screen. With word wrap on, each visual line of a block is its
// own entry: a block laid out in three lines gives three entries, each the slice of text from that
// line's start and length. With wrap off, and for empty blocks, each block gives one entry. An
// empty document gives an empty list.
QStringList TRindleMain::DisplayedLines() const {
  QStringList lines;
  const QTextDocument *doc = memSource->document();
  if (doc->isEmpty()) return lines;
  const bool wrap = WordWrap();
  auto *layout = qobject_cast<QPlainTextDocumentLayout *>(doc->documentLayout());
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    const QString text = block.text();
    if (!wrap || text.isEmpty() || !layout) {
      lines << text;
      continue;
    }
    // Blocks never scrolled into view have no layout yet; without this call lineCount would be 0
    // and the block would stay unsplit.
    layout->blockBoundingRect(block);  // lays the block out if it has not been shown yet
    const QTextLayout *tl = block.layout();
    if (tl->lineCount() == 0) {
      lines << text;
      continue;
    }
    for (int i = 0; i < tl->lineCount(); ++i) {
      const QTextLine line = tl->lineAt(i);
      lines << text.mid(line.textStart(), line.textLength());
    }
  }
  return lines;
}

bool TRindleMain::WordWrap() const { return memSource->lineWrapMode() != QPlainTextEdit::NoWrap; }

void TRindleMain::SetWordWrap(bool on) {
  // Wrapping follows the widget width. The horizontal scroll bar is hidden while wrapping and
  // always shown otherwise.
  memSource->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  memSource->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  memSource->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  cmdWordWrap->setChecked(on);
}

// Builds a non-native save dialog that the caller owns and must delete. Filter names are
// translated by position, e.g. the second filter uses "RindleMain.SaveFilter1". filterIndex counts
// from 1: index 1 selects filters[0], and an index outside the list selects an empty name. The
// dialog starts in the last folder saved to, or in the home folder.
QFileDialog *TRindleMain::CreateSaveDialog() {
  const ViewTab &tab = ViewTabInfo(TabControl1->currentIndex());
  auto *dialog = new QFileDialog(this, T("RindleMain.SaveDialog", QString::fromLatin1(kSaveDialogTitle)));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const SaveFilter &f : SaveFilters()) {
    SaveFilter named = f;
    named.name = S(T("RindleMain.SaveFilter" + std::to_string(filters.size()), Q(f.name)));
    filters << Q(DialogNameFilter(named));
  }
  dialog->setNameFilters(filters);
  dialog->selectNameFilter(filters.value(tab.filterIndex - 1));
  dialog->setDirectory(lastSaveFolder_.isEmpty() ? QDir::homePath() : lastSaveFolder_);
  dialog->selectFile(QString::fromLatin1(tab.fileName));
  return dialog;
}

// Writes the lines as displayed, so a saved file breaks its lines where the text box wraps them,
// each ending in CR LF.
rindle::WriteResult TRindleMain::SaveLinesTo(const QString &path) {
  std::vector<std::string> lines;
  const QStringList shown = DisplayedLines();
  lines.reserve(static_cast<size_t>(shown.size()));
  for (const QString &l : shown) lines.push_back(S(l));
  return WriteLinesCrlf(S(path), lines);
}

void TRindleMain::ReportWriteFailure(const rindle::WriteResult &result, const QString &path) {
  // A failed write shows the error value of the result; a failed create treats it as an errno and
  // shows the system's text for it.
  if (result.kind == WriteResult::WriteFailed) {
    QMessageBox::critical(this, QString::fromLatin1(kAppTitle), T("RindleMain.SaveAborted", QStringLiteral("Save aborted with error: %1")).arg(result.error), QMessageBox::Ok);
  } else {
    QMessageBox::critical(this, QString::fromLatin1(kAppTitle),
                          T("RindleMain.CannotCreate", QStringLiteral("Cannot create file \"%1\". %2")).arg(path, QString::fromLocal8Bit(std::strerror(result.error))),
                          QMessageBox::Ok);
  }
}

void TRindleMain::SaveText() {
  QFileDialog *dialog = CreateSaveDialog();
  // The path is read before the dialog is deleted; Cancel or no selection gives an empty path and
  // nothing is written.
  const bool accepted = dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
  const QString path = accepted ? dialog->selectedFiles().constFirst() : QString();
  delete dialog;
  if (path.isEmpty()) return;
  lastSaveFolder_ = QFileInfo(path).absolutePath();
  const WriteResult r = SaveLinesTo(path);
  if (!r.ok()) ReportWriteFailure(r, path);
}

// Writes the view into the temporary folder under the tab's file name and opens that file.
void TRindleMain::PreviewText() {
  const QString path = tempFolder_ + QLatin1Char('/') +
                       QString::fromLatin1(ViewTabInfo(TabControl1->currentIndex()).fileName);
  const WriteResult r = SaveLinesTo(path);
  if (!r.ok()) {
    ReportWriteFailure(r, path);
    // After a failed write the partly written file still opens; after a failed create there is
    // nothing to open.
    if (r.kind == WriteResult::CreateFailed) return;
  }
  if (QFileInfo::exists(path)) OpenFile(path);
}

void TRindleMain::PrintText() {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  PrintLines(&printer);
}

void TRindleMain::PrintLines(QPrinter *printer) const {
  QPainter painter;
  if (!painter.begin(printer)) return;
  // The screen font is scaled to the printer's resolution so lines keep their size in points.
  const QFont font(memSource->font(), printer);
  painter.setFont(font);
  const QFontMetrics fm(font, printer);
  const int lineHeight = fm.lineSpacing();
  const int width = printer->width();
  const int height = printer->height();
  int y = 0;
  for (const QString &line : DisplayedLines()) {
    if (y > 0 && y + lineHeight > height) {
      printer->newPage();
      y = 0;
    }
    painter.drawText(QRect(0, y, width, lineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs,
                     line);
    y += lineHeight;
  }
  painter.end();
}

// ---- element picker ----

void TRindleMain::StartPick() {
  // A second press while picking ends picking.
  if (picking_) {  // the second press leaves picking
    StopPick();
    return;
  }
  {
    // With the tab bar's signals blocked, switching to the HTML tab does not start a refresh that
    // would replace the prompt.
    const QSignalBlocker quiet(TabControl1);  // the view is not refreshed
    TabControl1->setCurrentIndex(kViewHtml);
  }
  ++viewGeneration_;  // a refresh under way does not overwrite the prompt
  memSource->setPlainText(QString::fromLatin1(kPickPrompt));
  // Clicking a checkable button checks it; it is unchecked here and checked again only once the
  // script is in place.
  cmdXXXX->setChecked(false);  // pressed once picking has started
  WebBrowser1->page()->runJavaScript(QStringLiteral("document.contentType"), QWebEngineScript::ApplicationWorld,
                                     [this](const QVariant &v) {
                                       if (closing_) return;
                                       const QString type = v.toString();
                                       // Without an HTML document the prompt stays.
                                       if (type == QLatin1String("text/html") ||
                                           type == QLatin1String("application/xhtml+xml"))
                                         InjectPickScript();
                                     });
}

void TRindleMain::InjectPickScript() {
  // The script runs in the page's own world, next to window.external, and must answer true; any
  // other answer shows the failure text and leaves picking off.
  WebBrowser1->page()->runJavaScript(Q(BuildPickScript()), QWebEngineScript::MainWorld, [this](const QVariant &v) {
    if (closing_) return;
    if (v.toBool() != true) {
      memSource->setPlainText(T("RindleMain.PickFailed", QString::fromLatin1(kPickFailed)));
      return;
    }
    picking_ = true;
    cmdXXXX->setChecked(true);
    StatusHint->setText(T("RindleMain.Picking", QStringLiteral("Picking: move the mouse over the page and click the element you want; "
                                                           "Esc or Pick HTML again stops.")));
    pickPoll_->start();
  });
}

// Tells the page to stop and ends picking at once, without waiting for the page's answer.
void TRindleMain::StopPick() {
  if (!picking_) return;
  WebBrowser1->page()->runJavaScript(Q(StopPickScript()), QWebEngineScript::MainWorld);
  EndPick(false);
}

// The page ends picking by itself when it is clicked: the window learns it here.
void TRindleMain::PollPicking() {
  if (!picking_) {
    pickPoll_->stop();
    return;
  }
  WebBrowser1->page()->runJavaScript(Q(PickingStateScript()), QWebEngineScript::MainWorld,
                                     [this](const QVariant &v) {
                                       if (closing_ || !picking_) return;
                                       const QString state = v.toString();
                                       if (state != QLatin1String("picking")) EndPick(state == QLatin1String("picked"));
                                     });
}

// The stopped timer keeps further polls from running, and listeners learn whether an element was
// picked.
void TRindleMain::EndPick(bool picked) {
  picking_ = false;
  pickPoll_->stop();
  cmdXXXX->setChecked(false);
  StatusHint->setText(picked ? T("RindleMain.Picked", QStringLiteral("Element picked: its HTML is below.")) : QString());
  emit PickEnded(picked);
}

// Reached through TBrowserToHost::CurrentHTML from page script. Raising the generation keeps a
// refresh or page save still under way from overwriting the picked HTML.
void TRindleMain::ShowPickedHTML(const QString &html) {
  if (closing_) return;
  ++viewGeneration_;
  SetViewText(html);
  emit PickedHTMLShown(html);
}
