// Start-up, main window, about box and settings dialog, offscreen.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QMessageBox>
#include <QLibraryInfo>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <sstream>

#include "Forms.h"
#include "LinkLabel.h"
#include "Localization.h"
#include "QuarrowApplication.h"
#include "Startup.h"
#include "TAboutForm.h"
#include "TMainForm.h"
#include "TSettingsForm.h"
#include "catalog.h"
#include "file_size_limit.h"
#include "keyvalue.h"
#include "settings.h"
#include "startup.h"
#include "text.h"

using namespace quarrow;
using namespace quarrow::ui;

namespace {
// Records the failure box; once the windows exist, replaces their hooks by the
// test's own, so no window of another area opens during a test.
struct TestStartupUi : StartupUi {
  // Each ShowFailure call adds its text and caption in call order, and each ShowWarning adds its
  // text. Tests compare the counts and contents of these lists.
  QStringList texts, captions, warnings;
  // Set by a test before Start; FormsCreated applies it to the fresh hooks once the windows exist.
  std::function<void(FormHooks &)> hooks;
  void ShowFailure(const QString &text, const QString &caption) override {
    texts << text;
    captions << caption;
  }
  void ShowWarning(const QString &text) override { warnings << text; }
  void FormsCreated() override {
    // Empty hooks first, so nothing installed by the windows or by an earlier test survives into
    // this one.
    Hooks() = FormHooks{};
    if (hooks) hooks(Hooks());
    // Links and actions enable according to which hooks exist, so both are re-evaluated after the
    // test's hooks are installed.
    AppForms().MainForm->UpdateLinks();
    AppForms().SettingsForm->UpdateActions();
  }
};

// SelectedLanguage 0 picks the first Language line (English). A second language is listed so tests
// can switch to index 1 (Russian). DebugMode and BackupEmailType are non-default so the start-up
// test can see that they were loaded.
const char *kMainIni =
    "SelectedLanguage\t0\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\nDebugMode\ttrue\r\nBackupEmailType\t2\r\n";

template <typename T>
T *Child(QObject *parent, const char *name) {
  // qFatal ends the run when a named control is absent, so a renamed widget fails at once instead
  // of being dereferenced as null.
  T *c = parent->findChild<T *>(QLatin1String(name));
  if (!c) qFatal("no child %s", name);
  return c;
}

void MouseMove(QWidget *w) {
  // The move is sent straight to the widget's centre with no buttons held. Hover handling then
  // runs without a real pointer on the offscreen platform.
  QPointF local(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent e(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Presses a key in the modal dialog that exec() is about to show.
void KeyInNextModal(Qt::Key key) {
  // A zero-delay timer fires only once an event loop runs, which here is the loop inside exec()
  // after the dialog has become modal. With no modal widget the key is dropped.
  QTimer::singleShot(0, [key] {
    QWidget *modal = QApplication::activeModalWidget();
    if (modal) QTest::keyClick(modal, key);
  });
}
}  // namespace

// QtTest runs each private slot as a test, calling init before it and cleanup after it. The
// StartupUi recorder is reused across tests and emptied in init.
class ShellUiTest : public QObject {
  Q_OBJECT
  QTemporaryDir *tmp = nullptr;
  QString dir;
  TestStartupUi box;

  std::string Ini() const { return S(dir) + "/Settings/main.ini"; }
  // Each language keeps its texts in Settings/<language>/language.ini.
  std::string LangFile(const char *lang) const { return S(dir) + "/Settings/" + lang + "/language.ini"; }
  void Write(const std::string &path, const std::string &bytes) {
    // The parent folders are created first, so files in a language folder that does not exist yet,
    // or in mail folders, can be written.
    ForceDirectories(path.substr(0, path.rfind('/')));
    WriteFileAtomic(path, bytes);
  }
  // Startup takes the temporary folder as the program folder and reports failure through the
  // recorder, returning false.
  bool Start(QStringList args = {}) { return Startup(dir, args, box); }
  TMainForm *Main() { return AppForms().MainForm; }
  TSettingsForm *SettingsDlg() { return AppForms().SettingsForm; }

 private slots:
  void init() {
    // Every test gets its own program folder, a main.ini and the shipped English texts.
    tmp = new QTemporaryDir;
    dir = tmp->path();
    box = {};
    Write(Ini(), kMainIni);
    // The shipped texts: lookups then rarely append (each append rewrites the file).
    Write(LangFile("English"), ReadFileBytes(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/English/language.ini"));
    // Link clicks would otherwise open a real browser; this opener ignores every URL.
    SetExternalOpener([](const QUrl &) {});
  }
  void cleanup() {
    // Windows, catalog and language table are process-wide, so they are cleared for the next
    // test's start. The temporary folder goes last, once nothing refers to its files.
    DestroyForms();
    ResetMailboxCatalog();
    LanguageTable().fill("");
    delete tmp;
  }

  void startupFailsWithoutAUsableLanguageChoice_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("settingsFolder");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QByteArray>("iniAfter");
    // Without SelectedLanguage the missing marker is reported as the bad integer, and the key is
    // appended empty.
    QTest::newRow("no SelectedLanguage") << QByteArray("Language\tEnglish\r\n") << true
                                         << "'%SelectedLanguage' is not a valid integer value"
                                         << QByteArray("Language\tEnglish\r\nSelectedLanguage\t\r\n");
    // A non-numeric value is reported as given, and the file stays unchanged.
    QTest::newRow("non-numeric") << QByteArray("SelectedLanguage\tEnglish\r\n") << true
                                 << "'English' is not a valid integer value"
                                 << QByteArray("SelectedLanguage\tEnglish\r\n");
    // Without the Settings folder no problem text is checked, and the folder must not be
    // recreated.
    QTest::newRow("no Settings folder") << QByteArray() << false << "" << QByteArray();
  }
  void startupFailsWithoutAUsableLanguageChoice() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, settingsFolder);
    QFETCH(QString, problem);
    QFETCH(QByteArray, iniAfter);
    if (settingsFolder) Write(Ini(), ini.toStdString());
    else QDir(dir + "/Settings").removeRecursively();
    QVERIFY(!Start());
    QCOMPARE(box.texts.size(), 1);
    QCOMPARE(box.captions.first(), QStringLiteral("Quarrow II [based on Tessary]"));
    const QString text = box.texts.first();
    QVERIFY(text.startsWith("We are sorry, the Quarrow II application can't be started, the problem is: \r\n"));
    QVERIFY(text.endsWith("\r\n\r\nPlease, try reinstall Quarrow II."));
    // The problem stands on a line of its own between CRLFs inside the fixed framing text.
    if (!problem.isEmpty()) QVERIFY2(text.contains("\r\n" + problem + "\r\n"), qPrintable(text));
    QVERIFY(!Main());  // no window was created
    // The ini is compared byte for byte with what the failed start left behind.
    if (settingsFolder) QCOMPARE(QByteArray::fromStdString(ReadFileBytes(Ini())), iniAfter);
    else QVERIFY(!QDir(dir + "/Settings").exists());
  }

  void startupCreatesWindowsLoadsAndTranslates() {
    // Only two texts are given, so start-up must append every other key the windows look up.
    Write(LangFile("English"), "MainForm.Label5.Caption\tOpen the manager\r\nMainForm.Label9.Hint\tAbout the program\r\n");
    // UpdateCode and the settings action's shortcut are read from main.ini rather than from the
    // language file.
    Write(Ini(), std::string(kMainIni) + "UpdateCode\t12\r\nMainForm.SettingsActionShortCut\tF2\r\n");
    QVERIFY(Start());
    QVERIFY(box.texts.isEmpty());
    // Start-up makes the program folder the current directory. It is compared through its
    // canonical path because currentPath reports the resolved directory.
    QCOMPARE(QDir::currentPath(), QDir(dir).canonicalPath());
    QCOMPARE(UpdateCode(), 12);
    QCOMPARE(Main()->windowTitle(), QStringLiteral("Quarrow 2.7 [based on Tessary]"));
    QVERIFY(AppForms().SettingsForm && AppForms().AboutForm);
    QVERIFY(CurrentSettings().DebugMode);
    QCOMPARE(CurrentSettings().BackupEmailType, uint8_t(2));
    QVERIFY(MailboxCatalogExists());

    QCOMPARE(Child<QLabel>(Main(), "Label5")->text(), QStringLiteral("Open the manager"));
    QCOMPARE(Child<QLabel>(Main(), "Label9")->toolTip(), QStringLiteral("About the program"));
    // A hint still holding the missing marker leaves the tooltip empty while the marker stays in
    // the "Hint" property.
    QVERIFY(Child<QLabel>(Main(), "Label19")->toolTip().isEmpty());
    QCOMPARE(Child<QLabel>(Main(), "Label19")->property("Hint").toString(), QStringLiteral("%MainForm.Label19.Hint"));
    // Actions of the main window are read without a default: the marker shows.
    QCOMPARE(Main()->SettingsAction->text(), QStringLiteral("%MainForm.SettingsAction.caption"));
    QCOMPARE(Main()->SettingsAction->shortcut(), QKeySequence(Qt::Key_F2));
    // No shortcut is stored for GetUpdateAction, so the action has none.
    QVERIFY(Main()->GetUpdateAction->shortcut().isEmpty());

    const QString lang = Q(ReadFileBytes(LangFile("English")));
    // Missing captions are appended with their built-in text, hints and action captions empty.
    QVERIFY(lang.contains("\r\nMainForm.Label1.Caption\tBakcup copy of emails from mailboxes files\r\n"
                          "MainForm.Label1.Hint\t\r\nMainForm.Label2.Caption\t"));
    QVERIFY(lang.contains("\r\nMainForm.SettingsAction.caption\t\r\nMainForm.SettingsAction.Hint\t\r\n"));
    // The appended keys follow a fixed order: a window's labels before its actions, MainForm
    // before SettingsForm, and SettingsForm's check boxes before its actions.
    QVERIFY(lang.indexOf("MainForm.Label25.Hint") < lang.indexOf("MainForm.SettingsAction.caption"));
    QVERIFY(lang.indexOf("MainForm.GetUpdateAction.Hint") < lang.indexOf("SettingsForm.Label1.Caption"));
    QVERIFY(lang.indexOf("SettingsForm.CheckBox10.Hint") < lang.indexOf("SettingsForm.UpdateNowAction.caption"));
    QVERIFY(lang.contains("SettingsForm.BrowseExtractAction.Hint\t\r\nSettingsForm.TabSheet1.Caption\tGeneral\r\n"
                          "SettingsForm.TabSheet2.Caption\tBackup\r\nSettingsForm.TabSheet3.Caption\tExtract\r\n"));
    const QString ini = Q(ReadFileBytes(Ini()));
    // Each action's shortcut key is appended to main.ini with an empty value.
    QVERIFY(ini.contains("\r\nMainForm.GetUpdateActionShortCut\t\r\n"));
    QVERIFY(ini.contains("\r\nSettingsForm.BrowseExtractActionShortCut\t\r\n"));

    // A second start reads the defaults written by the first.
    DestroyForms();
    // The second start finds the appended built-in caption for Label1. The action caption was
    // appended empty and so still shows the marker.
    QVERIFY(Start());
    QCOMPARE(Child<QLabel>(Main(), "Label1")->text(), QStringLiteral("Bakcup copy of emails from mailboxes files"));
    QCOMPARE(Main()->SettingsAction->text(), QStringLiteral("%MainForm.SettingsAction.caption"));
    QCOMPARE(Q(ReadFileBytes(LangFile("English"))), lang);  // nothing appended twice
  }

  // A language folder that does not exist ends the settings dialog's filling
  // and the translation pass at their first lookup, but the catalog loads.
  void missingLanguageFolderKeepsTheCatalog() {
    // A two-entry catalog (a file and a folder) is saved and its bytes kept. It is then unloaded,
    // and the English folder is removed so the first text lookup fails.
    QVERIFY(QDir().mkpath(dir + "/mail/a"));
    QFile f(dir + "/mail/box.mbx");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("From x\n");
    f.close();
    SetProgramFolder(S(dir));
    QVERIFY(AddMailbox(S(dir) + "/mail/box.mbx"));
    QVERIFY(AddMailbox(S(dir) + "/mail/a/"));
    const std::string catalog = ReadFileBytes(CatalogFilePath());
    QCOMPARE(catalog.size(), size_t(720));
    ResetMailboxCatalog();
    QVERIFY(QDir(dir + "/Settings/English").removeRecursively());

    int prompts = 0;
    // Returning 2 is the "continue" answer of the empty-catalog rows below. The counter shows
    // whether the prompt appeared at all.
    box.hooks = [&](FormHooks &h) { h.ShowEmptyCatalogPrompt = [&] { return ++prompts, 2; }; };
    QVERIFY(Start());
    QCOMPARE(TheMailboxCatalog().Count(), size_t(2));
    QVERIFY(CatalogCountsAsEmpty() == false);
    // Loading the catalog must not rewrite it.
    QCOMPARE(ReadFileBytes(CatalogFilePath()), catalog);
    QCOMPARE(prompts, 0);
    // The record was complete before the first window-text lookup.
    QVERIFY(CurrentSettings().DebugMode);
    QVERIFY(Child<QCheckBox>(SettingsDlg(), "CheckBox3")->isChecked());
    // The language list's filling stopped at its first lookup and added no items.
    QCOMPARE(Child<QComboBox>(SettingsDlg(), "BackupTypeComboBox")->count(), 0);
    // The failed translation pass leaves Label1 with its built-in caption.
    QCOMPARE(Child<QLabel>(Main(), "Label1")->text(), QStringLiteral("Bakcup copy of emails from mailboxes files"));
    QVERIFY(!QDir(dir + "/Settings/English").exists());
  }

  void unreadableCatalogIsSaidOnceAndKept() {
    // The list is a link to a drive that is not there.
    SetProgramFolder(S(dir));
    const std::string file = CatalogFilePath();
    // The catalog path becomes a dangling symbolic link, so the read fails for a reason other than
    // a missing file.
    QVERIFY(::symlink((S(dir) + "/unmounted/mailboxlist.txt").c_str(), file.c_str()) == 0);
    int prompts = 0;
    box.hooks = [&](FormHooks &h) { h.ShowEmptyCatalogPrompt = [&] { return ++prompts, 1; }; };
    QVERIFY(Start());
    QCOMPARE(box.warnings.size(), 1);
    QVERIFY(box.warnings[0].startsWith(QStringLiteral("The list of mailboxes cannot be read: ")));
    QVERIFY(box.warnings[0].contains(Q(file)));
    // Answering 1 would start a search, but the prompt is not reached at all.
    QCOMPARE(prompts, 0);  // the list is not empty, only unreadable
    // The manager's save on closing and the search's MAPI entry leave it alone.
    auto *manager = static_cast<QDialog *>(AppForms().MailboxManagerForm);
    manager->show();
    manager->close();
    // Adding the MAPI entry would normally save the catalog; the link must survive it unchanged.
    AddMailbox(kDefaultMapiMailbox);
    struct stat st {};
    // lstat checks the link itself, not its absent target.
    QVERIFY(::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    QCOMPARE(box.warnings.size(), 1);
  }

  void emptyCatalogPromptAndCommandLine_data() {
    QTest::addColumn<QString>("entries");  // what the catalog holds
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");  // the hook calls in order
    // The prompt appears only for an empty catalog or one holding just the MAPI entry. Answer 1
    // then requests a search and opens the manager; answer 2 does nothing more.
    QTest::newRow("empty, continue") << "" << 2 << "" << "prompt";
    QTest::newRow("empty, search") << "" << 1 << "" << "prompt request manager";
    QTest::newRow("only MAPI, search") << "mapi" << 1 << "" << "prompt request manager";
    QTest::newRow("a file") << "file" << 1 << "" << "";
    // An exact-case /SearchMailbox as first argument opens the manager even for a filled catalog,
    // and once more after a prompt answered with a search. The lower-case form is ignored.
    QTest::newRow("file, /SearchMailbox") << "file" << 1 << "/SearchMailbox" << "manager";
    QTest::newRow("wrong case") << "file" << 1 << "/searchmailbox" << "";
    QTest::newRow("empty, search, /SearchMailbox") << "" << 1 << "/SearchMailbox" << "prompt request manager manager";
  }
  void emptyCatalogPromptAndCommandLine() {
    QFETCH(QString, entries);
    QFETCH(int, answer);
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    SetProgramFolder(S(dir));
    if (entries == "mapi") QVERIFY(AddMailbox(kDefaultMapiMailbox));
    // main.ini is used only as an existing file for the catalog to hold.
    if (entries == "file") QVERIFY(AddMailbox(S(dir) + "/Settings/main.ini"));
    // The catalog is unloaded so that Start reads it from disk, as a fresh start would.
    ResetMailboxCatalog();
    // The hooks exist before start-up reaches them, as a window of its own would set them.
    QStringList calls;
    box.hooks = [&](FormHooks &h) {
      h.ShowEmptyCatalogPrompt = [&] { return calls << "prompt", answer; };
      h.RequestMailboxSearch = [&] { calls << "request"; };
      h.ShowMailboxManager = [&] { calls << "manager"; };
      h.LoadSearchConfig = [&] { calls << "config"; };
      h.GetUpdate = [&] { calls << "update"; };
    };
    // The option is passed with a trailing "x"; the expected calls show that the extra argument
    // adds nothing.
    QVERIFY(Start(argument.isEmpty() ? QStringList() : QStringList{argument, "x"}));
    // Every start ends with GetUpdate and then LoadSearchConfig after the catalog steps. trimmed
    // drops the leading space when a row expects nothing before them.
    QCOMPARE(calls.join(' '), (expected + " update config").trimmed());
  }

  // What a running quarrow does with a command line a later start handed
  // over: the hooks it calls, in order, and what joins the catalog.
  void handedOverCommandLines_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("modal");       // a modal window is open
    QTest::addColumn<QString>("expected");  // hook calls
    QTest::newRow("nothing") << QStringList{} << false << "";
    // A relative mailbox is resolved against the folder the later start ran in ("/start").
    QTest::newRow("mailbox, relative") << QStringList{"box.mbox"} << false << "view:/start/box.mbox";
    QTest::newRow("mailbox, modal open") << QStringList{"/m/box.mbox", "x"} << true << "view:/m/box.mbox";
    QTest::newRow("search") << QStringList{"/SearchMailbox"} << false << "request manager";
    // With a modal window open, a mailbox is still viewed and a search is still requested, but the
    // manager is not shown and web extraction is skipped.
    QTest::newRow("search, modal open") << QStringList{"/SearchMailbox"} << true << "request";
    QTest::newRow("web") << QStringList{"/WebExtract"} << false << "web";
    QTest::newRow("web, modal open") << QStringList{"/WebExtract"} << true << "";
    QTest::newRow("addresses") << QStringList{"/AddrExtract"} << false << "extract";
    // Options match only in exact case, so "/webextract" is taken as a mailbox path. An argument
    // starting with '-' is ignored.
    QTest::newRow("wrong case") << QStringList{"/webextract"} << false << "view:/webextract";
    QTest::newRow("an option") << QStringList{"-x"} << false << "";
  }
  void handedOverCommandLines() {
    QFETCH(QStringList, args);
    QFETCH(bool, modal);
    QFETCH(QString, expected);
    QStringList calls;
    box.hooks = [&](FormHooks &h) {
      h.RequestMailboxSearch = [&] { calls << "request"; };
      h.ShowMailboxManager = [&] { calls << "manager"; };
      h.StartWebExtraction = [&] { calls << "web"; };
      h.StartAddressExtraction = [&] { calls << "extract"; };
      h.ViewMailbox = [&](const std::string &path) { calls << Q("view:" + path); };
    };
    QVERIFY(Start());
    // Calls made during start-up are dropped so that only the handed-over line counts.
    calls.clear();
    QDialog dialog;
    if (modal) {
      dialog.setModal(true);
      dialog.show();
      // QTRY_COMPARE processes events until the dialog is reported as the active modal widget.
      QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);
    }
    std::vector<std::string> a;
    for (const QString &arg : args) a.push_back(S(arg));
    TakeHandedOverCommandLine("/start", a, box);
    QCOMPARE(calls.join(' '), expected);
    QVERIFY(box.warnings.isEmpty());
  }

  // A mailbox handed over joins the catalog; a list that cannot be saved is
  // said with the reason, and the entry stays (unsaved) in the catalog.
  void aMailboxHandedOverJoinsTheCatalog() {
    QVERIFY(Start());
    const std::string a = S(dir) + "/a.mbox", b = S(dir) + "/b.mbox";
    Write(a, "From x Mon Jan  5 10:00:00 2026\nSubject: a\n\nx\n");
    Write(b, "From x Mon Jan  5 10:00:00 2026\nSubject: b\n\nx\n");
    // "a.mbox" is resolved against the program folder passed as the start folder.
    TakeHandedOverCommandLine(S(dir), {"a.mbox"}, box);
    QVERIFY(box.warnings.isEmpty());
    QCOMPARE(TheMailboxCatalog().Count(), size_t(1));
    QCOMPARE(TheMailboxCatalog().At(0).Path.Text(), a);
    {
      // The limit lasts until the end of the block. It makes the catalog save fail with EFBIG, as
      // the checks below expect.
      quarrow::test::FileSizeLimit limit(sizeof(MailboxEntry) + 100);
      TakeHandedOverCommandLine("/", {b}, box);
    }
    QCOMPARE(TheMailboxCatalog().Count(), size_t(2));
    // The failed save keeps the new entry in memory, marked unsaved. The single warning carries
    // the save error and the "(not saved)" text.
    QVERIFY(TheMailboxCatalog().Unsaved(&TheMailboxCatalog().At(1)));
    QCOMPARE(box.warnings.size(), 1);
    QCOMPARE(CatalogSaveError(), "Cannot write file \"" + CatalogFilePath() + "\". " + std::strerror(EFBIG));
    QVERIFY2(box.warnings[0].startsWith(QStringLiteral("The list of mailboxes cannot be saved:")) &&
                 box.warnings[0].contains(Q(CatalogSaveError())) && box.warnings[0].contains(QStringLiteral("\"(not saved)\"")),
             qPrintable(box.warnings[0]));
  }

  void panelKeysWrapAround() {
    QVERIFY(Start());
    TMainForm *m = Main();
    // Each panel picture's "tag" property gives 1 for the current panel, so the three make a
    // string such as "100".
    auto tags = [&] {
      QString t;
      for (const char *n : {"BGImage1", "BGImage2", "BGImage3"}) t += QString::number(Child<QLabel>(m, n)->property("tag").toInt());
      return t;
    };
    auto pictures = [&] {
      QString t;
      // A picture showing the same pixmap as StayImage has the highlighted look. That pattern must
      // always equal the tag string.
      const qint64 stay = Child<QLabel>(m, "StayImage")->pixmap().cacheKey();
      for (const char *n : {"BGImage1", "BGImage2", "BGImage3"})
        t += Child<QLabel>(m, n)->pixmap().cacheKey() == stay ? "1" : "0";
      return t;
    };
    QCOMPARE(tags(), QStringLiteral("100"));
    QCOMPARE(pictures(), tags());
    struct Step { Qt::Key key; const char *tags; } steps[] = {
        {Qt::Key_Up, "001"}, {Qt::Key_Up, "010"}, {Qt::Key_Down, "001"}, {Qt::Key_Down, "100"}, {Qt::Key_Down, "010"}};
    for (const Step &s : steps) {
      QTest::keyClick(m, s.key);
      QCOMPARE(tags(), QLatin1String(s.tags));
      QCOMPARE(pictures(), tags());
    }
    // The mouse over a description label or a panel picture makes that panel current.
    MouseMove(Child<QLabel>(m, "Label16"));
    QCOMPARE(tags(), QStringLiteral("001"));
    MouseMove(Child<QLabel>(m, "BGImage1"));
    QCOMPARE(tags(), QStringLiteral("100"));
    QCOMPARE(pictures(), tags());
  }

  void enterRunsTheCurrentPanelsLinkOnceItsWindowExists() {
    QStringList calls;
    QVERIFY(Start());
    TMainForm *m = Main();
    // Label5 needs the ShowMailboxManager hook, which the fresh hooks lack. Return on the first
    // panel then runs nothing.
    QVERIFY(!Child<LinkLabel>(m, "Label5")->isEnabled());  // no mailbox manager yet
    QTest::keyClick(m, Qt::Key_Return);                     // does nothing
    Hooks().ShowMailboxManager = [&] { calls << "manager"; };
    Hooks().StartBackup = [&] { calls << "backup"; };
    Hooks().ShowExtractAddresses = [&] { calls << "extract"; };
    // The hooks were set after start-up, so the links are re-evaluated by hand.
    m->UpdateLinks();
    QVERIFY(Child<LinkLabel>(m, "Label5")->isEnabled());
    QVERIFY(!Child<LinkLabel>(m, "Label7")->isEnabled());  // "Web" still has no window
    QVERIFY(!m->GetUpdateAction->isEnabled());
    // Return and Enter both run the current panel's link: the first panel's, then the second's and
    // the third's after each Down. A double-click on a panel picture and a click on a description
    // label run their panel's link too.
    QTest::keyClick(m, Qt::Key_Return);
    QTest::keyClick(m, Qt::Key_Down);
    QTest::keyClick(m, Qt::Key_Enter);
    QTest::keyClick(m, Qt::Key_Down);
    QTest::keyClick(m, Qt::Key_Return);
    QTest::mouseDClick(Child<QLabel>(m, "BGImage2"), Qt::LeftButton);
    QTest::mouseClick(Child<QLabel>(m, "Label17"), Qt::LeftButton);
    QCOMPARE(calls.join(' '), QStringLiteral("manager backup extract backup extract"));

    QSignalSpy closed(m, &TMainForm::Closed);
    m->show();
    // Escape closes the main window, which emits Closed once and hides it.
    QTest::keyClick(m, Qt::Key_Escape);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m->isVisible());
  }

