#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TRindleMain.h"
#include "switches.h"

int main(int argc, char **argv) {
  // The switches of an automation server: nothing is registered here, so
  // /REGSERVER and /UNREGSERVER end at once and /AUTOMATION, /EMBEDDING start
  // as usual.
  const rindle::StartOptions options = rindle::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (options.exitAtOnce) return 0;

  if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
    std::fprintf(stderr,
                 "rindle: running as root; the browser engine refuses to start its sandbox for root.\n"
                 "Run rindle as an ordinary user, or export QTWEBENGINE_DISABLE_SANDBOX=1 to run pages unsandboxed.\n");

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Rindle"));
  QApplication::setApplicationDisplayName(QStringLiteral("Rindle"));
  QApplication::setDesktopFileName(QStringLiteral("rindle"));
  // The installed icon of the theme; the drawn one when running from the build tree.
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("rindle"), TRindleMain::AppIcon()));
  // Outside a desktop session Qt knows no icon theme; the common one then serves.
  if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));

  // The address comes from the arguments Qt leaves (its own options, such
  // as -platform, are taken out by QApplication).
  std::vector<std::string> rest;
  for (const QString &a : app.arguments().mid(1)) rest.push_back(a.toStdString());
  TRindleMain form(nullptr, QString::fromStdString(rindle::ParseCommandLine(rest).address));
  form.show();
  if (!form.StartupError().isEmpty())
    QMessageBox::critical(&form, QStringLiteral("Rindle"), form.StartupError());
  return app.exec();
}
