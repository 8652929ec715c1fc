// Every window of quarrow in each shipped language as a user sees it: no
// label or button shows its text cut off, and each window fits the screen it
// opens on. With QUARROW_SHOTS set to a folder, a picture of each window is
// saved there (run under a real window system to get the frames).
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include <fstream>

#include "Forms.h"
#include "Localization.h"
#include "Startup.h"
#include "TSettingsForm.h"
#include "catalog.h"
#include "keyvalue.h"
#include "paths.h"
#include "text.h"

using namespace quarrow;
using namespace quarrow::ui;

namespace {

std::string ShippedSettings() { return QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/"; }

struct QuietUi : StartupUi {
  void ShowFailure(const QString &, const QString &) override {}
  void ShowWarning(const QString &) override {}
  void FormsCreated() override {
    Hooks().ShowEmptyCatalogPrompt = [] { return 0; };
  }
};

// The text a label or button shows, as plain text, and whether it may wrap.
bool ShowsOneLine(QWidget *w, QString &text) {
  if (auto *l = qobject_cast<QLabel *>(w)) {
    if (l->wordWrap() || !l->pixmap().isNull()) return false;
    text = l->text();
    if (Qt::mightBeRichText(text) || l->textFormat() == Qt::RichText) {
      QTextDocument doc;
      doc.setHtml(text);
      text = doc.toPlainText();
    }
    return !text.contains(QLatin1Char('\n'));
  }
  if (auto *b = qobject_cast<QAbstractButton *>(w)) {
    text = b->text();
    return qobject_cast<QPushButton *>(w) || qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w);
  }
  return false;
}

}  // namespace

class WindowLookTest : public QObject {
  Q_OBJECT
  QTemporaryDir tmp_;
  std::string Dir() const { return S(tmp_.path()); }

  // The elements of a shown window whose text is wider than the element.
  QStringList Clipped(QWidget *window) {
    QStringList out;
    for (QWidget *w : window->findChildren<QWidget *>()) {
      QString text;
      // A line made to end in "..." (showing the whole text as its tool tip) is no cut.
      if (!w->isVisibleTo(window) || w->property("Elided").toBool() || !ShowsOneLine(w, text) ||
          text.trimmed().isEmpty())
        continue;
      // A push button's size hint has a least width of its own; what counts
      // is the room its text and icon take.
      int needed = w->sizeHint().width();
      if (auto *b = qobject_cast<QPushButton *>(w)) {
        // The text and icon with a few pixels of the bevel on each side.
        needed = b->fontMetrics().horizontalAdvance(QString(b->text()).remove(QLatin1Char('&'))) + 8;
        if (!b->icon().isNull()) needed += b->iconSize().width() + 4;
      }
      if (w->width() + 1 < needed)
        out << QStringLiteral("%1/%2 \"%3\" %4 < %5").arg(window->objectName(), w->objectName(), text).arg(w->width()).arg(needed);
    }
    return out;
  }

  void Shoot(QWidget *w, const QString &name) {
    const QString folder = qEnvironmentVariable("QUARROW_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    const QRect frame = w->frameGeometry();
    QPixmap shot = w->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull()) shot = w->grab();
    shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
  }

 private slots:
  void init() {
    for (const char *language : {"English", "Russian"}) {
      ForceDirectories(Dir() + "/Settings/" + language);
      WriteFileAtomic(Dir() + "/Settings/" + language + "/language.ini",
                      ReadFileBytes(ShippedSettings() + language + "/language.ini"));
    }
    std::string mainIni = ReadFileBytes(ShippedSettings() + "main.ini");
    const size_t update = mainIni.find("CheckForUpdate\tTrue");
    QVERIFY(update != std::string::npos);
    mainIni.replace(update, 19, "CheckForUpdate\tFalse");
    WriteFileAtomic(Dir() + "/Settings/main.ini", mainIni);
    for (const char *list : {"SerachEngines.txt", "SerachHosts.txt"})
      WriteFileAtomic(Dir() + "/Settings/" + list, ReadFileBytes(ShippedSettings() + list));
    // A small mailbox for the viewer and the manager's list.
    std::ofstream(Dir() + "/Inbox.mbox", std::ios::binary)
        << "From ann@example.com Thu May  4 03:02:10 2006\n"
           "From: \"Ann Lee\" <ann@example.com>\nTo: bob@example.com\nSubject: Quarterly figures\n"
           "Date: Thu, 4 May 2006 03:02:10 +0000\n\nHello Bob,\nthe figures are attached.\n\n";
  }
  void cleanup() {
    for (QWidget *w : QApplication::topLevelWidgets()) w->hide();
    DestroyForms();
    ResetMailboxCatalog();
    LanguageTable().fill("");
    SelectedLanguage() = 0;
  }

  void everyWindowShowsItsTextsWholeAndFitsTheScreen_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 0;
    QTest::newRow("Russian") << 1;
  }
  void everyWindowShowsItsTextsWholeAndFitsTheScreen() {
    QFETCH(int, language);
    QuietUi ui;
    QVERIFY(Startup(tmp_.path(), {}, ui));
    AddMailbox(Dir() + "/Inbox.mbox");  // false when an earlier case's catalog holds it
    SelectedLanguage() = language;
    AdjustCaptions();
    AppForms().SettingsForm->LoadSettings();
    const QString tag = QString::fromLatin1(language ? "ru" : "en");

    const Forms &f = AppForms();
    const std::pair<QWidget *, const char *> windows[] = {
        {reinterpret_cast<QWidget *>(f.MainForm), "main"},
        {reinterpret_cast<QWidget *>(f.SettingsForm), "settings"},
        {f.MailboxManagerForm, "manager"},
        {f.MailboxPropForm, "properties"},
        {f.BackupProgressForm, "backup"},
        {f.ExtractAddressesForm, "extraction"},
        {f.AddrFilterEditForm, "filters"},
        {f.SearchEnginesForm, "searchengines"},
        {reinterpret_cast<QWidget *>(f.AboutForm), "about"},
        {f.EmptyMailboxListForm, "emptylist"},
    };
    QStringList problems;
    auto look = [&](QWidget *w, const QString &name) {
      w->show();
      QVERIFY(QTest::qWaitForWindowExposed(w));
      QTest::qWait(150);
      Shoot(w, tag + QLatin1Char('-') + name);
      problems << Clipped(w);
      const QRect area = w->screen()->availableGeometry();
      if (!area.contains(w->frameGeometry()))
        problems << QStringLiteral("%1 %2x%3 does not fit %4x%5")
                        .arg(name)
                        .arg(w->frameGeometry().width())
                        .arg(w->frameGeometry().height())
                        .arg(area.width())
                        .arg(area.height());
      w->hide();
    };
    for (const auto &[w, name] : windows) {
      QVERIFY2(w, name);
      look(w, QString::fromLatin1(name));
    }
    // The backup window with its pages open.
    if (auto *details = f.BackupProgressForm->findChild<QPushButton *>(QStringLiteral("Button2"))) {
      details->click();
      look(f.BackupProgressForm, QStringLiteral("backup-details"));
      details->click();
    }
    // A viewer on a mailbox.
    Hooks().ViewMailbox(Dir() + "/Inbox.mbox");
    QWidget *viewer = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w != f.ShowMailboxForm && w->objectName() == QLatin1String("ShowMailboxForm") && w->isVisible()) viewer = w;
    QVERIFY(viewer);
    QTest::qWait(300);
    look(viewer, QStringLiteral("viewer"));
    viewer->close();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
  }
};

QTEST_MAIN(WindowLookTest)
#include "window_look_test.moc"
