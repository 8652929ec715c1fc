/*
 * Runs the window that gathers e-mail addresses into a source list and a filtered result list,
 * both held in one AddressLists and shown through two AddressListModel tables. Addresses come from
 * the mailbox extraction thread, from the web extraction run (which reports back through the
 * WebReporter methods), from AddList.txt at start, and from Tarnby.txt on each Timer1 tick and
 * each window activation. The lists' change listener queues ScheduleSync, which gathers a burst of
 * changes into one SyncViews per 100 ms. The constructor must create the actions and models before
 * the menus and sides that use them, and runs FormCreate last, once every widget exists. Filters
 * are written to Filters.txt after the editor's OK, and the source list to AddList.txt on close
 * and at exit.
 */
#include "TExtractAddressesForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "AddressListModel.h"
#include "ExtractImages.h"
#include "Forms.h"
#include "Localization.h"
#include "Placement.h"
#include "TAddrFilterEditForm.h"
#include "TExtractThread.h"
#include "TSearchEnginesForm.h"
#include "addressfiles.h"
#include "catalog.h"
#include "keyvalue.h"
#include "settings.h"
#include "site.h"
#include "text.h"
#include "velka.h"

using namespace quarrow;
using quarrow::ui::ExtractImage;
using quarrow::ui::ExtractToolImage;

namespace {

// Key prefix used by every translation lookup in this window.
constexpr const char *kPrefix = "ExtractAddressesForm.";
constexpr const char *kUseFiltersKey = "ExtractAddressesForm.UseFiltersAction.caption";
constexpr const char *kNotUseFiltersKey = "ExtractAddressesForm.UseFiltersAction.NotUseFilters";
// Caption of ExtractAction while a run is going.
constexpr const char *kStopExtractKey = "ExtractAddressesForm.ExtractAction.StopExtract";
// The statistics panel's status texts, in the order of quarrow::WebStatus.
constexpr const char *kWebStatusKeys[] = {
    "ExtractAddressesForm.WebStatus.PrepareToOpen", "ExtractAddressesForm.WebStatus.PageFound",
    "ExtractAddressesForm.WebStatus.PageComplete", "ExtractAddressesForm.WebStatus.ScanComplete"};
// Delay between a change to the lists and the view update; changes arriving in between share the
// same update.
constexpr int kSyncIntervalMs = 100;
// Period of the Tarnby.txt poll.
constexpr int kTimer1IntervalMs = 10000;

// Takes the byte count from the string, so every byte of the std::string is decoded as UTF-8.
QString Q8(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// SettingsFolder's result is joined without a separator, DataFolder's with a '/'.
std::string AddListPath() { return SettingsFolder() + "AddList.txt"; }
std::string FiltersPath() { return SettingsFolder() + "Filters.txt"; }
std::string TarnbyPath() { return DataFolder() + "/Tarnby.txt"; }

// pointDelta adds to the inherited point size, so 0 keeps it, and 3 makes the empty panels' titles
// larger.
QLabel *MakeLabel(QWidget *parent, const char *name, const QString &text, int pointDelta = 0, bool bold = false,
                  bool wrap = false) {
  auto *l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  QFont f = l->font();
  if (pointDelta) f.setPointSize(f.pointSize() + pointDelta);
  f.setBold(bold);
  l->setFont(f);
  l->setWordWrap(wrap);
  return l;
}

// Bold text beside a 32-pixel picture on a 200 by 48 minimum button, for the empty panels.
QToolButton *LargeButton(QWidget *parent, const char *name) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setIconSize(QSize(32, 32));
  b->setMinimumSize(200, 48);
  QFont f = b->font();
  f.setBold(true);
  b->setFont(f);
  return b;
}

// ExtendedSelection lets the user pick many rows for copy and delete. The custom menu policy sends
// right clicks to the popup handlers the constructor connects.
QTableView *MakeListView(QWidget *parent, const char *name, AddressListModel *model) {
  auto *v = new QTableView(parent);
  v->setObjectName(QLatin1String(name));
  v->setModel(model);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setShowGrid(false);
  v->setWordWrap(false);
  v->setCornerButtonEnabled(false);
  v->setContextMenuPolicy(Qt::CustomContextMenu);
  v->verticalHeader()->hide();
  // Every row the same height: the view places a million rows without asking for them.
  v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Row height is the font's line height plus 4 pixels.
  v->verticalHeader()->setDefaultSectionSize(v->fontMetrics().height() + 4);
  v->horizontalHeader()->setStretchLastSection(true);
  v->horizontalHeader()->setSectionsClickable(true);
  v->horizontalHeader()->setHighlightSections(false);
  v->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return v;
}

// A white panel with a title, a text and buttons, in place of an empty list.
QFrame *EmptyPanel(QWidget *parent, const char *name) {
  // White comes from the palette's Window colour, which autoFillBackground paints.
  auto *panel = new QFrame(parent);
  panel->setObjectName(QLatin1String(name));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, Qt::white);
  panel->setPalette(pal);
  return panel;
}

}  // namespace

