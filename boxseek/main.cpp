// boxseek: finds mailbox files on the disks and appends the checked ones to
// "mailbox.lst" beside the program. "boxseek Start" starts the search by itself.
#include <QApplication>

#include "TSearchForm.h"

namespace {

// Errors that reach the top level are dropped without a message.
class BoxseekApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject *receiver, QEvent *event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      ApplicationEvents1Exception();
    }
    return false;
  }

 private:
  static void ApplicationEvents1Exception() {}
};

}  // namespace

int main(int argc, char **argv) {
  BoxseekApplication app(argc, argv);
  TSearchForm form(app.arguments().mid(1));
  form.show();
  return app.exec();
}
