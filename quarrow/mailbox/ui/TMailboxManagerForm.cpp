/*
 * The mailbox manager shows the mailbox catalog as a table. MailboxListModel reads the form's row
 * vector and asks the form for each cell's colours and font. The rows are rebuilt from
 * TheMailboxCatalog on every showing and after each edit, then sorted by the form's sort state.
 * Actions from MakeAction run their handlers under RunGuarded and feed the menus, the tool buttons
 * and the popup menu. Catalog edits are followed by SaveMailboxCatalog and ReportCatalogSave,
 * which syncs the unsaved marks and warns once per new save error. Disk searches go through
 * MailboxDiscovery, with this form as its DiscoveryView, and closing stores the sort state and
 * checks.
 */
#include "TMailboxManagerForm.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <exception>

#include "Forms.h"
#include "Localization.h"
#include "MailboxImages.h"
#include "ModalShow.h"
#include "QuarrowApplication.h"
#include "TImapAccountsForm.h"
#include "TImapSyncForm.h"
#include "TMailboxPropForm.h"
#include "TShowMailboxForm.h"
#include "imap_account.h"
#include "keyvalue.h"
#include "startup.h"
#include "velka.h"

using namespace quarrow;
using quarrow::ui::Q;
using quarrow::ui::S;

namespace {

using ui::kGrey;
using ui::kOddRow;
using ui::kSizeText;
using ui::kSortedColumn;

// Grey, and any value the switch does not match, gives kGrey.
QColor NameColourOf(NameColour c) {
  switch (c) {
    case NameColour::Green: return QColor(0x00, 0x80, 0x00);
    case NameColour::Black: return QColor(Qt::black);
    case NameColour::Red: return QColor(0xFF, 0x00, 0x00);
    case NameColour::Grey: break;
  }
  return kGrey;
}

}  // namespace

// ---- MailboxListModel ----

MailboxListModel::MailboxListModel(TMailboxManagerForm *form)
    : QAbstractTableModel(form),
      form_(form),
      captions_{QStringLiteral("type"), QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("path"),
                QStringLiteral("date")} {}

int MailboxListModel::rowCount(const QModelIndex &parent) const {
  // The table is flat: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(form_->Rows().size());
}

int MailboxListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kMailboxColumns; }

QVariant MailboxListModel::data(const QModelIndex &index, int role) const {
  // An index past the current rows returns nothing, which guards against a view asking during a
  // rebuild.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const MailboxRow &r = form_->Rows()[static_cast<size_t>(index.row())];
  const int c = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      // An entry that is not in the list file says so on every cell.
      if (role == Qt::ToolTipRole && r.unsaved) return form_->UnsavedHint();
      switch (c) {
        // For example, "Inbox" becomes "Inbox (not saved)" with the default mark.
        case kNameColumn: return r.unsaved ? Q(r.name) + QLatin1Char(' ') + form_->UnsavedMark() : Q(r.name);
        case kSizeColumn: return Q(r.sizeText);
        case kPathColumn: return Q(r.path);
        case kDateColumn: return Q(r.dateText);
        // The type column has no text. Display gets an empty string, but the tooltip gets nothing
        // so that no empty tip appears.
        default: return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
      }
    case Qt::DecorationRole:
      if (c == kTypeColumn) return ui::MailboxImage(r.image);
      break;
    case Qt::CheckStateRole:
      if (c == kTypeColumn) return r.checked ? Qt::Checked : Qt::Unchecked;
      break;
    case Qt::TextAlignmentRole:
      if (c == kSizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case Qt::BackgroundRole: {
      // The form returns an invalid colour for even rows outside the sorted column, and the view
      // then uses its default background.
      const QColor bg = form_->MailboxListAdvancedCustomDrawSubItem(index.row(), c).background;
      if (bg.isValid()) return bg;
      break;
    }
    case Qt::ForegroundRole:
      return form_->MailboxListAdvancedCustomDrawSubItem(index.row(), c).text;
    case Qt::FontRole: {
      const TMailboxManagerForm::CellStyle style = form_->MailboxListAdvancedCustomDrawSubItem(index.row(), c);
      // A font is returned only when the style differs from the list's font; the name column is
      // always bold.
      if (style.bold || style.italic) {
        QFont f = form_->MailboxList->font();
        f.setBold(style.bold);
        f.setItalic(style.italic);
        return f;
      }
      break;
    }
  }
  return {};
}

