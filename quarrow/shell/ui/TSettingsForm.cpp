/*
 * Builds the settings dialog and moves the settings record between main.ini, the controls and the
 * running program. The constructor creates eleven labels and ten check boxes by index, then places
 * them on the General, Backup and Extract tabs, with each action shown through a push button that
 * follows it. LoadSettings sets the current record from main.ini and then fills the controls;
 * SaveSettings copies the controls into a copy of that record, writes the file, and only then
 * updates the record and the language. OK runs the save under the program-wide handler and closes
 * with 1; Cancel and Esc close with 2. Translate re-reads every caption under the "SettingsForm."
 * prefix.
 */
#include "TSettingsForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "Forms.h"
#include "LinkLabel.h"
#include "Localization.h"
#include "QuarrowApplication.h"
#include "TMainForm.h"
#include "keyvalue.h"
#include "settings.h"

using namespace quarrow::ui;

namespace {
// A push button that shows and runs an action.
QPushButton *ActionButton(QAction *action, QWidget *parent) {
  // The button's object name is the action's plus "Button", for example "UpdateNowActionButton".
  auto *b = new QPushButton(action->text(), parent);
  b->setObjectName(action->objectName() + QStringLiteral("Button"));
  // Copies text, enabled state and hint from the action; a hint that starts with '%' leaves the
  // button with no tooltip.
  auto sync = [b, action] {
    b->setText(action->text());
    b->setEnabled(action->isEnabled());
    QString hint = action->property("Hint").toString();
    b->setToolTip(hint.startsWith(QLatin1Char('%')) ? QString() : hint);
  };
  // The button follows every later change of the action, and clicking it triggers the action, so
  // code only ever needs to change the action.
  QObject::connect(action, &QAction::changed, b, sync);
  QObject::connect(b, &QPushButton::clicked, action, &QAction::trigger);
  // changed only fires on later changes, so the state the action already has is copied once here.
  sync();
  return b;
}

QLabel *Heading(QLabel *l) {
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// An index outside the list selects nothing. For example, a stored type of 7 with four items gives
// -1, and SaveSettings then keeps the stored value rather than writing -1.
void SelectItem(QComboBox *box, int index) { box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1); }
}  // namespace