// The window starts at 960 by 600; FitToScreen adjusts it on the first showing.
TExtractAddressesForm::TExtractAddressesForm(QWidget *parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("ExtractAddressesForm"));
  setWindowTitle(QStringLiteral("Extract E-mail addresses from Mailbox files"));
  setWindowIcon(ExtractToolImage(ExtractImage::Extract));
  resize(960, 600);

  using F = TExtractAddressesForm;
  ExtractAction = MakeAction("ExtractAction", QStringLiteral("Extract"), {}, &F::ExtractActionExecute);
  WebAction = MakeAction("WebAction", QStringLiteral("Web Extract"), QStringLiteral("Extract email addresses from Web"),
                         &F::WebActionExecute);
  UseFiltersAction = MakeAction("UseFiltersAction", QStringLiteral("Use filters"), {}, &F::UseFiltersActionExecute);
  MoveSelectedActionAction =
      MakeAction("MoveSelectedActionAction", QStringLiteral("Copy"), {}, &F::MoveSelectedActionActionExecute);
  EditFiltersAction = MakeAction("EditFiltersAction", QStringLiteral("Edit filters"), {}, &F::EditFiltersActionExecute);
  SortByAction = MakeAction("SortByAction", QStringLiteral("Sort by host"), {}, &F::SortByActionExecute);
  DeleteSelctedSourceAction =
      MakeAction("DeleteSelctedSourceAction", QStringLiteral("Delete"), {}, &F::DeleteSelctedSourceActionExecute);
  ClearSourceAction = MakeAction("ClearSourceAction", QStringLiteral("Clear source list"), {}, &F::ClearSourceActionExecute);
  DeleteResultAction = MakeAction("DeleteResultAction", QStringLiteral("Delete"), {}, &F::DeleteResultActionExecute);
  ClearResultListAction = MakeAction("ClearResultListAction", QStringLiteral("Clear"), {}, &F::ClearResultListActionExecute);
  ImportToTextAction =
      MakeAction("ImportToTextAction", QStringLiteral("Import to text file"), {}, &F::ImportToTextActionExecute);
  ImportToCSVAction =
      MakeAction("ImportToCSVAction", QStringLiteral("Import to CSV file (Excel)"), {}, &F::ImportToCSVActionExecute);
  CloseAction = MakeAction("CloseAction", QStringLiteral("Close"), {}, &F::CloseActionExecute);
  WebExtractSettingAction = MakeAction("WebExtractSettingAction", QStringLiteral("Web extract settings..."), {},
                                       &F::WebExtractSettingActionExecute);

  // Filters start on and sorting starts by host. The checked state of SortByAction is the sort key
  // that Sort reads.
  UseFiltersAction->setCheckable(true);
  UseFiltersAction->setChecked(true);
  SortByAction->setCheckable(true);
  SortByAction->setChecked(true);
  // The tool button stays pressed while a web extraction runs.
  WebAction->setCheckable(true);

  ExtractAction->setIcon(ExtractToolImage(ExtractImage::Extract));
  WebAction->setIcon(ExtractToolImage(ExtractImage::Web));
  UseFiltersAction->setIcon(ExtractToolImage(ExtractImage::UseFiltersOn));
  MoveSelectedActionAction->setIcon(ExtractToolImage(ExtractImage::Copy));
  EditFiltersAction->setIcon(ExtractToolImage(ExtractImage::EditFilters));
  SortByAction->setIcon(ExtractToolImage(ExtractImage::Sort));
  DeleteSelctedSourceAction->setIcon(ExtractToolImage(ExtractImage::Delete));
  DeleteResultAction->setIcon(ExtractToolImage(ExtractImage::Delete));
  ClearSourceAction->setIcon(ExtractToolImage(ExtractImage::Clear));
  ClearResultListAction->setIcon(ExtractToolImage(ExtractImage::Clear));
  ImportToTextAction->setIcon(ExtractToolImage(ExtractImage::ExportText));
  ImportToCSVAction->setIcon(ExtractToolImage(ExtractImage::ExportCsv));
  CloseAction->setIcon(ExtractToolImage(ExtractImage::Close));

  // The built-in captions are stored before translation; TranslateActions restores them before
  // each lookup and switches between them with the run state.
  extractCaption_ = ExtractAction->text();
  stopCaption_ = QStringLiteral("Stop Extract");
  useFiltersCaption_ = UseFiltersAction->text();

  // Both models read the same lists_ object and differ only in which list they show; they must
  // exist before BuildSourceSide and BuildResultSide hand them to the tables.
  SourceModel = new AddressListModel(lists_, AddressListModel::Kind::Source, this);
  ResultModel = new AddressListModel(lists_, AddressListModel::Kind::Result, this);

  // Top tool bar.
  ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
  // The bar is fixed in place, with captions under 32-pixel pictures. The same action objects
  // appear in the menus, so a changed caption or checked state shows everywhere.
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setMovable(false);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ToolBar1->setIconSize(QSize(32, 32));
  ToolBar1->addActions({ExtractAction, WebAction});
  ToolBar1->addSeparator();
  ToolBar1->addActions({UseFiltersAction, MoveSelectedActionAction, EditFiltersAction, SortByAction});

  BuildMenus();

  auto *central = new QWidget(this);
  auto *cv = new QVBoxLayout(central);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(0);
  auto *splitter = new QSplitter(Qt::Horizontal, central);
  splitter->setObjectName(QStringLiteral("Splitter1"));
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(BuildSourceSide());
  splitter->addWidget(BuildResultSide());
  cv->addWidget(splitter, 1);
  cv->addWidget(BuildWebPanel());
  setCentralWidget(central);
  // Entry i holds the built-in text for WebStatus i, in the same order as kWebStatusKeys, which
  // TranslateActionsAndLabels pairs by index.
  for (int i = 0; i < 4; ++i) webStatusTexts_[i] = QLatin1String(WebStatusText(static_cast<WebStatus>(i)));

  // Status bar: the counts (200 pixels, centred), then the run's progress.
  StatusPanel0 = new QLabel(this);
  StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
  StatusPanel0->setMinimumWidth(200);  // wider when its text needs it
  StatusPanel0->setAlignment(Qt::AlignCenter);
  StatusPanel1 = new QLabel(this);
  StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
  statusBar()->addWidget(StatusPanel0);
  statusBar()->addWidget(StatusPanel1, 1);

  // The request position is in viewport coordinates, so it is mapped to the screen before the
  // popup opens there.
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(p)); });
  connect(ListView2, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { PopupMenu2->popup(ListView2->viewport()->mapToGlobal(p)); });
  for (QTableView *v : {ListView1, ListView2}) {
    // A click on any column header sorts, and a second click reverses the direction.
    connect(v->horizontalHeader(), &QHeaderView::sectionClicked, this, [this] { ListViewColumnClick(); });
    connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { RefreshCounts(); });
  }

  // Esc anywhere in the window closes it.
  auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // WindowShortcut keeps Esc to this window and its children.
  esc->setContext(Qt::WindowShortcut);
  connect(esc, &QShortcut::activated, this, &QWidget::close);

  // The run's additions reach the views in batches.
  syncTimer_ = new QTimer(this);
  // Single shot with a fixed interval: the first change starts the timer, and later changes find
  // it running, so a burst ends in one SyncViews.
  syncTimer_->setSingleShot(true);
  syncTimer_->setInterval(kSyncIntervalMs);
  connect(syncTimer_, &QTimer::timeout, this, &F::SyncViews);
  // The listener is called by whatever thread changed the lists, so it only queues ScheduleSync,
  // which touches the timer on the window's thread.
  lists_.SetChangeListener([this] {
    // Any thread: the views are brought up to date on the window's thread.
    QMetaObject::invokeMethod(this, [this] { ScheduleSync(); }, Qt::QueuedConnection);
  });

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // Timer1 is started by FormCreate, not here.
  Timer1->setInterval(kTimer1IntervalMs);
  connect(Timer1, &QTimer::timeout, this, &F::Timer1Timer);

  // SaveAtExit runs even when the window is hidden or was never closed.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &F::SaveAtExit);

  // Runs last, because loading the files updates the views and labels built above.
  FormCreate();
}

