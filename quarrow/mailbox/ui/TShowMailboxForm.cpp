/*
 * Implements the mailbox viewer: a folder tree, a message list that a background loader fills in
 * batches, and a pane with the selected message's header, text or source, and attachments. On
 * first showing, the window reads the folder records from the mail library and builds the tree.
 * Choosing a folder stops any running load, clears the list and starts MessageListLoader; its
 * callback passes each batch to BatchArrived and MessageListModel::AddBatch. The message list is
 * held by the form (Messages, MessagesForModel), and the model only announces changes around it.
 * Closing stores the pane sizes, closes the mailbox handle and emits Closed once.
 */
#include "TShowMailboxForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "LinkLabel.h"
#include "Localization.h"
#include "Placement.h"
#include "MailboxImages.h"
#include "QuarrowApplication.h"
#include "foldertree.h"
#include "keyvalue.h"
#include "rowsort.h"
#include "text.h"

using namespace quarrow;
using quarrow::ui::Q;
using quarrow::ui::S;

namespace {

using ui::kGrey;
using ui::kOddRow;
using ui::kSizeText;
using ui::kSortedColumn;
// Each tree item stores here its index into folders_, and SelectedFolder reads it back with a
// bounds check.
constexpr int kFolderRole = Qt::UserRole + 1;

QString Q8(const std::string &s) { return Q(s); }

// A read-only, borderless edit box in the button colour.
QLineEdit *HeaderBox(const char *name, QWidget *parent) {
  auto *e = new QLineEdit(parent);
  e->setObjectName(QLatin1String(name));
  e->setReadOnly(true);
  e->setFrame(false);
  // The base colour is set to the button colour, so the read-only header boxes look like part of
  // the panel rather than input fields.
  QPalette pal = e->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  e->setPalette(pal);
  return e;
}

QLabel *HeaderLabel(const char *name, const QString &text, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// A panel that paints its own colour instead of the parent's background.
void OwnColour(QWidget *w) { w->setAutoFillBackground(true); }

// A message whose text or source the library could not give, with its reason.
QString OpenMailProblemText(int32_t result) {
  // The library's result code is turned into its text and put in place of %1.
  return ui::MessageText("ShowMailboxForm.OpenMailProblem", QStringLiteral("Can not open mail text or source: %1"))
      .arg(Q8(ResultText(result)));
}

}  // namespace

// ---- MailHtmlView ----

MailHtmlView::MailHtmlView(QWidget *parent) : QTextBrowser(parent) {
  setObjectName(QStringLiteral("HtmlView"));
  // The browser itself never follows a link. A click only emits linkClicked, and the form decides
  // which schemes to open.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) { emit linkClicked(url); });
}

QVariant MailHtmlView::loadResource(int type, const QUrl &name) {
  // Pictures the message carries itself ("data:image/png;base64,...").
  if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String("data")) {
    // mid(5) drops the "data:" prefix. For "data:image/png;base64,AAAA", rest is
    // "image/png;base64,AAAA" and the comma sits after "base64".
    const QString rest = name.toString(QUrl::FullyEncoded).mid(5);
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    // comma > 0 needs a non-empty media part. Data URLs that are not base64, or that have no
    // comma, fall through and are refused.
    if (comma > 0 && rest.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) {
      QImage image;
      // The URL was taken fully encoded, so percent escapes are undone before base64 decoding. An
      // image that fails to load falls through to the refused list.
      if (image.loadFromData(QByteArray::fromBase64(QByteArray::fromPercentEncoding(rest.mid(comma + 1).toLatin1()))))
        return image;
    }
  }
  // Nothing else is fetched: no remote pictures or style sheets (they tell
  // the sender that the message was read), no local files.
  refused_ << name;
  return {};
}

// ---- MessageListModel ----

MessageListModel::MessageListModel(TShowMailboxForm *form) : QAbstractTableModel(form), form_(form) {}

int MessageListModel::rowCount(const QModelIndex &parent) const {
  // The model is a flat table: only the invisible root has rows, one for each message in the
  // form's list.
  return parent.isValid() ? 0 : static_cast<int>(form_->Messages().Count());
}

int MessageListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kMessageColumns; }