TSettingsForm::TSettingsForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SettingsForm"));
  setWindowTitle(QStringLiteral("Settings"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The default picker shows only folders; SetFolderPicker can replace it.
  folderPicker_ = [](QWidget *parent, const QString &title, const QString &start) {
    return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
  };

  // The eleven texts fill Label in order, and index i gets the object name Label(i+1), so Label[1]
  // is "Label2".
  static const char *const kLabels[] = {
      "select language:", " If you have a question, please click here ", "backup folder: ", "backup emails as:",
      "extract folder:", "result file format:", "updates", "mailbox library", "where and how to back up",
      "where to save the addresses", "extract addresses from"};
  for (size_t i = 0; i < Label.size(); ++i) {
    const QString name = QStringLiteral("Label%1").arg(i + 1);
    const QString text = QLatin1String(kLabels[i]);
    // Only index 1 is a link, the contact line; every other entry is a plain label.
    Label[i] = i == 1 ? new LinkLabel(name, text, this) : new QLabel(text, this);
    Label[i]->setObjectName(name);
  }
  // Indices 6 to 10 are the section headings: updates, mailbox library, where and how to back up,
  // where to save the addresses, and extract from.
  for (int i : {6, 7, 8, 9, 10}) Heading(Label[static_cast<size_t>(i)]);
  {
    // The link text gets its own colour by changing the palette's WindowText.
    QPalette p = Label[1]->palette();
    p.setColor(QPalette::WindowText, QColor("#1d5bbf"));
    Label[1]->setPalette(p);
    connect(static_cast<LinkLabel *>(Label[1]), &LinkLabel::clicked, this,
            [] { OpenExternal(QUrl(TMainForm::MakerUrl() + QStringLiteral("contact/"))); });
  }
  // The ten texts fill CheckBox in order as CheckBox1 to CheckBox10; LoadSettings and SaveSettings
  // tie each index to one settings field.
  static const char *const kChecks[] = {"chaking for update",
                                        "use email RFC format to all mailbox types.",
                                        "enable debug mode.",
                                        "show debug console.",
                                        "enable extended messaging API initialization.",
                                        "add curent date value to backup folder name.",
                                        "ZIP backuped email copies.",
                                        "extract from email header",
                                        "extract from body",
                                        "extract from attach"};
  for (size_t i = 0; i < CheckBox.size(); ++i) {
    CheckBox[i] = new QCheckBox(QLatin1String(kChecks[i]), this);
    CheckBox[i]->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
  }

  UpdateNowAction = new QAction(QStringLiteral("Update now"), this);
  UpdateNowAction->setObjectName(QStringLiteral("UpdateNowAction"));
  // The hook is looked up at trigger time, so it may be installed after the dialog is built;
  // UpdateActions keeps the action disabled while the hook is empty.
  connect(UpdateNowAction, &QAction::triggered, this, [] {
    if (Hooks().UpdateNow) Hooks().UpdateNow();
  });
  BrowseBackupFolderAction = new QAction(QStringLiteral("Browse..."), this);
  BrowseBackupFolderAction->setObjectName(QStringLiteral("BrowseBackupFolderAction"));
  BrowseExtractAction = new QAction(QStringLiteral("Browse..."), this);
  BrowseExtractAction->setObjectName(QStringLiteral("BrowseExtractAction"));
  for (QAction *a : {UpdateNowAction, BrowseBackupFolderAction, BrowseExtractAction}) addAction(a);

  LanguageComboBox = new QComboBox(this);
  LanguageComboBox->setObjectName(QStringLiteral("LanguageComboBox"));
  BackupTypeComboBox = new QComboBox(this);
  BackupTypeComboBox->setObjectName(QStringLiteral("BackupTypeComboBox"));
  ExtractFormatComboBox = new QComboBox(this);
  ExtractFormatComboBox->setObjectName(QStringLiteral("ExtractFormatComboBox"));
  BackupFolderEdit = new QLineEdit(this);
  BackupFolderEdit->setObjectName(QStringLiteral("BackupFolderEdit"));
  ExtractFolderEdit = new QLineEdit(this);
  ExtractFolderEdit->setObjectName(QStringLiteral("ExtractFolderEdit"));
  // Both pickers share BrowseFolder and differ only in which edit receives the folder.
  connect(BrowseBackupFolderAction, &QAction::triggered, this, [this] { BrowseFolder(BackupFolderEdit); });
  connect(BrowseExtractAction, &QAction::triggered, this, [this] { BrowseFolder(ExtractFolderEdit); });

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));

  auto *general = new QWidget;
  general->setObjectName(QStringLiteral("TabSheet1"));
  {
    // General rows: 0 heading, 1 the update box with its button, 2 heading, 3 to 6 check boxes 1
    // to 4, 7 language, 8 stretch, and 9 the contact link, which the stretch pushes to the bottom.
    auto *g = new QGridLayout(general);
    g->addWidget(Label[6], 0, 0, 1, 3);
    g->addWidget(CheckBox[0], 1, 0, 1, 2);
    g->addWidget(ActionButton(UpdateNowAction, general), 1, 2);
    g->addWidget(Label[7], 2, 0, 1, 3);
    for (int i = 1; i <= 4; ++i) g->addWidget(CheckBox[static_cast<size_t>(i)], 2 + i, 0, 1, 3);
    g->addWidget(Label[0], 7, 0);
    g->addWidget(LanguageComboBox, 7, 1, 1, 2);
    g->setRowStretch(8, 1);
    g->addWidget(Label[1], 9, 0, 1, 3);
    g->setColumnStretch(1, 1);
  }
  // The Backup and Extract tabs: a heading, the folder with its picker, the
  // list, then check boxes (under a heading of their own on Extract).
  auto folderTab = [this](const char *name, QLabel *heading, QLabel *folderLabel, QLineEdit *edit, QAction *browse,
                          QLabel *listLabel, QComboBox *list, QLabel *checksHeading, std::initializer_list<int> checks) {
    auto *tab = new QWidget;
    tab->setObjectName(QLatin1String(name));
    auto *g = new QGridLayout(tab);
    g->addWidget(heading, 0, 0, 1, 3);
    g->addWidget(folderLabel, 1, 0);
    g->addWidget(edit, 1, 1);
    g->addWidget(ActionButton(browse, tab), 1, 2);
    g->addWidget(listLabel, 2, 0);
    g->addWidget(list, 2, 1, 1, 2);
    // Rows are counted on from 3. On Backup, check boxes 5 and 6 take rows 3 and 4 and the stretch
    // goes to row 5. On Extract, the heading takes row 3, check boxes 7 to 9 take rows 4 to 6, and
    // the stretch goes to row 7.
    int row = 3;
    if (checksHeading) g->addWidget(checksHeading, row++, 0, 1, 3);
    for (int i : checks) g->addWidget(CheckBox[static_cast<size_t>(i)], row++, 0, 1, 3);
    g->setRowStretch(row, 1);
    g->setColumnStretch(1, 1);
    return tab;
  };
  QWidget *backup = folderTab("TabSheet2", Label[8], Label[2], BackupFolderEdit, BrowseBackupFolderAction, Label[3],
                              BackupTypeComboBox, nullptr, {5, 6});
  QWidget *extract = folderTab("TabSheet3", Label[9], Label[4], ExtractFolderEdit, BrowseExtractAction, Label[5],
                               ExtractFormatComboBox, Label[10], {7, 8, 9});
  PageControl1->addTab(general, QStringLiteral("General"));
  PageControl1->addTab(backup, QStringLiteral("Backup"));
  PageControl1->addTab(extract, QStringLiteral("Extract"));

  auto *Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  // As the default button, OK is also what Enter presses.
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &TSettingsForm::Button1Click);
  auto *Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  connect(Button2, &QPushButton::clicked, this, &TSettingsForm::reject);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto *all = new QVBoxLayout(this);
  all->addWidget(PageControl1);
  all->addLayout(buttons);
  resize(520, 360);
  // Runs last, so the Update now button starts disabled when no update hook is set yet.
  UpdateActions();
}