  void linkBarIsLaidOutFromTheRight() {
    Write(LangFile("English"), "MainForm.Label21.Caption\tA much longer settings caption\r\nMainForm.Label9.Caption\tO\r\n");
    QVERIFY(Start());
    TMainForm *m = Main();
    const char *order[] = {"Label21", "Label20", "Label19", "Label18", "Label9"};
    auto check = [&] {
      QLabel *settings = Child<QLabel>(m, "Label21");
      // The rightmost link, Label21, ends 20 pixels short of the window's right edge.
      QCOMPARE(settings->x(), m->width() - settings->fontMetrics().horizontalAdvance(settings->text()) - 20);
      for (int i = 1; i < 5; ++i) {
        QLabel *prev = Child<QLabel>(m, order[i - 1]);
        QLabel *l = Child<QLabel>(m, order[i]);
        // Each further label is as wide as its text and ends 8 pixels left of the previous one,
        // working leftwards.
        QCOMPARE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
        QCOMPARE(l->x() + l->width(), prev->x() - 8);
      }
    };
    check();
    QCOMPARE(Child<QLabel>(m, "Label21")->text(), QStringLiteral("A much longer settings caption"));
    const int aboutX = Child<QLabel>(m, "Label9")->x();
    // A new language with a short caption moves the bar again.
    Write(LangFile("Russian"), "MainForm.Label21.Caption\tX\r\n");
    SelectedLanguage() = 1;
    AdjustCaptions();
    check();
    QVERIFY(Child<QLabel>(m, "Label9")->x() > aboutX);
  }