TExtractAddressesForm::~TExtractAddressesForm() {
  // The browser goes before the run it reports to.
  if (web_) web_->SetBrowser(nullptr);
  // SetBrowser(nullptr) has already cleared the run's pointer to the host, so the host can go
  // first.
  webHost_.reset();
  web_.reset();
  // The run first: once it has ended, nothing calls the listener any more.
  thread_.reset();
  lists_.SetChangeListener(nullptr);
}

// Every action runs its handler through the captured member pointer; the hint goes through
// ApplyHint, which gets an empty hint for most actions.
QAction *TExtractAddressesForm::MakeAction(const char *name, const QString &caption, const QString &hint,
                                           void (TExtractAddressesForm::*execute)()) {
  auto *a = new QAction(caption, this);
  a->setObjectName(QLatin1String(name));
  quarrow::ui::ApplyHint(a, hint);
  connect(a, &QAction::triggered, this, [this, execute] { (this->*execute)(); });
  return a;
}

// FilesAction and WebExtractorMenuAction are the menus' own actions, so translating them renames
// the File and Web extractor menus. The popups reuse the tool bar's actions.
void TExtractAddressesForm::BuildMenus() {
  QMenu *file = menuBar()->addMenu(QStringLiteral("File"));
  FilesAction = file->menuAction();
  FilesAction->setObjectName(QStringLiteral("FilesAction"));
  file->addActions({ExtractAction, ImportToTextAction, ImportToCSVAction});
  file->addSeparator();
  file->addAction(CloseAction);

  EditMenu = menuBar()->addMenu(QStringLiteral("Edit"));
  EditMenu->setObjectName(QStringLiteral("EditMenu"));
  EditMenu->addActions({MoveSelectedActionAction, SortByAction});

  FilterMenu = menuBar()->addMenu(QStringLiteral("Filter"));
  FilterMenu->setObjectName(QStringLiteral("FilterMenu"));
  FilterMenu->addActions({UseFiltersAction, EditFiltersAction});

  QMenu *web = menuBar()->addMenu(QStringLiteral("Web extractor"));
  WebExtractorMenuAction = web->menuAction();
  WebExtractorMenuAction->setObjectName(QStringLiteral("WebExtractorMenuAction"));
  web->addActions({WebAction, WebExtractSettingAction});

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(ExtractAction);
  PopupMenu1->addSeparator();
  PopupMenu1->addActions({UseFiltersAction, MoveSelectedActionAction, EditFiltersAction, SortByAction});
  PopupMenu1->addSeparator();
  PopupMenu1->addActions({DeleteSelctedSourceAction, ClearSourceAction});

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  PopupMenu2->addActions({ImportToTextAction, ImportToCSVAction});
  PopupMenu2->addSeparator();
  PopupMenu2->addActions({UseFiltersAction, SortByAction});
  PopupMenu2->addSeparator();
  PopupMenu2->addActions({DeleteResultAction, ClearResultListAction});

  // The order of the translation pass.
  actions_ = {ImportToTextAction, ImportToCSVAction, CloseAction,        FilesAction,
              EditFiltersAction,  ExtractAction,     UseFiltersAction,   MoveSelectedActionAction,
              ClearResultListAction, SortByAction,   ClearSourceAction,  DeleteSelctedSourceAction,
              DeleteResultAction, WebAction,         WebExtractorMenuAction, WebExtractSettingAction};
}

// The side stacks the table panel and the empty panel in one QStackedLayout; RefreshCounts chooses
// between them.
QWidget *TExtractAddressesForm::BuildSourceSide() {
  auto *side = new QWidget(this);
  auto *v = new QVBoxLayout(side);
  v->setContentsMargins(4, 4, 2, 0);
  Label1 = MakeLabel(side, "Label1", QStringLiteral("source list"), 0, true);
  v->addWidget(Label1);

  SourcePanel = new QWidget(side);
  SourcePanel->setObjectName(QStringLiteral("SourcePanel"));
  auto *pv = new QVBoxLayout(SourcePanel);
  pv->setContentsMargins(0, 0, 0, 0);
  pv->setSpacing(0);
  ListView1 = MakeListView(SourcePanel, "ListView1", SourceModel);
  pv->addWidget(ListView1, 1);
  SourceToolBar = new QToolBar(SourcePanel);
  SourceToolBar->setObjectName(QStringLiteral("SourceToolBar"));
  SourceToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  SourceToolBar->setIconSize(QSize(16, 16));
  SourceToolBar->addActions({DeleteSelctedSourceAction, ClearSourceAction});
  pv->addWidget(SourceToolBar);

  SourceEmptyPanel = EmptyPanel(side, "SourceEmptyPanel");
  auto *ev = new QVBoxLayout(SourceEmptyPanel);
  ev->setContentsMargins(20, 20, 20, 20);
  ev->setSpacing(10);
  Label3 = MakeLabel(SourceEmptyPanel, "Label3", QStringLiteral("Source addresses list is empty"), 3, true, true);
  Label4 = MakeLabel(SourceEmptyPanel, "Label4",
                     QStringLiteral("The Source addresses list is empty, for add new addresses please click to "
                                    "'Extract' button on top of this dialog window."),
                     0, false, true);
  ExtractButton = LargeButton(SourceEmptyPanel, "ExtractButton");
  // The button shows ExtractAction itself, so its caption becomes the stop caption while a run is
  // going, and a press stops it.
  ExtractButton->setDefaultAction(ExtractAction);
  Label5 = MakeLabel(SourceEmptyPanel, "Label5", QStringLiteral("please check selected Mailbox files"), 0, false, true);
  MailboxManagerButton = new QPushButton(ExtractToolImage(ExtractImage::MailboxManager),
                                         QStringLiteral("Mailbox Manager"), SourceEmptyPanel);
  MailboxManagerButton->setObjectName(QStringLiteral("MailboxManagerButton"));
  MailboxManagerButton->setIconSize(QSize(32, 32));
  MailboxManagerButton->setMinimumSize(200, 48);
  MailboxManagerButton->setAutoDefault(false);
  {
    QFont f = MailboxManagerButton->font();
    f.setBold(true);
    MailboxManagerButton->setFont(f);
  }
  // Enabled only while the show hook is set; see UpdateHandOvers.
  connect(MailboxManagerButton, &QPushButton::clicked, this, &TExtractAddressesForm::MailboxManagerButtonClick);
  ev->addWidget(Label3);
  ev->addWidget(Label4);
  ev->addWidget(ExtractButton, 0, Qt::AlignLeft);
  ev->addSpacing(10);
  ev->addWidget(Label5);
  ev->addWidget(MailboxManagerButton, 0, Qt::AlignLeft);
  ev->addStretch(1);

  auto *stackHolder = new QWidget(side);
  sourceStack_ = new QStackedLayout(stackHolder);
  sourceStack_->addWidget(SourcePanel);
  sourceStack_->addWidget(SourceEmptyPanel);
  v->addWidget(stackHolder, 1);
  return side;
}

