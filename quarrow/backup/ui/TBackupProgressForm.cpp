/*
 * Runs a mailbox backup on a TBackupThread and shows its progress in a non-modal dialog: a status
 * line over an overall gauge, counters, a mailbox list with status images, and a collapsible lower
 * part with details, log and exception pages. StartBackup checks the backup folder, clears every
 * display and starts the thread, which is given the form itself. The form's public methods, such
 * as SetStatus, AddMailboxRow, SetRowStatus, ShowProgress, LogMessage and ReportException, fill
 * the displays. ThreadFinished, queued on the thread's finished signal, releases the thread and
 * turns Cancel into Close. Cancel and close only set BackupStopRequested and hide the window, so a
 * run stops at its own check points.
 */
#include "TBackupProgressForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeView>
#include <QUrl>
#include <iterator>

#include "Localization.h"
#include "TBackupThread.h"
#include "catalog.h"
#include "datetime.h"
#include "settings.h"

using namespace quarrow;

namespace {

// Pixel layout: the dialog width, the y of the bevel that ends the collapsed layout, and the top
// and height of the tab pages that the expanded layout adds.
constexpr int kWidth = 392;
constexpr int kBevelTop = 160;
constexpr int kPagesTop = 168;
constexpr int kPagesHeight = 302;

// Passes the size explicitly, so the whole std::string converts from UTF-8, embedded zero bytes
// included.
QString Q8(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Grouped(int64_t n) { return Q8(GroupDigits(n)); }

// The status texts of a run (built into backup_run.cpp) and of its mailbox
// rows, with the keys that word them in the selected language.
constexpr const char *kRunTexts[] = {
    "Initializing...",  "Checking Mailboxes...", "Backup Mailboxes...",     "ZIP backuped objects...",
    "Backup email...",  "Backup attach...",      "Backup email as text...", "Backup email as HTML...",
    "wait...",          "checking...",           "OK",                      "Fail",
    "opening...",       "processing...",         "exception",               "failed",
    "complete"};
constexpr const char *kRunTextKeys[] = {
    "BackupProgressForm.Status.Initializing", "BackupProgressForm.Status.Checking",
    "BackupProgressForm.Status.Backup",       "BackupProgressForm.Status.Zip",
    "BackupProgressForm.Status.Email",        "BackupProgressForm.Status.Attachments",
    "BackupProgressForm.Status.Text",         "BackupProgressForm.Status.Html",
    "BackupProgressForm.Row.Wait",            "BackupProgressForm.Row.Checking",
    "BackupProgressForm.Row.OK",              "BackupProgressForm.Row.Fail",
    "BackupProgressForm.Row.Opening",         "BackupProgressForm.Row.Processing",
    "BackupProgressForm.Row.Exception",       "BackupProgressForm.Row.Failed",
    "BackupProgressForm.Row.Complete"};
// The two tables are paired by index, so RunText maps kRunTexts[i] to kRunTextKeys[i]. Adding a
// text without its key stops the build.
static_assert(std::size(kRunTexts) == std::size(kRunTextKeys));
constexpr const char *kCheckingMailboxKey = "BackupProgressForm.Status.CheckingMailbox";
constexpr const char *kFolderProblemKey = "BackupProgressForm.FolderNotWritable";
constexpr const char *kNoBackupFolderKey = "BackupProgressForm.NoBackupFolder";

// Only exact matches are translated. For example "OK" looks up BackupProgressForm.Row.OK with "OK"
// as fallback. A text starting with the checking prefix keeps the rest, the mailbox name, as %1.
// Any other text comes back unchanged.
QString RunText(const QString &text) {
  for (size_t i = 0; i < std::size(kRunTexts); ++i)
    if (text == QLatin1String(kRunTexts[i])) return quarrow::ui::MessageText(kRunTextKeys[i], text);
  const QLatin1String checking("Checking Mailboxe: ");
  if (text.startsWith(checking))
    return quarrow::ui::MessageText(kCheckingMailboxKey, QStringLiteral("Checking Mailboxe: %1")).arg(text.mid(checking.size()));
  return text;
}

// BackupFolderProblem's text for a folder that cannot be written, worded in
// the selected language; the system's reason stays as it is.
QString FolderProblemText(const std::string &folder, const std::string &problem) {
  const std::string lead = "Cannot write into the backup folder \"" + folder + "\". ";
  // rfind with position 0 tests for a prefix. For folder D:\bk and problem `Cannot write into the
  // backup folder "D:\bk". Access denied.`, the lead is replaced by the translated sentence and
  // "Access denied." becomes %2. A problem with any other wording is shown as given.
  if (problem.rfind(lead, 0) != 0) return Q8(problem);
  return quarrow::ui::MessageText(kFolderProblemKey, QStringLiteral("Cannot write into the backup folder \"%1\". %2"))
      .arg(Q8(folder), Q8(problem.substr(lead.size())));
}

// The row images: green plus, green arrow, green check, yellow warning, and
// a red cross for a mailbox whose files could not all be written.
QIcon RowImage(int index) {
  // Starts fully transparent so only the drawn shape shows on the list row. The constructor builds
  // one image for each index from 0 to kRowFailed.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor green(0, 150, 0);
  switch (index) {
    case 0:
      p.fillRect(6, 2, 4, 12, green);
      p.fillRect(2, 6, 12, 4, green);
      break;
    case 1: {
      QPainterPath arrow;
      arrow.moveTo(2, 6), arrow.lineTo(8, 6), arrow.lineTo(8, 2), arrow.lineTo(14, 8);
      arrow.lineTo(8, 14), arrow.lineTo(8, 10), arrow.lineTo(2, 10), arrow.closeSubpath();
      p.fillPath(arrow, green);
      break;
    }
    case 2:
      p.setPen(QPen(green, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(7, 12), QPointF(13, 3)}));
      break;
    case kRowFailed:
      p.setPen(QPen(QColor(200, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
      p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
      break;
    // Any index other than 0, 1, 2 and kRowFailed gets the yellow warning triangle, with a black
    // bar and dot drawn inside it.
    default: {
      QPainterPath tri;
      tri.moveTo(8, 1), tri.lineTo(15, 15), tri.lineTo(1, 15), tri.closeSubpath();
      p.fillPath(tri, QColor(250, 210, 0));
      p.setPen(QPen(QColor(120, 90, 0), 1));
      p.drawPath(tri);
      p.fillRect(7, 5, 2, 6, Qt::black);
      p.fillRect(7, 12, 2, 2, Qt::black);
      break;
    }
  }
  return QIcon(pm);
}

QPixmap Banner() {
  // The banner is 161 pixels high, the same as Image2, which shows it behind the upper controls.
  QPixmap pm(kWidth, 161);
  QPainter p(&pm);
  QLinearGradient g(0, 0, 0, 161);
  g.setColorAt(0, QColor(236, 243, 253));
  g.setColorAt(1, QColor(208, 224, 250));
  p.fillRect(pm.rect(), g);
  return pm;
}

void SetBarColour(QProgressBar *bar, QColor colour) {
  // The bar's own text is hidden because labels with a translucent background are laid over the
  // gauges. Label17 sits over Gauge2 and Label11 over Gauge1.
  bar->setTextVisible(false);
  bar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #8c9cb8; background: white; }"
                                    "QProgressBar::chunk { background-color: %1; }")
                         .arg(colour.name()));
}

// A gauge keeps its position between 0 and its maximum; a maximum of 0 shows
// an empty bar (a 0..0 range would make the bar busy).
void SetGauge(QProgressBar *bar, int64_t max, int64_t pos) {
  if (max <= 0) {
    bar->setRange(0, 1);
    bar->setValue(0);
    return;
  }
  // A maximum beyond int range is cut to INT32_MAX, and the position is held inside 0..m. For max
  // 10 and pos 12 the bar shows 10 of 10, and for pos -3 it shows 0.
  int m = static_cast<int>(std::min<int64_t>(max, INT32_MAX));
  bar->setRange(0, m);
  bar->setValue(static_cast<int>(std::clamp<int64_t>(pos, 0, m)));
}

class StatusColourDelegate : public QStyledItemDelegate {
 public:
  explicit StatusColourDelegate(TBackupProgressForm *form) : QStyledItemDelegate(form), form_(form) {}

 protected:
  // Lets the form set each cell's text colour after the default options are filled in, so the
  // colours follow the row's current image and status data.
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    form_->ListView1AdvancedCustomDrawSubItem(index.column(), *option);
  }

 private:
  TBackupProgressForm *form_;
};

// The status line over the gauge: one line whatever the language; a text
// wider than the line ends in "..." and shows whole as the tool tip.
class StatusLineLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    const QRect r = contentsRect();
    // The elided text is worked out on every paint from the current width and font. The tool tip
    // is cleared again once the full text fits.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    setToolTip(shown == text() ? QString() : text());
    style()->drawItemText(&p, r, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shown, foregroundRole());
  }
};

