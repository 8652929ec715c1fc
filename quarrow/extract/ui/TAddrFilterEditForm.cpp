/*
 * Builds and runs the address filter editor, a list with one row per filter: the check state is
 * the enabled flag, the allow flag sits in a custom item role and shows as a picture and a colour,
 * and the row text is the mask. Each showing rebuilds the rows from the AddressLists given to
 * SetLists. The tool bar commands change only the rows, and only OK writes RowFilters back into
 * that list, so Cancel throws the edits away. The check box follows the UseFilters action passed
 * to SetLists. Whenever the current row, a row's kind or the set of rows changes,
 * UpdateAllowCaption runs, and Paint runs too where rows move.
 */
#include "TAddrFilterEditForm.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "ExtractImages.h"
#include "Localization.h"
#include "ModalShow.h"
#include "text.h"

using quarrow::AddrFilter;

namespace {
// Key prefix for TranslateAction and TranslateCaption, joined with each action's and label's
// object name.
constexpr const char *kPrefix = "AddrFilterEditForm.";
constexpr const char *kNotAllowKey = "AddrFilterEditForm.AllowAction.NotAllow";
// Item data role that holds each row's allow flag as a bool; IsAllowRow reads it back and treats a
// missing value as deny.
constexpr int kAllowRole = Qt::UserRole + 1;
// Longest mask RowFilters keeps, in characters, as Utf8FirstChars counts them.
constexpr size_t kMaskChars = 80;
}  // namespace

// Actions are created before the tool bar that lists them. The list's signals are connected before
// any row exists, so FormShow's first setCurrentRow already updates the Allow caption.
TAddrFilterEditForm::TAddrFilterEditForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AddrFilterEditForm"));
  setWindowTitle(QStringLiteral("Addresses Filters edit dialog"));
  resize(480, 420);

  using F = TAddrFilterEditForm;
  AllowAction = MakeAction("AllowAction", QStringLiteral("Allow"), &F::AllowActionExecute);
  AddNewAction = MakeAction("AddNewAction", QStringLiteral("Add new.."), &F::AddNewActionExecute);
  EditFilterAction = MakeAction("EditFilterAction", QStringLiteral("Edit..."), &F::EditFilterActionExecute);
  DeleteAction = MakeAction("DeleteAction", QStringLiteral("Delete"), &F::DeleteActionExecute);
  AllowAction->setIcon(quarrow::ui::FilterRowImage(1));
  AddNewAction->setIcon(quarrow::ui::ExtractToolImage(quarrow::ui::ExtractImage::Add));
  EditFilterAction->setIcon(quarrow::ui::ExtractToolImage(quarrow::ui::ExtractImage::Edit));
  DeleteAction->setIcon(quarrow::ui::ExtractToolImage(quarrow::ui::ExtractImage::Delete));
  // The built-in caption is kept so Translate can put it back before looking up its key.
  allowCaption_ = AllowAction->text();
  notAllowCaption_ = QStringLiteral("Not allow");

  auto *v = new QVBoxLayout(this);
  Label1 = new QLabel(QStringLiteral("Use the filter list to adjust addresses selection rules. The '*' char in filters "
                                     "text list mean any char. Allow or Non allow add or block address. "),
                      this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  v->addWidget(Label1);

  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ToolBar1->setIconSize(QSize(16, 16));
  ToolBar1->addActions({AllowAction, AddNewAction, EditFilterAction, DeleteAction});
  v->addWidget(ToolBar1);

  ListView1 = new QListWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setUniformItemSizes(true);
  // Both a new current row and a toggled check box lead to ListView1Change. AddRow, SetRowAllow
  // and Paint block these signals while they set up rows.
  connect(ListView1, &QListWidget::currentRowChanged, this, &F::ListView1Change);
  connect(ListView1, &QListWidget::itemChanged, this, &F::ListView1Change);
  // itemDoubleClicked carries the item, but the slot takes no arguments, so the edit works on the
  // current row, which the click has just made current.
  connect(ListView1, &QListWidget::itemDoubleClicked, this, &F::EditFilterActionExecute);
  v->addWidget(ListView1, 1);

  auto *bottom = new QHBoxLayout;
  CheckBox1 = new QCheckBox(QStringLiteral("Use filters"), this);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->setChecked(true);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setAutoDefault(false);
  bottom->addWidget(CheckBox1);
  bottom->addStretch(1);
  bottom->addWidget(Button1);
  bottom->addWidget(Button2);
  v->addLayout(bottom);
  connect(Button1, &QPushButton::clicked, this, &F::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &F::Button2Click);
  // A click has already flipped the box. Triggering the action flips the action too, and its
  // toggled signal sets the box to match through SetLists' follow. With no action, the box is
  // flipped back, so a click changes nothing.
  connect(CheckBox1, &QCheckBox::clicked, this, [this] {
    // The check box is the window's action: a click toggles the switch and re-filters at once.
    if (useFiltersAction_) useFiltersAction_->trigger();
    else CheckBox1->setChecked(!CheckBox1->isChecked());
  });
}

