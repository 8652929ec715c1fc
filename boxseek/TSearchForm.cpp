/*
 * Runs a disk search for mailbox files in one fixed-size dialog and lets the user choose which
 * found files to record. The constructor stacks a white band (two drawn pictures, instructions and
 * two links), the result list backed by ResultListModel, a row with the checked-count label and
 * three buttons, and a status bar. Then it wires buttons, shortcuts and model signals, and finally
 * loads translated texts. DiskSearch reports through the DiskSearchClient overrides, which the
 * Queue posts onto this window's thread, so the model and labels are touched only there. OK stops
 * the search and appends the checked paths to the list file; the first activation arms a timer
 * that auto-starts a search when the first argument is "Start".
 */
#include "TSearchForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "datetime.h"
#include "folders.h"
#include "help_pages.h"
#include "keyvalue.h"
#include "mailbox_list.h"
#include "platform.h"
#include "velka.h"

namespace {

const char *const kHomePage = "https://www.tessary.example/";
const char *const kToolsPage = "https://www.tessary.example/mailbox-tools/";

// Passes the explicit byte count, so the whole std::string is converted, including any bytes after
// a zero byte.
QString FromUtf8(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A local FILETIME (wall clock) in the suite's date format ("dd.mm.yyyy hh:mm:ss").
QString LocalDateText(int64_t localFileTime) { return FromUtf8(quarrow::DateTimeText(localFileTime)); }

// The banner picture: an envelope under a magnifying glass.
QPixmap BannerPicture(int size) {
  // A new QPixmap's contents are undefined, so it is filled transparent first and only the drawn
  // shapes show against the band.
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // Shapes are fractions of the side: for size 96 the envelope's top-left is at about (5.8, 26.9)
  // and it is 63.4 by 44.2.
  QRectF env(s * 0.06, s * 0.28, s * 0.66, s * 0.46);
  p.setPen(QPen(QColor(0x0B, 0x33, 0x7D), s * 0.03));
  p.setBrush(QColor(0xFF, 0xF4, 0xD6));
  p.drawRect(env);
  QPainterPath flap;
  flap.moveTo(env.topLeft());
  // The flap's point sits 55% of the envelope's height below its top edge, at about y 51.2 for
  // size 96.
  flap.lineTo(env.center().x(), env.top() + env.height() * 0.55);
  flap.lineTo(env.topRight());
  p.setBrush(Qt::NoBrush);
  p.drawPath(flap);
  // For size 96 the lens centre is (61.4, 53.8) with radius 19.2. The handle starts 0.72r along
  // each axis, about 1.02r from the centre, so it begins at the rim; the ring drawn after it
  // covers that end.
  const QPointF c(s * 0.64, s * 0.56);
  const qreal r = s * 0.2;
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), s * 0.07, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + QPointF(r * 0.72, r * 0.72), c + QPointF(r * 1.7, r * 1.7));
  p.setPen(QPen(QColor(0x2E, 0x6F, 0xD8), s * 0.045));
  p.setBrush(QColor(200, 225, 255, 150));
  p.drawEllipse(c, r, r);
  return pm;
}

// The second picture: a stack of disks, the places that are searched.
QPixmap DisksPicture(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // Disks are drawn bottom-up (i = 2 down to 0), so each higher disk overlaps the one below it and
  // the top one gets the lighter fill. For size 72 their tops are at 14.4, 28.8 and 43.2 with
  // height 18.7, which makes each pair overlap by about 4.3 px.
  for (int i = 2; i >= 0; --i) {
    QRectF disk(s * 0.1, s * (0.2 + 0.2 * i), s * 0.8, s * 0.26);
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), s * 0.025));
    p.setBrush(i == 0 ? QColor(0xDD, 0xE6, 0xF2) : QColor(0xC4, 0xCF, 0xDE));
    p.drawRoundedRect(disk, s * 0.05, s * 0.05);
    p.setBrush(QColor(0x3C, 0xB3, 0x4A));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(disk.right() - s * 0.1, disk.center().y()), s * 0.035, s * 0.035);
  }
  return pm;
}

// Both the address and the visible text are HTML-escaped, so characters such as & or quotes cannot
// break the anchor markup.
QString LinkHtml(const QString &text, const QString &url) {
  return QStringLiteral("<a href=\"%1\" style=\"color:#0B337D; text-decoration:underline\">%2</a>")
      .arg(url.toHtmlEscaped(), text.toHtmlEscaped());
}

