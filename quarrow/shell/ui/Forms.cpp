#include "Forms.h"

#include <QPointer>
#include <array>

#include "TAboutForm.h"
#include "TBackupProgressForm.h"
#include "TMainForm.h"
#include "TSettingsForm.h"

static void InitShellResources() { Q_INIT_RESOURCE(shell); }

namespace quarrow::ui {

namespace {
using Steps = std::array<std::function<void()>, static_cast<size_t>(TranslationStep::Count)>;
Steps &TranslationSteps() {
  static Steps steps;
  return steps;
}

// Hooks and translation steps of the windows, once they all exist.
void ConnectForms() {
  Forms &f = AppForms();
  RegisterTranslation(TranslationStep::MainForm, [&f] { f.MainForm->Translate(); });
  RegisterTranslation(TranslationStep::SettingsForm, [&f] { f.SettingsForm->Translate(); });
  RegisterTranslation(TranslationStep::MainFormLinkBar, [&f] { f.MainForm->LayoutLinkBar(); });

  // Windows of other areas fill their hooks here.
  auto *backup = static_cast<TBackupProgressForm *>(f.BackupProgressForm);
  RegisterTranslation(TranslationStep::BackupProgressForm, [backup] { backup->Translate(); });
  Hooks().StartBackup = [backup] { backup->StartBackup(); };

  f.MainForm->UpdateLinks();
  f.SettingsForm->UpdateActions();
}
}  // namespace

Forms &AppForms() {
  static Forms forms;
  return forms;
}

FormHooks &Hooks() {
  static FormHooks hooks;
  return hooks;
}

void RegisterTranslation(TranslationStep step, std::function<void()> translate) {
  TranslationSteps()[static_cast<size_t>(step)] = std::move(translate);
}

void AdjustCaptions() {
  // The desktop's style and font are kept: there is no font or theme to refresh.
  for (const auto &step : TranslationSteps())
    if (step) step();
}

void CreateForms() {
  InitShellResources();
  Forms &f = AppForms();
  f.MainForm = new TMainForm;                          // 1
  f.SettingsForm = new TSettingsForm(f.MainForm);      // 2
  // 3 ShowMailboxForm joins here.
  f.AboutForm = new TAboutForm(f.MainForm);            // 4
  // 5 MailboxManagerForm joins here.
  f.BackupProgressForm = new TBackupProgressForm(f.MainForm);  // 6
  // 7 MailboxPropForm joins here.
  // 8 ExtractAddressesForm joins here.
  // 9 AddrFilterEditForm joins here.
  // 10 EmptyMailboxListForm joins here.
  // 11 SearchEnginesForm joins here.
  ConnectForms();
}

void DestroyForms() {
  Forms &f = AppForms();
  std::array<QPointer<QWidget>, 11> windows = {
      f.SearchEnginesForm,  f.EmptyMailboxListForm, f.AddrFilterEditForm, f.ExtractAddressesForm,
      f.MailboxPropForm,    f.BackupProgressForm,   f.MailboxManagerForm, f.AboutForm,
      f.ShowMailboxForm,    f.SettingsForm,         f.MainForm};
  for (QPointer<QWidget> &w : windows) delete w.data();
  f = Forms{};
  Hooks() = FormHooks{};
  TranslationSteps() = Steps{};
}

}  // namespace quarrow::ui
