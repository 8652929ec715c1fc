/*
 * Creates every window of the shell once, wires the windows to each other and to the shared hooks
 * and translation steps, and destroys them again. CreateForms builds the main window first and the
 * other ten as its children, then calls ConnectForms. ConnectForms fills Hooks() with callbacks
 * into the windows and registers one or more translation callbacks per window. The hooks must all
 * be set before the windows' link and hand-over states are refreshed, which is why those refreshes
 * come last. DestroyForms deletes the windows in the reverse order of creation and then calls
 * ForgetForms.
 */
#include "Forms.h"

#include <QAbstractButton>
#include <QPointer>
#include <array>

#include "Help.h"
#include "Localization.h"
#include "TAboutForm.h"
#include "TAddrFilterEditForm.h"
#include "TBackupProgressForm.h"
#include "TEmptyMailboxListForm.h"
#include "TExtractAddressesForm.h"
#include "TMailboxManagerForm.h"
#include "TMailboxPropForm.h"
#include "TMainForm.h"
#include "TSearchEnginesForm.h"
#include "TSettingsForm.h"
#include "TShowMailboxForm.h"
#include "UpdateChecker.h"
#include "mailboxrows.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so the shell's compiled-in resources (the
// images under :/shell) are registered from this file-scope function.
static void InitShellResources() { Q_INIT_RESOURCE(shell); }

