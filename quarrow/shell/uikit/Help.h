// The help: one page per window in each language, help/<language>/<page>.html
// among the shipped files, opened in the desktop's browser in the language
// the settings select (English when that language has no such page). F1 in
// any window of quarrow opens the page of that window.
#pragma once

#include <QString>

class QObject;
class QWidget;

namespace quarrow::ui {

// The page that tells about a window (its objectName): "index" for the main
// window and the about box, the manager's page for its two small dialogs.
QString HelpPageName(const QString &windowName);
// The file of that page in the selected language.
QString HelpFilePath(const QString &windowName);
// Opens it.
void OpenHelp(QWidget *owner, const QString &windowName);

// Installs the F1 key for every window of the program (once; the filter
// belongs to the owner).
void InstallHelpKey(QObject *owner);

}  // namespace quarrow::ui
