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

}  // namespace quarrow::ui