QVariant MessageListModel::data(const QModelIndex &index, int role) const {
  // Rows past the list's end return nothing, which covers indexes the view still asks about during
  // a reset.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const MessageRow &r = form_->Messages().At(static_cast<size_t>(index.row()));
  const int c = index.column();
  switch (role) {
    case Qt::DisplayRole:
    // The tooltip repeats the cell's text, so a truncated address or subject can be read in full.
    case Qt::ToolTipRole:
      switch (c) {
        case kFromColumn: return Q8(r.from);
        case kToColumn: return Q8(r.to);
        case kSubjectColumn: return Q8(r.subject);
        case kMessageSizeColumn: return Q8(r.sizeText);
        case kMessageDateColumn: return Q8(r.dateText);
      }
      break;
    case Qt::DecorationRole:
      if (c == kFromColumn) return ui::MessageRowImage(r.hasAttachments);
      break;
    case Qt::TextAlignmentRole:
      if (c == kMessageSizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case Qt::BackgroundRole: {
      // An invalid colour means no background of its own; falling through to the empty return lets
      // the view paint its default.
      QColor bg = form_->ListView1AdvancedCustomDrawSubItem(index.row(), c).background;
      if (bg.isValid()) return bg;
      break;
    }
    case Qt::ForegroundRole:
      // The foreground is always given: size and date have their own colours, and every other
      // column is black.
      return form_->ListView1AdvancedCustomDrawSubItem(index.row(), c).text;
  }
  return {};
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kMessageColumns) return {};
  if (role == Qt::DisplayRole) {
    static const char *const kCaptions[kMessageColumns] = {"From", "To", "Subject", "Size", "Date"};
    // captions_ stays empty until TranslateCaptions runs, so the header uses the built-in English
    // names until then.
    return section < captions_.size() ? captions_[section] : QString::fromLatin1(kCaptions[section]);
  }
  if (role == Qt::TextAlignmentRole && section == kMessageSizeColumn)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

void MessageListModel::TranslateCaptions() {
  // Each caption is looked up under its column number. Column 2, for example, uses
  // "ShowMailboxForm.ListView1.Columns2.Caption" and falls back to "Subject".
  static const char *const kCaptions[kMessageColumns] = {"From", "To", "Subject", "Size", "Date"};
  captions_.clear();
  for (int c = 0; c < kMessageColumns; ++c)
    captions_ << ui::MessageText("ShowMailboxForm.ListView1.Columns" + std::to_string(c) + ".Caption",
                                 QString::fromLatin1(kCaptions[c]));
  // This tells the view to repaint all five header sections with the new captions.
  emit headerDataChanged(Qt::Horizontal, 0, kMessageColumns - 1);
}

void MessageListModel::Clear() {
  // The form's list is emptied between the reset notifications, so views drop all rows, the
  // selection and the current index.
  beginResetModel();
  form_->MessagesForModel().Clear();
  endResetModel();
}

// Persistent indexes (selection, current row) are moved by message id, not by position. Before the
// change, each index's row is turned into the id it shows; after it, Positions() maps each id to
// its new row. Example: the selected row 3 shows id 17; after a sort pos[17] is 0, so the
// selection moves to row 0. Every recorded id must still be in the list.
void MessageListModel::Reorder(const std::function<void()> &change) {
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  MessageList &list = form_->MessagesForModel();
  std::vector<uint32_t> ids;
  ids.reserve(static_cast<size_t>(before.size()));
  for (const QModelIndex &i : before) ids.push_back(list.IdAt(static_cast<size_t>(i.row())));
  change();
  // When no persistent index exists, there is nothing to remap.
  if (!before.isEmpty()) {
    const std::vector<uint32_t> pos = list.Positions();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k)
      after.push_back(index(static_cast<int>(pos[ids[static_cast<size_t>(k)]]), before[k].column()));
    changePersistentIndexList(before, after);
  }
  emit layoutChanged();
}

void MessageListModel::AddBatch(std::vector<MessageRow> rows) {
  // An empty batch returns here, which also keeps beginInsertRows from being called with a last
  // row before the first.
  if (rows.empty()) return;
  MessageList &list = form_->MessagesForModel();
  const int first = static_cast<int>(list.Count());
  // New rows are first announced at the end of the list. Reorder then moves them to their sorted
  // places, carrying any selection along.
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  list.Append(std::move(rows));
  endInsertRows();
  Reorder([&list] { list.PlaceAppended(); });
}

void MessageListModel::Sort(int column, int32_t order) {
  MessageList &list = form_->MessagesForModel();
  // Sorting goes through Reorder, so the selected messages stay selected at their new rows.
  Reorder([&] { list.Sort(column, order); });
}

// ---- TShowMailboxForm ----