  void hoverUnderlinesLinksUntilTheBackground() {
    QVERIFY(Start());
    TMainForm *m = Main();
    auto *about = Child<LinkLabel>(m, "Label9");
    auto *help = Child<LinkLabel>(m, "Label19");
    // Entering a second link does not clear the first link's underline. Both clear only when the
    // mouse reaches a background picture.
    MouseMove(about);
    MouseMove(help);
    QVERIFY(about->IsUnderlined() && help->IsUnderlined());
    MouseMove(Child<QLabel>(m, "Image7"));
    QVERIFY(!about->IsUnderlined() && !help->IsUnderlined());
    MouseMove(help);
    MouseMove(Child<QLabel>(m, "BGImage2"));
    QVERIFY(!help->IsUnderlined());
    // A disabled link does not underline on hover.
    MouseMove(Child<LinkLabel>(m, "Label5"));  // disabled until the manager exists
    QVERIFY(!Child<LinkLabel>(m, "Label5")->IsUnderlined());
  }

  void linksOpenHelpAndHomePages() {
    QList<QUrl> opened;
    bool browser = true;
    // This opener reports whether a browser took the URL, which decides whether the help message
    // appears.
    SetExternalOpenerWithResult([&](const QUrl &u) {
      opened << u;
      return browser;
    });
    QVERIFY(Start());
    QTest::mouseClick(Child<QLabel>(Main(), "Label19"), Qt::LeftButton);
    QTest::mouseClick(Child<QLabel>(Main(), "Label22"), Qt::LeftButton);
    QTest::mouseClick(Child<QLabel>(Main(), "Image2"), Qt::LeftButton);
    QCOMPARE(opened.size(), 3);
    // Help opens the local index page of the selected language. The two home-page links open two
    // different pages.
    QCOMPARE(opened[0], QUrl::fromLocalFile(dir + "/help/English/index.html"));
    QCOMPARE(opened[1].scheme(), QStringLiteral("https"));
    QVERIFY(opened[1] != opened[2]);
    QVERIFY(!Main()->findChild<QMessageBox *>(QStringLiteral("HelpNotOpenedBox")));

    // No program for web pages: a message names the help file.
    browser = false;
    // With no browser, a non-blocking message box named HelpNotOpenedBox appears as a child of the
    // main window and names the help file.
    QTest::mouseClick(Child<QLabel>(Main(), "Label19"), Qt::LeftButton);
    QMessageBox *box = Main()->findChild<QMessageBox *>(QStringLiteral("HelpNotOpenedBox"));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY2(box->text().contains(dir + "/help/English/index.html"), qPrintable(box->text()));
    box->close();
  }