// Each action calls its handler through the member pointer captured in the lambda, so one helper
// serves all four commands.
QAction *TAddrFilterEditForm::MakeAction(const char *name, const QString &caption,
                                         void (TAddrFilterEditForm::*execute)()) {
  auto *a = new QAction(caption, this);
  a->setObjectName(QLatin1String(name));
  connect(a, &QAction::triggered, this, [this, execute] { (this->*execute)(); });
  return a;
}

// Call again to swap lists or actions. Passing a null action leaves the box as it is and unlinked.
void TAddrFilterEditForm::SetLists(quarrow::AddressLists *lists, QAction *useFiltersAction) {
  lists_ = lists;
  // Drops the old action's connections to this dialog, so a replaced action no longer drives the
  // box.
  if (useFiltersAction_) disconnect(useFiltersAction_, nullptr, this, nullptr);
  useFiltersAction_ = useFiltersAction;
  if (!useFiltersAction) return;
  // The box copies both the action's caption and its checked state, so a translated or toggled
  // action shows here too.
  auto follow = [this] {
    CheckBox1->setText(useFiltersAction_->text());
    CheckBox1->setChecked(useFiltersAction_->isChecked());
  };
  connect(useFiltersAction, &QAction::changed, this, follow);
  connect(useFiltersAction, &QAction::toggled, this, follow);
  // Brings the box in line with the action at once, not only on its next change.
  follow();
}

// Returns whatever ExecModal returns for this dialog.
int TAddrFilterEditForm::ShowModal() { return quarrow::ui::ExecModal(this); }

// The caption is reset to the built-in text before the lookup, so a missing key falls back to the
// built-in caption rather than to a Not allow caption still showing.
void TAddrFilterEditForm::Translate() {
  AllowAction->setText(allowCaption_);
  // The guard's destructor runs when Translate leaves, however it leaves. By then notAllowCaption_
  // already holds its translation, so UpdateAllowCaption sets the right caption for the current
  // row.
  struct Restore {
    TAddrFilterEditForm *f;
    ~Restore() {
      f->allowCaption_ = f->AllowAction->text();
      f->UpdateAllowCaption();
    }
  } restore{this};
  for (QAction *a : {AllowAction, AddNewAction, EditFilterAction, DeleteAction})
    quarrow::ui::TranslateAction(kPrefix, a, quarrow::ui::ActionCaption::WithDefault);
  quarrow::ui::TranslateCaption(kPrefix, Label1, false);
  notAllowCaption_ = quarrow::ui::LangTextDef(kNotAllowKey, notAllowCaption_);
}

// Rows are rebuilt before Qt shows the dialog, so it never opens with the last showing's unsaved
// edits.
void TAddrFilterEditForm::showEvent(QShowEvent *e) {
  FormShow();
  QDialog::showEvent(e);
}

bool TAddrFilterEditForm::IsAllowRow(const QListWidgetItem *item) {
  return item && item->data(kAllowRole).toBool();
}

// The check state is set before the item joins the list. The blocker keeps the add and the allow
// setup from reaching ListView1Change once per row.
QListWidgetItem *TAddrFilterEditForm::AddRow(const AddrFilter &filter) {
  auto *item = new QListWidgetItem(QString::fromUtf8(filter.Mask.data(), static_cast<qsizetype>(filter.Mask.size())));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren);
  item->setCheckState(filter.Enabled ? Qt::Checked : Qt::Unchecked);
  const QSignalBlocker block(ListView1);
  ListView1->addItem(item);
  SetRowAllow(item, filter.Allow);
  return item;
}

// Allow rows get picture 1 and AllowColor, deny rows picture 0 and DenyColor, matching
// FilterRowImage's indices.
void TAddrFilterEditForm::SetRowAllow(QListWidgetItem *item, bool allow) {
  const QSignalBlocker block(ListView1);
  item->setData(kAllowRole, allow);
  item->setIcon(quarrow::ui::FilterRowImage(allow ? 1 : 0));
  item->setForeground(allow ? AllowColor() : DenyColor());
}

// Rows 1, 3, 5 and so on get the grey background, and the others lose any background. After row 0
// of three is deleted, the old row 2 becomes row 1 and turns grey, and the old row 1 becomes row 0
// and goes back to plain.
void TAddrFilterEditForm::Paint() {
  const QSignalBlocker block(ListView1);
  for (int i = 0; i < ListView1->count(); ++i) {
    QListWidgetItem *item = ListView1->item(i);
    if (i % 2 == 1) item->setBackground(OddRowColor());
    else item->setData(Qt::BackgroundRole, QVariant());
  }
}