// These labels are rich text, which Translate skips in its general pass; that is why Label8's text
// is rebuilt there on its own.
QLabel *LinkLabel(const QString &name, const QString &text, const QString &url, QWidget *parent) {
  auto *l = new QLabel(parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::RichText);
  l->setText(LinkHtml(text, url));
  l->setCursor(Qt::PointingHandCursor);
  l->setToolTip(url);
  return l;
}

}  // namespace

// --- ResultListModel ---

int ResultListModel::rowCount(const QModelIndex &parent) const {
  // A flat table: only the invisible root has rows, and any valid parent reports none, so the tree
  // view never shows nested levels.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int ResultListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ResultListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row &r = rows_[static_cast<size_t>(index.row())];
  // The check box lives only in the Name column and mirrors Row::checked.
  if (role == Qt::CheckStateRole && index.column() == NameColumn) return r.checked ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole && index.column() == SizeColumn)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  // Display and tooltip roles return the same text, so a cut-off path can still be read in full
  // from its tooltip.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case NameColumn: return r.name;
    // Only the shown text is digit-grouped; the row keeps the raw qint64 so the checked total can
    // be summed.
    case SizeColumn: return FromUtf8(GroupDigits(static_cast<long long>(r.size)));
    case DateColumn: return r.date;
    case PathColumn: return r.path;
  }
  return {};
}

bool ResultListModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  // Only check-state changes in the Name column are accepted; with NoEditTriggers on the view,
  // toggling a check box is the only change the view makes.
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != NameColumn) return false;
  rows_[static_cast<size_t>(index.row())].checked = value.value<Qt::CheckState>() == Qt::Checked;
  // This dataChanged is connected to ResultListCustomDrawItem, so every toggle recounts the
  // checked rows and their size.
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex &index) const {
  // Every cell is enabled and selectable but never editable; only the Name column adds a check
  // box.
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == NameColumn) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant ResultListModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section >= 0 && section < ColumnCount ? headers_.value(section) : QVariant();
}

