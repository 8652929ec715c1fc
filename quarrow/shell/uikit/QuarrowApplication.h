// The application object of quarrow. An exception that escapes an event
// handler to the event loop is swallowed here: it is logged to standard error
// with a timestamp, no dialog is shown and the program goes on.
#pragma once

#include <QApplication>
#include <ostream>

namespace quarrow::ui {

class QuarrowApplication : public QApplication {
  Q_OBJECT
 public:
  QuarrowApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
  // Where swallowed exceptions are logged (standard error unless a test says otherwise).
  static void SetLog(std::ostream *log);
};

// One log line: "<yyyy-MM-dd hh:mm:ss.zzz> quarrow: <what>".
void LogSwallowedException(const char *what);

// Runs a handler that Qt calls through a signal (a slot, an action): an
// exception it raises goes to the program-wide handler here, since one that
// left the slot would cross Qt's own frames, which is undefined.
template <typename F>
void RunGuarded(F &&handler) noexcept {
  try {
    handler();
  } catch (const std::exception &e) {
    LogSwallowedException(e.what());
  } catch (...) {
    LogSwallowedException("unknown exception");
  }
}

}  // namespace quarrow::ui