// Built like the source side; the empty panel's button is EditFiltersAction.
QWidget *TExtractAddressesForm::BuildResultSide() {
  auto *side = new QWidget(this);
  auto *v = new QVBoxLayout(side);
  v->setContentsMargins(2, 4, 4, 0);
  Label2 = MakeLabel(side, "Label2", QStringLiteral("sestination list"), 0, true);
  v->addWidget(Label2);

  ResultPanel = new QWidget(side);
  ResultPanel->setObjectName(QStringLiteral("ResultPanel"));
  auto *pv = new QVBoxLayout(ResultPanel);
  pv->setContentsMargins(0, 0, 0, 0);
  pv->setSpacing(0);
  ListView2 = MakeListView(ResultPanel, "ListView2", ResultModel);
  pv->addWidget(ListView2, 1);
  ResultToolBar = new QToolBar(ResultPanel);
  ResultToolBar->setObjectName(QStringLiteral("ResultToolBar"));
  ResultToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ResultToolBar->setIconSize(QSize(16, 16));
  ResultToolBar->addActions({DeleteResultAction, ClearResultListAction});
  ResultToolBar->addSeparator();
  ResultToolBar->addActions({ImportToTextAction, ImportToCSVAction});
  pv->addWidget(ResultToolBar);

  ResultEmptyPanel = EmptyPanel(side, "ResultEmptyPanel");
  auto *ev = new QVBoxLayout(ResultEmptyPanel);
  ev->setContentsMargins(20, 20, 20, 20);
  ev->setSpacing(10);
  Label6 = MakeLabel(ResultEmptyPanel, "Label6", QStringLiteral("Result addresses list is empty"), 3, true, true);
  Label7 = MakeLabel(ResultEmptyPanel, "Label7",
                     QStringLiteral("The Result list is empty, please setup or disable filters. Extract new addresses "
                                    "if the Source list empty to."),
                     0, false, true);
  EditFiltersButton = LargeButton(ResultEmptyPanel, "EditFiltersButton");
  EditFiltersButton->setDefaultAction(EditFiltersAction);
  ev->addWidget(Label6);
  ev->addWidget(Label7);
  ev->addWidget(EditFiltersButton, 0, Qt::AlignLeft);
  ev->addStretch(1);

  auto *stackHolder = new QWidget(side);
  resultStack_ = new QStackedLayout(stackHolder);
  resultStack_->addWidget(ResultPanel);
  resultStack_->addWidget(ResultEmptyPanel);
  v->addWidget(stackHolder, 1);
  return side;
}

// The panel stays hidden until RunState(true). Its bar runs 0 to 100 until Progress sets a
// maximum.
QWidget *TExtractAddressesForm::BuildWebPanel() {
  auto *panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("WebPanel"));
  panel->setFrameShape(QFrame::StyledPanel);
  auto *h = new QHBoxLayout(panel);
  h->setContentsMargins(10, 6, 6, 6);
  auto *text = new QVBoxLayout;
  text->setSpacing(3);
  Label8 = MakeLabel(panel, "Label8", QStringLiteral("Web email addresses extraction statistic"), 1, true);
  Label9 = MakeLabel(panel, "Label9", QString());
  auto *counts = new QGridLayout;
  counts->setHorizontalSpacing(8);
  counts->setVerticalSpacing(2);
  Label10 = MakeLabel(panel, "Label10", QStringLiteral("Page opened:"));
  Label11 = MakeLabel(panel, "Label11", QStringLiteral("0"), 0, true);
  Label12 = MakeLabel(panel, "Label12", QStringLiteral("Emails found: "));
  Label13 = MakeLabel(panel, "Label13", QStringLiteral("0"), 0, true);
  counts->addWidget(Label10, 0, 0);
  counts->addWidget(Label11, 0, 1);
  counts->addWidget(Label12, 1, 0);
  counts->addWidget(Label13, 1, 1);
  counts->setColumnStretch(2, 1);
  text->addWidget(Label8);
  text->addWidget(Label9);
  text->addLayout(counts);
  h->addLayout(text, 1);
  ProgressBar1 = new QProgressBar(panel);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setOrientation(Qt::Vertical);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setFixedWidth(16);
  h->addWidget(ProgressBar1);
  panel->hide();
  WebPanel = panel;
  return panel;
}

// Filters are loaded before the addresses, so AddLines adds them with the filter list already in
// place.
void TExtractAddressesForm::FormCreate() {
  LoadFilters();
  LoadAddList();
  Sort();  // the first sort: ascending, by host
  const auto state = lists_.State();
  // The loaded lists count as saved, so SaveAtExit writes AddList.txt only after something has
  // changed them.
  savedSourceLayout_ = state.sourceLayout;
  savedSourceRows_ = state.sourceRows;
  UpdateHandOvers();
  RefreshCounts();
  Timer1->start();
  // Set last; until then ShowError postpones its messages.
  created_ = true;
}

// ---------------------------------------------------------------------------
// Shell hooks and translation

void TExtractAddressesForm::SetFilterEditForm(TAddrFilterEditForm *form) { filterEditForm_ = form; }

void TExtractAddressesForm::UpdateHandOvers() {
  // Called again once the shell has set or cleared the hook, so the button follows it.
  MailboxManagerButton->setEnabled(static_cast<bool>(quarrow::ui::Hooks().ShowMailboxManager));
}