// Starts from the filters held in lists_ at each showing. Without a list the editor opens empty.
void TAddrFilterEditForm::FormShow() {
  ListView1->clear();
  if (lists_)
    for (const AddrFilter &f : lists_->Filters()) AddRow(f);
  Paint();
  // On an empty list no row becomes current, so the explicit UpdateAllowCaption below sets the
  // Allow caption for that case.
  if (ListView1->count() > 0) ListView1->setCurrentRow(0);
  UpdateAllowCaption();
  ListView1->setFocus();
}

void TAddrFilterEditForm::UpdateAllowCaption() {
  // Caption and picture name what a press does: an allow row becomes a deny
  // row (the deny picture), any other becomes an allow row.
  const bool allowRow = IsAllowRow(ListView1->currentItem());
  AllowAction->setText(allowRow ? notAllowCaption_ : allowCaption_);
  AllowAction->setIcon(quarrow::ui::FilterRowImage(allowRow ? 0 : 1));
}

void TAddrFilterEditForm::ListView1Change() { UpdateAllowCaption(); }

// Flips only the current row's kind. With no current row nothing happens.
void TAddrFilterEditForm::AllowActionExecute() {
  QListWidgetItem *item = ListView1->currentItem();
  if (!item) return;
  SetRowAllow(item, !IsAllowRow(item));
  UpdateAllowCaption();
}

// The InputQuery hook takes precedence over the standard input box. Either way, text changes only
// when the user confirms.
bool TAddrFilterEditForm::AskText(const QString &title, QString &text) {
  const QString prompt = quarrow::ui::MessageText("AddrFilterEditForm.FilterText", QStringLiteral("Filter text:"));
  if (InputQuery) return InputQuery(this, title, prompt, text);
  bool ok = false;
  const QString answer = QInputDialog::getText(this, title, prompt, QLineEdit::Normal, text, &ok);
  if (ok) text = answer;
  return ok;
}

void TAddrFilterEditForm::AddNewActionExecute() {
  QString text;
  if (!AskText(quarrow::ui::MessageText("AddrFilterEditForm.AddTitle", QStringLiteral("Add new filter")), text)) return;
  // A new filter starts enabled and allowing, in the field order RowFilters also uses: enabled,
  // allow, mask. A confirmed empty answer still adds a row.
  QListWidgetItem *item = AddRow(AddrFilter{true, true, quarrow::ui::S(text)});
  Paint();
  ListView1->setCurrentItem(item);
  UpdateAllowCaption();
}

// Only the mask can change here; the enabled and allow flags stay as they were.
void TAddrFilterEditForm::EditFilterActionExecute() {
  QListWidgetItem *item = ListView1->currentItem();
  // A current row that is no longer selected is not edited.
  if (!item || !item->isSelected()) return;
  QString text = item->text();
  if (!AskText(quarrow::ui::MessageText("AddrFilterEditForm.EditTitle", QStringLiteral("Edit filter")), text)) return;
  item->setText(text);
}

// takeItem hands the item back and leaves the list, so it is deleted here.
void TAddrFilterEditForm::DeleteActionExecute() {
  const int row = ListView1->currentRow();
  if (row < 0) return;
  delete ListView1->takeItem(row);
  Paint();
  // The row below takes the deleted one's place, or the new last row does. With three rows,
  // deleting row 2 makes row 1 current.
  if (ListView1->count() > 0) ListView1->setCurrentRow(std::min(row, ListView1->count() - 1));
  UpdateAllowCaption();
}

// Rows are read top to bottom, so filter order follows row order.
std::vector<AddrFilter> TAddrFilterEditForm::RowFilters() const {
  std::vector<AddrFilter> out;
  out.reserve(static_cast<size_t>(ListView1->count()));
  for (int i = 0; i < ListView1->count(); ++i) {
    const QListWidgetItem *item = ListView1->item(i);
    const std::string text = quarrow::ui::S(item->text());
    // The mask is converted to UTF-8 first, then cut to kMaskChars characters.
    out.push_back({item->checkState() == Qt::Checked, IsAllowRow(item),
                   std::string(quarrow::Utf8FirstChars(text, kMaskChars))});
  }
  return out;
}

// With no list set, OK only closes the dialog.
void TAddrFilterEditForm::Button1Click() {
  if (lists_) lists_->SetFilters(RowFilters());
  accept();
}

// Nothing is written back; the next FormShow reloads from the list.
void TAddrFilterEditForm::Button2Click() { reject(); }