// A button made by ActionButton follows this through the action's changed signal.
void TSettingsForm::UpdateActions() { UpdateNowAction->setEnabled(static_cast<bool>(Hooks().UpdateNow)); }

void TSettingsForm::LoadSettings() {
  // The record is replaced before any control is touched, so it stays complete even when a later
  // text lookup throws.
  quarrow::Settings s = quarrow::ReadSettingsFile();
  quarrow::SetCurrentSettings(s);

  // Clearing first keeps a repeated load from adding the languages twice.
  LanguageComboBox->clear();
  // Each language shows in its own name, which its folder's file gives; the
  // item keeps the folder name as its data.
  auto addLanguage = [this](const std::string &folder) {
    LanguageComboBox->addItem(Q(quarrow::LanguageOwnName(folder)), Q(folder));
  };
  // Adds items for field 1 of the Language setting and of the next Language setting, in that
  // order; if a read throws, the items already added stay and the rest is skipped.
  try {
    const std::string first = quarrow::ValueField(quarrow::ReadSetting("Language"), 1);
    addLanguage(first);
    addLanguage(quarrow::ValueField(quarrow::ReadNextSetting("Language"), 1));
  } catch (const std::exception &) {
    // The list stays as far as it got.
  }
  // The stored language number is used directly as an item index.
  SelectItem(LanguageComboBox, quarrow::SelectedLanguage());

  CheckBox[0]->setChecked(s.CheckForUpdate);
  CheckBox[1]->setChecked(s.EnableRFCEmailFormat);
  CheckBox[2]->setChecked(s.DebugMode);
  CheckBox[3]->setChecked(s.DebugConsole);
  CheckBox[4]->setChecked(s.EnableMAPIInitialize);
  BackupTypeComboBox->clear();
  // The item order defines the stored numbers: SaveSettings writes back the index, so 0 is email
  // source, 1 attached files, 2 text and 3 HTML.
  BackupTypeComboBox->addItem(LangTextDef("DefaultBackupType", QStringLiteral("email source (email messages files)")));
  BackupTypeComboBox->addItem(LangTextDef("AttachBackupType", QStringLiteral("attached files (binary files)")));
  BackupTypeComboBox->addItem(LangTextDef("TextBackupType", QStringLiteral("email text (Text files)")));
  BackupTypeComboBox->addItem(LangTextDef("HTMLBackupType", QStringLiteral("email text in HTML format (HTML files)")));
  SelectItem(BackupTypeComboBox, s.BackupEmailType);
  BackupFolderEdit->setText(Q(s.BackupFolder));
  CheckBox[5]->setChecked(s.AddDateTimeToFolderName);
  CheckBox[6]->setChecked(s.ZIPExtractedObjects);
  ExtractFormatComboBox->clear();
  // Here 0 means a text file and 1 a CSV file.
  ExtractFormatComboBox->addItem(LangTextDef("TextExtractType", QStringLiteral("text file")));
  ExtractFormatComboBox->addItem(LangTextDef("CSVExtractType", QStringLiteral("CSV file (Excel file)")));
  SelectItem(ExtractFormatComboBox, s.ExtractFormat);
  ExtractFolderEdit->setText(Q(s.ExtractFolder));
  CheckBox[7]->setChecked(s.ExtractFromHeader);
  CheckBox[8]->setChecked(s.ExtractFromBody);
  CheckBox[9]->setChecked(s.ExtractFromAttach);
}

