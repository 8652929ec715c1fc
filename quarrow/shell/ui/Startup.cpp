#include "Startup.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <exception>

#include "Forms.h"
#include "Localization.h"
#include "TMailboxManagerForm.h"
#include "TMainForm.h"
#include "TSettingsForm.h"
#include "catalog.h"
#include "settings.h"
#include "startup.h"
#include "text.h"

namespace quarrow::ui {

namespace {
// Runs one guarded step of start-up; its errors are ignored.
template <typename F>
void Guarded(F &&step) {
  try {
    step();
  } catch (...) {
  }
}
}  // namespace

void MessageBoxStartupUi::ShowFailure(const QString &text, const QString &caption) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
  box.exec();
}

void MessageBoxStartupUi::ShowWarning(const QString &text) {
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kMainFormCaption), text, QMessageBox::Ok);
  box.exec();
}

QString CatalogUnreadableText(const QString &reason) {
  return QStringLiteral("The list of mailboxes cannot be read: %1\n\nThe file is left as it is. Changes to the "
                        "list are not saved until quarrow is started again with a list it can read.")
      .arg(reason);
}

namespace {
// An entry added whose save failed: the reason, unless it is the list that
// could not be read (never written; said once at start-up already).
void TellNotSaved(const AddResult &added, StartupUi &ui) {
  if (added.added && !added.saveError.empty() && CatalogLoadError().empty())
    ui.ShowWarning(TMailboxManagerForm::CatalogNotSavedText(Q(added.saveError)));
}
}  // namespace

bool Startup(const QString &programFolder, const QStringList &arguments, StartupUi &ui) {
  // The system raises no dialogs for missing disks here, and every date text
  // of the program comes from DateTimeText/ShortDateText ("dd.mm.yyyy").
  std::vector<std::string> args;
  for (const QString &a : arguments) args.push_back(S(a));
  // The folder the program was started in, before it enters its own.
  const std::string startFolder = S(QDir::currentPath());
  SetCommandLine(args, startFolder);

  try {
    EnterProgramFolder(S(QDir::cleanPath(programFolder)));
    if (!ui.ClaimInstance(startFolder, args)) return false;
    ChooseLanguage();
  } catch (const std::exception &e) {
    ui.ShowFailure(Q(StartupFailureText(e.what())), QString::fromLatin1(kStartupFailureCaption));
    return false;
  }
  try {
    ReadUpdateCode();
  } catch (const std::exception &) {
    UpdateCode() = 1;
  }

  CreateForms();
  ui.FormsCreated();
  Forms &f = AppForms();
  f.MainForm->setWindowTitle(QString::fromLatin1(kMainFormCaption));

  // Each load on its own: a language file that cannot be read must never
  // keep the catalog from loading (an empty catalog would be written over
  // the user's file by the next disk search).
  Guarded([&] { f.SettingsForm->LoadSettings(); });
  Guarded([] { AdjustCaptions(); });
  // A catalog file that exists but gave no entry may be unreadable: nothing is
  // added to it then, so it is never rewritten from an empty list here.
  bool catalogWritable = false;
  Guarded([&] { catalogWritable = LoadMailboxCatalog() || !FileExists(CatalogFilePath()); });
  // A list that is there but cannot be read is said once; the catalog then
  // never writes over it, and its emptiness is no reason for the prompt.
  const std::string catalogError = CatalogLoadError();
  if (!catalogError.empty()) Guarded([&] { ui.ShowWarning(CatalogUnreadableText(Q(catalogError))); });

  Guarded([&] {
    FormHooks &h = Hooks();
    // A mailbox named on the command line joins the catalog as Add mailbox
    // file does; its viewer opens at the main window's first activation.
    if (catalogWritable && !MailboxArgument().empty()) TellNotSaved(AddMailbox(MailboxArgument()), ui);
    if (catalogError.empty() && CatalogCountsAsEmpty() && h.ShowEmptyCatalogPrompt &&
        h.ShowEmptyCatalogPrompt() == 1) {
      if (h.RequestMailboxSearch) h.RequestMailboxSearch();
      if (h.ShowMailboxManager) h.ShowMailboxManager();
    }
    if (FirstArgument() == kSearchMailboxSwitch && h.ShowMailboxManager) h.ShowMailboxManager();
    if (CurrentSettings().CheckForUpdate) f.MainForm->GetUpdateAction->trigger();
    if (h.LoadSearchConfig) h.LoadSearchConfig();
  });
  return true;
}

void TakeHandedOverCommandLine(const std::string &folder, const std::vector<std::string> &args, StartupUi &ui) {
  SetCommandLine(args, folder);
  Forms &f = AppForms();
  if (f.MainForm) {
    if (f.MainForm->isMinimized()) f.MainForm->showNormal();
    f.MainForm->raise();
    f.MainForm->activateWindow();
  }
  QWidget *modal = QApplication::activeModalWidget();
  FormHooks &h = Hooks();
  const std::string path = MailboxArgument();
  if (!path.empty()) {
    TellNotSaved(AddMailbox(path), ui);
    if (h.ViewMailbox) h.ViewMailbox(path);
  } else if (FirstArgument() == kSearchMailboxSwitch) {
    // The manager starts the search at its next activation.
    if (h.RequestMailboxSearch) h.RequestMailboxSearch();
    if (!modal && h.ShowMailboxManager) h.ShowMailboxManager();
  } else if (!modal && FirstArgument() == kWebExtractSwitch && h.StartWebExtraction) {
    h.StartWebExtraction();
  } else if (!modal && FirstArgument() == kAddrExtractSwitch && h.StartAddressExtraction) {
    h.StartAddressExtraction();
  }
  if (modal) {
    modal->raise();
    modal->activateWindow();
  }
}

}  // namespace quarrow::ui
