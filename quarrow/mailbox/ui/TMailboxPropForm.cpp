/*
 * Builds the properties dialog for one catalog entry and moves values between its controls and
 * that entry. The manager passes in itself and an entry (SetManager, SetEntry). Each showing
 * copies the entry's fields into the boxes and labels, so a different entry shows only after the
 * dialog is shown again. OK writes the two check boxes and the name back while holding the
 * catalog's lock, then asks the manager to rebuild its list. Cancel and Escape only close the
 * dialog, and View is passed on to the manager's double-click handler.
 */
#include "TMailboxPropForm.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Localization.h"
#include "TMailboxManagerForm.h"
#include "datetime.h"
#include "mailboxrows.h"
#include "velka.h"

using quarrow::ui::Q;
using quarrow::ui::S;

TMailboxPropForm::TMailboxPropForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("MailboxPropForm"));
  setWindowTitle(QStringLiteral("Mailbox"));
  // A fixed-size dialog: title bar and close button only, with no resize grip and no minimise or
  // maximise buttons.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  // Every caller in this dialog passes the dialog itself as the parent, so the warning box carries
  // the dialog's title.
  ShowMessage = [](QWidget *parent, const QString &text) {
    QMessageBox::warning(parent, parent->windowTitle(), text);
  };
  // The file dialog opens at whatever path Edit2 shows, because Button3Click passes that text as
  // the start.
  BrowseFile = [](QWidget *parent, const QString &start) { QFileDialog::getOpenFileName(parent, QString(), start); };

  auto *outer = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("TabSheet1"));
  PageControl1->addTab(page, QStringLiteral("Properties"));
  auto *grid = new QGridLayout(page);

  auto *intro = new QLabel(QStringLiteral("You can rename mailbox in this dilog window."), page);
  intro->setObjectName(QStringLiteral("Label1"));
  grid->addWidget(intro, 0, 0, 1, 3);
  CheckBox1 = new QCheckBox(QStringLiteral("Enabled. This mailbox using for buckup and extract operations."), page);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  grid->addWidget(CheckBox1, 1, 0, 1, 3);
  CheckBox2 = new QCheckBox(QStringLiteral("Favorite. Just select mailbox in mailboxes list."), page);
  CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
  grid->addWidget(CheckBox2, 2, 0, 1, 3);

  auto *nameLabel = new QLabel(QStringLiteral("Name:"), page);
  nameLabel->setObjectName(QStringLiteral("Label2"));
  Edit1 = new QLineEdit(page);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  // The name cannot be longer than 80 characters; typing or pasting more is cut at that length.
  Edit1->setMaxLength(80);
  grid->addWidget(nameLabel, 3, 0);
  grid->addWidget(Edit1, 3, 1, 1, 2);

  auto *pathLabel = new QLabel(QStringLiteral("Path:"), page);
  pathLabel->setObjectName(QStringLiteral("Label3"));
  Edit2 = new QLineEdit(page);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  // The path is shown but can't be edited here; OK never writes it back to the entry.
  Edit2->setReadOnly(true);
  Button3 = new QPushButton(QStringLiteral("Browse..."), page);
  Button3->setObjectName(QStringLiteral("Button3"));
  Button3->setAutoDefault(false);
  grid->addWidget(pathLabel, 4, 0);
  grid->addWidget(Edit2, 4, 1);
  grid->addWidget(Button3, 4, 2);

  auto *sizeLabel = new QLabel(QStringLiteral("Size:"), page);
  sizeLabel->setObjectName(QStringLiteral("Label4"));
  SizeValue = new QLabel(page);
  SizeValue->setObjectName(QStringLiteral("Label6"));
  grid->addWidget(sizeLabel, 5, 0);
  grid->addWidget(SizeValue, 5, 1, 1, 2);
  auto *dateLabel = new QLabel(QStringLiteral("Date:"), page);
  dateLabel->setObjectName(QStringLiteral("Label5"));
  DateValue = new QLabel(page);
  DateValue->setObjectName(QStringLiteral("Label7"));
  grid->addWidget(dateLabel, 6, 0);
  grid->addWidget(DateValue, 6, 1, 1, 2);

  Button4 = new QPushButton(QStringLiteral("View"), page);
  Button4->setObjectName(QStringLiteral("Button4"));
  Button4->setAutoDefault(false);
  grid->addWidget(Button4, 7, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(8, 1);
  outer->addWidget(PageControl1);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  // No push button becomes the default on focus, so Return and Enter reach keyPressEvent, which
  // routes them to OK and its empty-name check.
  for (QPushButton *b : {Button1, Button2}) b->setAutoDefault(false);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  outer->addLayout(buttons);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  resize(460, 330);
}

void TMailboxPropForm::showEvent(QShowEvent *e) {
  // FormShow runs before the base showEvent, so the boxes already hold the entry's values when the
  // dialog first paints.
  FormShow();
  QDialog::showEvent(e);
}

void TMailboxPropForm::FormShow() {
  // Without an entry the controls keep whatever the previous showing put in them.
  if (!entry_) return;
  CheckBox1->setChecked(entry_->Checked != 0);
  CheckBox2->setChecked(entry_->Favorite != 0);
  Edit1->setText(Q(entry_->Name.Text()));
  Edit2->setText(Q(entry_->Path.Text()));
  // The size is shown with its digits grouped, as in the manager's list.
  SizeValue->setText(Q(GroupDigits(entry_->Size)));
  // An entry without a date shows the day that date 0 stands for.
  DateValue->setText(Q(quarrow::DateTimeText(quarrow::CatalogDateFileTime(entry_->Date))));
}

void TMailboxPropForm::Button1Click() {
  // Only a completely empty name is refused; a name made only of spaces passes this test.
  if (Edit1->text().isEmpty()) {
    ShowMessage(this, quarrow::ui::MessageText("MailboxPropForm.EmptyName", QStringLiteral("Mailbox name can't by empty string.")));
  } else if (entry_) {
    {
      // The lock covers only the three writes to the entry and is released when the inner block
      // ends, before the manager rebuilds its rows from the catalog.
      auto lock = quarrow::TheMailboxCatalog().Lock();
      entry_->Checked = CheckBox1->isChecked() ? 1 : 0;
      entry_->Favorite = CheckBox2->isChecked() ? 1 : 0;
      entry_->Name.Assign(S(Edit1->text()));
    }
    // Without a manager the entry is changed in memory, but no list shows the change until its
    // next rebuild.
    if (manager_) manager_->RefreshMailboxList();
  }
  done(QDialog::Accepted);
}

void TMailboxPropForm::Button2Click() { done(QDialog::Rejected); }

void TMailboxPropForm::Button3Click() { BrowseFile(this, Edit2->text()); }

void TMailboxPropForm::Button4Click() {
  if (manager_) manager_->MailboxListDblClick();
}

void TMailboxPropForm::keyPressEvent(QKeyEvent *e) {
  // Return and Enter click OK and Escape clicks Cancel, so the keys go through the same handlers
  // as the buttons. Every other key goes to QDialog.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    Button1->click();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    Button2->click();
    return;
  }
  QDialog::keyPressEvent(e);
}