// A minimized window is restored rather than only shown, then brought to the front.
void TExtractAddressesForm::ShowWindow() {
  if (isMinimized()) showNormal();
  else show();
  raise();
  activateWindow();
}

void TExtractAddressesForm::StartAddressExtraction() {
  ShowWindow();
  // A run that is already going is left alone, since ExtractActionExecute would stop it.
  if (!Running()) ExtractActionExecute();
}

void TExtractAddressesForm::StartWebExtraction() {
  ShowWindow();
  // Same as above for the web run: a running one is not stopped.
  if (!WebRunning()) WebActionExecute();
}

// The dialog edits searchConfig_ in place; its SaveConfig writes it through SaveSearchConfig.
void TExtractAddressesForm::SetSearchEnginesForm(TSearchEnginesForm *form) {
  searchEnginesForm_ = form;
  if (!form) return;
  form->SetConfig(&searchConfig_);
  form->SaveConfig = [this] { SaveSearchConfig(); };
}

void TExtractAddressesForm::TranslateActions() {
  // The state captions go back to the ones the keys hold, so a missing key
  // gets the built-in caption as its default, never a state text.
  ExtractAction->setText(extractCaption_);
  UseFiltersAction->setText(useFiltersCaption_);
  struct Restore {
    TExtractAddressesForm *f;
    ~Restore() {
      // The destructor runs after stopCaption_ has been translated, so ApplyRunState shows the
      // translated text for the current run state.
      f->extractCaption_ = f->ExtractAction->text();
      f->useFiltersCaption_ = f->UseFiltersAction->text();
      f->ApplyRunState();
      if (!f->UseFiltersAction->isChecked()) f->ApplyUseFiltersState();
    }
  } restore{this};
  for (QAction *a : actions_) quarrow::ui::TranslateAction(kPrefix, a, quarrow::ui::ActionCaption::WithDefault);
  stopCaption_ = quarrow::ui::LangTextDef(kStopExtractKey, stopCaption_);
}

void TExtractAddressesForm::TranslateActionsAndLabels() {
  TranslateActions();
  // The headings show counts; their keys keep the built-in headings.
  Label1->setText(QStringLiteral("source list"));
  Label2->setText(QStringLiteral("sestination list"));
  struct Recount {
    TExtractAddressesForm *f;
    ~Recount() { f->RefreshCounts(); }
  } recount{this};
  for (QLabel *l : {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8, Label10, Label12})
    quarrow::ui::TranslateCaption(kPrefix, l, false);
  // Each status text falls back to its previous value when the key is missing.
  for (int i = 0; i < 4; ++i) webStatusTexts_[i] = quarrow::ui::LangTextDef(kWebStatusKeys[i], webStatusTexts_[i]);
  quarrow::ui::TranslateCaption(kPrefix, MailboxManagerButton, false);
  for (QMenu *m : {EditMenu, FilterMenu})
    m->setTitle(quarrow::ui::LangTextDef(std::string(kPrefix) + quarrow::ui::S(m->objectName()) + ".Caption", m->title()));
}

// ---------------------------------------------------------------------------
// Files

QString TExtractAddressesForm::CannotCreateText(const std::string &path, const std::string &error) {
  // The file helpers say "Cannot ... file "<path>". <reason>"; keep the reason.
  std::string reason = error;
  // Example: for path /d/a.txt and error text Cannot open file "/d/a.txt". Access is denied, the
  // reason becomes Access is denied. When the quoted path is not found, the whole error text is
  // the reason.
  const std::string quoted = "\"" + path + "\". ";
  const size_t at = error.find(quoted);
  if (at != std::string::npos) reason = error.substr(at + quoted.size());
  return QStringLiteral("Cannot create file \"%1\". %2").arg(Q8(path), Q8(reason));
}

// Each early call re-posts itself with a zero delay until created_ is set, then shows the text.
// The ShowMessage hook replaces the message box, and the box has no parent while the window is
// hidden.
void TExtractAddressesForm::ShowError(const QString &text) {
  if (!created_) {
    // Still being created at start-up: tell the user once the program runs.
    QTimer::singleShot(0, this, [this, text] { ShowError(text); });
    return;
  }
  if (ShowMessage) ShowMessage(this, text);
  else QMessageBox::critical(isVisible() ? this : nullptr, windowTitle(), text);
}

// A missing or unreadable file leaves the filter list empty, and SetFilters still runs so old
// filters never remain.
void TExtractAddressesForm::LoadFilters() {
  std::vector<AddrFilter> filters;
  const std::string path = FiltersPath();
  if (FileExists(path)) {
    try {
      filters = ParseFilterLines(ReadLinesFile(path));
    } catch (const std::exception &) {
      // An unreadable list is no list.
    }
  }
  lists_.SetFilters(std::move(filters));
}

// Returns false after telling the user, and EditFiltersActionExecute then skips the refilter.
bool TExtractAddressesForm::SaveFilters() {
  const std::string path = FiltersPath();
  try {
    WriteLinesFile(path, FilterFileLines(lists_.Filters()));
    return true;
  } catch (const std::exception &e) {
    ShowError(CannotCreateText(path, e.what()));
    return false;
  }
}

// Each line is added on its own; the views are updated once at the end, and only the first error
// is shown.
void TExtractAddressesForm::AddLines(const std::vector<std::string> &lines) {
  QString error;
  for (const std::string &line : lines) {
    try {
      lists_.AddAddrToList(line);
    } catch (const std::exception &e) {
      // An invalid mask: the address is in the source list; the rest go on.
      if (error.isEmpty()) error = Q8(e.what());
    }
  }
  SyncViews();
  if (!error.isEmpty()) ShowError(error);
}

// A missing or unreadable file adds nothing and shows nothing.
void TExtractAddressesForm::LoadAddList() {
  const std::string path = AddListPath();
  if (!FileExists(path)) return;
  std::vector<std::string> lines;
  try {
    lines = ReadLinesFile(path);
  } catch (const std::exception &) {
    return;
  }
  AddLines(lines);
}

