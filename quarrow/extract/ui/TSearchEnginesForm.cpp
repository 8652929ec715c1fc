/*
 * Builds the search engines dialog: two check lists (engines and hosts), actions that drive both
 * tool buttons and push buttons, and OK/Cancel. Each time the dialog is shown, FormShow copies the
 * caller's configuration into work_ and fills both lists from it. The user's check toggles are
 * written back into work_ by row index, and the host actions change work_.Hosts and then refill
 * the host list. Only done() with Accepted copies work_ back into the caller's configuration and
 * calls SaveConfig, so every edit stays in the copy until OK.
 */
#include "TSearchEnginesForm.h"

#include <QAction>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ExtractImages.h"
#include "Localization.h"
#include "ModalShow.h"
#include "text.h"

using quarrow::CheckEntry;

namespace {
// Key prefix that Translate passes for every action and label, so their texts are looked up under
// this dialog's name.
constexpr const char *kPrefix = "SearchEnginesForm.";

// A check box as a picture, for "check all" and "uncheck all".
QIcon CheckBoxImage(bool checked) {
  // The half-pixel offsets below put the 1-pixel border on pixel centres, which keeps it sharp
  // with antialiasing on.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(90, 100, 115), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
  if (checked) {
    p.setPen(QPen(QColor(0, 128, 0), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(4.8, 8.2), QPointF(7, 10.6), QPointF(11.4, 5.2)}));
  }
  return QIcon(pm);
}

// Check boxes are toggled through the items' user-checkable flag, not through editing, so text
// editing stays off.
QListWidget *CheckList(QWidget *parent, const char *name) {
  auto *l = new QListWidget(parent);
  l->setObjectName(QLatin1String(name));
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  l->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l->setUniformItemSizes(true);
  return l;
}
}  // namespace

