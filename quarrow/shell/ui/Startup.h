// quarrow's start-up, up to the message loop.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace quarrow::ui {

// What start-up shows outside its windows: the box that tells why it failed,
// and a warning that lets it go on. Tests record the boxes instead, and
// replace the windows' hooks (Forms.h) once the windows exist, before
// start-up first uses them.
class StartupUi {
 public:
  virtual ~StartupUi() = default;
  virtual void ShowFailure(const QString &text, const QString &caption) = 0;
  virtual void ShowWarning(const QString &text) = 0;
  virtual void FormsCreated() {}
  // Once the folders are known: false when a running quarrow took this
  // command line (start-up ends then); the program's own hands it over
  // (SingleInstance.h), tests run on.
  virtual bool ClaimInstance(const std::string &startFolder, const std::vector<std::string> &args) {
    (void)startFolder;
    (void)args;
    return true;
  }
};

class MessageBoxStartupUi : public StartupUi {
 public:
  void ShowFailure(const QString &text, const QString &caption) override;
  void ShowWarning(const QString &text) override;
};

// The warning for a mailbox list that could not be read (reason: why).
QString CatalogUnreadableText(const QString &reason);


// Runs start-up in the given program folder with the program's arguments
// (without the program name): folders, the claim of the instance, language
// choice, update code, the windows, settings, window texts and catalog, the
// empty-catalog prompt and the command line. False when the language choice
// failed (the failure box has been shown) or a running quarrow took the
// command line: the program ends with exit code 0. On true the caller shows
// the main window and runs the message loop.
bool Startup(const QString &programFolder, const QStringList &arguments, StartupUi &ui);

// A command line a later start handed over (folder: where it was started):
// the main window comes to the front; a mailbox path joins the catalog (a
// failed save is told through ui) and opens in a viewer; "/SearchMailbox"
// shows the mailbox manager searching, "/WebExtract" and "/AddrExtract" the
// extraction window running, as at start. While a modal window is open only
// a mailbox path is taken (and "/SearchMailbox" when that window is the
// manager), and the modal window comes to the front.
void TakeHandedOverCommandLine(const std::string &folder, const std::vector<std::string> &args, StartupUi &ui);

}  // namespace quarrow::ui