// The state is taken before writing and counts as saved only after a successful write, so a failed
// save is tried again at exit.
bool TExtractAddressesForm::SaveAddList() {
  const std::string path = AddListPath();
  const auto state = lists_.State();
  try {
    WriteLinesFile(path, lists_.SourceRows());
  } catch (const std::exception &e) {
    ShowError(CannotCreateText(path, e.what()));
    return false;
  }
  savedSourceLayout_ = state.sourceLayout;
  savedSourceRows_ = state.sourceRows;
  return true;
}

// The file is read but not removed; only ClearSourceActionExecute deletes it, so each tick adds
// its lines again.
void TExtractAddressesForm::Timer1Timer() {
  const std::string path = TarnbyPath();
  if (!FileExists(path)) return;
  std::vector<std::string> lines;
  try {
    lines = ReadLinesFile(path);
  } catch (const std::exception &) {
    return;
  }
  AddLines(lines);
}

// Replaces the whole search configuration with what is in the settings folder.
void TExtractAddressesForm::LoadSearchConfig() { searchConfig_ = quarrow::LoadSearchConfig(SettingsFolder()); }

bool TExtractAddressesForm::SaveSearchConfig() {
  try {
    quarrow::SaveSearchConfig(SettingsFolder(), searchConfig_);
    return true;
  } catch (const FileError &e) {
    // The message names the file; the lists stay in effect for this run.
    const std::string what = e.what();
    // The error names the file it concerns: the engines file when its name appears in the message,
    // otherwise the hosts file.
    std::string path = SettingsFolder() + kSearchHostsFile;
    if (what.find(kSearchEnginesFile) != std::string::npos) path = SettingsFolder() + kSearchEnginesFile;
    ShowError(CannotCreateText(path, what));
    return false;
  }
}

// Registered for aboutToQuit, so it runs while the application objects still exist.
void TExtractAddressesForm::SaveAtExit() {
  // The browser must not outlive the application.
  if (web_) {
    web_->Stop();
    web_->SetBrowser(nullptr);
  }
  webHost_.reset();
  // The run must not outlive the program's objects.
  thread_.reset();
  const auto state = lists_.State();
  // Writes AddList.txt only when the source rows or their layout differ from the last load or
  // save.
  if (state.sourceLayout != savedSourceLayout_ || state.sourceRows != savedSourceRows_) SaveAddList();
}

// ---------------------------------------------------------------------------
// Views

void TExtractAddressesForm::ScheduleSync() {
  // A timer that is already running keeps its deadline, so updates wait at most 100 ms.
  if (!syncTimer_->isActive()) syncTimer_->start();
}

void TExtractAddressesForm::SyncViews() {
  // One snapshot feeds both models, so the two tables always show the same moment of the lists.
  const auto state = lists_.State();
  SourceModel->Sync(state.sourceRows, state.sourceLayout);
  ResultModel->Sync(state.resultRows, state.resultLayout);
  RefreshCounts();
}

void TExtractAddressesForm::RefreshCounts() {
  const int sources = SourceModel->rowCount();
  const int results = ResultModel->rowCount();
  // Example: with the built-in format and 12 sources and 3 results, the status bar reads 12 items
  // to 3 items. A count of 0 brings up that side's empty panel.
  StatusPanel0->setText(statusCountFormat_.arg(sources).arg(results));
  Label1->setText(sourceCountFormat_.arg(sources));
  Label2->setText(resultCountFormat_.arg(results));
  sourceStack_->setCurrentWidget(sources == 0 ? SourceEmptyPanel : SourcePanel);
  resultStack_->setCurrentWidget(results == 0 ? ResultEmptyPanel : ResultPanel);
}

std::vector<size_t> TExtractAddressesForm::SelectedRows(QTableView *view) const {
  // Selection ranges are flattened into sorted row numbers without repeats; ranges 5-6 and 2 give
  // 2, 5 and 6.
  std::vector<size_t> rows;
  const QItemSelection selection = view->selectionModel()->selection();
  for (const QItemSelectionRange &range : selection)
    for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(static_cast<size_t>(r));
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// ---------------------------------------------------------------------------
// The extraction run

TExtractThread &TExtractAddressesForm::Thread() {
  // The thread object is created on first use and then kept for every later run; its signals are
  // connected once here.
  if (!thread_) {
    thread_ = std::make_unique<TExtractThread>(lists_);
    connect(thread_.get(), &TExtractThread::progress, StatusPanel1, &QLabel::setText);
    // When a run ends, the Extract caption comes back and the views catch up at once, without
    // waiting for the sync timer.
    connect(thread_.get(), &TExtractThread::runEnded, this, [this] {
      ApplyRunState();
      SyncViews();
    });
  }
  return *thread_;
}

bool TExtractAddressesForm::Running() const { return thread_ && thread_->Running(); }

// Uses the caption that TranslateActions last stored for each state.
void TExtractAddressesForm::ApplyRunState() { ExtractAction->setText(Running() ? stopCaption_ : extractCaption_); }

void TExtractAddressesForm::ExtractActionExecute() {
  if (Running()) {
    // A run that is going is asked to stop, and a press while it stops asks again.
    thread_->RequestStop();  // the caption stays until the run has ended
    return;
  }
  std::vector<std::string> paths;
  // Without a mailbox catalog the run still starts, with no paths.
  if (MailboxCatalogExists())
    for (const MailboxEntry &e : CheckedEntriesSnapshot()) paths.push_back(e.Path.Text());
  Thread().Execute(paths);
  ApplyRunState();
}

// ---------------------------------------------------------------------------
// Web extraction

bool TExtractAddressesForm::WebRunning() const { return web_ && web_->Running(); }

// The checkable web action is kept equal to the real run state, undoing the toggle from the click
// itself.
void TExtractAddressesForm::ApplyWebState() { WebAction->setChecked(WebRunning()); }

bool TExtractAddressesForm::EnsureWebRun() {
  // The run and its browser host are made once and kept; on any failure both are dropped, so the
  // next press tries again.
  if (web_ && webHost_) return true;
  // The program always spaces its requests by more than 3 seconds.
  web_ = std::make_unique<WebExtraction>(lists_, static_cast<WebReporter &>(*this), kMakerSiteHost);
  QString error;
  std::unique_ptr<WebBrowserHost> host;
  // CreateWebBrowser takes precedence over the engine check and module loading.
  if (CreateWebBrowser) {
    host = CreateWebBrowser(*web_, error);
  } else if (const std::string refusal = WebEngineStartRefusal(); !refusal.empty()) {
    web_.reset();
    ShowError(Q8(refusal));
    return false;
  } else {
    // While the engine starts it notes that the application was made without
    // a shared OpenGL context (on purpose: making one costs every start of
    // the program; the module makes it now) and lists its graphics set-up.
    static QtMessageHandler previous = nullptr;
    // The lambda captures nothing, so it can serve as a handler function; the static variable lets
    // it pass the other messages on to the handler it replaced.
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
      if (text.contains(QLatin1String("AA_ShareOpenGLContexts")) ||
          (context.category && std::string_view(context.category) == "qt.webenginecontext"))
        return;
      if (previous) previous(type, context, text);
    });
    std::string why;
    if (const WebModuleApi *api = LoadWebModule(why)) host.reset(api->CreateHost(web_.get()));
    // The previous handler is back in place as soon as the host exists or has failed.
    qInstallMessageHandler(previous);
    error = Q8(why);
  }
  if (!host) {
    web_.reset();
    ShowError(quarrow::ui::MessageText("ExtractAddressesForm.BrowserEngineProblem",
                                       QStringLiteral("The web browser engine cannot be started: %1"))
                  .arg(error));
    return false;
  }
  webHost_ = std::move(host);
  // The run gets its browser only after both objects exist; the destructor and SaveAtExit clear
  // this link before dropping the host.
  web_->SetBrowser(webHost_.get());
  return true;
}

