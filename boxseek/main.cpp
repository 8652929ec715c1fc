// boxseek: finds mailbox files on the disks and appends the checked ones to
// "mailbox.lst" (beside the program, or in the data folder when installed).
// "boxseek Start" starts the search by itself.
#include <QApplication>
#include <QIcon>

#include "TSearchForm.h"
#include "folders.h"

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
  app.setDesktopFileName(QStringLiteral("boxseek"));
  if (QIcon::hasThemeIcon(QStringLiteral("boxseek"))) app.setWindowIcon(QIcon::fromTheme(QStringLiteral("boxseek")));
  // Installed: the list goes to the user's data folder, made here when missing.
  try {
    quarrow::PrepareFolders(quarrow::Folders());
  } catch (...) {
  }
  TSearchForm form(app.arguments().mid(1));
  form.show();
  return app.exec();
}