TShowMailboxForm::TShowMailboxForm(QWidget *parent, std::shared_ptr<MailLibrary> library)
    : QMainWindow(parent), library_(library ? std::move(library) : std::make_shared<MailLibrary>()) {
  setObjectName(QStringLiteral("ShowMailboxForm"));
  setAttribute(Qt::WA_DeleteOnClose, false);  // the manager's viewers switch it on (SetMailbox)
  resize(900, 640);
  queue_ = std::make_unique<ui::WindowQueue>(this);
  // The loader works with the window's queue, so its results are handled in this window.
  loader_ = std::make_unique<MessageListLoader>(*library_, *queue_);

  // Actions.
  SaveMessageAction = MakeAction("SaveMessageAction", QStringLiteral("Save message as..."));
  SaveMessageAction->setEnabled(false);
  ViewEmailTextAction = MakeAction("ViewEmailTextAction", QStringLiteral("View email text"));
  ViewEmailAction = MakeAction("ViewEmailAction", QStringLiteral("View as email source"));
  CloseAction = MakeAction("CloseAction", QStringLiteral("Close"));
  BackupEmailsAction = MakeAction("BackupEmailsAction", QStringLiteral("Backup selected emails"));
  BackupFoldersAction = MakeAction("BackupFoldersAction", QStringLiteral("Backup selected folders"));
  ExtractFromEmailAction = MakeAction("ExtractFromEmailAction", QStringLiteral("Extract address from emails"));
  ExtractFromFolderAction = MakeAction("ExtractFromFolderAction", QStringLiteral("Extract addresses from folder"));
  FolderPropAction = MakeAction("FolderPropAction", QStringLiteral("Folder properties"));
  FilterAction = MakeAction("FilterAction", QStringLiteral("Filter selection"));
  SettingsAction = MakeAction("SettingsAction", QStringLiteral("Settings"));
  // Translation order of the language file.
  actions_ = {ViewEmailAction,         BackupEmailsAction, BackupFoldersAction, ExtractFromEmailAction,
              ExtractFromFolderAction, FolderPropAction,   FilterAction,        CloseAction,
              SettingsAction,          ViewEmailTextAction, SaveMessageAction};
  // The text pane starts visible. ViewEmailAction, when checked, switches the pane to the message
  // source.
  ViewEmailTextAction->setCheckable(true);
  ViewEmailTextAction->setChecked(true);
  ViewEmailAction->setCheckable(true);
  connect(ViewEmailTextAction, &QAction::triggered, this, [this] { ViewEmailTextActionExecute(); });
  connect(ViewEmailAction, &QAction::triggered, this, [this] { ViewEmailActonExecute(); });
  connect(CloseAction, &QAction::triggered, this, [this] { CloseActionExecute(); });
  connect(SaveMessageAction, &QAction::triggered, this, [this] { SaveMessageActionExecute(); });
  // Backup, extraction, folder properties, filter and settings do nothing here.

  ChooseSaveFile = [](QWidget *owner, const QString &caption, const QString &suggested, const QString &filter) {
    // Returns an empty string when the user cancels; both save commands stop in that case.
    return QFileDialog::getSaveFileName(owner, caption, suggested, filter);
  };
  ShowMessage = [](QWidget *owner, const QString &text) {
    QMessageBox::warning(owner, QApplication::applicationName(), text);
  };

  // Main menu.
  QMenu *file = menuBar()->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("File1"));
  file->addAction(SaveMessageAction);
  file->addSeparator();
  file->addAction(CloseAction);
  QMenu *view = menuBar()->addMenu(QStringLiteral("View"));
  view->setObjectName(QStringLiteral("View1"));
  view->addAction(ViewEmailTextAction);
  view->addAction(ViewEmailAction);

  // Left: the folder tree.
  auto *split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName(QStringLiteral("Splitter1"));
  split->setChildrenCollapsible(false);
  Splitter1 = split;
  TreeView = new QTreeWidget(split);
  TreeView->setObjectName(QStringLiteral("TreeView"));
  TreeView->setHeaderHidden(true);
  TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  TreeView->setIconSize(QSize(16, 16));
  TreePopupMenu = new QMenu(this);
  TreePopupMenu->setObjectName(QStringLiteral("PopupMenu2"));
  TreePopupMenu->addAction(FolderPropAction);
  TreePopupMenu->setDefaultAction(FolderPropAction);
  TreePopupMenu->addSeparator();
  TreePopupMenu->addAction(BackupFoldersAction);
  TreePopupMenu->addAction(ExtractFromFolderAction);
  connect(TreeView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { TreePopupMenu->popup(TreeView->viewport()->mapToGlobal(p)); });
  connect(TreeView, &QTreeWidget::currentItemChanged, this, [this] { TreeViewChange(); });

  // Right: the list over the message pane.
  auto *right = new QSplitter(Qt::Vertical, split);
  right->setObjectName(QStringLiteral("Splitter2"));
  right->setChildrenCollapsible(false);
  Splitter2 = right;
  listBox_ = new QWidget(right);
  auto *listLayout = new QVBoxLayout(listBox_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  ListView1 = new QTreeView(listBox_);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setItemsExpandable(false);
  ListView1->setAllColumnsShowFocus(true);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setIconSize(QSize(32, 16));
  model_ = new MessageListModel(this);
  ListView1->setModel(model_);
  QHeaderView *header = ListView1->header();
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // The Subject column takes up any change in width, and the other columns keep their set sizes.
  header->setSectionResizeMode(kSubjectColumn, QHeaderView::Stretch);
  // The date column is at least 100 px, or wider if a sample date and time text needs more, with
  // 16 px of padding.
  const int dateWidth = std::max(100, fontMetrics().horizontalAdvance(QStringLiteral("88.88.8888 88:88:88")) + 16);
  header->resizeSection(kFromColumn, 120);
  header->resizeSection(kToColumn, 120);
  header->resizeSection(kMessageSizeColumn, 75);
  header->resizeSection(kMessageDateColumn, dateWidth);
  connect(header, &QHeaderView::sectionClicked, this, [this](int c) { ListView1ColumnClick(c); });
  listLayout->addWidget(ListView1);
  connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection &selected, const QItemSelection &) {
            // Only newly selected rows trigger a read; a change that only deselects leaves the
            // pane showing the last message.
            if (selected.isEmpty()) return;
            // userSelected_ keeps BatchArrived from jumping to the first row after the user has
            // picked a message during loading.
            userSelected_ = true;
            QModelIndex current = ListView1->currentIndex();
            // The current row is preferred when it is selected; otherwise the first newly selected
            // index is used.
            int row = current.isValid() && ListView1->selectionModel()->isRowSelected(current.row())
                          ? current.row()
                          : selected.indexes().first().row();
            ListView1SelectItem(row, true);
          });
  // After every reset and insertion, the empty-list panel and the enabled state are checked again.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { ListView1AdvancedCustomDraw(); });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { ListView1AdvancedCustomDraw(); });

  // The panel over the empty list.
  EmptyPanel = new QWidget(listBox_);
  EmptyPanel->setObjectName(QStringLiteral("Panel2"));
  OwnColour(EmptyPanel);
  EmptyPanel->setBackgroundRole(QPalette::Base);
  auto *emptyLayout = new QVBoxLayout(EmptyPanel);
  auto *emptyText = new QLabel(QStringLiteral("no emails in selected folder"), EmptyPanel);
  emptyText->setObjectName(QStringLiteral("Label6"));
  emptyText->setAlignment(Qt::AlignCenter);
  {
    QFont f = emptyText->font();
    f.setBold(true);
    emptyText->setFont(f);
    QPalette pal = emptyText->palette();
    pal.setColor(QPalette::WindowText, kGrey);
    emptyText->setPalette(pal);
  }
  emptyLayout->addWidget(emptyText);
  EmptyPanel->resize(260, 60);
  // The filter moves the empty-list panel back to the centre each time the list area is resized.
  listBox_->installEventFilter(this);

  // The message pane: header block over the text.
  Panel7 = new QWidget(right);
  Panel7->setObjectName(QStringLiteral("Panel7"));
  OwnColour(Panel7);
  auto *paneLayout = new QVBoxLayout(Panel7);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  paneLayout->setSpacing(0);
  Panel6 = new QWidget(Panel7);
  Panel6->setObjectName(QStringLiteral("Panel6"));
  OwnColour(Panel6);
  auto *grid = new QGridLayout(Panel6);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(1);
  FromLabel = HeaderLabel("Label1", QStringLiteral("From:"), Panel6);
  ToLabel = HeaderLabel("Label2", QStringLiteral("To:"), Panel6);
  SubjectLabel = HeaderLabel("Label3", QStringLiteral("Subject"), Panel6);
  CcLabel = HeaderLabel("Label4", QStringLiteral("CC:"), Panel6);
  BccLabel = HeaderLabel("Label5", QStringLiteral("BCC:"), Panel6);
  Edit1 = HeaderBox("Edit1", Panel6);
  Edit4 = HeaderBox("Edit4", Panel6);
  Edit5 = HeaderBox("Edit5", Panel6);
  Edit2 = HeaderBox("Edit2", Panel6);
  Edit3 = HeaderBox("Edit3", Panel6);
  // The header lines go in this order: From, To, Subject, CC, BCC; ShowCcBcc hides the last two
  // when they are empty.
  const std::pair<QLabel *, QLineEdit *> lines[] = {
      {FromLabel, Edit1}, {ToLabel, Edit4}, {SubjectLabel, Edit5}, {CcLabel, Edit2}, {BccLabel, Edit3}};
  int gridRow = 0;
  for (const auto &[label, edit] : lines) {
    grid->addWidget(label, gridRow, 0);
    grid->addWidget(edit, gridRow, 1);
    ++gridRow;
  }
  SpeedButton1 = new QToolButton(Panel6);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setIcon(ui::ViewerImage(1));
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setToolTip(QStringLiteral("Attachments"));
  // The attachment button shares the first grid row with From, pinned to the top right corner.
  grid->addWidget(SpeedButton1, 0, 2, Qt::AlignTop | Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  paneLayout->addWidget(Panel6);
  TextStack = new QStackedWidget(Panel7);
  TextStack->setObjectName(QStringLiteral("TextStack"));
  Memo1 = new QPlainTextEdit(TextStack);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  HtmlView = new MailHtmlView(TextStack);
  connect(HtmlView, &MailHtmlView::linkClicked, this, [](const QUrl &url) {
    // A click of the user's own: web and mail addresses open in the desktop's programs.
    const QString scheme = url.scheme().toLower();
    // Only web and mailto links are passed on; a click on any other scheme, including file links,
    // does nothing.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
      ui::OpenExternal(url);
  });
  connect(HtmlView, &QTextBrowser::highlighted, this,
          [this](const QUrl &url) {
            // Hovering over a link shows its address in the status bar, and leaving the link
            // clears it.
            if (url.isEmpty())
              statusBar()->clearMessage();
            else
              statusBar()->showMessage(url.toString());
          });
  TextStack->addWidget(Memo1);
  TextStack->addWidget(HtmlView);
  paneLayout->addWidget(TextStack);
  right->addWidget(listBox_);
  right->addWidget(Panel7);
  right->setStretchFactor(0, 1);
  right->setStretchFactor(1, 0);
  // The 242 px message pane is only an initial split; PlacePanes replaces it when the first folder
  // is shown.
  right->setSizes({height() - 242, 242});
  split->addWidget(TreeView);
  split->addWidget(right);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({185, width() - 185});
  setCentralWidget(split);

  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName(QStringLiteral("StatusBar1Text"));
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));
  statusBar()->addWidget(statusLabel_, 1);


  // The viewer starts with no message, the CC and BCC lines hidden, and the empty panel over the
  // list.
  ClearMessagePane();
  ShowCcBcc(false, false);
  ListView1AdvancedCustomDraw();
}