  // The Help link and F1 open the page of the window in the selected
  // language; a page the language lacks comes in English.
  void helpOpensThePageOfTheWindowInTheSelectedLanguage() {
    // Russian pages exist only for the index, the settings dialog and the mailbox manager.
    for (const char *page : {"index", "SettingsForm", "MailboxManagerForm"})
      Write(S(dir) + "/help/Russian/" + page + ".html", "ru");
    QList<QUrl> opened;
    SetExternalOpener([&](const QUrl &u) { opened << u; });
    QVERIFY(Start());
    // The language is switched directly, without the settings dialog.
    SelectedLanguage() = 1;
    auto page = [&](const char *path) { return QUrl::fromLocalFile(dir + "/help/" + path); };
    QTest::mouseClick(Child<QLabel>(Main(), "Label19"), Qt::LeftButton);
    QCOMPARE(opened.value(0), page("Russian/index.html"));

    struct Case {
      QWidget *window;
      const char *path;
    } cases[] = {
        {Main(), "Russian/index.html"},
        {SettingsDlg(), "Russian/SettingsForm.html"},
        {AppForms().MailboxPropForm, "Russian/MailboxManagerForm.html"},  // the manager's page tells of it
        {AppForms().AboutForm, "Russian/index.html"},
        {AppForms().BackupProgressForm, "English/BackupProgressForm.html"},  // no Russian page here
    };
    for (const Case &c : cases) {
      opened.clear();
      c.window->show();
      // F1 goes to the focused control when there is one, as a real key press would.
      QWidget *focus = c.window->focusWidget() ? c.window->focusWidget() : c.window;
      QTest::keyClick(focus, Qt::Key_F1);
      // Each window opens its own page once, falling back to the English page when the selected
      // language lacks it.
      QCOMPARE(opened, QList<QUrl>{page(c.path)});
      c.window->hide();
    }
    // Other keys with F1 are left to the windows.
    opened.clear();
    // Shift+F1 opens nothing.
    QTest::keyClick(Main(), Qt::Key_F1, Qt::ShiftModifier);
    QVERIFY(opened.isEmpty());
    SelectedLanguage() = 0;
  }

