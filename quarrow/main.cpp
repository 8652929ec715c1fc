#include <QIcon>

#include "Forms.h"
#include "QuarrowApplication.h"
#include "SingleInstance.h"
#include "Startup.h"
#include "TMainForm.h"
#include "platform.h"

int main(int argc, char **argv) {
  quarrow::ui::QuarrowApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("quarrow"));
  // The desktop entry and the theme icon of an installed quarrow.
  app.setDesktopFileName(QStringLiteral("quarrow"));
  if (QIcon::hasThemeIcon(QStringLiteral("quarrow"))) app.setWindowIcon(QIcon::fromTheme(QStringLiteral("quarrow")));
  QStringList args = app.arguments();
  args.removeFirst();
  // A later start of quarrow hands its command line to this one and ends.
  quarrow::ui::ProgramStartupUi startupUi;
  if (!quarrow::ui::Startup(QString::fromStdString(platform::ExecutableFolder()), args, startupUi)) return 0;
  startupUi.ServeLaterStarts();

  // Dialogs stay hidden between their showings; closing the main window ends the program.
  app.setQuitOnLastWindowClosed(false);
  TMainForm *mainForm = quarrow::ui::AppForms().MainForm;
  QObject::connect(mainForm, &TMainForm::Closed, &app, &QCoreApplication::quit);
  mainForm->show();
  return app.exec();
}