// FormClose returns early once closed_ is set, so closing and then destroying the window closes
// the mailbox only once.
TShowMailboxForm::~TShowMailboxForm() { FormClose(); }

QAction *TShowMailboxForm::MakeAction(const char *name, const QString &caption) {
  auto *a = new QAction(caption, this);
  a->setObjectName(QLatin1String(name));
  // Each action is added to the window itself as well, so its shortcut works even when the action
  // is in no menu.
  addAction(a);
  return a;
}

void TShowMailboxForm::Translate() {
  for (QAction *a : actions_) ui::TranslateAction("ShowMailbox.", a, ui::ActionCaption::WithDefault);
  // The menus are found by object name, so their titles are translated together with the actions.
  if (auto *file = findChild<QMenu *>(QStringLiteral("File1")))
    file->setTitle(ui::LangTextOr("ShowMailboxForm.FileMenu", QStringLiteral("File")));
  if (auto *view = findChild<QMenu *>(QStringLiteral("View1")))
    view->setTitle(ui::LangTextOr("ShowMailboxForm.ViewMenu", QStringLiteral("View")));
}

void TShowMailboxForm::TranslateBuiltInTexts() {
  ui::TranslateAllTexts(this, "ShowMailboxForm.");
  // The column captions are translated separately, because they live in the model rather than in
  // widgets.
  model_->TranslateCaptions();
}

void TShowMailboxForm::SetMailbox(MailboxHandle handle, const QString &path) {
  handle_ = handle;
  setWindowTitle(path);
  // Delete-on-close is switched on only for a viewer that holds a mailbox, so the start-up window
  // survives being closed.
  setAttribute(Qt::WA_DeleteOnClose, true);
}

bool TShowMailboxForm::Loading() const { return loader_->Running(); }

QString TShowMailboxForm::StatusText() const { return statusLabel_->text(); }

void TShowMailboxForm::showEvent(QShowEvent *e) {
  // The window is fitted to the screen before its first showing only; later showings keep the size
  // the user left.
  if (!shown_) ui::FitToScreen(this);
  QMainWindow::showEvent(e);
  if (!shown_) {
    shown_ = true;
    // The tree is read once; later showings of the same window do not read the mailbox again.
    FormShow();
  }
}