void TExtractAddressesForm::WebActionExecute() {
  // A second press stops the run that is going.
  if (WebRunning()) {
    web_->Stop();
    ApplyWebState();
    return;
  }
  if (!EnsureWebRun()) {
    ApplyWebState();
    return;
  }
  std::vector<std::string> errors;
  // Setting read errors are collected rather than thrown; the run starts with the bases that could
  // be read, and the errors are shown afterwards.
  const EngineBases bases = ReadEngineBases(
      [](std::string_view key) {
        try {
          return ReadSetting(key);
        } catch (const std::exception &) {
          return MissingMarker(key);  // no main.ini to read: the built-in bases
        }
      },
      &errors);
  web_->Start(UrlQueue(searchConfig_, bases));
  ApplyWebState();
  if (!errors.empty()) {
    QString text = QStringLiteral("main.ini:");
    for (const std::string &e : errors) text += QLatin1Char('\n') + Q8(e);
    ShowError(text);
  }
}

void TExtractAddressesForm::WebExtractSettingActionExecute() {
  if (!searchEnginesForm_) return;
  // Over this window: a dialog that belongs to the main window would bring
  // the main window up over this one.
  if (searchEnginesForm_->parentWidget() != this) searchEnginesForm_->setParent(this, searchEnginesForm_->windowFlags());
  searchEnginesForm_->ShowModal();
}

void TExtractAddressesForm::RunState(bool running) {
  // Called by the web run: a new run starts with an empty status line and an empty bar, and the
  // panel is only visible while a run is going.
  if (running) {
    Label9->clear();
    ProgressBar1->setValue(0);
  }
  WebPanel->setVisible(running);
  ApplyWebState();
}

void TExtractAddressesForm::Status(WebStatus status) {
  // The status's numeric value indexes webStatusTexts_, which holds 4 entries.
  Label9->setText(webStatusTexts_[static_cast<int>(status)]);
}

void TExtractAddressesForm::Progress(int position, int maximum) {
  ProgressBar1->setValue(0);
  // Reset to 0 before the new maximum, then set to the current position.
  ProgressBar1->setMaximum(maximum);
  ProgressBar1->setValue(position);
}

void TExtractAddressesForm::Counts(uint32_t pagesOpened, uint32_t emailsFound) {
  // GroupDigits formats both counts from a signed 64-bit value.
  Label11->setText(Q8(GroupDigits(static_cast<long long>(pagesOpened))));
  Label13->setText(Q8(GroupDigits(static_cast<long long>(emailsFound))));
}

// ---------------------------------------------------------------------------
// Filters, sorting and rows

void TExtractAddressesForm::ApplyUseFiltersState() {
  // The picture and the caption both follow the checked state; the caption is the translated one
  // for on or off.
  const bool on = UseFiltersAction->isChecked();
  UseFiltersAction->setIcon(ExtractToolImage(on ? ExtractImage::UseFiltersOn : ExtractImage::UseFiltersOff));
  try {
    UseFiltersAction->setText(quarrow::ui::LangText(on ? kUseFiltersKey : kNotUseFiltersKey));
  } catch (const std::exception &) {
    // No language file to read: the caption stays.
  }
}

void TExtractAddressesForm::Refilter() {
  QString error;
  try {
    // A failed refilter still refreshes the caption and the views before the error is shown.
    lists_.Refilter();
  } catch (const std::exception &e) {
    error = Q8(e.what());
  }
  ApplyUseFiltersState();
  SyncViews();
  if (!error.isEmpty()) ShowError(error);
}

void TExtractAddressesForm::UseFiltersActionExecute() {
  // The click has already toggled the action, so its checked state is the new setting.
  lists_.SetUseFilters(UseFiltersAction->isChecked());
  Refilter();
}

void TExtractAddressesForm::Sort() {
  // Each call inverts every bit of sortDirection_, so calls alternate between two values, which
  // reverses the direction; a result of 0 becomes 1, so the lists never get 0.
  sortDirection_ = ~sortDirection_;
  if (sortDirection_ == 0) sortDirection_ = 1;
  const bool byHost = SortByAction->isChecked();
  // The key comes from SortByAction, so toggling that action changes the key and the direction in
  // one call.
  lists_.SortRows(byHost, sortDirection_);
  const QString caption = byHost ? byHostCaption_ : byNameCaption_;
  SourceModel->SetCaption(caption);
  ResultModel->SetCaption(caption);
  SyncViews();
}

void TExtractAddressesForm::SortByActionExecute() { Sort(); }