namespace quarrow::ui {

namespace {

// Hooks and translation steps of the windows, once they all exist.
void ConnectForms() {
  // Runs only from CreateForms, after all eleven windows exist. The lambdas below capture this
  // table by reference, so they rely on AppForms() returning the same long-lived object on every
  // call.
  Forms &f = AppForms();
  InstallHelpKey(f.MainForm);
  // Captions and the link bar are separate steps because the link bar's layout depends on the
  // widths of the translated captions.
  RegisterTranslation(TranslationStep::MainForm, [&f] { f.MainForm->Translate(); });
  RegisterTranslation(TranslationStep::SettingsForm, [&f] { f.SettingsForm->Translate(); });
  RegisterTranslation(TranslationStep::MainFormLinkBar, [&f] { f.MainForm->LayoutLinkBar(); });
  // The update checker is a child of the main window, and the hooks capture raw pointers to it, so
  // they stay usable only while the main window exists.
  UpdateChecker *updates = f.MainForm->Browser;
  QAction *getUpdate = f.MainForm->GetUpdateAction;
  Hooks().GetUpdate = [updates] { updates->GetUpdate(); };
  // Asks for a report first, then fires the main window's GetUpdate action, whose handler calls
  // the GetUpdate hook set just above.
  Hooks().UpdateNow = [updates, getUpdate] {
    updates->RequestReport();
    getUpdate->trigger();
  };

  // Windows of other areas fill their hooks here.
  auto *backup = static_cast<TBackupProgressForm *>(f.BackupProgressForm);
  RegisterTranslation(TranslationStep::BackupProgressForm, [backup] { backup->Translate(); });
  Hooks().StartBackup = [backup] { backup->StartBackup(); };

  // The manager and the property form point to each other, so both links are made only once both
  // windows exist.
  auto *manager = static_cast<TMailboxManagerForm *>(f.MailboxManagerForm);
  auto *props = static_cast<TMailboxPropForm *>(f.MailboxPropForm);
  auto *viewer = static_cast<TShowMailboxForm *>(f.ShowMailboxForm);
  auto *emptyPrompt = static_cast<TEmptyMailboxListForm *>(f.EmptyMailboxListForm);
  manager->SetPropForm(props);
  props->SetManager(manager);
  RegisterTranslation(TranslationStep::MailboxManagerActions, [manager] { manager->Translate(); });
  RegisterTranslation(TranslationStep::ShowMailboxActions, [viewer] { viewer->Translate(); });
  RegisterTranslation(TranslationStep::MailboxManagerColumns, [manager] { manager->TranslateColumns(); });
  // Maps the dialog's result to 1 for accepted and 0 otherwise; Startup shows the mailbox manager
  // only when this returns 1.
  Hooks().ShowEmptyCatalogPrompt = [emptyPrompt] { return emptyPrompt->exec() == QDialog::Accepted ? 1 : 0; };
  Hooks().RequestMailboxSearch = [] { SearchRequested() = true; };
  Hooks().ShowMailboxManager = [manager] { manager->ShowModal(); };
  Hooks().ViewMailbox = [manager](const std::string &path) { manager->ViewMailbox(path); };

  auto *extract = static_cast<TExtractAddressesForm *>(f.ExtractAddressesForm);
  auto *filterEdit = static_cast<TAddrFilterEditForm *>(f.AddrFilterEditForm);
  // The filter editor is given pointers to the extraction window's own lists and action, so both
  // windows work on the same data.
  extract->SetFilterEditForm(filterEdit);
  filterEdit->SetLists(&extract->Lists(), extract->UseFiltersAction);
  RegisterTranslation(TranslationStep::ExtractAddressesActions, [extract] { extract->TranslateActions(); });
  RegisterTranslation(TranslationStep::ExtractAddressesAgain, [extract] { extract->TranslateActionsAndLabels(); });
  RegisterTranslation(TranslationStep::AddrFilterEditForm, [filterEdit] { filterEdit->Translate(); });
  Hooks().ShowExtractAddresses = [extract] { extract->ShowWindow(); };
  Hooks().StartAddressExtraction = [extract] { extract->StartAddressExtraction(); };
  auto *engines = static_cast<TSearchEnginesForm *>(f.SearchEnginesForm);
  extract->SetSearchEnginesForm(engines);
  RegisterTranslation(TranslationStep::SearchEnginesForm, [engines] { engines->Translate(); });
  Hooks().StartWebExtraction = [extract] { extract->StartWebExtraction(); };
  Hooks().LoadSearchConfig = [extract] { extract->LoadSearchConfig(); };
  extract->UpdateHandOvers();

  // UpdateLinks enables each main-window link only when its hook is set, so it has to run after
  // every hook above is filled.
  manager->UpdateHandOvers();
  f.MainForm->UpdateLinks();
  f.SettingsForm->UpdateActions();
  RegisterTranslation(TranslationStep::BuiltInTexts, [&f, manager, viewer, backup, extract] {
    // Titles are looked up under the window's object name plus a dot, e.g. "AboutForm." for the
    // about box; only these six windows get their title translated here.
    for (QWidget *w : std::initializer_list<QWidget *>{f.AboutForm, f.SettingsForm, f.MailboxPropForm, f.AddrFilterEditForm, f.EmptyMailboxListForm,
                       f.SearchEnginesForm})
      TranslateTitle(w, S(w->objectName()) + ".");
    // Every text of these three windows is translated, while SettingsForm and AddrFilterEditForm
    // get only their two buttons below.
    for (QWidget *w : std::initializer_list<QWidget *>{f.AboutForm, f.EmptyMailboxListForm, f.MailboxPropForm})
      TranslateAllTexts(w, S(w->objectName()) + ".");
    for (QWidget *w : std::initializer_list<QWidget *>{f.SettingsForm, f.AddrFilterEditForm})
      for (const char *name : {"Button1", "Button2"})  // OK, Cancel
        if (auto *b = w->findChild<QAbstractButton *>(QLatin1String(name))) TranslateText(b, S(w->objectName()) + ".");
    // The filter editor's check box uses the same "AddrFilterEditForm." prefix as its buttons.
    if (auto *use = f.AddrFilterEditForm->findChild<QAbstractButton *>(QStringLiteral("CheckBox1")))
      TranslateText(use, "AddrFilterEditForm.");
    manager->TranslateBuiltInTexts();
    viewer->TranslateBuiltInTexts();
    backup->TranslateBuiltInTexts();
    extract->TranslateBuiltInTexts();
  });
}
}  // namespace

// The main window is made first because every other window takes it as parent, and ConnectForms
// runs only after all of them exist. The numbers on the right count the windows; DestroyForms
// lists the same eleven in reverse.
void CreateForms() {
  InitShellResources();
  Forms &f = AppForms();
  f.MainForm = new TMainForm;                          // 1
  f.SettingsForm = new TSettingsForm(f.MainForm);      // 2
  f.ShowMailboxForm = new TShowMailboxForm(f.MainForm);  // 3
  f.AboutForm = new TAboutForm(f.MainForm);            // 4
  f.MailboxManagerForm = new TMailboxManagerForm(f.MainForm);  // 5
  f.BackupProgressForm = new TBackupProgressForm(f.MainForm);  // 6
  f.MailboxPropForm = new TMailboxPropForm(f.MainForm);  // 7
  f.ExtractAddressesForm = new TExtractAddressesForm(f.MainForm);  // 8
  f.AddrFilterEditForm = new TAddrFilterEditForm(f.MainForm);  // 9
  f.EmptyMailboxListForm = new TEmptyMailboxListForm(f.MainForm);  // 10
  f.SearchEnginesForm = new TSearchEnginesForm(f.MainForm);  // 11
  ConnectForms();
}

void DestroyForms() {
  Forms &f = AppForms();
  // A QPointer turns null when its widget is destroyed, so a window already gone as a side effect
  // of an earlier delete is skipped, since deleting null does nothing. The children go before
  // MainForm, their parent, so MainForm's own teardown finds none of them left.
  std::array<QPointer<QWidget>, 11> windows = {
      f.SearchEnginesForm,  f.EmptyMailboxListForm, f.AddrFilterEditForm, f.ExtractAddressesForm,
      f.MailboxPropForm,    f.BackupProgressForm,   f.MailboxManagerForm, f.AboutForm,
      f.ShowMailboxForm,    f.SettingsForm,         f.MainForm};
  for (QPointer<QWidget> &w : windows) delete w.data();
  ForgetForms();
}

}  // namespace quarrow::ui