void TShowMailboxForm::FormShow() {
  // The folder records, until the first that cannot be read.
  folders_.clear();
  // Without a handle the count is 0, so the loop does nothing and the function returns at the
  // empty check below.
  const int32_t count = handle_ ? library_->GetFolderCount(handle_) : 0;
  for (int32_t i = 0; i < count; ++i) {
    FolderInfo info{};
    // Reading stops at the first folder whose record fails, so that folder and all later ones are
    // left out of the tree.
    if (library_->GetFolderProp(handle_, i, &info) != 0) break;
    folders_.push_back(info);
  }
  if (folders_.empty()) return;  // the tree and the status text stay empty

  const FolderTree tree = BuildFolderTree(folders_);
  // Items are indexed by node number. DisplayOrder must give each parent before its children,
  // because a child item is created under items[node.parent].
  std::vector<QTreeWidgetItem *> items(tree.nodes.size(), nullptr);
  // Signals are blocked while the tree is built, so no currentItemChanged starts a load for a
  // half-built tree.
  QSignalBlocker quiet(TreeView);
  for (int n : tree.DisplayOrder()) {
    const FolderNode &node = tree.nodes[static_cast<size_t>(n)];
    QTreeWidgetItem *item = node.parent < 0 ? new QTreeWidgetItem(TreeView)
                                            : new QTreeWidgetItem(items[static_cast<size_t>(node.parent)]);
    item->setText(0, Q8(node.caption));
    item->setData(0, kFolderRole, node.folder);
    item->setIcon(0, ui::FolderImage(node.parent < 0));
    if (node.bold) {
      QFont f = item->font(0);
      f.setBold(true);
      item->setFont(0, f);
    }
    items[static_cast<size_t>(n)] = item;
  }
  TreeView->expandAll();
  // For 120 messages read from 4 folders, the status reads "120 emails in mailbox in 4 folder(s)".
  // When no folder was read, it stays empty.
  statusLabel_->setText(tree.foldersRead == 0
                            ? QString()
                            : ui::MessageText("ShowMailboxForm.MailboxCount",
                                              QStringLiteral("%1 emails in mailbox in %2 folder(s)"))
                                  .arg(tree.totalMessages)
                                  .arg(tree.foldersRead));
  PlacePanes();
  quiet.unblock();
  // Setting the current item with signals back on triggers TreeViewChange, which loads node 0's
  // folder into the list.
  TreeView->setCurrentItem(items[0]);  // fills the list
}

// The panes' first sizes: as the user left them last (main.ini), else the
// folder pane wide enough for its captions and the message pane half the height.
void TShowMailboxForm::PlacePanes() {
  // The panes are placed once per window, when the first folder is shown, so later folder changes
  // keep the user's sizes.
  if (panesPlaced_) return;
  panesPlaced_ = true;
  const ViewerPanes stored = ReadViewerPanes();
  int treeWidth = stored.folderWidth;
  if (treeWidth <= 0) {
    // The widest caption with its indentation, icon and the scroll bar.
    int widest = 0;
    // The lambda calls itself through the std::function, measuring each caption plus its
    // indentation. Top-level items count as depth 1.
    std::function<void(QTreeWidgetItem *, int)> measure = [&](QTreeWidgetItem *item, int depth) {
      const int w = QFontMetrics(item->font(0)).horizontalAdvance(item->text(0)) + depth * TreeView->indentation();
      widest = std::max(widest, w);
      for (int i = 0; i < item->childCount(); ++i) measure(item->child(i), depth + 1);
    };
    for (int i = 0; i < TreeView->topLevelItemCount(); ++i) measure(TreeView->topLevelItem(i), 1);
    const int extra = TreeView->iconSize().width() + 2 * TreeView->frameWidth() +
                      style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16;
    // The measured width is passed to FirstFolderPaneWidth together with the window's width.
    treeWidth = FirstFolderPaneWidth(widest + extra, width());
  }
  Splitter1->setSizes({treeWidth, std::max(1, Splitter1->width() - treeWidth)});
  // Before layout the splitter can still be too small, so the window's height without the menu and
  // status bars is used when larger.
  const int total = std::max(Splitter2->height(), height() - menuBar()->height() - statusBar()->height());
  // A stored height is capped at total − 80 but never below 120. Example: with total 600 and 700
  // stored, min(700, max(120, 520)) gives 520, leaving 80 px for the list.
  int paneHeight = stored.messageHeight > 0 ? std::min(stored.messageHeight, std::max(120, total - 80))
                                            : FirstMessagePaneHeight(total);
  Splitter2->setSizes({std::max(1, total - paneHeight), paneHeight});
}

const FolderInfo *TShowMailboxForm::SelectedFolder() const {
  QTreeWidgetItem *item = TreeView->currentItem();
  if (!item) return nullptr;
  const int f = item->data(0, kFolderRole).toInt();
  // A missing or out-of-range folder index gives null, and callers then do nothing.
  return f >= 0 && static_cast<size_t>(f) < folders_.size() ? &folders_[static_cast<size_t>(f)] : nullptr;
}

void TShowMailboxForm::ClearMessagePane() {
  for (QLineEdit *e : {Edit1, Edit4, Edit5, Edit2, Edit3}) e->clear();
  Memo1->clear();
  HtmlView->clear();
  TextStack->setCurrentWidget(Memo1);
  SpeedButton1->hide();
  PopupMenu1->clear();
  // With no message shown, Save is disabled and SaveMessageActionExecute returns early.
  shownMessage_ = -1;
  SaveMessageAction->setEnabled(false);
}