// Loads the format strings RefreshCounts and Sort use and reapplies the column caption for the
// current sort key.
void TExtractAddressesForm::TranslateBuiltInTexts() {
  using quarrow::ui::MessageText;
  quarrow::ui::TranslateTitle(this, "ExtractAddressesForm.");
  ToolBar1->setWindowTitle(MessageText("ExtractAddressesForm.ToolBar1.Caption", QStringLiteral("Toolbar")));
  sourceCountFormat_ = MessageText("ExtractAddressesForm.SourceCount", QStringLiteral("source list: %1 items"));
  resultCountFormat_ = MessageText("ExtractAddressesForm.ResultCount", QStringLiteral("result list: %1 items"));
  statusCountFormat_ = MessageText("ExtractAddressesForm.StatusCount", QStringLiteral("%1 items to %2 items"));
  byHostCaption_ = MessageText("ExtractAddressesForm.SortedByHost", QStringLiteral("Addresses (sorted by host name)"));
  byNameCaption_ = MessageText("ExtractAddressesForm.SortedByName", QStringLiteral("Addresses (sorted by name)"));
  const QString caption = SortByAction->isChecked() ? byHostCaption_ : byNameCaption_;
  SourceModel->SetCaption(caption);
  ResultModel->SetCaption(caption);
  RefreshCounts();
}

// Any column's header sorts; which column was clicked does not matter.
void TExtractAddressesForm::ListViewColumnClick() { Sort(); }

void TExtractAddressesForm::MoveSelectedActionActionExecute() {
  // Copies the selected source rows, in ascending order, into the result list; with nothing
  // selected nothing happens.
  std::vector<size_t> rows = SelectedRows(ListView1);
  if (rows.empty()) return;
  lists_.CopyToResult(std::move(rows));
  SyncViews();
}

void TExtractAddressesForm::EditFiltersActionExecute() {
  if (!filterEditForm_) return;
  // The dialog's OK has already put its filters into lists_; the file is saved next, and the lists
  // are refiltered only when the save succeeded.
  if (filterEditForm_->ShowModal() != QDialog::Accepted) return;
  if (!SaveFilters()) return;
  Refilter();
}

void TExtractAddressesForm::DeleteSelctedSourceActionExecute() {
  std::vector<size_t> rows = SelectedRows(ListView1);
  if (rows.empty()) return;
  lists_.DeleteSourceRows(std::move(rows));
  SyncViews();
}

void TExtractAddressesForm::DeleteResultActionExecute() {
  std::vector<size_t> rows = SelectedRows(ListView2);
  if (rows.empty()) return;
  lists_.DeleteResultRows(std::move(rows));
  SyncViews();
}

void TExtractAddressesForm::ClearSourceActionExecute() {
  // Tarnby.txt is deleted along with the source list, so the next Timer1 tick does not fill it
  // again; a failed removal is ignored.
  lists_.ClearSource();
  const std::string tarnby = TarnbyPath();
  if (FileExists(tarnby)) {
    std::error_code ec;
    std::filesystem::remove(tarnby, ec);
  }
  SyncViews();
}

void TExtractAddressesForm::ClearResultListActionExecute() {
  // Empties only the result list; the source list stays.
  lists_.ClearResult();
  SyncViews();
}

// ---------------------------------------------------------------------------
// Export

void TExtractAddressesForm::Export(bool csv) {
  // The configured folder, or home when it is not there (a first run, a
  // folder since removed).
  QString folder = Q8(CurrentSettings().ExtractFolder);
  // The file name is placed in the chosen folder, and the first entry in the file-type list
  // matches the chosen format.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  const QString preset = folder + (csv ? QStringLiteral("address.csv") : QStringLiteral("address.txt"));
  const QString text = quarrow::ui::LangTextOr("ExtractAddressesForm.TextFilesFilter", QStringLiteral("Text files (*.txt)"));
  const QString table = quarrow::ui::LangTextOr("ExtractAddressesForm.CsvFilesFilter", QStringLiteral("CSV files (*.csv)"));
  const QString all = quarrow::ui::LangTextOr("ExtractAddressesForm.AllFilesFilter", QStringLiteral("All files (*)"));
  const QString filter = (csv ? table + QStringLiteral(";;") + text : text + QStringLiteral(";;") + table) +
                         QStringLiteral(";;") + all;
  QString chosen;
  if (ChooseSaveFile) {
    chosen = ChooseSaveFile(this, preset, filter);
  } else {
    // DontConfirmOverwrite: an existing file is replaced without a question.
    chosen = QFileDialog::getSaveFileName(this, QString(), preset, filter, nullptr, QFileDialog::DontConfirmOverwrite);
  }
  // An empty name means the user cancelled; nothing is written.
  if (chosen.isEmpty()) return;
  const std::string path = quarrow::ui::S(chosen);
  const std::vector<std::string> lines = ExportLines(lists_.ResultCaptions(), csv);
  try {
    WriteLinesFile(path, lines);
  } catch (const std::exception &e) {
    ShowError(CannotCreateText(path, e.what()));
    return;
  }
  // Reports how many lines were written and to which file.
  StatusPanel1->setText(quarrow::ui::LangTextOr("ExtractAddressesForm.ExportDone",
                                                QStringLiteral("%1 addresses written to \"%2\""))
                            .arg(QString::number(lines.size()), chosen));
}

void TExtractAddressesForm::ImportToTextActionExecute() { Export(false); }

void TExtractAddressesForm::ImportToCSVActionExecute() { Export(true); }

// ---------------------------------------------------------------------------
// Window

void TExtractAddressesForm::MailboxManagerButtonClick() {
  // Looked up when pressed: the manager fills its hook when the windows are connected.
  const auto &show = quarrow::ui::Hooks().ShowMailboxManager;
  // Nothing happens while no manager hook is set.
  if (show) show();
}

void TExtractAddressesForm::CloseActionExecute() { close(); }

bool TExtractAddressesForm::FormClose() {
  // Only asks the run to stop; the source list is saved right after, without waiting for the run
  // to end.
  if (thread_) thread_->RequestStop();
  return SaveAddList();
}

void TExtractAddressesForm::closeEvent(QCloseEvent *e) {
  // The window hides even when AddList.txt could not be written: the user
  // has been told, and the lists stay as they are (the exit saves again).
  FormClose();
  // The close is accepted whatever FormClose returned.
  e->accept();
}

bool TExtractAddressesForm::event(QEvent *e) {
  // Every activation reads Tarnby.txt, besides the 10-second timer.
  if (e->type() == QEvent::WindowActivate) Timer1Timer();
  return QMainWindow::event(e);
}

void TExtractAddressesForm::showEvent(QShowEvent *e) {
  // FitToScreen runs only at the first showing; later showings keep the window where the user left
  // it.
  if (!placed_) {
    placed_ = true;
    quarrow::ui::FitToScreen(this);
  }
  QMainWindow::showEvent(e);
}