void ResultListModel::SetHeaders(const QStringList &headers) {
  // Copies at most ColumnCount captions; a shorter list leaves the remaining captions as they
  // were, yet the signal still covers every column.
  for (int c = 0; c < ColumnCount && c < headers.size(); ++c) headers_[c] = headers[c];
  emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void ResultListModel::Append(Row row) {
  const int n = rowCount();
  // Inserting at the end raises rowsInserted, which refreshes the count line through the
  // connection made in the constructor.
  beginInsertRows({}, n, n);
  rows_.push_back(std::move(row));
  endInsertRows();
}

void ResultListModel::Clear() {
  // A reset rather than a row removal; modelReset is also connected to the count refresh, so the
  // line drops to zero.
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// --- TSearchForm ---

// Hands the search worker's reports to the window's thread, in order.
class TSearchForm::Queue : public quarrow::MainThreadQueue {
 public:
  explicit Queue(QObject *context) : context_(context) {}
  void Post(std::function<void()> fn) override {
    // A queued invocation runs fn later on context_'s thread, in posting order, once that thread's
    // event loop gets to it.
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
  }

 private:
  QObject *context_;
};

TSearchForm::TSearchForm(const QStringList &arguments, quarrow::MailboxProbe &probe, QWidget *parent)
    : QDialog(parent), arguments_(arguments) {
  setObjectName(QStringLiteral("SearchForm"));
  setWindowTitle(QStringLiteral("Tessary: Search Mailbox demonstration."));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // The queue and search must exist before Translate runs at the end of the constructor, because
  // Translate asks search_ whether a search is running.
  queue_ = std::make_unique<Queue>(this);
  // Converting to the private DiskSearchClient base works only inside a member, so the search gets
  // this window as its client here.
  quarrow::DiskSearchClient &client = *this;
  search_ = std::make_unique<quarrow::DiskSearch>(client, *queue_, probe);

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Top: the white band.
  auto *band = new QWidget(this);
  band->setObjectName(QStringLiteral("Panel1"));
  band->setMinimumHeight(135);  // taller when a language's lines wrap
  band->setAutoFillBackground(true);
  QPalette bp = band->palette();
  bp.setColor(QPalette::Window, Qt::white);
  bp.setColor(QPalette::WindowText, Qt::black);
  band->setPalette(bp);
  auto *bandLayout = new QHBoxLayout(band);
  bandLayout->setContentsMargins(14, 10, 14, 8);
  bandLayout->setSpacing(14);
  auto *banner = new QLabel(band);
  banner->setObjectName(QStringLiteral("Image1"));
  banner->setPixmap(BannerPicture(96));
  bandLayout->addWidget(banner, 0, Qt::AlignTop);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto *title = new QLabel(QStringLiteral("Search all known Mailboxes files in all."), band);
  title->setObjectName(QStringLiteral("Label1"));
  QFont tf = title->font();
  tf.setBold(true);
  // The title's font is 25% larger than the label's default size.
  tf.setPointSizeF(tf.pointSizeF() * 1.25);
  title->setFont(tf);
  title->setWordWrap(true);
  texts->addWidget(title);
  texts->addSpacing(4);
  // The loop names the instruction labels Label2 to Label4, so Translate looks them up under
  // "SearchForm.Label2.Caption" and so on.
  int n = 2;
  for (const char *line : {"Please click 'Start' button to starting search process.",
                           "Click 'OK' button to save search results and close the application.",
                           "Click 'Cancel' button to cancel search process."}) {
    auto *l = new QLabel(QString::fromLatin1(line), band);
    l->setObjectName(QStringLiteral("Label%1").arg(n++));
    l->setWordWrap(true);
    texts->addWidget(l);
  }
  texts->addStretch(1);
  auto *links = new QHBoxLayout;
  links->setSpacing(18);
  QLabel *label6 = LinkLabel(QStringLiteral("Label6"), QStringLiteral("www.tessary.example"), kHomePage, band);
  QLabel *label8 = LinkLabel(QStringLiteral("Label8"), QStringLiteral("More mailbox tools"), kToolsPage, band);
  // The slots ignore the activated link string and open their own fixed addresses.
  connect(label6, &QLabel::linkActivated, this, &TSearchForm::Label6Click);
  connect(label8, &QLabel::linkActivated, this, &TSearchForm::Label8Click);
  links->addWidget(label6);
  links->addWidget(label8);
  links->addStretch(1);
  texts->addLayout(links);
  bandLayout->addLayout(texts, 1);
  auto *picture = new QLabel(band);
  picture->setObjectName(QStringLiteral("Image2"));
  picture->setPixmap(DisksPicture(72));
  bandLayout->addWidget(picture, 0, Qt::AlignTop);
  outer->addWidget(band);

  auto *rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  outer->addWidget(rule);

  // Middle: the result list.
  auto *middle = new QVBoxLayout;
  middle->setContentsMargins(10, 8, 10, 4);
  middle->setSpacing(4);
  auto *resultLabel = new QLabel(QStringLiteral("S&earch result:"), this);
  resultLabel->setObjectName(QStringLiteral("Label10"));
  QFont rf = resultLabel->font();
  rf.setBold(true);
  resultLabel->setFont(rf);
  middle->addWidget(resultLabel);
  model_ = new ResultListModel(this);
  resultList_ = new QTreeView(this);
  resultList_->setObjectName(QStringLiteral("ResultList"));
  resultList_->setModel(model_);
  resultList_->setRootIsDecorated(false);
  resultList_->setItemsExpandable(false);
  resultList_->setUniformRowHeights(true);
  resultList_->setAllColumnsShowFocus(true);
  resultList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  resultList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  resultList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  resultList_->setSortingEnabled(false);
  resultList_->header()->setSectionsClickable(false);
  resultList_->header()->setSectionsMovable(false);
  resultList_->header()->setStretchLastSection(true);
  resultList_->setColumnWidth(ResultListModel::NameColumn, 150);
  resultList_->setColumnWidth(ResultListModel::SizeColumn, 100);
  // The date column fits the widest date text ("dd.mm.yyyy hh:mm:ss").
  resultList_->setColumnWidth(ResultListModel::DateColumn,
                              std::max(120, resultList_->fontMetrics().horizontalAdvance(QStringLiteral("88.88.8888 88:88:88")) + 16));
  // The buddy makes the label's Alt mnemonic move focus to the result list.
  resultLabel->setBuddy(resultList_);
  middle->addWidget(resultList_, 1);
  outer->addLayout(middle, 1);

  // Bottom: the count line and the buttons.
  auto *bottom = new QWidget(this);
  bottom->setFixedHeight(33);
  auto *bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(10, 2, 10, 4);
  label12_ = new QLabel(QStringLiteral("0 items in the list is checked (size 0)"), bottom);
  label12_->setObjectName(QStringLiteral("Label12"));
  bl->addWidget(label12_, 1);
  startButton_ = new QPushButton(QStringLiteral("&Start"), bottom);
  startButton_->setObjectName(QStringLiteral("Button1"));
  startButton_->setToolTip(QStringLiteral("Start or Stop searching"));
  // Buttons forward their clicks to these actions, so buttons and actions reach the same slots,
  // and each button shows its action's tooltip.
  okAction_ = new QAction(QStringLiteral("OK"), this);
  okAction_->setObjectName(QStringLiteral("OKAction"));
  okAction_->setToolTip(QStringLiteral("Apply results and close the search dialog"));
  cancelAction_ = new QAction(QStringLiteral("Cancel"), this);
  cancelAction_->setObjectName(QStringLiteral("CancelAction"));
  cancelAction_->setToolTip(QStringLiteral("Not apply results and close the search dialog"));
  okButton_ = new QPushButton(QStringLiteral("&OK"), bottom);
  okButton_->setObjectName(QStringLiteral("Button2"));
  okButton_->setToolTip(okAction_->toolTip());
  cancelButton_ = new QPushButton(QStringLiteral("&Cancel"), bottom);
  cancelButton_->setObjectName(QStringLiteral("Button3"));
  cancelButton_->setToolTip(cancelAction_->toolTip());
  for (QPushButton *b : {startButton_, okButton_, cancelButton_}) {
    // With auto-default off, no button becomes the dialog's default; Enter reaches the window
    // shortcuts below instead.
    b->setAutoDefault(false);
    b->setMinimumWidth(80);
    bl->addWidget(b);
  }
  outer->addWidget(bottom);

  auto *status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("StatusBar1"));
  status->setSizeGripEnabled(false);
  statusText_ = new QLabel(status);
  statusText_->setIndent(8);
  status->addWidget(statusText_, 1);
  outer->addWidget(status);

  connect(startButton_, &QPushButton::clicked, this, &TSearchForm::StartStopSearchActionExecute);
  connect(okAction_, &QAction::triggered, this, &TSearchForm::OKActionExecute);
  connect(cancelAction_, &QAction::triggered, this, &TSearchForm::CancelActionExecute);
  connect(okButton_, &QPushButton::clicked, okAction_, &QAction::trigger);
  connect(cancelButton_, &QPushButton::clicked, cancelAction_, &QAction::trigger);

  // The window sees Enter and Escape before any control does.
  for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)})
    connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, &TSearchForm::OKActionExecute);
  // Escape calls close(), so it goes through closeEvent and stops the search just as the title-bar
  // close does.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
  // The help page opens through Opener, as a local file, so a replaced Opener also catches F1.
  connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
          [] { Opener()(QUrl::fromLocalFile(HelpPagePath())); });

  // These three signals cover check toggles, appended rows and a cleared list, which are all the
  // ways the checked count can change.
  connect(model_, &QAbstractItemModel::dataChanged, this, &TSearchForm::ResultListCustomDrawItem);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &TSearchForm::ResultListCustomDrawItem);
  connect(model_, &QAbstractItemModel::modelReset, this, &TSearchForm::ResultListCustomDrawItem);

  timer1_ = new QTimer(this);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  // A repeating timer, made one-shot by the stop at the top of Timer1Timer.
  timer1_->setInterval(1000);
  connect(timer1_, &QTimer::timeout, this, &TSearchForm::Timer1Timer);

  // Runs after every widget exists, because Translate finds them by object name and uses their
  // current texts as fallbacks.
  Translate();
  setFixedSize(720, 520);
}