QLabel *MakeLabel(QWidget *parent, const char *name, const QString &caption, int x, int y) {
  auto *l = new QLabel(caption, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->move(x, y);
  // The label's size follows its caption at creation; Translate resizes it again after changing
  // the text.
  l->adjustSize();
  return l;
}

QLineEdit *MakeField(QWidget *parent, const char *name, int x, int y, int w) {
  auto *e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  e->setGeometry(x, y, w, 21);
  QPalette pal = e->palette();
  // The read-only field takes the button colour as its background, so it reads as a display rather
  // than an input.
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  e->setPalette(pal);
  return e;
}

QTextEdit *MakeRichEdit(QWidget *parent, const char *name, bool wrap) {
  auto *e = new QTextEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  // The page shows only what AppendLine inserts, with its own per-line formats. The scroll bar
  // stays on so the page width does not jump when lines arrive.
  e->setAcceptRichText(false);
  e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The log page keeps long lines unwrapped; the exception page wraps them to the widget width.
  e->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  return e;
}

}  // namespace

TBackupProgressForm::TBackupProgressForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("BackupProgressForm"));
  setWindowTitle(QStringLiteral("Backup Mailboxes"));
  setModal(false);
  // The layout places controls by pixel; the dialog font keeps the texts
  // inside their places.
  QFont small = font();
  small.setPointSizeF(8);
  setFont(small);

  // Controls are created in stacking order. Image2 comes first so the gauge, labels and buttons
  // made later are drawn over the banner.
  Image2 = new QLabel(this);
  Image2->setObjectName(QStringLiteral("Image2"));
  Image2->setGeometry(0, 0, kWidth, 161);
  Image2->setPixmap(Banner());
  Image2->setScaledContents(true);

  Gauge2 = new QProgressBar(this);
  Gauge2->setObjectName(QStringLiteral("Gauge2"));
  Gauge2->setGeometry(7, 6, 332, 19);
  SetBarColour(Gauge2, QColor(185, 207, 249));
  SetGauge(Gauge2, 0, 0);

  // Label17 is fixed to 324 pixels over the 332-pixel Gauge2, so StatusLineLabel elides any longer
  // status text.
  Label17 = new StatusLineLabel(QStringLiteral("Backup process status"), this);
  Label17->setObjectName(QStringLiteral("Label17"));
  Label17->setProperty("Elided", true);
  Label17->move(12, 9);
  Label17->adjustSize();
  QFont bold = Label17->font();
  bold.setBold(true);
  Label17->setFont(bold);
  Label17->setAttribute(Qt::WA_TranslucentBackground);
  Label17->setFixedWidth(324);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(348, 6, 39, 40);
  Image1->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));
  Image1->setAlignment(Qt::AlignCenter);

  Label5 = MakeLabel(this, "Label5", QStringLiteral("Mailboxes:"), 23, 29);
  Label6 = MakeLabel(this, "Label6", QStringLiteral("Folders:"), 23, 51);
  Label7 = MakeLabel(this, "Label7", QStringLiteral("Emails:"), 23, 73);
  Label8 = MakeLabel(this, "Label8", QStringLiteral("Size:"), 23, 96);
  Label9 = MakeLabel(this, "Label9", QStringLiteral("0"), 84, 29);
  Label10 = MakeLabel(this, "Label10", QStringLiteral("0"), 84, 51);
  Label12 = MakeLabel(this, "Label12", QStringLiteral("0"), 84, 73);
  Label13 = MakeLabel(this, "Label13", QStringLiteral("0"), 84, 96);
  for (QLabel *l : {Label9, Label10, Label12, Label13}) l->setFixedWidth(250);

  // The check box has no text of its own; Label14 beside it carries its caption. RunEnded reads
  // its state.
  CheckBox1 = new QCheckBox(this);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->move(16, 130);
  CheckBox1->adjustSize();
  Label14 = MakeLabel(this, "Label14", QStringLiteral("close this dialog when complete"), 40, 132);

  Button2 = new QPushButton(QStringLiteral("<< Details"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(229, 126, 75, 25);
  Button2->setAutoDefault(false);
  Button1 = new QPushButton(QStringLiteral("Cancel"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(312, 126, 75, 25);
  Button1->setAutoDefault(false);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(0, kBevelTop, kWidth, 2);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setGeometry(0, kPagesTop, kWidth, kPagesHeight);

  // Page "mailbox".
  ListView1 = new QTreeView;
  ListView1->setObjectName(QStringLiteral("ListView1"));
  // Column 0 holds the name with the row image, column 1 the status, column 2 the path. The
  // delegate and the row methods use these column numbers.
  ListModel = new QStandardItemModel(0, 3, this);
  ListModel->setHorizontalHeaderLabels({QStringLiteral("name"), QStringLiteral("status"), QStringLiteral("path")});
  ListView1->setModel(ListModel);
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setIconSize(QSize(16, 16));
  ListView1->header()->setSectionsClickable(false);
  ListView1->header()->setStretchLastSection(true);
  ListView1->setColumnWidth(0, 90);
  ListView1->setColumnWidth(1, 75);
  ListView1->setItemDelegate(new StatusColourDelegate(this));
  {
    // The selection stays visible when the list has no focus.
    QPalette pal = ListView1->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    ListView1->setPalette(pal);
  }
  // addTab takes the parentless list view into the tab widget; the two text pages below are given
  // to it the same way.
  PageControl1->addTab(ListView1, QStringLiteral("mailbox"));
  // The image index passed to AddMailboxRow and SetRowImage selects from this list. Indexes
  // outside 0..kRowFailed get no icon.
  for (int i = 0; i <= kRowFailed; ++i) ImageList1.push_back(RowImage(i));

  // Page "details".
  auto *details = new QWidget;
  details->setObjectName(QStringLiteral("TabSheet2"));
  Label1 = MakeLabel(details, "Label1", QStringLiteral("progress:"), 8, 14);
  Gauge1 = new QProgressBar(details);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Gauge1->setGeometry(90, 13, 280, 17);
  SetBarColour(Gauge1, QColor(129, 169, 243));
  SetGauge(Gauge1, 0, 0);
  // Label11 lies inside Gauge1's rectangle and shows the count and size text that ShowProgress
  // sets.
  Label11 = MakeLabel(details, "Label11", QStringLiteral("count: 0 size: 0"), 96, 14);
  Label11->setAttribute(Qt::WA_TranslucentBackground);
  Label11->setFixedWidth(268);
  Label2 = MakeLabel(details, "Label2", QStringLiteral("backup folder:"), 8, 48);
  Edit4 = MakeField(details, "Edit4", 90, 45, 252);
  Button3 = new QPushButton(QStringLiteral("..."), details);
  Button3->setObjectName(QStringLiteral("Button3"));
  Button3->setGeometry(346, 45, 24, 21);
  Button3->setAutoDefault(false);
  Label3 = MakeLabel(details, "Label3", QStringLiteral("mailbox file:"), 8, 78);
  Edit1 = MakeField(details, "Edit1", 90, 75, 280);
  Label4 = MakeLabel(details, "Label4", QStringLiteral("email:"), 8, 108);
  Edit3 = MakeField(details, "Edit3", 90, 105, 280);
  Label16 = MakeLabel(details, "Label16", QStringLiteral("folder:"), 8, 138);
  Edit2 = MakeField(details, "Edit2", 90, 135, 280);
  PageControl1->addTab(details, QStringLiteral("details"));

  LogRichEdit = MakeRichEdit(nullptr, "LogRichEdit", false);
  PageControl1->addTab(LogRichEdit, QStringLiteral("log"));
  ExceptRichEdit = MakeRichEdit(nullptr, "ExceptRichEdit", true);
  PageControl1->addTab(ExceptRichEdit, QStringLiteral("exception"));

  connect(Button1, &QPushButton::clicked, this, &TBackupProgressForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TBackupProgressForm::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TBackupProgressForm::Button3Click);

  // Runs last because it sizes the window from the layout built above.
  FormCreate();
}

TBackupProgressForm::~TBackupProgressForm() {
  // quarrow ends while a run goes on: stop it at its next check point and
  // let it finish before the window it reports to goes.
  if (thread_) {
    // The flag is set before the release and wait, so once the thread goes on it sees the stop
    // request.
    BackupStopRequested = true;
    thread_->Report().Release();
    thread_->wait();
    // Deleting only after wait() returns means the QThread object is never destroyed while its
    // thread still runs.
    delete thread_;
    thread_ = nullptr;
  }
}

void TBackupProgressForm::FormCreate() {
  // Starts collapsed at 162 pixels. It is centred as if expanded to 470 pixels, so opening the
  // details later still fits on the screen.
  setFixedSize(kWidth, CollapsedHeight());
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center().x() - kWidth / 2, area.center().y() - ExpandedHeight() / 2);
  }
}

// The window's height counts its client area only; the two layouts end at
// the bevel and below the pages.
int TBackupProgressForm::CollapsedHeight() const { return kBevelTop + 2; }
// Both heights are client-area heights; Button2Click adds the frame when it checks the screen
// bottom.
int TBackupProgressForm::ExpandedHeight() const { return kPagesTop + kPagesHeight; }

void TBackupProgressForm::TranslateBuiltInTexts() {
  quarrow::ui::TranslateTitle(this, "BackupProgressForm.");
  static const char *const kTabs[] = {"mailbox", "details", "log", "exception"};
  // The tab keys are Tab0 to Tab3 in page order, and the built-in names serve as fallbacks; i < 4
  // keeps the index inside kTabs.
  for (int i = 0; i < PageControl1->count() && i < 4; ++i)
    PageControl1->setTabText(i, quarrow::ui::MessageText("BackupProgressForm.PageControl1.Tab" + std::to_string(i),
                                                         QString::fromLatin1(kTabs[i])));
  static const char *const kColumns[] = {"name", "status", "path"};
  // Column keys are Columns0.Caption to Columns2.Caption, matching the three model columns.
  for (int c = 0; c < 3; ++c)
    ListModel->setHeaderData(c, Qt::Horizontal,
                             quarrow::ui::MessageText("BackupProgressForm.ListView1.Columns" + std::to_string(c) +
                                                          ".Caption",
                                                      QString::fromLatin1(kColumns[c])));
}

void TBackupProgressForm::Translate() {
  for (QLabel *l : {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8, Label9, Label10, Label11, Label12,
                    Label13, Label14, Label16, Label17})
  {
    quarrow::ui::TranslateCaption("BackupProgressForm.", l);
    l->adjustSize();  // placed by pixel: the label takes its new text's size
  }
  // Both captions are kept, because Button1 switches between them when a run starts and when it
  // finishes.
  cancelCaption_ = quarrow::ui::LangTextOr("BackupProgressForm.Button1.Caption", QStringLiteral("Cancel"));
  closeCaption_ = quarrow::ui::LangTextOr("BackupProgressForm.CloseButton", QStringLiteral("Close"));
  Button2->setText(quarrow::ui::LangTextOr("BackupProgressForm.Button2.Caption", QStringLiteral("<< Details")));
  // Before any run, and during one, the button says Cancel. Once a run has set runFolder_ and
  // ended, it says Close.
  Button1->setText(Running() || runFolder_.isEmpty() ? cancelCaption_ : closeCaption_);
}

bool TBackupProgressForm::StartBackup() {
  std::vector<BackupMailbox> mailboxes;
  // Only the checked entries are passed on, as name, path and size, and the options come from the
  // current settings.
  for (const MailboxEntry &e : CheckedEntriesSnapshot()) mailboxes.push_back({e.Name.Text(), e.Path.Text(), e.Size});
  return StartBackup(std::move(mailboxes), BackupOptionsFrom(CurrentSettings()));
}

bool TBackupProgressForm::StartBackup(std::vector<BackupMailbox> mailboxes, BackupOptions options,
                                      std::shared_ptr<MailLibrary> library) {
  // A second run is refused while one goes on; the window is only brought forward, and false
  // reports that nothing was started.
  if (thread_) {
    show();
    raise();
    activateWindow();
    return false;
  }
  if (options.BackupFolder.empty()) {
    // The run would write into the root of the file system.
    QMessageBox::warning(parentWidget(), windowTitle(),
                         quarrow::ui::MessageText(kNoBackupFolderKey,
                                                  QStringLiteral("No backup folder is set. Choose one in the settings first.")));
    return false;
  }
  // A folder that cannot be written would fail every file of the run.
  if (const std::string problem = BackupFolderProblem(options.BackupFolder); !problem.empty()) {
    QMessageBox::warning(parentWidget(), windowTitle(), FolderProblemText(options.BackupFolder, problem));
    return false;
  }
  // The order matters: the display is cleared and the stop flag reset before the thread starts.
  // Otherwise a stop left over from an earlier cancel would end the new run at once.
  SetStatus(QStringLiteral("Initializing..."));
  ResetProgress();
  runFolder_ = Q8(options.BackupFolder);
  Button1->setText(cancelCaption_);
  BackupStopRequested = false;
  show();
  raise();
  // A caller may share its own MailLibrary; without one, the run gets a fresh instance.
  if (!library) library = std::make_shared<MailLibrary>();
  thread_ = new TBackupThread(this, std::move(mailboxes), std::move(options), std::move(library));
  // Queued, so ThreadFinished runs in the form's thread even though finished is emitted from the
  // backup thread.
  connect(thread_, &QThread::finished, this, &TBackupProgressForm::ThreadFinished, Qt::QueuedConnection);
  thread_->start();
  return true;
}

void TBackupProgressForm::ThreadFinished() {
  // Guards against a finished signal that arrives after the destructor or an earlier call has
  // already dropped the thread.
  if (!thread_) return;
  thread_->wait();  // finished() comes just before the thread has fully ended
  // The failed count is read before deleteLater, while the thread object is still certain to
  // exist.
  int failed = thread_->FailedMailboxes();
  thread_->deleteLater();
  thread_ = nullptr;
  // The run is over: the status line says how it ended; nothing is left to
  // cancel, and the folder button opens what the run wrote.
  Button1->setText(closeCaption_);
  // Edit4 gets the run's folder only now, so Button3 opens it only after the run has ended.
  SetBackupFolderField(runFolder_);
  emit BackupFinished(failed);
}

void TBackupProgressForm::ResetProgress() {
  ListModel->removeRows(0, ListModel->rowCount());
  for (QTextEdit *edit : {LogRichEdit, ExceptRichEdit}) {
    edit->clear();
    // Resetting the counter that AppendLine keeps on the document makes the next line go into the
    // first block again, without a leading empty line.
    edit->document()->setProperty("appendedLines", 0);
  }
  counters_ = BackupCounters{};
  // The gauges keep their current ranges and only return to their minimum; the next SetGauge sets
  // a new range.
  Gauge1->setValue(Gauge1->minimum());
  Gauge2->setValue(Gauge2->minimum());
  for (QLineEdit *e : {Edit1, Edit2, Edit3, Edit4}) e->clear();
  for (QLabel *l : {Label9, Label10, Label12, Label13}) l->setText(QStringLiteral("0"));
  log_.Reset();
}

void TBackupProgressForm::SetStatus(const QString &text) { Label17->setText(RunText(text)); }

void TBackupProgressForm::ShowSummary(int64_t saved, int64_t failed, int unreadableMailboxes, bool attachments,
                                      bool stopped) {
  // Four message keys cover stopped or complete, each with or without the attachments wording.
  const std::string_view key = stopped ? (attachments ? "BackupProgressForm.Status.StoppedAttachments"
                                                      : "BackupProgressForm.Status.Stopped")
                                       : (attachments ? "BackupProgressForm.Status.CompleteAttachments"
                                                      : "BackupProgressForm.Status.Complete");
  // The four-value arg replaces %1 to %4 in one pass, so the inserted "%1" and "%2" survive as
  // placeholders. With complete and attachments this gives "Backup complete: %1 emails saved, %2
  // attachments failed.", and the next arg fills in saved and failed.
  const QString builtIn = QStringLiteral("Backup %1: %2 emails saved, %3 %4failed.")
                              .arg(stopped ? QStringLiteral("stopped") : QStringLiteral("complete"), QStringLiteral("%1"),
                                   QStringLiteral("%2"), attachments ? QStringLiteral("attachments ") : QString());
  QString text = quarrow::ui::MessageText(key, builtIn).arg(Grouped(saved), Grouped(failed));
  // The count of mailboxes that could not be read is added as a second sentence only when it is
  // above zero.
  if (unreadableMailboxes > 0)
    text += QLatin1Char(' ') + quarrow::ui::MessageText("BackupProgressForm.Status.NotRead",
                                                        QStringLiteral("Mailboxes not read: %1."))
                                   .arg(Grouped(unreadableMailboxes));
  Label17->setText(text);
}

void TBackupProgressForm::AddMailboxRow(const QString &name, const QString &path, const QString &status,
                                        int image) {
  auto *nameItem = new QStandardItem(name);
  if (image >= 0 && image < static_cast<int>(ImageList1.size())) nameItem->setIcon(ImageList1[image]);
  // The image index is stored even when it has no icon; the delegate reads this value to decide
  // the status colour.
  nameItem->setData(image, Qt::UserRole);
  auto *statusItem = new QStandardItem(RunText(status));
  // The shown text is translated, while the raw status stays in UserRole. This lets the "Fail"
  // check in ListView1AdvancedCustomDrawSubItem work in any language.
  statusItem->setData(status, Qt::UserRole);
  ListModel->appendRow({nameItem, statusItem, new QStandardItem(path)});
}

void TBackupProgressForm::SetRowStatus(int row, const QString &status) {
  // item() returns null for a row that does not exist, so an out-of-range row is ignored.
  if (QStandardItem *it = ListModel->item(row, 1)) {
    it->setText(RunText(status));
    it->setData(status, Qt::UserRole);  // the run's own word, whatever the language
  }
}

void TBackupProgressForm::SetRowImage(int row, int image) {
  QStandardItem *it = ListModel->item(row, 0);
  if (!it || image < 0 || image >= static_cast<int>(ImageList1.size())) return;
  it->setIcon(ImageList1[image]);
  it->setData(image, Qt::UserRole);
}

void TBackupProgressForm::SelectRow(int row) {
  if (row < 0 || row >= ListModel->rowCount()) return;
  // Sets the current index and selects the whole row, replacing any earlier selection.
  ListView1->setCurrentIndex(ListModel->index(row, 0));
  ListView1->selectionModel()->select(ListModel->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TBackupProgressForm::ListView1AdvancedCustomDrawSubItem(int column, QStyleOptionViewItem &option) const {
  if (column == 1) {
    // A failed mailbox (not opened, ended by an exception, files not written)
    // shows its status in red.
    const int row = option.index.row();
    const QStandardItem *image = ListModel->item(row, 0), *status = ListModel->item(row, 1);
    const int imageIndex = image ? image->data(Qt::UserRole).toInt() : -1;
    // The test uses the stored image index and the untranslated status, never the shown text, so
    // translation cannot change the colour.
    const bool failed = imageIndex == kRowException || imageIndex == kRowFailed ||
                        (status && status->data(Qt::UserRole).toString() == QLatin1String("Fail"));
    option.palette.setColor(QPalette::Text, failed ? QColor(192, 0, 0) : QColor(0, 128, 0));
  }
  // The path column is grey; the name column keeps the palette's colour.
  if (column == 2) option.palette.setColor(QPalette::Text, QColor(128, 128, 128));
}

void TBackupProgressForm::ShowCheckTotals(int64_t folders, int32_t messages, int64_t size) {
  // Stores the message total found while checking; ShowProgress later writes folders done, emails
  // and bytes into the same three labels.
  counters_.MessagesTotal = messages;
  Label10->setText(Grouped(folders));
  Label12->setText(Grouped(messages));
  Label13->setText(Grouped(size));
}

void TBackupProgressForm::SetMailboxFileField(const QString &path) { Edit1->setText(path); }
void TBackupProgressForm::SetBackupFolderField(const QString &folder) { Edit4->setText(folder); }

void TBackupProgressForm::ShowProgress(const BackupProgress &p) {
  // The form's counters are replaced whole by the run's, and Gauge2 then shows messages visited
  // out of MessagesTotal.
  counters_ = p.Counters;
  // Gauge1 shows the current folder's number out of the folder count, within the current mailbox.
  SetGauge(Gauge1, p.FolderCount, p.FolderNumber);
  SetGauge(Gauge2, counters_.MessagesTotal, counters_.MessagesVisited);
  Edit1->setText(Q8(p.MailboxPath));
  Edit2->setText(Q8(FieldText(p.Folder.FolderPath)));
  Edit3->setText(Q8(EmailLine(p.Message)));
  Label9->setText(Grouped(p.Mailboxes));
  Label10->setText(Grouped(counters_.FoldersDone));
  Label12->setText(Grouped(counters_.EmailsTotal));
  Label13->setText(Grouped(counters_.BytesTotal));
  Label11->setText(Q8(MailboxCountText(counters_)));
}

void TBackupProgressForm::AppendLine(QTextEdit *edit, const StyledLine &line) {
  QTextDocument *doc = edit->document();
  QTextCursor c(doc);
  c.movePosition(QTextCursor::End);
  // The first line goes into the document's empty first block; "lines" counts
  // what was appended, so a first empty line is kept as a line of its own.
  int lines = doc->property("appendedLines").toInt();
  if (lines > 0) c.insertBlock();
  // The counter lives as a property on the document, so clear() in ResetProgress does not reset
  // it.
  doc->setProperty("appendedLines", lines + 1);
  QTextCharFormat f;
  f.setFontWeight(line.bold ? QFont::Bold : QFont::Normal);
  f.setForeground(QColor(QRgb(line.color)));
  // The block's char format is set as well, so the line break takes the same format as its text.
  c.setBlockCharFormat(f);
  c.insertText(Q8(line.text), f);
}

void TBackupProgressForm::LogMessage(const std::string &name, const std::string &path,
                                     const std::string &folderPath, const MessageInfo &message,
                                     int64_t emailsTotal) {
  QScrollBar *bar = LogRichEdit->verticalScrollBar();
  // Reads the position before appending. The view follows new lines only if it was already at the
  // bottom; a reader scrolled up keeps their place.
  bool atEnd = bar->value() == bar->maximum();
  for (const StyledLine &line : log_.LogMessage(NowLocalFileTime(), name, path, folderPath, message, emailsTotal))
    AppendLine(LogRichEdit, line);
  if (atEnd) bar->setValue(bar->maximum());
}

void TBackupProgressForm::ReportException(const std::string &name, const std::string &path,
                                          const std::string &error, const std::string &folderPath) {
  // Exception lines are appended without moving the scroll position.
  for (const StyledLine &line : ExceptionLines(NowLocalFileTime(), name, path, error, folderPath))
    AppendLine(ExceptRichEdit, line);
}

void TBackupProgressForm::RunEnded() {
  // The window hides only when the user ticked the close-when-complete box; otherwise the final
  // status stays on screen.
  if (CheckBox1->isChecked()) hide();
}

void TBackupProgressForm::Button1Click() {
  // A running backup is only asked to stop; the window hides at once, and ThreadFinished does the
  // cleanup when the thread ends.
  if (Running()) BackupStopRequested = true;
  hide();
}

void TBackupProgressForm::Button2Click() {
  // A height greater than the pages' top (168) means the pages are showing, so the click collapses
  // to 162.
  if (height() > PageControl1->y()) {
    setFixedHeight(CollapsedHeight());
    return;
  }
  setFixedHeight(ExpandedHeight());
  QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  // frameExtra is the title bar and borders. For an available bottom of 1039, frameExtra 30 and a
  // window top of 700, windowHeight is 500 and 1200 > 1040. The window then moves to y 440, so its
  // bottom sits 100 pixels above the available bottom.
  int frameExtra = frameGeometry().height() - height();
  int windowHeight = height() + frameExtra;
  if (frameGeometry().top() + windowHeight > area.bottom() + 1)
    move(x(), area.bottom() + 1 - windowHeight - 100);
}

void TBackupProgressForm::Button3Click() {
  if (Edit4->text().isEmpty()) return;  // nothing to open yet
  // The folder is opened through a local-file URL, which hands it to the system's default handler.
  QDesktopServices::openUrl(QUrl::fromLocalFile(Edit4->text()));
}

void TBackupProgressForm::closeEvent(QCloseEvent *event) {
  // Closing by the title bar only hides the window; a run goes on to its end.
  event->ignore();
  hide();
}

// Escape calls reject, which also only hides, leaving any run going.
void TBackupProgressForm::reject() { hide(); }