// The text in the pane: an HTML body rendered, plain text wrapped at the
// pane's width, the source as it is (no wrapping).
void TShowMailboxForm::ShowBody(const std::string &text, bool source) {
  // Only a body (not the source) that BodyIsHtml accepts is rendered as HTML; everything else goes
  // to the plain-text box.
  if (!source && BodyIsHtml(text)) {
    HtmlView->setHtml(Q8(text));
    TextStack->setCurrentWidget(HtmlView);
    return;
  }
  // The source keeps its own line breaks and always has a horizontal scroll bar; text wraps at the
  // pane's width.
  Memo1->setLineWrapMode(source ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(source ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  Memo1->setPlainText(Q8(text));
  TextStack->setCurrentWidget(Memo1);
}

void TShowMailboxForm::ShowCcBcc(bool cc, bool bcc) {
  CcLabel->setVisible(cc);
  Edit2->setVisible(cc);
  BccLabel->setVisible(bcc);
  Edit3->setVisible(bcc);
  // The header block's height follows the number of visible lines.
  Panel6->setFixedHeight(HeaderBlockHeight(cc, bcc));
}

void TShowMailboxForm::TreeViewChange() {
  const FolderInfo *folder = SelectedFolder();
  // After FormClose has run with a mailbox, folder changes start no load.
  if (!folder || closed_) return;
  // The previous folder's load is stopped before its list is cleared.
  loader_->Stop();
  ClearMessagePane();
  failureText_.clear();
  userSelected_ = false;
  model_->Clear();
  // The list fills in the window's order and the shared sorted column.
  listColumn_ = ViewerSortedColumn();
  // The list is sorted while still empty, which sets the column and order that PlaceAppended then
  // uses for each arriving batch.
  messages_.Sort(listColumn_, sortOrder_);
  if (folder->MessageCount > 0) messages_.Reserve(static_cast<size_t>(folder->MessageCount));
  // A folder with zero or fewer messages starts no load and reports itself as loaded at once.
  if (folder->MessageCount <= 0) {
    emit FolderLoaded();
    return;
  }
  loader_->Start(handle_, folder->FolderNumber, folder->MessageCount,
                 [this](MessageBatch batch) { BatchArrived(std::move(batch)); });
}

void TShowMailboxForm::BatchArrived(MessageBatch batch) {
  model_->AddBatch(std::move(batch.rows));
  // A message whose properties could not be read: its result text stands in
  // the BCC box until a message is read again.
  if (!batch.lastFailure.empty()) {
    failureText_ = Q8(batch.lastFailure);
    Edit3->setText(failureText_);
    BccLabel->show();
    Edit3->show();
  } else if (!failureText_.isEmpty() && Edit3->text() == failureText_) {
    Edit3->clear();
    failureText_.clear();
  }
  if (batch.done) {
    // The whole folder is in: show its first message unless one was chosen.
    if (!userSelected_ && messages_.Count() > 0) SelectRow(0);
    emit FolderLoaded();
  }
}

QList<int> TShowMailboxForm::SelectedRows() const {
  QList<int> rows;
  // Rows are sorted so that first() is the topmost selected row.
  for (const QModelIndex &i : ListView1->selectionModel()->selectedRows()) rows << i.row();
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TShowMailboxForm::SelectRow(int row) {
  QModelIndex i = model_->index(row, 0);
  // ClearAndSelect with Rows emits selectionChanged, which fills the message pane.
  ListView1->selectionModel()->setCurrentIndex(
      i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ListView1->scrollTo(i);
}

void TShowMailboxForm::ListView1SelectItem(int row, bool selected) {
  // With the pane hidden nothing is read; ViewEmailTextActionExecute reads the selection again
  // when the pane is shown.
  if (!Panel7->isVisibleTo(this) || !selected || row < 0 || static_cast<size_t>(row) >= messages_.Count()) return;
  const FolderInfo *folder = SelectedFolder();
  if (!folder) return;
  // The header and text are cleared first, so a failed read below leaves an empty pane.
  for (QLineEdit *e : {Edit1, Edit4, Edit5, Edit2, Edit3}) e->clear();
  Memo1->clear();
  HtmlView->clear();
  TextStack->setCurrentWidget(Memo1);
  shownMessage_ = -1;
  SaveMessageAction->setEnabled(false);
  const int32_t f = folder->FolderNumber;
  // The row's position is turned into the message's index in the library, which differs from the
  // row once the list is sorted.
  const int32_t m = messages_.At(static_cast<size_t>(row)).index;
  auto info = std::make_unique<MessageInfo>();
  // If the properties can't be read, shownMessage_ stays −1 and Save stays disabled.
  if (library_->GetMailProp(handle_, f, m, info.get()) != 0) return;
  // Clearing failureText_ stops a later batch from clearing the BCC box, which now holds this
  // message's own BCC.
  failureText_.clear();
  shownMessage_ = m;
  SaveMessageAction->setEnabled(true);

  const RecipientLines to = ReadRecipientLines(*library_, handle_, f, m, *info);  // every recipient, whole
  const std::pair<QLineEdit *, std::string> lines[] = {{Edit1, AddressText(info->FromName, info->FromAddress)},
                                                       {Edit4, to.to},
                                                       {Edit5, FieldText(info->Subject)},
                                                       {Edit2, to.cc},
                                                       {Edit3, to.bcc}};
  for (const auto &[box, text] : lines) {
    box->setText(Q8(text));
    box->setCursorPosition(0);  // long lines show their beginning
  }
  // The CC and BCC lines are shown only when they have text.
  ShowCcBcc(!to.cc.empty(), !to.bcc.empty());

  // The text or the source.
  const bool source = ViewEmailAction->isChecked();
  {
    const MailResult<MailBytes> read =
        source ? ReadMessage(*library_, handle_, f, m) : ReadBody(*library_, handle_, f, m);
    if (!read) {
      Memo1->appendPlainText(OpenMailProblemText(read.Code()));
    } else {
      // The lines are rejoined with '\n' alone. The pop_back drops the newline after the last
      // line, and the buffer is reserved at the byte count of what was read.
      const std::vector<std::string> lines = SplitLines(ToValidUtf8(read->view()));
      std::string text;
      text.reserve(read->size());
      for (const std::string &line : lines) {
        text += line;
        text += '\n';
      }
      if (!text.empty()) text.pop_back();
      ShowBody(text, source);
    }
  }

  // The attachment menu: each attachment with its size, opened or saved.
  SpeedButton1->hide();
  PopupMenu1->clear();
  // A count of zero or less leaves the menu empty and the button hidden.
  const int32_t attachCount = library_->GetAttachCount(handle_, f, m);
  const QString openText = ui::LangTextDef("ShowMailboxForm.AttachOpen", QStringLiteral("Open"));
  const QString saveText = ui::LangTextDef("ShowMailboxForm.AttachSaveAs", QStringLiteral("Save as..."));
  const QString sizeText = ui::LangTextDef("ShowMailboxForm.AttachSize", QStringLiteral("%1 bytes"));
  for (int32_t i = 0; i < attachCount; ++i) {
    AttachInfo a{};
    // An attachment whose record can't be read is skipped. Later ones are still listed, under
    // object names that keep the original index i.
    if (library_->GetAttachProp(handle_, f, m, i, &a) != 0) continue;
    const QString caption = Q8(AttachmentCaption(a, i));
    uint32_t size = 0;
    // The size appears in the caption only when its length could be read; otherwise the caption
    // stands alone.
    const bool sized = library_->GetAttachLength(handle_, f, m, a.AttachNumber, &size) == 0;
    // Each entry carries the attachment number and the message index, and ReadAttachment reads
    // them back when it is clicked.
    const QVariantList data{static_cast<int>(a.AttachNumber), m};
    QMenu *entry = PopupMenu1->addMenu(
        sized ? caption + QStringLiteral("  (") + QString(sizeText).replace(QLatin1String("%1"), Q8(GroupDigits(static_cast<long long>(size)))) + QLatin1Char(')')
              : caption);
    entry->setObjectName(QStringLiteral("AttachMenu%1").arg(i));
    entry->menuAction()->setObjectName(QStringLiteral("AttachMenu%1").arg(i));
    ui::ApplyHint(entry->menuAction(), caption);
    QAction *open = entry->addAction(openText);
    open->setObjectName(QStringLiteral("AttachOpen%1").arg(i));
    open->setProperty("Hint", caption);
    open->setData(data);
    QAction *save = entry->addAction(saveText);
    save->setObjectName(QStringLiteral("AttachSaveAs%1").arg(i));
    save->setProperty("Hint", caption);
    save->setData(data);
    // Open is the submenu's default action.
    entry->setDefaultAction(open);
    connect(open, &QAction::triggered, this, [this, open] { AttachMenuClick(open); });
    connect(save, &QAction::triggered, this, [this, save] { AttachSaveAsClick(save); });
  }
  // The button appears only when at least one attachment made it into the menu.
  if (!PopupMenu1->actions().isEmpty()) SpeedButton1->show();
}

// Below the button, kept inside the screen: the button sits at the pane's
// right edge, so the menu would otherwise run off the screen there.
void TShowMailboxForm::SpeedButton1Click() {
  const QRect button(SpeedButton1->mapToGlobal(QPoint(0, 0)), SpeedButton1->size());
  QScreen *screen = SpeedButton1->screen();
  // Without a screen, a 4000×4000 area starting at the button stands in for the screen's bounds.
  const QRect avail = screen ? screen->availableGeometry() : QRect(button.topLeft(), QSize(4000, 4000));
  const QSize size = PopupMenu1->sizeHint();
  // The menu is shifted left so its right edge stays on screen. Example: right edge 1919, menu 300
  // wide, button at x 1800 gives x = min(1800, 1620) = 1620.
  int x = std::min(button.left(), avail.right() + 1 - size.width());
  int y = button.bottom() + 1;
  // When the menu doesn't fit below the button, it opens above it, but never above the screen's
  // top.
  if (y + size.height() > avail.bottom() + 1) y = std::max(avail.top(), button.top() - size.height());
  x = std::max(avail.left(), x);
  PopupMenu1->popup(QPoint(x, y));
}

bool TShowMailboxForm::ReadAttachment(QAction *entry, std::string &name, MailBytes &bytes) {
  const FolderInfo *folder = SelectedFolder();
  if (!entry || !folder) return false;
  const QVariantList data = entry->data().toList();
  if (data.size() != 2) return false;
  // The attachment number was stored as an int in the action's data and is narrowed back to the
  // library's 16-bit number.
  const auto number = static_cast<uint16_t>(data[0].toInt());
  const int32_t message = data[1].toInt();
  const int32_t f = folder->FolderNumber;
  // The folder is the one current in the tree now, while the message index comes from the menu
  // entry.
  MailResult<MailBytes> read = quarrow::ReadAttachment(*library_, handle_, f, message, number);
  if (!read) return false;
  // The name is the menu caption stored in the action's Hint property.
  name = S(entry->property("Hint").toString());
  bytes = std::move(*read);
  return true;
}

void TShowMailboxForm::AttachMenuClick(QAction *entry) {
  std::string name;
  MailBytes bytes;
  if (!ReadAttachment(entry, name, bytes)) return;
  try {
    // The name comes from the message: it is made one safe component of the
    // temporary folder, so the file can never land anywhere else.
    const std::string path = AttachmentFilePath(name);
    // The file is written to that path and then opened in the desktop's program for it. Failures
    // are only logged.
    WriteFileAtomic(path, bytes.view());
    ui::OpenExternal(QUrl::fromLocalFile(Q8(path)));
  } catch (const std::exception &e) {
    ui::LogSwallowedException(e.what());
  }
}

QString TShowMailboxForm::SaveFolder() const {
  try {
    const std::string stored = ReadPathSetting("ViewerSaveFolder");
    // A stored folder is used only while it still exists as a directory; otherwise, or if reading
    // the setting fails, home is used.
    if (!IsMissing(stored) && QFileInfo(Q8(stored)).isDir()) return Q8(stored);
  } catch (const FileError &) {
  }
  return QDir::homePath();
}

void TShowMailboxForm::RememberSaveFolder(const QString &file) {
  try {
    // The folder of the chosen file is remembered for the next save; failing to write the setting
    // is ignored.
    WriteSetting("ViewerSaveFolder", S(QFileInfo(file).absolutePath()));
  } catch (const FileError &) {
  }
}

void TShowMailboxForm::AttachSaveAsClick(QAction *entry) {
  std::string name;
  MailBytes bytes;
  if (!ReadAttachment(entry, name, bytes)) return;
  // The suggestion joins the save folder and a name made from the caption, or "attachment" when
  // none can be made.
  const QString suggested = SaveFolder() + QLatin1Char('/') + Q8(SuggestedFileName(name, "attachment"));
  const QString file = ChooseSaveFile(this, ui::LangTextDef("ShowMailboxForm.SaveAttachmentCaption", QStringLiteral("Save attachment")),
                                      suggested, ui::LangTextDef("ShowMailboxForm.AllFilesFilter", QStringLiteral("All files (*)")));
  // An empty result means the user cancelled.
  if (file.isEmpty()) return;
  try {
    WriteFileAtomic(S(file), bytes.view());
    RememberSaveFolder(file);
  } catch (const std::exception &e) {
    ShowMessage(this, Q8(e.what()));
  }
}

void TShowMailboxForm::SaveMessageActionExecute() {
  const FolderInfo *folder = SelectedFolder();
  if (!folder || shownMessage_ < 0) return;
  const int32_t f = folder->FolderNumber, m = shownMessage_;
  auto info = std::make_unique<MessageInfo>();
  std::string subject;
  // The subject is used only if the properties can be read. Otherwise SuggestedFileName falls back
  // to "message" with ".eml".
  if (library_->GetMailProp(handle_, f, m, info.get()) == 0) subject = FieldText(info->Subject);
  const MailResult<MailBytes> source = ReadMessage(*library_, handle_, f, m);
  if (!source) {
    ShowMessage(this, OpenMailProblemText(source.Code()));
    return;
  }
  const QString suggested = SaveFolder() + QLatin1Char('/') + Q8(SuggestedFileName(subject, "message", ".eml"));
  const QString file =
      ChooseSaveFile(this, ui::LangTextDef("ShowMailboxForm.SaveMessageCaption", QStringLiteral("Save message")), suggested,
                     ui::LangTextDef("ShowMailboxForm.MessageFilter", QStringLiteral("Email messages (*.eml);;All files (*)")));
  if (file.isEmpty()) return;
  try {
    WriteFileAtomic(S(file), source->view());
    RememberSaveFolder(file);
  } catch (const std::exception &e) {
    ShowMessage(this, Q8(e.what()));
  }
}

void TShowMailboxForm::ListView1ColumnClick(int column) {
  // Each header click flips the order, even when the column changes. An ascending list clicked on
  // another column sorts that column descending.
  sortOrder_ = ComplementSortOrder(sortOrder_);
  // Writing the shared column lets the next folder and other viewers open with this sort.
  ViewerSortedColumn() = column;
  listColumn_ = column;
  model_->Sort(column, sortOrder_);
  ListView1->viewport()->update();
}

TShowMailboxForm::CellStyle TShowMailboxForm::ListView1AdvancedCustomDrawSubItem(int row, int column) const {
  CellStyle s;
  // Odd rows get the alternate colour, and the sorted-column colour overrides it. When listColumn_
  // is the From column every cell takes it, otherwise only the sorted column's cells.
  if (row % 2 == 1) s.background = kOddRow;
  if (listColumn_ == kFromColumn || column == listColumn_) s.background = kSortedColumn;
  s.text = column == kMessageSizeColumn   ? kSizeText
           : column == kMessageDateColumn ? kGrey
                                          : QColor(Qt::black);
  return s;
}

void TShowMailboxForm::ListView1AdvancedCustomDraw() {
  // An empty list shows the centred panel and disables the header, text and list controls.
  const bool empty = messages_.Count() == 0;
  EmptyPanel->setVisible(empty);
  if (empty) EmptyPanel->raise();
  for (QWidget *w : std::initializer_list<QWidget *>{Edit1, Edit2, Edit3, Edit4, Edit5, Memo1, FromLabel, ToLabel,
                                                     SubjectLabel, CcLabel, BccLabel, ListView1, SpeedButton1})
    w->setEnabled(!empty);
  ListView1Resize();
}

void TShowMailboxForm::ListView1Resize() {
  // The panel is centred across the list and placed 24 px below the header.
  const int left = ListView1->width() / 2 - EmptyPanel->width() / 2;
  const int top = ListView1->geometry().top() + ListView1->header()->height() + 24;
  EmptyPanel->move(left, top);
}

bool TShowMailboxForm::eventFilter(QObject *watched, QEvent *e) {
  if (watched == listBox_ && e->type() == QEvent::Resize) ListView1Resize();
  return QMainWindow::eventFilter(watched, e);
}

void TShowMailboxForm::ShowSelectedMessageAgain() {
  const QList<int> rows = SelectedRows();
  // Only the topmost selected message is shown again.
  if (!rows.isEmpty()) ListView1SelectItem(rows.first(), true);
}

void TShowMailboxForm::ViewEmailTextActionExecute() {
  const bool on = ViewEmailTextAction->isChecked();
  const bool wasShown = Panel7->isVisibleTo(this);
  Panel7->setVisible(on);
  // Hiding the pane stops message reads; showing it again reads the current selection, since
  // nothing was read while it was hidden.
  if (on && !wasShown) ShowSelectedMessageAgain();
}

// Toggling the source view reads the selected message again in the other form.
void TShowMailboxForm::ViewEmailActonExecute() { ShowSelectedMessageAgain(); }

void TShowMailboxForm::CloseActionExecute() { close(); }

void TShowMailboxForm::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(e);
}

void TShowMailboxForm::closeEvent(QCloseEvent *e) {
  FormClose();
  QMainWindow::closeEvent(e);
}

void TShowMailboxForm::FormClose() {
  if (closed_) return;
  // The load is stopped even for a window without a mailbox; such a window never sets closed_, so
  // this step runs again on later calls.
  loader_->Stop();
  if (handle_ == 0) return;  // the start-up window holds no mailbox
  closed_ = true;
  // Pane sizes are stored only if a folder was shown. The message height is stored only while the
  // pane is visible, and other fields keep their defaults.
  if (panesPlaced_) {
    const QList<int> across = Splitter1->sizes(), down = Splitter2->sizes();
    ViewerPanes panes;
    if (across.size() == 2 && across[0] > 0) panes.folderWidth = across[0];
    if (down.size() == 2 && down[1] > 0 && Panel7->isVisibleTo(this)) panes.messageHeight = down[1];
    WriteViewerPanes(panes);
  }
  // The mailbox is closed and the folder records are freed before Closed is emitted.
  library_->CloseMailbox(handle_);
  folders_.clear();
  folders_.shrink_to_fit();
  emit Closed();
}