TSearchEnginesForm::TSearchEnginesForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SearchEnginesForm"));
  setWindowTitle(QStringLiteral("Search Engines"));
  setWindowIcon(quarrow::ui::ExtractToolImage(quarrow::ui::ExtractImage::Web));
  resize(440, 520);

  using F = TSearchEnginesForm;
  // Each action runs its member handler when triggered, so buttons, shortcuts and tests reach the
  // same code.
  CheckAllAction = MakeAction("CheckAllAction", QStringLiteral("check all"), &F::CheckAllActionExecute);
  UnchekAllAction = MakeAction("UnchekAllAction", QStringLiteral("uncheck all"), &F::UnchekAllActionExecute);
  DeleteAction = MakeAction("DeleteAction", QStringLiteral("Delete"), &F::DeleteActionExecute);
  AddAction = MakeAction("AddAction", QStringLiteral("Add"), &F::AddActionExecute);
  OKAction = MakeAction("OKAction", QStringLiteral("OK"), &F::OKActionExecute);
  CancelAction = MakeAction("CancelAction", QStringLiteral("Cancel"), &F::CancelActionExecute);
  CheckAllAction->setIcon(CheckBoxImage(true));
  UnchekAllAction->setIcon(CheckBoxImage(false));
  AddAction->setIcon(quarrow::ui::ExtractToolImage(quarrow::ui::ExtractImage::Add));
  DeleteAction->setIcon(quarrow::ui::ExtractToolImage(quarrow::ui::ExtractImage::Delete));
  // Kept in this order for Translate.
  actions_ = {CheckAllAction, UnchekAllAction, DeleteAction, AddAction, OKAction, CancelAction};

  auto *v = new QVBoxLayout(this);
  Label1 = new QLabel(QStringLiteral("Check used search engines in the list:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  CheckListBox1 = CheckList(this, "CheckListBox1");
  // The engine list is fixed at about three text lines plus 24 pixels of frame, and the host list
  // gets all the spare height through its stretch factor of 1.
  CheckListBox1->setFixedHeight(CheckListBox1->fontMetrics().height() * 3 + 24);
  Label2 = new QLabel(QStringLiteral("Check mail server host names for search emails for this hosts:"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setWordWrap(true);
  CheckListBox2 = CheckList(this, "CheckListBox2");
  v->addWidget(Label1);
  v->addWidget(CheckListBox1);
  v->addSpacing(6);
  v->addWidget(Label2);
  v->addWidget(CheckListBox2, 1);

  auto *tools = new QHBoxLayout;
  for (QAction *a : {CheckAllAction, UnchekAllAction, AddAction, DeleteAction}) {
    auto *b = new QToolButton(this);
    // The tool button takes its action's name with "Action" replaced, e.g. "CheckAllAction"
    // becomes "CheckAllButton".
    b->setObjectName(QLatin1String(a->objectName().toLatin1().replace("Action", "Button")));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIconSize(QSize(16, 16));
    b->setAutoRaise(true);
    b->setDefaultAction(a);
    tools->addWidget(b);
  }
  tools->addStretch(1);
  v->addLayout(tools);

  auto *buttons = new QHBoxLayout;
  OKButton = ActionButton(OKAction, "OKButton");
  // Only OK takes Enter; ActionButton turns auto-default off, so focus on Cancel does not move
  // Enter to it.
  OKButton->setDefault(true);
  CancelButton = ActionButton(CancelAction, "CancelButton");
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  v->addLayout(buttons);

  // Fill blocks these signals, so only the user's own toggles reach ItemChanged.
  connect(CheckListBox1, &QListWidget::itemChanged, this,
          [this](QListWidgetItem *item) { ItemChanged(CheckListBox1, item); });
  connect(CheckListBox2, &QListWidget::itemChanged, this,
          [this](QListWidgetItem *item) { ItemChanged(CheckListBox2, item); });
}

QAction *TSearchEnginesForm::MakeAction(const char *name, const QString &caption,
                                        void (TSearchEnginesForm::*execute)()) {
  auto *a = new QAction(caption, this);
  a->setObjectName(QLatin1String(name));
  connect(a, &QAction::triggered, this, [this, execute] { (this->*execute)(); });
  addAction(a);  // its shortcut works anywhere in the dialog
  return a;
}

QPushButton *TSearchEnginesForm::ActionButton(QAction *action, const char *name) {
  auto *b = new QPushButton(action->text(), this);
  b->setObjectName(QLatin1String(name));
  b->setMinimumWidth(90);
  b->setAutoDefault(false);
  // Keeps the button's text and tooltip in step with the action, for example after Translate
  // renames it.
  connect(b, &QPushButton::clicked, action, &QAction::trigger);
  connect(action, &QAction::changed, b, [b, action] {
    b->setText(action->text());
    b->setToolTip(action->toolTip());
  });
  return b;
}

int TSearchEnginesForm::ShowModal() { return quarrow::ui::ExecModal(this); }

void TSearchEnginesForm::Translate() {
  for (QAction *a : actions_) quarrow::ui::TranslateAction(kPrefix, a, quarrow::ui::ActionCaption::WithDefault);
  for (QLabel *l : {Label1, Label2}) quarrow::ui::TranslateCaption(kPrefix, l, false);
}

void TSearchEnginesForm::showEvent(QShowEvent *e) {
  // Runs before the base show, so each opening starts again from the saved configuration and drops
  // any edits left from a cancelled opening.
  FormShow();
  QDialog::showEvent(e);
}

void TSearchEnginesForm::Fill(QListWidget *list, const std::vector<CheckEntry> &entries) {
  // Rebuilding emits itemChanged for every item; blocking it stops stale rows from writing into
  // work_ while rows and entries are out of step.
  const QSignalBlocker block(list);
  list->clear();
  for (const CheckEntry &e : entries) {
    auto *item = new QListWidgetItem(quarrow::ui::Q(e.Text), list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren);
    item->setCheckState(e.Checked ? Qt::Checked : Qt::Unchecked);
  }
}

void TSearchEnginesForm::FormShow() {
  // With no configuration set, both lists are shown empty.
  work_ = config_ ? *config_ : quarrow::SearchConfig{};
  Fill(CheckListBox1, work_.Engines);
  Fill(CheckListBox2, work_.Hosts);
  CheckListBox2->setFocus();
}

void TSearchEnginesForm::ItemChanged(QListWidget *list, QListWidgetItem *item) {
  // Row i of the list is entry i of the matching vector; a row outside the vector is ignored.
  auto &entries = list == CheckListBox1 ? work_.Engines : work_.Hosts;
  const int row = list->row(item);
  if (row >= 0 && static_cast<size_t>(row) < entries.size()) entries[row].Checked = item->checkState() == Qt::Checked;
}

void TSearchEnginesForm::CheckAllActionExecute() {
  // Only the host list has check-all and uncheck-all; the engine entries are left as they are.
  for (CheckEntry &e : work_.Hosts) e.Checked = true;
  Fill(CheckListBox2, work_.Hosts);
}

void TSearchEnginesForm::UnchekAllActionExecute() {
  for (CheckEntry &e : work_.Hosts) e.Checked = false;
  Fill(CheckListBox2, work_.Hosts);
}

void TSearchEnginesForm::AddActionExecute() {
  const QString title = quarrow::ui::MessageText("SearchEnginesForm.NewHostTitle", QStringLiteral("New host for searching"));
  const QString prompt = quarrow::ui::MessageText("SearchEnginesForm.NewHostPrompt", QStringLiteral("Host name:"));
  QString text;
  if (InputQuery) {
    if (!InputQuery(this, title, prompt, text)) return;
  } else {
    bool ok = false;
    text = QInputDialog::getText(this, title, prompt, QLineEdit::Normal, QString(), &ok);
    if (!ok) return;
  }
  // Spaces around a pasted name are no part of it; an empty name is no host.
  const std::string host = quarrow::ui::S(text.trimmed());
  // Nothing changes when the name is empty or AddSearchHost refuses it; otherwise the last row is
  // selected and scrolled into view.
  if (host.empty() || !quarrow::AddSearchHost(work_, host)) return;
  Fill(CheckListBox2, work_.Hosts);
  CheckListBox2->setCurrentRow(CheckListBox2->count() - 1);
  CheckListBox2->scrollToBottom();
}

void TSearchEnginesForm::DeleteActionExecute() {
  QListWidgetItem *item = CheckListBox2->currentItem();
  // A current item that is not selected counts as no selection, so Delete does nothing.
  if (!item || !item->isSelected()) return;
  const int row = CheckListBox2->row(item);
  work_.Hosts.erase(work_.Hosts.begin() + row);
  Fill(CheckListBox2, work_.Hosts);
  // Keeps the selection at the same index, or on the new last row: deleting row 2 of three rows
  // leaves rows 0 to 1, so row 1 is selected.
  if (CheckListBox2->count() > 0) CheckListBox2->setCurrentRow(std::min(row, CheckListBox2->count() - 1));
}

void TSearchEnginesForm::OKActionExecute() { accept(); }

void TSearchEnginesForm::CancelActionExecute() { reject(); }

void TSearchEnginesForm::done(int result) {
  // OK puts the lists in effect and writes them; Cancel (Esc, the window's
  // close button) leaves everything as it was before the dialog opened.
  if (result == QDialog::Accepted) {
    // Esc, closing the window and the OK and Cancel buttons all end here, so this is the only
    // place where edits are committed.
    if (config_) *config_ = work_;
    if (SaveConfig) SaveConfig();
  }
  QDialog::done(result);
}
