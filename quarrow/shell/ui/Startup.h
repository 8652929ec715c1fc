// quarrow's start-up, up to the message loop.
#pragma once

#include <QString>
#include <QStringList>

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
};

class MessageBoxStartupUi : public StartupUi {
 public:
  void ShowFailure(const QString &text, const QString &caption) override;
  void ShowWarning(const QString &text) override;
};

// The warning for a mailbox list that could not be read (reason: why).
QString CatalogUnreadableText(const QString &reason);

// Runs start-up in the given program folder with the program's arguments
// (without the program name): folders, language choice, update code, the
// windows, settings, window texts and catalog, the empty-catalog prompt and
// the command line. False when the language choice failed: the failure box
// has been shown and the program ends with exit code 0. On true the caller
// shows the main window and runs the message loop.
bool Startup(const QString &programFolder, const QStringList &arguments, StartupUi &ui);

}  // namespace quarrow::ui