QString TSearchForm::Text(const char *key, const QString &builtIn) const {
  // Keys and texts cross into SuiteTexts as UTF-8 via toStdString and fromStdString.
  return QString::fromStdString(texts_.Text(key, builtIn.toStdString()));
}

void TSearchForm::Translate() {
  texts_ = platform::SuiteTexts::ForSuite(quarrow::SettingsFolder(), quarrow::Folders().seed);
  // Each current text is passed as the built-in, so a key missing from the language file leaves
  // that text unchanged.
  setWindowTitle(Text("SearchForm.Caption", windowTitle()));
  for (QLabel *l : findChildren<QLabel *>()) {
    const QString name = l->objectName();
    // Skips unnamed labels, rich-text links and labels with no text, such as the picture labels
    // and the status text. Label10, for example, is looked up as "SearchForm.Label10.Caption".
    if (name.isEmpty() || l->textFormat() == Qt::RichText || l->text().isEmpty()) continue;
    l->setText(Text(("SearchForm." + name + ".Caption").toUtf8().constData(), l->text()));
  }
  // Label8 is rebuilt because the pass above skipped it as rich text; only its visible text is
  // translated, not its address.
  findChild<QLabel *>(QStringLiteral("Label8"))
      ->setText(LinkHtml(Text("SearchForm.Label8.Caption", QStringLiteral("More mailbox tools")), QString::fromLatin1(kToolsPage)));
  // Both captions are kept because the button switches between them; the current search state
  // picks which one is shown now.
  startCaption_ = Text("SearchForm.Button1.Caption", startCaption_);
  stopCaption_ = Text("SearchForm.StopCaption", stopCaption_);
  startButton_->setText(search_->Searching() ? stopCaption_ : startCaption_);
  okButton_->setText(Text("SearchForm.Button2.Caption", okButton_->text()));
  cancelButton_->setText(Text("SearchForm.Button3.Caption", cancelButton_->text()));
  startButton_->setToolTip(Text("SearchForm.Button1.Hint", startButton_->toolTip()));
  okAction_->setToolTip(Text("SearchForm.OKAction.Hint", okAction_->toolTip()));
  cancelAction_->setToolTip(Text("SearchForm.CancelAction.Hint", cancelAction_->toolTip()));
  okButton_->setToolTip(okAction_->toolTip());
  cancelButton_->setToolTip(cancelAction_->toolTip());
  QStringList headers;
  for (int c = 0; c < ResultListModel::ColumnCount; ++c)
    headers << Text(("SearchForm.ResultList.Columns" + std::to_string(c) + ".Caption").c_str(),
                    model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
  model_->SetHeaders(headers);
  // The formats are filled in later with QString::arg, so a translation must keep the %1 (and %2)
  // markers.
  countFormat_ = Text("SearchForm.CheckedCount", countFormat_);
  finishedFormat_ = Text("SearchForm.SearchFinished", finishedFormat_);
  stoppedFormat_ = Text("SearchForm.SearchStopped", stoppedFormat_);
}

TSearchForm::~TSearchForm() {
  // search_ is destroyed before queue_ because the search was given a reference to *queue_.
  search_.reset();  // stops the walk and waits for it before the window goes
  queue_.reset();
}

void TSearchForm::SetSearchRoots(std::vector<std::string> roots) { search_->SetRoots(std::move(roots)); }

QString TSearchForm::MailboxListPath() {
  // The list file is the data folder's path joined with boxseek::kMailboxListName using a forward
  // slash.
  return FromUtf8(quarrow::DataFolder()) + QLatin1Char('/') + QString::fromLatin1(boxseek::kMailboxListName);
}

QString TSearchForm::StatusText() const { return statusText_->text(); }
QString TSearchForm::HeaderText(int column) const { return model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(); }

void TSearchForm::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  // centred_ keeps later re-shows from moving the window again or taking focus back to Start.
  if (!centred_) {
    centred_ = true;
    // Matches the window's centre to the screen's work area: with a work area of 1920 by 1040 at
    // the origin, (959, 519) minus (359, 259) places it at (600, 260).
    if (QScreen *s = screen()) move(s->availableGeometry().center() - rect().center());
    startButton_->setFocus();
  }
}