  void firstActivationRunsTheCommandLineOnce_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");
    QTest::newRow("/WebExtract") << "/WebExtract" << "web";
    QTest::newRow("/AddrExtract") << "/AddrExtract" << "addr";
    QTest::newRow("other case") << "/webextract" << "";
    // /WebExtract given only as the second argument is ignored, because only the first argument is
    // an option.
    QTest::newRow("second argument") << "" << "";
  }
  void firstActivationRunsTheCommandLineOnce() {
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    QStringList calls;
    box.hooks = [&](FormHooks &h) {
      h.StartWebExtraction = [&] { calls << "web"; };
      h.StartAddressExtraction = [&] { calls << "addr"; };
    };
    QVERIFY(Start(argument.isEmpty() ? QStringList{"x", "/WebExtract"} : QStringList{argument}));
    // Three activations are sent, and the single expected call shows that the command line runs
    // only on the first.
    for (int i = 0; i < 3; ++i) {
      QEvent activate(QEvent::WindowActivate);
      QApplication::sendEvent(Main(), &activate);
    }
    QCOMPARE(calls.join(' '), expected);
  }

  // "Open with": a mailbox path joins the catalog before the empty-catalog
  // check and its viewer opens once, at the first activation.
  void mailboxOnTheCommandLineJoinsTheCatalogAndOpens_data() {
    QTest::addColumn<QString>("argument");  // given in dir/mail
    QTest::addColumn<bool>("known");        // already in the catalog
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QString>("viewed");    // relative to dir
    QTest::newRow("relative file") << "box.mbox" << false << 1 << 0 << "/mail/box.mbox";
    // DIR stands for the temporary folder. The trailing separator is dropped from the stored and
    // viewed path.
    QTest::newRow("absolute folder with separator") << "DIR/mail/sub/" << false << 1 << 0 << "/mail/sub";
    // "./box.mbox" resolves to the entry already held, so no duplicate is added.
    QTest::newRow("already in the catalog") << "./box.mbox" << true << 1 << 0 << "/mail/box.mbox";
    // A missing file does not join the catalog, so the catalog stays empty and the prompt appears
    // once. The viewer is still asked to open the path.
    QTest::newRow("missing file") << "gone.pst" << false << 0 << 1 << "/mail/gone.pst";
  }
  void mailboxOnTheCommandLineJoinsTheCatalogAndOpens() {
    QFETCH(QString, argument);
    QFETCH(bool, known);
    QFETCH(int, entries);
    QFETCH(int, prompts);
    QFETCH(QString, viewed);
    QVERIFY(QDir().mkpath(dir + "/mail/sub"));
    Write(S(dir) + "/mail/box.mbox", "From a@b.test Mon Jan  1 10:00:00 2024\nSubject: x\n\nbody\n");
    SetProgramFolder(S(dir));
    if (known) QVERIFY(AddMailbox(S(dir) + "/mail/box.mbox"));
    ResetMailboxCatalog();
    int prompted = 0;
    QStringList views;
    box.hooks = [&](FormHooks &h) {
      h.ShowEmptyCatalogPrompt = [&] { return ++prompted, 2; };
      h.ViewMailbox = [&](const std::string &path) { views << Q(path); };
    };
    const QString before = QDir::currentPath();
    // A relative argument resolves against the directory current at start. Start-up then makes the
    // program folder current, so the test sets dir/mail as current and restores the old directory
    // right after.
    QVERIFY(QDir::setCurrent(dir + "/mail"));
    const bool started = Start({argument.replace("DIR", dir), "/WebExtract"});
    QDir::setCurrent(before);
    QVERIFY(started);
    QCOMPARE(int(TheMailboxCatalog().Count()), entries);
    if (entries) QCOMPARE(Q(TheMailboxCatalog().At(0).Path.Text()), dir + viewed);
    QCOMPARE(prompted, prompts);
    // Viewing waits for the first activation.
    QVERIFY(views.isEmpty());
    for (int i = 0; i < 3; ++i) {
      QEvent activate(QEvent::WindowActivate);
      QApplication::sendEvent(Main(), &activate);
    }
    QCOMPARE(views, QStringList{dir + viewed});
  }

  void aboutBoxClosesWithOne_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
  }
  void aboutBoxClosesWithOne() {
    QFETCH(int, key);
    QVERIFY(Start());
    TAboutForm *about = AppForms().AboutForm;
    QCOMPARE(about->windowTitle(), QStringLiteral("About Quarrow 2.6"));
    KeyInNextModal(Qt::Key(key));
    // Both Return and Escape end the about box with result 1.
    QCOMPARE(about->exec(), 1);
  }

  void settingsDialogShowsTheLoadedValues() {
    // Russian is selected. The %APPDATA% folder is replaced by the default, and BackupEmailType
    // 256 keeps its low byte, 0. CheckForUpdate 0 leaves CheckBox1 clear, and ExtractFromBody
    // FALSE leaves CheckBox9 clear.
    Write(Ini(), "SelectedLanguage\t1\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\nBackupFolder\t%APPDATA%/x/\r\n"
                 "BackupEmailType\t256\r\nExtractFolder\t/data/out/\r\nExtractFormat\t1\r\nCheckForUpdate\t0\r\n"
                 "ExtractFromBody\tFALSE\r\n");
    Write(LangFile("Russian"), "TextExtractType\tтекстовый файл\r\nLanguageName\tРусский\r\n");
    QVERIFY(Start());
    TSettingsForm *s = SettingsDlg();
    auto *languages = Child<QComboBox>(s, "LanguageComboBox");
    QCOMPARE(languages->count(), 2);
    // Each language in its own name, as its file gives it.
    QCOMPARE(languages->itemText(0), QStringLiteral("English"));
    QCOMPARE(languages->itemText(1), QStringLiteral("Русский"));
    QCOMPARE(languages->itemData(1).toString(), QStringLiteral("Russian"));
    QCOMPARE(languages->currentIndex(), 1);
    QCOMPARE(Child<QLineEdit>(s, "BackupFolderEdit")->text(), Q(DefaultBackupFolder()));
    QCOMPARE(Child<QLineEdit>(s, "ExtractFolderEdit")->text(), QStringLiteral("/data/out/"));
    QCOMPARE(Child<QComboBox>(s, "BackupTypeComboBox")->currentIndex(), 0);  // 256 holds as 0
    QCOMPARE(Child<QComboBox>(s, "ExtractFormatComboBox")->currentIndex(), 1);
    QCOMPARE(Child<QComboBox>(s, "ExtractFormatComboBox")->itemText(0), QStringLiteral("текстовый файл"));
    // Missing list texts show the marker this time; their defaults are written for the next start.
    QCOMPARE(Child<QComboBox>(s, "ExtractFormatComboBox")->itemText(1), QStringLiteral("%CSVExtractType"));
    // The missing list text is written with its built-in default for the next start.
    QVERIFY(Q(ReadFileBytes(LangFile("Russian"))).contains("\r\nCSVExtractType\tCSV file (Excel file)\r\n"));
    QVERIFY(!Child<QCheckBox>(s, "CheckBox1")->isChecked());
    QVERIFY(Child<QCheckBox>(s, "CheckBox2")->isChecked());
    QVERIFY(!Child<QCheckBox>(s, "CheckBox9")->isChecked());
    QVERIFY(Child<QCheckBox>(s, "CheckBox10")->isChecked());
    QVERIFY(!s->UpdateNowAction->isEnabled());  // the test's hooks have no update check
  }

  void settingsOkSavesFifteenKeysCancelNothing() {
    QVERIFY(Start());
    TSettingsForm *s = SettingsDlg();
    const std::string before = ReadFileBytes(Ini());
    Child<QCheckBox>(s, "CheckBox4")->setChecked(true);
    Child<QCheckBox>(s, "CheckBox8")->setChecked(false);
    Child<QComboBox>(s, "BackupTypeComboBox")->setCurrentIndex(3);
    Child<QLineEdit>(s, "ExtractFolderEdit")->setText("/typed/as is/");
    // Escape cancels with result 2. The ini is unchanged and the record keeps its old values.
    KeyInNextModal(Qt::Key_Escape);
    QCOMPARE(s->exec(), 2);
    QCOMPARE(ReadFileBytes(Ini()), before);
    QVERIFY(!CurrentSettings().DebugConsole);

    KeyInNextModal(Qt::Key_Return);  // the controls kept what the user changed
    // OK returns 1 and applies the controls to the record.
    QCOMPARE(s->exec(), 1);
    Settings now = CurrentSettings();
    QVERIFY(now.DebugConsole && !now.ExtractFromHeader && now.DebugMode);
    QCOMPARE(now.BackupEmailType, uint8_t(3));
    QCOMPARE(now.ExtractFolder, std::string("/typed/as is/"));
    // All fifteen keys must hold real values after the save, with booleans written as True/False.
    for (const char *key : {"SelectedLanguage", "CheckForUpdate", "EnableRFCEmailFormat", "DebugMode", "DebugConsole",
                            "EnableMAPIInitialize", "BackupFolder", "BackupEmailType", "AddDateTimeToFolderName",
                            "ZIPExtractedObjects", "ExtractFolder", "ExtractFormat", "ExtractFromHeader",
                            "ExtractFromBody", "ExtractFromAttach"})
      QVERIFY2(!IsMissing(ReadValue(Ini(), key)), key);
    QCOMPARE(ReadValue(Ini(), "DebugConsole"), std::string("True"));
    QCOMPARE(ReadValue(Ini(), "BackupEmailType"), std::string("3"));
    // A fresh start reads the saved file back into an equal record.
    DestroyForms();
    QVERIFY(Start());  // what was saved loads again
    QCOMPARE(CurrentSettings(), now);
  }

  void folderPickerAppendsASeparator_data() {
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("edit");
    // The separator is appended to whatever the picker returns, so the root "/" becomes "//". An
    // empty result leaves the edit as it was.
    QTest::newRow("folder") << "/home/u/Backups" << "/home/u/Backups/";
    QTest::newRow("root gets a second one") << "/" << "//";
    QTest::newRow("cancelled") << "" << "unchanged";
  }
  void folderPickerAppendsASeparator() {
    QFETCH(QString, picked);
    QFETCH(QString, edit);
    QVERIFY(Start());
    TSettingsForm *s = SettingsDlg();
    QString start;
    // The stub records the starting folder it is given, which is the edit's current text, and
    // returns the row's choice.
    s->SetFolderPicker([&](QWidget *, const QString &, const QString &from) { return start = from, picked; });
    Child<QLineEdit>(s, "BackupFolderEdit")->setText("unchanged");
    Child<QLineEdit>(s, "ExtractFolderEdit")->setText("unchanged");
    s->BrowseBackupFolderAction->trigger();
    QCOMPARE(start, QStringLiteral("unchanged"));
    QCOMPARE(Child<QLineEdit>(s, "BackupFolderEdit")->text(), edit);
    s->BrowseExtractAction->trigger();
    QCOMPARE(Child<QLineEdit>(s, "ExtractFolderEdit")->text(), edit);
  }

  void changingTheLanguageTranslatesEveryWindowAtOnce() {
    Write(LangFile("English"), "MainForm.Label5.Caption\tMailbox manager\r\nSettingsForm.TabSheet2.Caption\tBackup\r\n"
                               "MainForm.Label22.Caption\tHome page\r\n");
    Write(LangFile("Russian"), "LanguageCode\tru\r\nMainForm.Label5.Caption\tМенеджер почтовых ящиков\r\n"
                               "SettingsForm.TabSheet2.Caption\tРезервная копия\r\n");
    QVERIFY(Start());
    const QString yes = QStringLiteral("&Yes");
    // Before the switch, Qt's own texts are in English.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), yes);
    TSettingsForm *s = SettingsDlg();
    Child<QComboBox>(s, "LanguageComboBox")->setCurrentIndex(1);
    // SaveSettings applies the choice at once without running the dialog.
    QVERIFY(s->SaveSettings());
    QCOMPARE(SelectedLanguage(), 1);
    // Qt's own buttons and dialogs follow when Qt ships the language's catalogue.
    if (QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm")))
      QVERIFY(QCoreApplication::translate("QPlatformTheme", "&Yes") != yes);
    QCOMPARE(Child<QLabel>(Main(), "Label5")->text(), QStringLiteral("Менеджер почтовых ящиков"));
    QCOMPARE(Child<QTabWidget>(s, "PageControl1")->tabText(1), QStringLiteral("Резервная копия"));
    // SelectedLanguage is rewritten in place on the file's first line.
    QVERIFY(Q(ReadFileBytes(Ini())).startsWith("SelectedLanguage\t1\r\n"));
    // The Russian file lacked the other keys: the English texts the windows held became their defaults.
    QVERIFY(Q(ReadFileBytes(LangFile("Russian"))).contains("\r\nMainForm.Label22.Caption\tHome page\r\n"));
    // Back to English: Qt's texts are English again.
    Child<QComboBox>(s, "LanguageComboBox")->setCurrentIndex(0);
    QVERIFY(s->SaveSettings());
    // Switching back to English removes Qt's Russian texts as well.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), yes);
  }

  void settingsThatCannotBeWrittenKeepTheDialogOpen() {
    QVERIFY(Start());
    TSettingsForm *s = SettingsDlg();
    const Settings before = CurrentSettings();
    Child<QCheckBox>(s, "CheckBox7")->setChecked(!before.ZIPExtractedObjects);
    Child<QComboBox>(s, "LanguageComboBox")->setCurrentIndex(1);
    // Without the Settings folder the save fails.
    QVERIFY(QDir(dir + "/Settings").removeRecursively());
    // The outer timer fires inside exec and presses Return. OK then shows a modal warning in a
    // nested loop, where the first inner timer closes the warning and the second cancels the
    // dialog.
    QTimer::singleShot(0, [] {
      // The OK press meets the warning box; close it, then cancel the dialog.
      QTimer::singleShot(50, [] {
        if (QWidget *w = QApplication::activeModalWidget()) QTest::keyClick(w, Qt::Key_Escape);
        QTimer::singleShot(50, [] {
          if (QWidget *w = QApplication::activeModalWidget()) QTest::keyClick(w, Qt::Key_Escape);
        });
      });
      if (QWidget *w = QApplication::activeModalWidget()) QTest::keyClick(w, Qt::Key_Return);
    });
    // Result 2 is the cancel after the failed OK.
    QCOMPARE(s->exec(), 2);
    // The program goes on with what it had: the record and the language.
    QCOMPARE(CurrentSettings(), before);
    QCOMPARE(SelectedLanguage(), 0);
  }

  // The new language's folder is missing: the settings are written and the
  // dialog closes; the failed translation ends in the program-wide handler,
  // caught where OK is handled (not left to cross Qt's signal frames): also
  // when OK's signal comes from no event at all.
  void languageChangeToAMissingFolderStillSaves_data() {
    QTest::addColumn<bool>("enterKey");
    QTest::newRow("Enter") << true;
    QTest::newRow("OK's signal") << false;
  }
  void languageChangeToAMissingFolderStillSaves() {
    QFETCH(bool, enterKey);
    QVERIFY(Start());
    TSettingsForm *s = SettingsDlg();
    std::ostringstream log;
    // The log stream receives what the program-wide handler writes.
    QuarrowApplication::SetLog(&log);
    Child<QComboBox>(s, "LanguageComboBox")->setCurrentIndex(1);
    Child<QCheckBox>(s, "CheckBox7")->setChecked(true);
    QSignalSpy finished(s, &QDialog::finished);
    if (enterKey) {
      KeyInNextModal(Qt::Key_Return);
      s->exec();
    } else {
      s->show();
      // A direct click on the non-modal dialog's button emits OK's signal with no key event behind
      // it.
      Child<QPushButton>(s, "Button1")->click();
    }
    QuarrowApplication::SetLog(nullptr);
    // The dialog finished exactly once and was accepted.
    QCOMPARE(finished.size(), 1);
    const int result = finished.at(0).at(0).toInt();
    QVERIFY(!s->isVisible());
    QCOMPARE(result, 1);
    QCOMPARE(ReadValue(Ini(), "ZIPExtractedObjects"), std::string("True"));
    QCOMPARE(ReadValue(Ini(), "SelectedLanguage"), std::string("1"));
    QVERIFY2(Q(log.str()).contains("exception ignored"), log.str().c_str());
    // The failed translation does not create the missing language folder.
    QVERIFY(!QDir(dir + "/Settings/Russian").exists());
  }

  void exceptionsInEventHandlersAreLoggedAndSwallowed() {
    std::ostringstream log;
    QuarrowApplication::SetLog(&log);
    struct Thrower : QObject {
      bool event(QEvent *e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("boom in a handler");
        return QObject::event(e);
      }
    } thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // The exception leaves Thrower::event during delivery. The run goes on, and the check expects
    // one logged line.
    QCoreApplication::sendPostedEvents(&thrower, QEvent::User);
    QuarrowApplication::SetLog(nullptr);
    const QString line = Q(log.str());
    // The line holds a date, a time to the millisecond, the exception text and a single trailing
    // newline.
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*boom in a handler\n$").match(line).hasMatch(),
             qPrintable(line));
  }
};

int main(int argc, char **argv) {
  // The application object must exist before any widget. Its program-wide exception logging is
  // what the last tests check.
  QuarrowApplication app(argc, argv);
  ShellUiTest test;
  // qExec runs every private slot of the test object, with init and cleanup around each.
  return QTest::qExec(&test, argc, argv);
}

#include "shell_ui_test.moc"
