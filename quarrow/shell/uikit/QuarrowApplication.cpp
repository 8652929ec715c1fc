/*
 * Wraps Qt's event dispatch so an exception thrown by any receiver's handler is caught and logged
 * with a timestamp to a replaceable stream, and Qt is told the event went unhandled.
 */
#include "QuarrowApplication.h"

#include <QDateTime>
#include <exception>
#include <iostream>

namespace quarrow::ui {

namespace {
std::ostream *&Log() {
  static std::ostream *log = &std::cerr;
  return log;
}
}  // namespace

QuarrowApplication::QuarrowApplication(int &argc, char **argv) : QApplication(argc, argv) {}

// A null stream falls back to standard error, so Log() never holds a null pointer.
void QuarrowApplication::SetLog(std::ostream *log) { Log() = log ? log : &std::cerr; }

void LogSwallowedException(const char *what) {
  QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
  *Log() << stamp.toStdString() << " quarrow: exception ignored: " << what << std::endl;
}

bool QuarrowApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception &e) {
    LogSwallowedException(e.what());
  } catch (...) {
    LogSwallowedException("unknown exception");
  }
  // Reached only after a caught exception, so the event counts as not handled.
  return false;
}

}  // namespace quarrow::ui
