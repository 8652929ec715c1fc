/*
 * Maps a window to its help page file and opens it. The window's objectName picks the page name,
 * and the shipped folder plus the selected language's folder give the path. An application-wide
 * event filter turns a plain F1 press into OpenHelp for the window of the widget the key press
 * reaches.
 */
#include "Help.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QUrl>
#include <QWidget>

#include "Localization.h"
#include "LinkLabel.h"
#include "folders.h"
#include "help_pages.h"
#include "keyvalue.h"

namespace quarrow::ui {

namespace {

// An index outside the language table, negative included, gives an empty folder name instead of
// reading past the table.
std::string SelectedLanguageFolder() {
  const int selected = quarrow::SelectedLanguage();
  return selected >= 0 && selected < quarrow::kLanguageTableSize
             ? quarrow::LanguageTable()[static_cast<size_t>(selected)]
             : std::string();
}

// The window of a widget that has a help page: the nearest one up the parents
// whose name is a window's (a message box or a file dialog takes its owner's).
QString HelpWindowOf(QWidget *w) {
  // Walks up the parent chain past non-window widgets; the first window whose name ends in "Form"
  // wins, so a message box owned by SettingsForm yields "SettingsForm".
  for (; w; w = w->parentWidget()) {
    if (!w->isWindow()) continue;
    const QString name = w->objectName();
    if (name.endsWith(QLatin1String("Form"))) return name;
  }
  // A null widget, or no "Form" window up the chain, falls back to the main window's name, which
  // HelpPageName turns into "index".
  return QStringLiteral("MainForm");
}

class HelpKey : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject *watched, QEvent *e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto *key = static_cast<QKeyEvent *>(e);
    // Only a bare, first F1 press counts: Shift+F1, or a held key sending repeats, passes through
    // untouched.
    if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier || key->isAutoRepeat()) return false;
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w) return false;
    OpenHelp(w->window(), HelpWindowOf(w));
    // Returning true consumes the key, so the widget it was meant for does not also act on F1.
    return true;
  }
};

}  // namespace

QString HelpPageName(const QString &windowName) {
  static const QStringList kOwnPages = {
      QStringLiteral("SettingsForm"),         QStringLiteral("MailboxManagerForm"), QStringLiteral("ShowMailboxForm"),
      QStringLiteral("BackupProgressForm"),   QStringLiteral("ExtractAddressesForm"),
      QStringLiteral("AddrFilterEditForm"),   QStringLiteral("SearchEnginesForm")};
  if (kOwnPages.contains(windowName)) return windowName;
  // Small dialogs share their manager's page: "MailboxPropForm" resolves to "MailboxManagerForm",
  // while any unlisted or unknown name ends at "index".
  if (windowName == QLatin1String("MailboxPropForm") || windowName == QLatin1String("EmptyMailboxListForm"))
    return QStringLiteral("MailboxManagerForm");
  if (windowName == QLatin1String("ImapAccountsForm") || windowName == QLatin1String("ImapAccountForm") ||
      windowName == QLatin1String("ImapSyncForm"))
    return QStringLiteral("ImapAccountsForm");
  return QStringLiteral("index");  // the main window, the about box
}

QString HelpFilePath(const QString &windowName) {
  return Q(platform::HelpPagePath(quarrow::ShippedFolder(), SelectedLanguageFolder(), S(HelpPageName(windowName))));
}

void OpenHelp(QWidget *owner, const QString &windowName) { OpenHelpFile(owner, HelpFilePath(windowName)); }

void InstallHelpKey(QObject *owner) {
  static HelpKey *installed = nullptr;
  // The static pointer keeps a second call from adding another filter; clearing it on destruction
  // lets a later call install a fresh one once the owner has deleted the old filter.
  if (installed) return;
  installed = new HelpKey(owner);
  QObject::connect(installed, &QObject::destroyed, [] { installed = nullptr; });
  qApp->installEventFilter(installed);
}

}  // namespace quarrow::ui