bool TSettingsForm::SaveSettings() {
  const int oldLanguage = quarrow::SelectedLanguage();
  // A list with nothing selected keeps the value it was loaded with.
  const int language = LanguageComboBox->currentIndex() >= 0 ? LanguageComboBox->currentIndex() : oldLanguage;
  // Starts from the current record, so fields this dialog does not show keep their values.
  quarrow::Settings s = quarrow::CurrentSettings();
  s.CheckForUpdate = CheckBox[0]->isChecked();
  s.EnableRFCEmailFormat = CheckBox[1]->isChecked();
  s.DebugMode = CheckBox[2]->isChecked();
  s.DebugConsole = CheckBox[3]->isChecked();
  s.EnableMAPIInitialize = CheckBox[4]->isChecked();
  s.BackupFolder = S(BackupFolderEdit->text());
  // The four items give indices 0 to 3, which fit the byte field.
  if (BackupTypeComboBox->currentIndex() >= 0) s.BackupEmailType = static_cast<uint8_t>(BackupTypeComboBox->currentIndex());
  s.AddDateTimeToFolderName = CheckBox[5]->isChecked();
  s.ZIPExtractedObjects = CheckBox[6]->isChecked();
  s.ExtractFolder = S(ExtractFolderEdit->text());
  if (ExtractFormatComboBox->currentIndex() >= 0) s.ExtractFormat = ExtractFormatComboBox->currentIndex();
  s.ExtractFromHeader = CheckBox[7]->isChecked();
  s.ExtractFromBody = CheckBox[8]->isChecked();
  s.ExtractFromAttach = CheckBox[9]->isChecked();
  // The record and the language change only once main.ini holds them: a
  // failed save leaves the program running on what it had.
  try {
    // The language number is written together with the record.
    quarrow::WriteSettingsFile(s, language);
  } catch (const std::exception &e) {
    QMessageBox::warning(this, windowTitle(),
                         MessageText("SettingsForm.SaveProblem", QStringLiteral("The settings could not be saved:\n%1"))
                             .arg(QString::fromUtf8(e.what())));
    return false;
  }
  // SelectedLanguage returns a reference that is assigned here.
  quarrow::SelectedLanguage() = language;
  quarrow::SetCurrentSettings(s);
  // Translating again only when the language changed; this may throw, after the file has already
  // been written.
  if (language != oldLanguage) AdjustCaptions();
  return true;
}

void TSettingsForm::Button1Click() {
  bool saved = false;
  // A failure of the new texts (the settings are written by then) ends here,
  // in the program-wide handler: it must not leave the slot.
  quarrow::ui::RunGuarded([&] {
    try {
      saved = SaveSettings();
    } catch (...) {
      done(1);
      throw;
    }
  });
  if (saved) done(1);
}

// Cancel and Esc both arrive here; the controls keep their edits.
void TSettingsForm::reject() { done(2); }

void TSettingsForm::BrowseFolder(QLineEdit *edit) {
  QString folder = folderPicker_(this, windowTitle(), edit->text());
  // An empty result means the picker was cancelled, and the edit is left alone; otherwise a slash
  // is added, so "C:/Mail" becomes "C:/Mail/".
  if (!folder.isEmpty()) edit->setText(folder + QLatin1Char('/'));
}

void TSettingsForm::Translate() {
  for (QLabel *l : Label) TranslateCaption("SettingsForm.", l);
  for (QCheckBox *c : CheckBox) TranslateCaption("SettingsForm.", c);
  for (QAction *a : {UpdateNowAction, BrowseBackupFolderAction, BrowseExtractAction})
    TranslateAction("SettingsForm.", a, ActionCaption::NoDefault);
  // Tab i is looked up under TabSheet(i+1), matching the tab object names, for example
  // "SettingsForm.TabSheet1.Caption" for General.
  for (int i = 0; i < PageControl1->count(); ++i)
    TranslateTab(PageControl1, i, "SettingsForm.TabSheet" + std::to_string(i + 1) + ".Caption");
}