bool MailboxListModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  // Only the type column's check box can be changed; every other edit is refused.
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != kTypeColumn) return false;
  // The row's box alone: the entry follows only through the copying commands.
  form_->Rows()[static_cast<size_t>(index.row())].checked =
      static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags MailboxListModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == kTypeColumn) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant MailboxListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kMailboxColumns) return {};
  // The caption comes from captions_, which starts as the five English names and is replaced by
  // SetColumnCaption.
  if (role == Qt::DisplayRole) return captions_[section];
  if (role == Qt::TextAlignmentRole && section == kSizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

void MailboxListModel::SetColumnCaption(int column, const QString &caption) {
  // column must be between 0 and kMailboxColumns - 1, because it indexes captions_ directly.
  captions_[column] = caption;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void MailboxListModel::Reset(std::function<void()> change) {
  // Running change between the reset calls makes views drop their selection and persistent
  // indexes. RebuildRows selects a row again afterwards.
  beginResetModel();
  change();
  endResetModel();
}

void MailboxListModel::Reorder(const std::function<void()> &change) {
  // Selection and current row follow their entries.
  emit layoutAboutToBeChanged();
  // Each persistent index is tied to its entry pointer before the change. Afterwards each entry is
  // found by a linear search, and an entry that is gone maps to an invalid index. The work grows
  // with the number of persistent indexes times the number of rows.
  const QModelIndexList before = persistentIndexList();
  std::vector<const MailboxEntry *> entries;
  for (const QModelIndex &i : before) entries.push_back(form_->Rows()[static_cast<size_t>(i.row())].entry);
  change();
  const std::vector<MailboxRow> &rows = form_->Rows();
  QModelIndexList after;
  for (qsizetype k = 0; k < before.size(); ++k) {
    size_t row = 0;
    while (row < rows.size() && rows[row].entry != entries[static_cast<size_t>(k)]) ++row;
    after << (row < rows.size() ? index(static_cast<int>(row), before[k].column()) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

void MailboxListModel::RowsChanged() {
  // One signal covers every cell. When the list is empty, nothing is emitted.
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, kMailboxColumns - 1));
}

// ---- TMailboxManagerForm ----

TMailboxManagerForm::TMailboxManagerForm(QWidget *parent, MailboxProbe *probe)
    : QDialog(parent), probe_(probe ? *probe : VelkaMailboxProbe()) {
  setObjectName(QStringLiteral("MailboxManagerForm"));
  setWindowTitle(QStringLiteral("Mailbox manager"));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  resize(780, 480);

  // The file dialogs and message boxes are held in replaceable members, and every caller goes
  // through them.
  ChooseFile = [](QWidget *owner, const QString &start, const QString &filter) {
    return QFileDialog::getOpenFileName(owner, QString(), start, filter);
  };
  ChooseFolder = [](QWidget *owner, const QString &start) {
    return QFileDialog::getExistingDirectory(owner, QString(), start);
  };
  // Every message here tells of a failure.
  ShowMessage = [](QWidget *owner, const QString &text) {
    QMessageBox::warning(owner, QApplication::applicationName(), text);
  };
  Confirm = [](QWidget *owner, const QString &text) {
    return QMessageBox::question(owner, QApplication::applicationName(), text) == QMessageBox::Yes;
  };

  // FormCreate: the sort state of the process.
  sort_ = ReadMailboxSortState();

  // The queue and the discovery object exist before the actions, because SearchActionExecute
  // forwards to discovery_.
  queue_ = std::make_unique<ui::WindowQueue>(this);
  DiscoveryView &view = *this;
  discovery_ = std::make_unique<MailboxDiscovery>(view, *queue_, probe_);
  // The program's end stops a disk search and waits for it, before the
  // windows and the library go away (the window itself is never deleted).
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { discovery_->Search().StopAndWait(); });

  using F = TMailboxManagerForm;
  DeleteAction = MakeAction("DeleteAction", QStringLiteral("Delete selected mailbox"),
                            QStringLiteral("Delete selected mailbox"), &F::DeleteActionExecute);
  SearchAction = MakeAction("SearchAction", QStringLiteral("Search mailboxes"), QStringLiteral("Search mailboxes"),
                            &F::SearchActionExecute);
  OpenFileAction = MakeAction("OpenFileAction", QStringLiteral("Add mailbox file..."), {}, &F::OpenFileActionExecute);
  OpenFolderAction =
      MakeAction("OpenFolderAction", QStringLiteral("Add mailbox folder..."), {}, &F::OpenFolderActionExecute);
  CloseAction = MakeAction("CloseAction", QStringLiteral("Close mailbox manager"), {}, &F::CloseActionExecute);
  OpenDefaultMSOutlookExpressAction =
      MakeAction("OpenDefaultMSOutlookExpressAction", QStringLiteral("Add default MS Outlook Express mailbox"), {},
                 &F::OpenDefaultMSOutlookExpressActionExecute);
  SelectAllAction = MakeAction("SelectAllAction", QStringLiteral("Select all"), {}, &F::SelectAllActionExecute);
  UndoSelectionAction =
      MakeAction("UndoSelectionAction", QStringLiteral("Undo select"), {}, &F::UndoSelectionActionExecute);
  CheckAllAction = MakeAction("CheckAllAction", QStringLiteral("Check all"), {}, &F::CheckAllActionExecute);
  UndoCheckAction = MakeAction("UndoCheckAction", QStringLiteral("Undo check"), {}, &F::UndoCheckActionExecute);
  CheckSelectedAction =
      MakeAction("CheckSelectedAction", QStringLiteral("Check selected"), {}, &F::CheckSelectedActionExecute);
  ViewAction = MakeAction("ViewAction", QStringLiteral("View mailbox"), {}, &F::ViewActionExecute);
  FavoritAction = MakeAction("FavoritAction", QStringLiteral("Set favorit"), {}, &F::FavoritActionExecute);
  UnsetFavoritAction =
      MakeAction("UnsetFavoritAction", QStringLiteral("Unse Favorit"), {}, &F::UnsetFavoritActionExecute);
  // These three actions have no handler; they only carry the menu titles, so Translate can rename
  // the menus.
  FileAction = MakeAction("FileAction", QStringLiteral("File"), {}, nullptr);
  EditAction = MakeAction("EditAction", QStringLiteral("Edit"), {}, nullptr);
  ToolsAction = MakeAction("ToolsAction", QStringLiteral("Tools"), {}, nullptr);
  MailboxPropertiesAction =
      MakeAction("MailboxPropertiesAction", QStringLiteral("Properties"), {}, &F::MailboxPropertiesActionExecute);
  BakcupAction = MakeAction("BakcupAction", QStringLiteral("Backup"), QStringLiteral("Backup checked mailboxes"),
                            &F::BakcupActionExecute);
  ExtractAction = MakeAction("ExtractAction", QStringLiteral("Extract"), {}, &F::ExtractActionExecute);
  ImapAccountsAction =
      MakeAction("ImapAccountsAction", QStringLiteral("IMAP accounts..."), {}, &F::ImapAccountsActionExecute);
  ImapSyncAction = MakeAction("ImapSyncAction", QStringLiteral("Sync IMAP accounts now"), {}, &F::ImapSyncActionExecute);

  // Buttons bound to an action take its picture.
  SearchAction->setIcon(ui::ManagerToolImage(ui::ToolImage::Search));
  MailboxPropertiesAction->setIcon(ui::ManagerToolImage(ui::ToolImage::Properties));

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  BuildMenus();

  // Tool bar: Search | Properties | View Backup Extract | Delete.
  auto *toolBar = new QToolBar(this);
  toolBar->setObjectName(QStringLiteral("ToolBar1"));
  toolBar->setIconSize(QSize(32, 32));
  // A tool button given its own text does not take the action's caption; MakeToolButton explains
  // how it follows the action.
  StartSearchToolButton = MakeToolButton("StartSearchToolButton", QStringLiteral("Search"), SearchAction,
                                         ui::ManagerToolImage(ui::ToolImage::Search));
  // Empty text makes this button take its caption from the action.
  PropertiesToolButton = MakeToolButton("PropertiesToolButton", {}, MailboxPropertiesAction,
                                        ui::ManagerToolImage(ui::ToolImage::Properties));
  ViewMailboxToolButton = MakeToolButton("ViewMailboxToolButton", QStringLiteral("View"), ViewAction,
                                         ui::ManagerToolImage(ui::ToolImage::View));
  BackupToolButton = MakeToolButton("BackupToolButton", QStringLiteral("Backup"), BakcupAction,
                                    ui::ManagerToolImage(ui::ToolImage::Backup));
  ExtractToolButton = MakeToolButton("ExtractToolButton", QStringLiteral("Extract"), ExtractAction,
                                     ui::ManagerToolImage(ui::ToolImage::Extract));
  DeleteToolButton = MakeToolButton("DeleteToolButton", QStringLiteral("Delete"), DeleteAction,
                                    ui::ManagerToolImage(ui::ToolImage::Delete));
  toolBar->addWidget(StartSearchToolButton);
  toolBar->addSeparator();
  toolBar->addWidget(PropertiesToolButton);
  toolBar->addSeparator();
  toolBar->addWidget(ViewMailboxToolButton);
  toolBar->addWidget(BackupToolButton);
  toolBar->addWidget(ExtractToolButton);
  toolBar->addSeparator();
  toolBar->addWidget(DeleteToolButton);
  outer->addWidget(toolBar);

  // The list, and the panel laid over it while it is empty.
  listArea_ = new QWidget(this);
  auto *listLayout = new QVBoxLayout(listArea_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  MailboxList = new QTreeView(listArea_);
  MailboxList->setObjectName(QStringLiteral("MailboxList"));
  MailboxList->setRootIsDecorated(false);
  MailboxList->setUniformRowHeights(true);
  MailboxList->setItemsExpandable(false);
  MailboxList->setAllColumnsShowFocus(true);
  MailboxList->setSelectionBehavior(QAbstractItemView::SelectRows);
  MailboxList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  MailboxList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  MailboxList->setContextMenuPolicy(Qt::CustomContextMenu);
  model_ = new MailboxListModel(this);
  MailboxList->setModel(model_);
  QHeaderView *header = MailboxList->header();
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionResizeMode(kPathColumn, QHeaderView::Stretch);
  header->resizeSection(kTypeColumn, 56);
  header->resizeSection(kNameColumn, 120);
  header->resizeSection(kSizeColumn, 80);
  header->resizeSection(kDateColumn, 120);
  connect(header, &QHeaderView::sectionClicked, this, [this](int c) { MailboxListColumnClick(c); });
  connect(MailboxList, &QTreeView::doubleClicked, this, [this] { MailboxListDblClick(); });
  connect(MailboxList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { PopupMenu1->popup(MailboxList->viewport()->mapToGlobal(p)); });
  // The form filters the list's key presses so that the Delete key works.
  MailboxList->installEventFilter(this);
  listLayout->addWidget(MailboxList);

  // Panel1 is a child of the list area but is not in its layout. FormResize positions it over the
  // list, and MailboxListAdvancedCustomDraw shows it and raises it.
  Panel1 = new QWidget(listArea_);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setAutoFillBackground(true);
  Panel1->setBackgroundRole(QPalette::Base);
  auto *panelLayout = new QVBoxLayout(Panel1);
  auto *emptyText = new QLabel(
      QStringLiteral("No Mailbox objects in the list, please click 'Search' button to search mailboxs in all you "
                     "disk drives."),
      Panel1);
  emptyText->setObjectName(QStringLiteral("Label1"));
  emptyText->setWordWrap(true);
  emptyText->setAlignment(Qt::AlignCenter);
  {
    QFont f = emptyText->font();
    f.setBold(true);
    emptyText->setFont(f);
    QPalette pal = emptyText->palette();
    pal.setColor(QPalette::WindowText, kGrey);
    emptyText->setPalette(pal);
  }
  auto *bigButton = new QToolButton(Panel1);
  bigButton->setObjectName(QStringLiteral("SpeedButton1"));
  // The big button shares SearchAction, so SetSearchText's new caption reaches it too.
  bigButton->setDefaultAction(SearchAction);
  bigButton->setIconSize(QSize(32, 32));
  bigButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bigButton->setAutoRaise(true);
  bigButton->setMinimumHeight(44);
  panelLayout->addWidget(emptyText);
  panelLayout->addWidget(bigButton, 0, Qt::AlignHCenter);
  Panel1->resize(440, 130);
  // Resizes of the list area also go through eventFilter, so the panel is centred again.
  listArea_->installEventFilter(this);
  outer->addWidget(listArea_, 1);

  // Status bar: the row count, then the folder of a search.
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(true);
  StatusPanel0 = new QLabel(StatusBar1);
  StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
  StatusPanel0->setAlignment(Qt::AlignCenter);
  StatusPanel0->setMinimumWidth(100);  // wider when its text needs it
  StatusPanel1 = new QLabel(StatusBar1);
  StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);
  outer->addWidget(StatusBar1);

  // Until the window is shown, rows_ is empty, so the empty panel is visible and the list is
  // disabled.
  UpdateHandOvers();
  MailboxListChange();
  MailboxListAdvancedCustomDraw();
}

TMailboxManagerForm::~TMailboxManagerForm() {
  // The search's worker hands its closures to this window: stop it first.
  discovery_.reset();
  // Hiding lays the list out once more and asks its model for the rows: that
  // must happen here, while the rows exist, not in QDialog's destructor after
  // this class's members are gone.
  hide();
}

// The hint is applied only when it is given, and the handler runs inside RunGuarded. Each action
// is added to the form, so its shortcut works anywhere in the window, and to actions_, so
// Translate reaches it. A null execute gives an action with no handler.
QAction *TMailboxManagerForm::MakeAction(const char *name, const QString &caption, const QString &hint,
                                         void (TMailboxManagerForm::*execute)()) {
  auto *a = new QAction(caption, this);
  a->setObjectName(QLatin1String(name));
  if (!hint.isEmpty()) ui::ApplyHint(a, hint);
  if (execute) connect(a, &QAction::triggered, this, [this, execute] { ui::RunGuarded([&] { (this->*execute)(); }); });
  addAction(a);
  actions_ << a;
  return a;
}

QToolButton *TMailboxManagerForm::MakeToolButton(const char *name, const QString &text, QAction *action,
                                                 const QIcon &icon) {
  auto *b = new QToolButton(this);
  b->setObjectName(QLatin1String(name));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setAutoRaise(true);
  b->setMinimumWidth(64);
  if (text.isEmpty()) {
    b->setDefaultAction(action);  // the caption follows the action
  } else {
    // The text has a key of its own; enabling follows the action.
    b->setText(text);
    b->setToolTip(action->toolTip());
    b->setEnabled(action->isEnabled());
    connect(b, &QToolButton::clicked, action, &QAction::trigger);
    // The button copies the action's enabled state and tooltip whenever the action changes, but
    // keeps its own text, which TranslateColumns sets by object name.
    connect(action, &QAction::changed, b, [b, action] {
      b->setEnabled(action->isEnabled());
      b->setToolTip(action->toolTip());
    });
  }
  // Setting the icon after setDefaultAction makes the picture passed in replace the action's icon.
  b->setIcon(icon);
  return b;
}

void TMailboxManagerForm::BuildMenus() {
  auto *bar = new QMenuBar(this);
  bar->setObjectName(QStringLiteral("MainMenu1"));
  auto heading = [this, bar](QAction *title, const char *name) {
    // Each menu's title follows its title action's text, so translating those actions renames the
    // menus.
    QMenu *m = bar->addMenu(title->text());
    m->setObjectName(QLatin1String(name));
    connect(title, &QAction::changed, m, [m, title] { m->setTitle(title->text()); });
    return m;
  };
  QMenu *file = heading(FileAction, "File1");
  file->addActions({OpenFileAction, OpenFolderAction, OpenDefaultMSOutlookExpressAction});
  file->addSeparator();
  file->addAction(ImapAccountsAction);
  file->addSeparator();
  file->addAction(CloseAction);
  QMenu *edit = heading(EditAction, "Edit1");
  edit->addActions({CheckAllAction, CheckSelectedAction, UndoCheckAction});
  edit->addSeparator();
  edit->addActions({SelectAllAction, UndoSelectionAction});
  edit->addSeparator();
  edit->addAction(DeleteAction);
  QMenu *tools = heading(ToolsAction, "Tools1");
  tools->addAction(SearchAction);
  tools->addSeparator();
  tools->addActions({ViewAction, BakcupAction, ExtractAction});
  tools->addSeparator();
  tools->addAction(ImapSyncAction);
  tools->addSeparator();
  tools->addAction(MailboxPropertiesAction);
  // The outer layout must already exist when this runs; the constructor creates it just before
  // calling BuildMenus.
  layout()->setMenuBar(bar);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(ViewAction);
  PopupMenu1->setDefaultAction(ViewAction);
  PopupMenu1->addSeparator();
  PopupMenu1->addActions({CheckAllAction, CheckSelectedAction, UndoCheckAction});
  PopupMenu1->addSeparator();
  PopupMenu1->addActions({SelectAllAction, UndoSelectionAction});
  PopupMenu1->addSeparator();
  PopupMenu1->addActions({FavoritAction, UnsetFavoritAction});
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(DeleteAction);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(MailboxPropertiesAction);
}

void TMailboxManagerForm::SetPropForm(TMailboxPropForm *form) { propForm_ = form; }

void TMailboxManagerForm::UpdateHandOvers() {
  // Backup and Extract are enabled only while their hooks are set. ShowModal checks again, so
  // hooks set after construction are picked up.
  BakcupAction->setEnabled(static_cast<bool>(ui::Hooks().StartBackup));
  ExtractAction->setEnabled(static_cast<bool>(ui::Hooks().ShowExtractAddresses));
}

void TMailboxManagerForm::Translate() {
  for (QAction *a : actions_) ui::TranslateAction("MailboxManager.", a, ui::ActionCaption::WithDefault);
}

void TMailboxManagerForm::TranslateColumns() {
  // The keys run from ...Columns0.Caption to ...Columns4.Caption, and each falls back to the
  // caption currently shown.
  for (int c = 0; c < kMailboxColumns; ++c)
    model_->SetColumnCaption(
        c, ui::LangTextDef("MailboxManagerForm.MailboxList.Columns" + std::to_string(c) + ".Caption",
                           model_->ColumnCaption(c)));
  // The Properties button is left out because its caption follows its action.
  for (QToolButton *b : {DeleteToolButton, StartSearchToolButton, ViewMailboxToolButton, BackupToolButton,
                         ExtractToolButton})
    b->setText(ui::LangTextDef("MailboxManagerForm." + S(b->objectName()), b->text()));
}

void TMailboxManagerForm::TranslateBuiltInTexts() {
  ui::TranslateTitle(this, "MailboxManagerForm.");
  ui::TranslateText(Panel1->findChild<QLabel *>(QStringLiteral("Label1")), "MailboxManagerForm.");
  countFormat_ = ui::MessageText("MailboxManagerForm.ItemCount", QStringLiteral("%1 item(s)"));
  unsavedMark_ = UnsavedMarkText();
  unsavedHint_ = ui::MessageText("MailboxManagerForm.UnsavedHint",
                                 QStringLiteral("Not in the list file yet: %1"));
  // Calling MailboxListChange here makes the status count use the newly translated format.
  MailboxListChange();
}

QString TMailboxManagerForm::UnsavedMarkText() {
  return ui::MessageText("MailboxManagerForm.UnsavedMark", QStringLiteral("(not saved)"));
}

QString TMailboxManagerForm::CatalogNotSavedText(const QString &reason) {
  return ui::MessageText("MailboxManagerForm.SaveProblem",
                         QStringLiteral("The list of mailboxes cannot be saved:\n%1\n\nEntries marked \"%2\" are "
                                        "written with the next save that succeeds; they are lost if quarrow ends before."))
      .arg(reason, UnsavedMarkText());
}

// The hint's %1 is filled with the current save error each time a tooltip is asked for.
QString TMailboxManagerForm::UnsavedHint() const { return unsavedHint_.arg(Q(CatalogSaveError())); }

void TMailboxManagerForm::ReportCatalogSave() {
  // The marks follow the catalog at once (a save that succeeded clears them).
  bool marksChanged = false;
  for (MailboxRow &r : rows_) {
    const bool unsaved = TheMailboxCatalog().Unsaved(r.entry);
    marksChanged |= unsaved != r.unsaved;
    r.unsaved = unsaved;
  }
  if (marksChanged) model_->RowsChanged();
  const std::string error = CatalogSaveError();
  // A repeat of the error already reported shows nothing more, so two failed saves with the same
  // message warn only once.
  if (error == reportedSaveError_) return;
  reportedSaveError_ = error;
  if (error.empty()) return;  // saved again: the next failure is told anew
  // A list that could not be read is never written; start-up said so already.
  if (!CatalogLoadError().empty()) return;
  ShowMessage(this, CatalogNotSavedText(Q(error)));
}

int TMailboxManagerForm::ShowModal() {
  UpdateHandOvers();
  return ui::ExecModal(this);
}

// ---- the rows ----

std::vector<bool> TMailboxManagerForm::SelectedRows() const {
  // The vector has one flag per row. A selected index past the end of rows_ is skipped.
  std::vector<bool> selected(rows_.size(), false);
  for (const QModelIndex &i : MailboxList->selectionModel()->selectedRows())
    if (static_cast<size_t>(i.row()) < selected.size()) selected[static_cast<size_t>(i.row())] = true;
  return selected;
}

int TMailboxManagerForm::FirstSelectedRow() const {
  const std::vector<bool> selected = SelectedRows();
  for (size_t i = 0; i < selected.size(); ++i)
    if (selected[i]) return static_cast<int>(i);
  // -1 means no row is selected.
  return -1;
}

void TMailboxManagerForm::SelectRow(int row, bool select) {
  const QModelIndex i = model_->index(row, 0);
  if (!i.isValid()) return;
  QItemSelectionModel *sel = MailboxList->selectionModel();
  if (select) {
    // Selecting also moves the current row; deselecting leaves the current row where it is.
    sel->setCurrentIndex(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  } else {
    sel->select(i, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  }
}

void TMailboxManagerForm::RefreshMailboxList() {
  RebuildRows();
  ReportCatalogSave();
}

void TMailboxManagerForm::RebuildRows() {
  // Updates stay off until the rows, the columns and the selection are all in place.
  MailboxList->setUpdatesEnabled(false);
  // The selection is kept by position, not by entry. With nothing selected, row 0 is selected
  // after the rebuild if it exists.
  const int remembered = std::max(FirstSelectedRow(), 0);
  model_->Reset([this] {
    rows_ = MakeMailboxRows(TheMailboxCatalog());
    // A mirror of an IMAP account is shown with its account.
    std::vector<quarrow::imap::Account> accounts;
    // When the accounts file cannot be read, the account list stays empty.
    try {
      accounts = quarrow::imap::LoadAccounts(quarrow::imap::AccountsFilePath());
    } catch (const std::exception &) {
    }
    for (MailboxRow &r : rows_) r.name += quarrow::imap::MirrorSuffix(accounts, r.path);
    // Sorting happens inside the reset, so the view never sees the rows unsorted.
    SortMailboxRows(rows_, sort_.column, sort_.order);
  });
  GrowColumns();
  if (static_cast<size_t>(remembered) < rows_.size()) SelectRow(remembered);
  MailboxList->setUpdatesEnabled(true);
  MailboxListChange();
  MailboxListAdvancedCustomDraw();
}

void TMailboxManagerForm::GrowColumns() {
  const QFontMetrics fm(MailboxList->font());
  QHeaderView *header = MailboxList->header();
  auto grow = [header](int column, int width) {
    // Columns only ever grow: a name column dragged to 300 pixels is never narrowed by shorter
    // names.
    if (header->sectionSize(column) < width) header->resizeSection(column, width);
  };
  for (const MailboxRow &r : rows_) {
    // The width is measured on the same text the model shows, including the unsaved mark. The name
    // column gets 25 pixels of padding and the others 16.
    grow(kNameColumn, fm.horizontalAdvance(r.unsaved ? Q(r.name) + QLatin1Char(' ') + unsavedMark_ : Q(r.name)) + 25);
    grow(kSizeColumn, fm.horizontalAdvance(Q(r.sizeText)) + 16);
    grow(kDateColumn, fm.horizontalAdvance(Q(r.dateText)) + 16);
  }
}

TMailboxManagerForm::CellStyle TMailboxManagerForm::MailboxListAdvancedCustomDrawSubItem(int row, int column) const {
  CellStyle s;
  // Odd rows get kOddRow. The sorted column, or every column when sorting by type, gets
  // kSortedColumn. With a sort on the name column, row 3 shows kOddRow in its path cell and
  // kSortedColumn in its name cell.
  if (row % 2 == 1) s.background = kOddRow;
  if (sort_.column == kTypeColumn || column == sort_.column) s.background = kSortedColumn;
  switch (column) {
    case kNameColumn:
      s.bold = true;
      // Italic marks an entry that is not saved yet; the mark text in the name says the same.
      s.italic = rows_[static_cast<size_t>(row)].unsaved;
      s.text = NameColourOf(rows_[static_cast<size_t>(row)].nameColour);
      break;
    case kSizeColumn: s.text = kSizeText; break;
    case kPathColumn: s.text = kGrey; break;
    default: s.text = Qt::black; break;
  }
  return s;
}

void TMailboxManagerForm::MailboxListAdvancedCustomDraw() {
  const bool empty = rows_.empty();
  Panel1->setVisible(empty);
  if (empty) Panel1->raise();
  MailboxList->setEnabled(!empty);
  FormResize();
}

void TMailboxManagerForm::MailboxListChange() {
  // The format's %1 takes the row count, so three rows read "3 item(s)" with the default text.
  StatusPanel0->setText(countFormat_.arg(rows_.size()));
}

void TMailboxManagerForm::MailboxListColumnClick(int column) {
  sort_.ColumnClick(column);
  // Reorder keeps the selection and the current row on their entries while the rows are sorted
  // again.
  model_->Reorder([this] { SortMailboxRows(rows_, sort_.column, sort_.order); });
  MailboxList->viewport()->update();
}

void TMailboxManagerForm::MailboxListDblClick() { ViewActionExecute(); }

// ---- window events ----

bool TMailboxManagerForm::event(QEvent *e) {
  // The base class handles the event first, then activation runs the search checks.
  const bool r = QDialog::event(e);
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return r;
}

void TMailboxManagerForm::showEvent(QShowEvent *e) {
  // FormShow: every showing rebuilds the rows.
  RebuildRows();
  QDialog::showEvent(e);
  // Platforms that do not activate a window on show still get the activation.
  // A failed save not told yet is told once the window is there.
  QTimer::singleShot(0, this, [this] {
    if (!isVisible()) return;
    FormActivate();
    ReportCatalogSave();
  });
}

void TMailboxManagerForm::FormActivate() {
  bool start = false;
  // The command-line switch is used once: its flag is cleared so that later activations do not
  // search again.
  if (SearchOnCommandLine() && FirstArgument() == kSearchMailboxSwitch) {
    SearchOnCommandLine() = false;
    start = true;
  }
  if (SearchRequested()) {
    SearchRequested() = false;
    start = true;
  }
  // Both triggers at once start one search (a second command would stop it).
  if (start && !discovery_->Search().Searching()) SearchActionExecute();
}

void TMailboxManagerForm::resizeEvent(QResizeEvent *e) {
  QDialog::resizeEvent(e);
  FormResize();
}

bool TMailboxManagerForm::eventFilter(QObject *watched, QEvent *e) {
  if (watched == listArea_ && e->type() == QEvent::Resize) FormResize();
  // The Delete key on the list deletes its selected rows (after asking).
  if (watched == MailboxList && e->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(e)->key() == Qt::Key_Delete && static_cast<QKeyEvent *>(e)->modifiers() == Qt::NoModifier) {
    // The Delete key runs under RunGuarded like the actions, and returning true stops the list
    // from seeing the key.
    ui::RunGuarded([this] { DeleteActionExecute(); });
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void TMailboxManagerForm::FormResize() {
  // The panel is centred over the list, but its top is never less than 20 pixels below the header.
  const int left = MailboxList->width() / 2 - Panel1->width() / 2;
  Panel1->move(left, std::max(MailboxList->header()->height() + 20, MailboxList->height() / 2 - Panel1->height() / 2));
}

void TMailboxManagerForm::done(int result) {
  // Closing the window, Escape and accept all reach done, so the list state is stored on every way
  // out.
  FormClose();
  QDialog::done(result);
}

void TMailboxManagerForm::FormClose() { StoreListState(); }

void TMailboxManagerForm::StoreListState() {
  // Checks are copied from the rows into the entries before the save, so the file holds the boxes
  // as they are shown.
  WriteMailboxSortState(sort_);
  CopyChecksToEntries(rows_, TheMailboxCatalog());
  SaveMailboxCatalog();
  ReportCatalogSave();
}

// ---- actions ----

void TMailboxManagerForm::DeleteActionExecute() {
  const std::vector<bool> selected = SelectedRows();
  std::vector<std::string> paths;
  // The paths are collected first because removing entries leaves the rows' entry pointers
  // pointing at removed entries.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (selected[i]) paths.push_back(rows_[i].entry->Path.Text());
  if (paths.empty()) return;
  const QString question =
      paths.size() == 1
          ? ui::LangTextOr("MailboxManagerForm.ConfirmDeleteOne",
                            QStringLiteral("Remove \"%1\" from the list? The mailbox itself stays on the disk."))
                .arg(Q(paths.front()))
          : ui::LangTextOr("MailboxManagerForm.ConfirmDeleteMany",
                            QStringLiteral("Remove %1 mailboxes from the list? The mailboxes themselves stay on the disk."))
                .arg(paths.size());
  if (!Confirm(this, question)) return;
  // Updates are turned back on at the end of RebuildRows, reached through RefreshMailboxList.
  MailboxList->setUpdatesEnabled(false);
  for (const std::string &p : paths) RemoveMailbox(p);
  // The rows still point at removed entries: rebuild before anything paints.
  RefreshMailboxList();
}

void TMailboxManagerForm::SearchActionExecute() { discovery_->SearchActionExecute(); }

void TMailboxManagerForm::SetSearchText(const std::string &text) {
  SearchAction->setText(Q(text));
  StartSearchToolButton->setText(Q(text));
}

void TMailboxManagerForm::SetSearchFolderText(const std::string &text) { StatusPanel1->setText(Q(text)); }

QString TMailboxManagerForm::StartFolder() {
  try {
    const std::string stored = ReadPathSetting("MailboxManagerForm.LastFolder");
    // A missing setting, a path that is no longer a folder, or an exception falls back to the home
    // folder.
    if (!IsMissing(stored) && QFileInfo(Q(stored)).isDir()) return Q(stored);
  } catch (const std::exception &) {
  }
  return QDir::homePath();
}

void TMailboxManagerForm::AddPicked(const QString &path) {
  const QFileInfo info(path);
  try {
    // For a picked folder the folder itself is remembered; for a file, the folder that holds it. A
    // failed write is ignored.
    WriteSetting("MailboxManagerForm.LastFolder", S(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
  } catch (const std::exception &) {
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The file is opened once to prove it is a mailbox and closed at once. On failure, the handle
  // value is shown as the error code.
  const uint32_t handle = probe_.Open(S(path));
  QApplication::restoreOverrideCursor();
  if (!IsMailboxHandle(handle)) {
    ShowMessage(this, NotAMailboxText(path, static_cast<int32_t>(handle)));
    return;
  }
  probe_.Close(handle);
  AddMailbox(S(path));
  RefreshMailboxList();
}

void TMailboxManagerForm::OpenFileActionExecute() {
  const QString filter = ui::LangTextOr("MailboxManagerForm.MailboxFilter",
                                         QStringLiteral("Mailboxes (*.pst *.ost *.dbx *.mbx *.mbox);;All files (*)"));
  const QString file = ChooseFile(this, StartFolder(), filter);
  if (file.isEmpty()) return;
  AddPicked(file);
}

void TMailboxManagerForm::OpenFolderActionExecute() {
  QString folder = ChooseFolder(this, StartFolder());
  if (folder.isEmpty()) return;
  // A volume root ends with the separator, other folders do not.
  if (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  AddPicked(folder);
}

void TMailboxManagerForm::CloseActionExecute() { close(); }

void TMailboxManagerForm::OpenDefaultMSOutlookExpressActionExecute() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // A result of 0 means the default mailbox was added; any other value is shown as an error code.
  const int32_t r = discovery_->OpenDefaultMSOutlookExpressActionExecute();
  QApplication::restoreOverrideCursor();
  if (r != 0) ShowMessage(this, NotAMailboxText(Q(kDefaultMapiMailbox), r));
}

QString TMailboxManagerForm::NotAMailboxText(const QString &path, int32_t code) {
  // Both at once: a path holding "%2" stays as it is.
  return ui::LangTextOr("MailboxManagerForm.NotAMailbox", QStringLiteral("\"%1\" cannot be opened as a mailbox: %2"))
      .arg(path, Q(ResultText(code)));
}

void TMailboxManagerForm::SelectAllActionExecute() { MailboxList->selectAll(); }

void TMailboxManagerForm::UndoSelectionActionExecute() {
  if (rows_.empty()) return;
  // Toggle over every cell inverts the selection: selected rows are deselected and the others are
  // selected.
  const QItemSelection all(model_->index(0, 0), model_->index(static_cast<int>(rows_.size()) - 1, kMailboxColumns - 1));
  MailboxList->selectionModel()->select(all, QItemSelectionModel::Toggle);
}

void TMailboxManagerForm::ApplyCheck(CheckCommand command) {
  // Unlike a single box clicked in the list, these commands reach the catalog and are saved at
  // once.
  ApplyCheckCommand(rows_, command, SelectedRows(), TheMailboxCatalog());
  SaveMailboxCatalog();
  model_->RowsChanged();
  ReportCatalogSave();
}

void TMailboxManagerForm::CheckAllActionExecute() { ApplyCheck(CheckCommand::CheckAll); }
void TMailboxManagerForm::UndoCheckActionExecute() { ApplyCheck(CheckCommand::UndoCheck); }
void TMailboxManagerForm::CheckSelectedActionExecute() { ApplyCheck(CheckCommand::CheckSelected); }

void TMailboxManagerForm::ViewActionExecute() {
  const int row = FirstSelectedRow();
  if (row < 0) return;
  // Only the first selected row is opened.
  ViewMailbox(rows_[static_cast<size_t>(row)].entry->Path.Text());
}

void TMailboxManagerForm::ViewMailbox(const std::string &path) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const MailboxHandle handle = ::OpenMailbox(path.c_str());
  QApplication::restoreOverrideCursor();
  if (!IsMailboxHandle(handle)) {
    ShowMessage(this, ui::MessageText("MailboxManagerForm.OpenProblem", QStringLiteral("Open mailbox problem: %1"))
                          .arg(Q(ResultText(static_cast<int32_t>(handle)))));
    return;
  }
  // A window of its own, not owned by this modal one, so it stays usable
  // while this window is shown and after it closes.
  auto *viewer = new TShowMailboxForm(nullptr);
  // A failed translation leaves the viewer with its built-in texts.
  try {
    viewer->Translate();
    viewer->TranslateBuiltInTexts();
  } catch (const std::exception &) {
  }
  viewer->SetMailbox(handle, Q(path));
  // The program's end closes it too, so its handle and its loader end first.
  connect(qApp, &QCoreApplication::aboutToQuit, viewer, &QWidget::close);
  // viewers_ holds QPointers, so Viewers leaves out viewers that have been deleted.
  viewers_ << viewer;
  viewer->show();
  emit ViewerOpened(viewer);
}

QList<TShowMailboxForm *> TMailboxManagerForm::Viewers() const {
  QList<TShowMailboxForm *> open;
  for (const QPointer<TShowMailboxForm> &v : viewers_)
    if (v) open << v.data();
  return open;
}

void TMailboxManagerForm::SetFavorite(bool on) {
  const std::vector<bool> selected = SelectedRows();
  if (std::find(selected.begin(), selected.end(), true) == selected.end()) return;
  {
    // The catalog lock is held only while the flags are written; it is released when the block
    // ends, before the save.
    auto lock = TheMailboxCatalog().Lock();
    for (size_t i = 0; i < rows_.size(); ++i)
      if (selected[i]) rows_[i].entry->Favorite = on ? 1 : 0;
  }
  SaveMailboxCatalog();
  RefreshMailboxList();
}

void TMailboxManagerForm::FavoritActionExecute() { SetFavorite(true); }
void TMailboxManagerForm::UnsetFavoritActionExecute() { SetFavorite(false); }

void TMailboxManagerForm::MailboxPropertiesActionExecute() {
  const int row = FirstSelectedRow();
  // Without a form set through SetPropForm, the action does nothing.
  if (row < 0 || !propForm_) return;
  propForm_->SetManager(this);
  propForm_->SetEntry(rows_[static_cast<size_t>(row)].entry);
  ui::ExecModal(propForm_);
}

void TMailboxManagerForm::BakcupActionExecute() {
  if (!ui::Hooks().StartBackup) return;
  // The list state is stored first, so the backup sees the checks as shown and a catalog that has
  // been saved.
  StoreListState();
  ui::Hooks().StartBackup();
}

void TMailboxManagerForm::ExtractActionExecute() {
  if (!ui::Hooks().ShowExtractAddresses) return;
  StoreListState();
  ui::Hooks().ShowExtractAddresses();
}

TImapAccountsForm *TMailboxManagerForm::ImapAccounts() {
  // The accounts dialog is created once, on first use, as a child of this form. Each catalog
  // change it reports rebuilds the rows.
  if (!imapAccounts_) {
    imapAccounts_ = new TImapAccountsForm(this);
    connect(imapAccounts_, &TImapAccountsForm::catalogChanged, this, [this] { RefreshMailboxList(); });
  }
  return imapAccounts_;
}

void TMailboxManagerForm::ImapAccountsActionExecute() {
  ImapAccounts()->Reload();
  ImapAccounts()->open();
}

void TMailboxManagerForm::ImapSyncActionExecute() {
  ImapAccounts()->Reload();
  // With no accounts there is nothing to sync, so the accounts dialog is opened instead.
  if (ImapAccounts()->Accounts().empty()) {
    ImapAccountsActionExecute();
    return;
  }
  ImapAccounts()->Sync(ImapAccounts()->Accounts());
}
