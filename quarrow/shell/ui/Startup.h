// quarrow's start-up, up to the message loop.
#pragma once

#include <QString>
#include <QStringList>

namespace quarrow::ui {

// The box that tells why start-up failed (tests record it instead).
class StartupFailureBox {
 public:
  virtual ~StartupFailureBox() = default;
  virtual void Show(const QString &text, const QString &caption) = 0;
};

class MessageBoxFailure : public StartupFailureBox {
 public:
  void Show(const QString &text, const QString &caption) override;
};

// Runs start-up in the given program folder with the program's arguments
// (without the program name): folders, language choice, update code, the
// windows, settings, window texts and catalog, the empty-catalog prompt and
// the command line. False when the language choice failed: the failure box
// has been shown and the program ends with exit code 0. On true the caller
// shows the main window and runs the message loop.
bool Startup(const QString &programFolder, const QStringList &arguments, StartupFailureBox &failureBox);

}  // namespace quarrow::ui
