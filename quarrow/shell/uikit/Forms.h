// The windows of quarrow and what the shell asks of them.
//
// Every window is created once at start-up, in a fixed order, and lives until
// the program ends (hidden between its showings). The order:
//
//    1 MainForm              5 MailboxManagerForm    9 AddrFilterEditForm
//    2 SettingsForm          6 BackupProgressForm   10 EmptyMailboxListForm
//    3 ShowMailboxForm       7 MailboxPropForm      11 SearchEnginesForm
//    4 AboutForm             8 ExtractAddressesForm
//
// Adding a window (one line in each place, all in Forms.cpp):
//   1. #include its header at the top of Forms.cpp.
//   2. In CreateForms(), replace the "joins here" line of its number by
//        f.MailboxManagerForm = new TMailboxManagerForm(f.MainForm);
//      (windows are top-level dialogs owned by the main window).
//   3. In ConnectForms(), fill the hooks the window serves (FormHooks below);
//      a hook left empty means "not built yet": the main window's link for it
//      stays disabled and start-up skips the step.
//   4. Register its translation steps (Localization.h) with
//      RegisterTranslation(TranslationStep::..., ...), in its constructor or
//      in ConnectForms(). AdjustCaptions runs the steps in the order of the
//      TranslationStep enum, which fixes the order in which missing keys are
//      appended to the language file.
#pragma once

#include <functional>
#include <string>

class QWidget;
class TMainForm;
class TSettingsForm;
class TAboutForm;

namespace quarrow::ui {

// The windows, in creation order. Windows of other areas are held as QWidget
// (their hooks cast them); a null one has not been built yet.
struct Forms {
  TMainForm *MainForm = nullptr;               // 1
  TSettingsForm *SettingsForm = nullptr;       // 2
  QWidget *ShowMailboxForm = nullptr;          // 3
  TAboutForm *AboutForm = nullptr;             // 4
  QWidget *MailboxManagerForm = nullptr;       // 5
  QWidget *BackupProgressForm = nullptr;       // 6
  QWidget *MailboxPropForm = nullptr;          // 7
  QWidget *ExtractAddressesForm = nullptr;     // 8
  QWidget *AddrFilterEditForm = nullptr;       // 9
  QWidget *EmptyMailboxListForm = nullptr;     // 10
  QWidget *SearchEnginesForm = nullptr;        // 11
};

// What start-up and the main window ask of the windows of other areas.
struct FormHooks {
  // Start-up, after the catalog load: the empty-catalog prompt, shown
  // modally; returns its result (1: the user chose "Search Mailboxes").
  std::function<int()> ShowEmptyCatalogPrompt;
  // Sets the mailbox manager's SearchRequested flag (its next activation
  // starts a disk search).
  std::function<void()> RequestMailboxSearch;
  // Shows the mailbox manager modally ("Mailbox manager" link, the empty-
  // catalog answer, "/SearchMailbox").
  std::function<void()> ShowMailboxManager;
  // Shows the backup progress window and starts a run over the checked
  // mailboxes ("Backup" link).
  std::function<void()> StartBackup;
  // Shows the extraction window ("Extract" link).
  std::function<void()> ShowExtractAddresses;
  // Shows the extraction window and executes its WebAction ("Web" link,
  // "/WebExtract" at the first activation).
  std::function<void()> StartWebExtraction;
  // Shows the extraction window and executes its ExtractAction
  // ("/AddrExtract" at the first activation).
  std::function<void()> StartAddressExtraction;
  // Opens a viewer on a mailbox of the catalog (a mailbox path given on the
  // command line, at the main window's first activation).
  std::function<void(const std::string &path)> ViewMailbox;
  // Loads the search-engine configuration (end of start-up).
  std::function<void()> LoadSearchConfig;
  // Starts the update check (GetUpdateAction: start-up when CheckForUpdate is on).
  std::function<void()> GetUpdate;
  // Asks the update check to report even when no update exists, then starts
  // it (the settings dialog's "Update now").
  std::function<void()> UpdateNow;
};

// The steps of AdjustCaptions, in the order it runs them.
enum class TranslationStep {
  MainForm,                  // labels, then actions
  BackupProgressForm,        // labels
  SettingsForm,              // labels, check boxes, actions, tabs
  MailboxManagerActions,
  ExtractAddressesActions,
  ShowMailboxActions,
  SearchEnginesForm,         // actions and labels
  ExtractAddressesAgain,     // actions again and labels
  AddrFilterEditForm,        // actions and labels
  MailboxManagerColumns,     // the five list columns, then the five tool buttons
  MainFormLinkBar,           // lays the link bar out for the new captions
  BuiltInTexts,              // titles, dialog buttons, menus, columns, counts (Localization.h)
  Count
};

Forms &AppForms();
FormHooks &Hooks();

void RegisterTranslation(TranslationStep step, std::function<void()> translate);

// The translation pass over every window. A lookup that fails (the language
// file cannot be read or created) ends the pass with its exception.
void AdjustCaptions();

// Forgets the windows, hooks and translation steps (DestroyForms, after
// deleting the windows).
void ForgetForms();

// Creates the windows in their order, then connects the hooks (the program's
// own library, which holds every window).
void CreateForms();
// Deletes every window and forgets hooks and translation steps (tests).
void DestroyForms();

}  // namespace quarrow::ui