void TSearchForm::changeEvent(QEvent *e) {
  QDialog::changeEvent(e);
  // ActivationChange fires on both gaining and losing activation; only gaining it counts.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

// The first activation arms the one-second timer; later ones do not.
void TSearchForm::FormActivate() {
  if (activatedOnce_) return;
  activatedOnce_ = true;
  timer1_->start();
}

void TSearchForm::Timer1Timer() {
  timer1_->stop();
  // Auto-start needs the first argument to equal exactly "Start"; any other or no argument waits
  // for a click.
  if (!arguments_.isEmpty() && arguments_.first() == QLatin1String("Start")) StartStopSearchActionExecute();
}

void TSearchForm::StartStopSearchActionExecute() {
  // The state is read before StartStop toggles it; otherwise Searching() would already report the
  // new state, and searchStarted is sent only when starting.
  const bool starting = !search_->Searching();
  search_->StartStop();
  if (starting) emit searchStarted();
}

void TSearchForm::SearchCaptionChanged(bool searching) {
  // The caption follows the search's own report, not the click, so it also changes back when a
  // search ends by itself.
  startButton_->setText(searching ? stopCaption_ : startCaption_);
}

void TSearchForm::SearchStarting() { model_->Clear(); }

void TSearchForm::SearchFolderChanged(const std::string &text) { statusText_->setText(FromUtf8(text)); }

void TSearchForm::MailboxConfirmed(const quarrow::FoundMailbox &found) {
  ResultListModel::Row row;
  row.name = FromUtf8(found.name);
  row.size = found.size;
  // The modification time is shown as the suite's wall-clock text, not as a raw number.
  row.date = LocalDateText(found.modified);
  row.path = FromUtf8(found.path);
  // New rows start checked, so OK records every found file unless the user unchecks some.
  row.checked = true;
  model_->Append(std::move(row));
  // The newest row is the selected one (and in view); the rows found before
  // keep their check marks but not a selection that hid them all.
  const QModelIndex index = model_->index(model_->rowCount() - 1, 0);
  resultList_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  resultList_->scrollTo(index);
}

void TSearchForm::SearchEnded(size_t found, bool stopped) {
  // For example, found = 3 with stopped = false gives the finished format with %1 replaced by "3".
  const QString count = FromUtf8(GroupDigits(static_cast<long long>(found)));
  statusText_->setText((stopped ? stoppedFormat_ : finishedFormat_).arg(count));
}

// The count line follows the check boxes: checked rows and their total size.
void TSearchForm::ResultListCustomDrawItem() {
  // Sizes are summed in qint64; the count is shown as a plain number and the total with
  // GroupDigits. Two checked rows of 1000 and 2500 give count 2 and total 3500.
  qint64 count = 0, total = 0;
  for (const auto &r : model_->Rows()) {
    if (!r.checked) continue;
    ++count;
    total += r.size;
  }
  label12_->setText(countFormat_.arg(QString::number(count), FromUtf8(GroupDigits(static_cast<long long>(total)))));
}

void TSearchForm::OKActionExecute() {
  search_->Stop();
  // An empty list writes nothing; a non-empty list with no rows checked still calls
  // AppendToMailboxList with no paths, which rewrites the file with only its existing lines.
  if (model_->rowCount() > 0) {
    std::vector<std::string> checked;
    for (const auto &r : model_->Rows())
      if (r.checked) checked.push_back(r.path.toStdString());
    try {
      // The merge compares upper-cased paths, so a path already in the file, in any letter case,
      // is not added twice; the file's lock is held from read to write.
      boxseek::AppendToMailboxList(MailboxListPath().toStdString(), checked);
    } catch (...) {
      return;  // dropped without a message; the window stays open
    }
  }
  close();
}

void TSearchForm::CancelActionExecute() {
  // Cancel stops the search and closes without touching the list file.
  search_->Stop();
  close();
}

// Every reject path, such as the system's close request on a dialog, becomes close() and so runs
// closeEvent's stop.
void TSearchForm::reject() { close(); }

void TSearchForm::closeEvent(QCloseEvent *e) {
  search_->Stop();  // FormClose
  e->accept();       // not QDialog's, which would reject() and so close() again
}

void TSearchForm::Label6Click() { Opener()(QUrl(QString::fromLatin1(kHomePage))); }
void TSearchForm::Label8Click() { Opener()(QUrl(QString::fromLatin1(kToolsPage))); }

std::function<void(const QUrl &)> &TSearchForm::Opener() {
  // A function-local static is built on first use and returned by reference, so assigning to the
  // result replaces the opener for every later link and F1 press.
  static std::function<void(const QUrl &)> opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
  return opener;
}

QString TSearchForm::HelpPagePath() {
  // The language folder comes from the suite's settings; the help path is built from the shipped
  // folder, that language and the name "boxseek".
  const std::string language = platform::SuiteLanguageFolder(quarrow::SettingsFolder());
  return QString::fromStdString(platform::HelpPagePath(quarrow::ShippedFolder(), language, "boxseek"));
}
