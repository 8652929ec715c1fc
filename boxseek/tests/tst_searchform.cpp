// TSearchForm offscreen: the count line, the mailbox.lst rules, Start/Stop,
// the "Start" argument, Enter and Escape, and a search over the real mailboxes.
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "TSearchForm.h"
#include "keyvalue.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// Takes every candidate except those named "reject*".
class FakeProbe : public quarrow::MailboxProbe {
 public:
  // Every open is counted under m; the answer depends only on the file name, where rfind at
  // position 0 is a prefix test: reject.pst gets 2, other names get 0xF01, and the tests expect
  // only the latter as rows.
  uint32_t Open(const std::string &path) override {
    std::lock_guard<std::mutex> l(m);
    ++opens;
    return fs::path(path).filename().string().rfind("reject", 0) == 0 ? 2 : 0xF01;
  }
  void Close(uint32_t) override {}
  // Guards opens, which stopKeepsRowsAndStartSearchesAnew reads to learn how many candidates were
  // opened before the stop.
  std::mutex m;
  int opens = 0;
};

// Makes the parent folders first so a file can sit at any depth; n is the size the form later
// shows, and n of 0 gives the empty file that countLineFollowsCheckBoxes expects to stay out of
// the rows.
void WriteBytes(const fs::path &p, size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// Reads raw bytes so the CR LF line ends of mailbox.lst are compared exactly.
std::string ReadAll(const fs::path &p) { return quarrow::ReadFileBytes(p.string()); }

}  // namespace

// Each slot works in a fresh folder made by init and removed by cleanup, and builds its own
// TSearchForm, with a FakeProbe everywhere except realMailboxes.
class SearchFormTest : public QObject {
  Q_OBJECT
 private:
  fs::path dir_;
  // The list is expected in dir_, the folder init hands to quarrow as the program folder.
  fs::path List() const { return dir_ / "mailbox.lst"; }
  // Runs a search of the folder to its end.
  void SearchTo(TSearchForm &form, const fs::path &root) {
    // The walk must end within ten seconds; only after that does the form's searching state clear,
    // which QTRY_VERIFY polls for with its default timeout.
    form.SetSearchRoots({root.string()});
    form.StartStopSearchActionExecute();
    QTRY_VERIFY_WITH_TIMEOUT(!form.WalkRunning(), 10000);
    QTRY_VERIFY(!form.Searching());
  }
  // Row paths in row order, used to count distinct paths.
  QStringList Paths(const TSearchForm &form) {
    QStringList out;
    for (const auto &r : form.Results()->Rows()) out << r.path;
    return out;
  }

 private slots:
  // The process id keeps concurrent runs apart; dir_ moves down to prog after SetProgramFolder, so
  // mailbox.lst, Settings and the disk files all land inside the folder quarrow treats as the
  // program's.
  void init() {
    dir_ = fs::temp_directory_path() / ("boxseek_test_" + std::to_string(QCoreApplication::applicationPid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "prog");
    quarrow::SetProgramFolder((dir_ / "prog").string());
    dir_ = dir_ / "prog";
  }
  // dir_ points at prog, so its parent is the whole per-process folder.
  void cleanup() { fs::remove_all(dir_.parent_path()); }

  // Of four files only small.pst and big.mbx should become rows: reject.pst is refused by
  // FakeProbe and the empty file is left out, so the checked size is 1000 + 2500 = 3500, shown
  // grouped as 3,500.
  void countLineFollowsCheckBoxes() {
    WriteBytes(dir_ / "disk" / "a" / "small.pst", 1000);
    WriteBytes(dir_ / "disk" / "b" / "big.mbx", 2500);
    WriteBytes(dir_ / "disk" / "b" / "reject.pst", 10);
    WriteBytes(dir_ / "disk" / "b" / "empty.pst", 0);
    FakeProbe probe;
    TSearchForm form({}, probe);
    form.show();
    QCOMPARE(form.Label12()->text(), QStringLiteral("0 items in the list is checked (size 0)"));
    SearchTo(form, dir_ / "disk");
    QCOMPARE(form.Results()->rowCount(), 2);
    QCOMPARE(form.Label12()->text(), QStringLiteral("2 items is checked in the list (size 3,500)"));
    // New rows are checked; the newest is the selected one, not every row.
    const QModelIndexList selected = form.ResultList()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), 1);
    QCOMPARE(form.StatusText(), QStringLiteral("Search finished: 2 mailbox(es) found"));

    // A click on the first row's check box.
    QTreeView *view = form.ResultList();
    // The check box rectangle comes from the view's own style with the features the item paints
    // with, so the click lands on the indicator whatever the style draws.
    const QModelIndex first = form.Results()->index(0, 0);
    const qint64 firstSize = form.Results()->Rows()[0].size;
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.rect = view->visualRect(first);
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    QCOMPARE(form.Results()->Rows()[0].checked, false);
    // Row order follows the walk, so the first row may be either file: if it is small.pst (1000),
    // the remaining checked size is 2500, otherwise it is 1000.
    const qint64 rest = 3500 - firstSize;
    QCOMPARE(form.Label12()->text(),
             QStringLiteral("1 items is checked in the list (size %1)").arg(rest == 1000 ? "1,000" : "2,500"));
    // Size column through GroupDigits, right-aligned; the row's path is folder + "/" + name.
    const QModelIndex size = form.Results()->index(0, ResultListModel::SizeColumn);
    QCOMPARE(size.data().toString(), firstSize == 1000 ? QStringLiteral("1,000") : QStringLiteral("2,500"));
    QCOMPARE(form.Results()->index(0, ResultListModel::PathColumn).data().toString(),
             form.Results()->Rows()[0].path);
    QVERIFY(form.Results()->Rows()[0].path.endsWith(QLatin1Char('/') + form.Results()->Rows()[0].name));
    // The date in the suite's format, and the column wide enough for it.
    const QString date = form.Results()->index(0, ResultListModel::DateColumn).data().toString();
    // Two-digit day and month, a four-digit year, and an optional time whose hour has one or two
    // digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}( \\d{1,2}:\\d\\d:\\d\\d)?$")).match(date).hasMatch(),
             qPrintable(date));
    // The column must be wider than the shown date measured in the view's font.
    QVERIFY(view->columnWidth(ResultListModel::DateColumn) > view->fontMetrics().horizontalAdvance(date));
    // Header clicks sort nothing.
    QVERIFY(!view->header()->sectionsClickable());
  }

  // The language quarrow's settings select gives the window's texts; a key
  // that the language file lacks keeps the built-in text.
  void textsFollowQuarrowsLanguage() {
    // SelectedLanguage 1 counts the Language lines from 0, so it picks Russian, whose folder is
    // made here.
    fs::create_directories(dir_ / "Settings" / "Russian");
    std::ofstream(dir_ / "Settings" / "main.ini", std::ios::binary)
        << "SelectedLanguage\t1\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\n";
    // Only some keys are translated: the Name column and the OK button have none and must keep
    // their built-in texts.
    std::ofstream(dir_ / "Settings" / "Russian" / "language.ini", std::ios::binary)
        << "SearchForm.Caption\tПоиск почтовых ящиков\r\n"
           "SearchForm.Button1.Caption\t&Начать\r\n"
           "SearchForm.StopCaption\t&Остановить\r\n"
           "SearchForm.ResultList.Columns1.Caption\tРазмер\r\n"
           "SearchForm.CheckedCount\tОтмечено: %1 (размер %2)\r\n"
           "SearchForm.SearchFinished\tПоиск завершён, найдено: %1\r\n";
    WriteBytes(dir_ / "disk" / "a.pst", 1500);
    FakeProbe probe;
    TSearchForm form({}, probe);
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Поиск почтовых ящиков"));
    QCOMPARE(form.StartButton()->text(), QStringLiteral("&Начать"));
    QCOMPARE(form.HeaderText(ResultListModel::SizeColumn), QStringLiteral("Размер"));
    QCOMPARE(form.HeaderText(ResultListModel::NameColumn), QStringLiteral("Name"));
    QCOMPARE(form.OKButton()->text(), QStringLiteral("&OK"));
    QString whileSearching;
    // The caption is captured while the search runs, because by the end it is back to the start
    // caption.
    connect(&form, &TSearchForm::searchStarted, this, [&] { whileSearching = form.StartButton()->text(); });
    form.SetSearchRoots({(dir_ / "disk").string()});
    form.StartStopSearchActionExecute();
    QCOMPARE(whileSearching, QStringLiteral("&Остановить"));
    QTRY_VERIFY_WITH_TIMEOUT(!form.WalkRunning(), 10000);
    QTRY_VERIFY(!form.Searching());
    QCOMPARE(form.StartButton()->text(), QStringLiteral("&Начать"));
    // One row of 1500 bytes, filled into the translated %1 and %2.
    QCOMPARE(form.Label12()->text(), QStringLiteral("Отмечено: 1 (размер 1,500)"));
    QCOMPARE(form.StatusText(), QStringLiteral("Поиск завершён, найдено: 1"));
    // Reading the texts wrote nothing into quarrow's files.
    QCOMPARE(fs::file_size(dir_ / "Settings" / "main.ini"), 56u);
  }

  void mailboxListRules() {
    WriteBytes(dir_ / "disk" / "1" / "one.pst", 5);
    WriteBytes(dir_ / "disk" / "2" / "two.pst", 5);
    WriteBytes(dir_ / "disk" / "3" / "three.pst", 5);
    FakeProbe probe;
    const std::string keep = "/elsewhere/keep.pst";
    const std::string known = fs::path(dir_ / "disk" / "2" / "TWO.PST").string();  // other letter case
    {
      // The existing list mixes an LF-only line and a CR LF line; known names two.pst in another
      // letter case, so two.pst must not be appended.
      std::ofstream(List(), std::ios::binary) << keep << "\n" << known << "\r\n";
    }
    TSearchForm form({}, probe);
    form.show();
    SearchTo(form, dir_ / "disk");
    QCOMPARE(form.Results()->rowCount(), 3);
    // Uncheck three.pst.
    for (int i = 0; i < 3; ++i)
      if (form.Results()->Rows()[i].name == QLatin1String("three.pst"))
        form.Results()->setData(form.Results()->index(i, 0), Qt::Unchecked, Qt::CheckStateRole);
    // With three.pst unchecked only one.pst is new; the kept lines come back in their order, each
    // now ending in CR LF.
    form.OKActionExecute();
    QVERIFY(!form.isVisible());
    const std::string one = (dir_ / "disk" / "1" / "one.pst").string();
    QCOMPARE(ReadAll(List()), keep + "\r\n" + known + "\r\n" + one + "\r\n");

    // A second OK with the same rows adds nothing; lines are never removed.
    TSearchForm again({}, probe);
    again.show();
    SearchTo(again, dir_ / "disk");
    again.OKActionExecute();
    const std::string three = (dir_ / "disk" / "3" / "three.pst").string();
    QCOMPARE(ReadAll(List()), keep + "\r\n" + known + "\r\n" + one + "\r\n" + three + "\r\n");
  }

  void okWithoutRowsOrChecks() {
    FakeProbe probe;
    // No rows: the file is neither written nor created.
    {
      TSearchForm form({}, probe);
      form.show();
      // OK with an empty result list closes the window without touching mailbox.lst.
      form.OKActionExecute();
      QVERIFY(!form.isVisible());
      QVERIFY(!fs::exists(List()));
    }
    // Rows, none checked: an empty file is created.
    WriteBytes(dir_ / "disk" / "a.pst", 5);
    TSearchForm form({}, probe);
    form.show();
    SearchTo(form, dir_ / "disk");
    // Unchecking the single row leaves nothing to append, yet OK below still creates the file,
    // empty.
    form.Results()->setData(form.Results()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    QCOMPARE(form.Label12()->text(), QStringLiteral("0 items is checked in the list (size 0)"));
    form.OKActionExecute();
    QVERIFY(fs::exists(List()));
    QCOMPARE(fs::file_size(List()), 0u);
  }

  void unwritableListKeepsTheWindowOpen() {
    WriteBytes(dir_ / "disk" / "a.pst", 5);
    // A non-empty folder named mailbox.lst stands where the file would go, so the list cannot be
    // written.
    fs::create_directories(List() / "sub");  // a folder where the file should be
    FakeProbe probe;
    TSearchForm form({}, probe);
    form.show();
    SearchTo(form, dir_ / "disk");
    form.OKActionExecute();
    // A failed write leaves the form open instead of closing it.
    QVERIFY(form.isVisible());
  }

  void enterAndEscape() {
    WriteBytes(dir_ / "disk" / "a.pst", 5);
    FakeProbe probe;
    {
      TSearchForm form({}, probe);
      form.show();
      QVERIFY(QTest::qWaitForWindowActive(&form));
      SearchTo(form, dir_ / "disk");
      form.ResultList()->setFocus();
      // Escape closes the window and writes nothing, even after a search found a row.
      QTest::keyClick(form.ResultList(), Qt::Key_Escape);
      QVERIFY(!form.isVisible());
      QVERIFY(!fs::exists(List()));
    }
    TSearchForm form({}, probe);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    SearchTo(form, dir_ / "disk");
    // After a search the focus is expected on the Start button.
    QVERIFY(form.StartButton()->hasFocus());
    QTest::keyClick(form.StartButton(), Qt::Key_Return);  // Enter presses OK, not the focused button
    QVERIFY(!form.isVisible());
    QCOMPARE(ReadAll(List()), (dir_ / "disk" / "a.pst").string() + "\r\n");
  }

  // F1 opens boxseek's help page in the language quarrow's settings select.
  void f1OpensTheHelpInTheSuitesLanguage() {
    QList<QUrl> opened;
    // The opener is swapped for one that records URLs; the saved one is put back at the end so
    // later tests get it.
    const auto keep = TSearchForm::Opener();
    TSearchForm::Opener() = [&](const QUrl &u) { opened << u; };
    fs::create_directories(dir_ / "Settings");
    fs::create_directories(dir_ / "help" / "Russian");
    // Only the Russian page exists; no English page is written, yet the English path is expected
    // below, since the fallback is returned without checking that it exists.
    std::ofstream(dir_ / "help" / "Russian" / "boxseek.html") << "ru";
    std::ofstream(dir_ / "Settings" / "main.ini") << "SelectedLanguage\t1\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\n";
    FakeProbe probe;
    TSearchForm form({}, probe);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(form.ResultList(), Qt::Key_F1);
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString((dir_ / "help/Russian/boxseek.html").string()))});
    // A language without a page of its own gets the English one.
    std::ofstream(dir_ / "Settings" / "main.ini") << "SelectedLanguage\t0\r\nLanguage\tGerman\r\n";
    // main.ini now selects German and is read afresh at this press, so the language is chosen at
    // each F1, not when the form was built.
    QTest::keyClick(form.StartButton(), Qt::Key_F1);
    QCOMPARE(opened.value(1), QUrl::fromLocalFile(QString::fromStdString((dir_ / "help/English/boxseek.html").string())));
    QVERIFY(form.isVisible());
    TSearchForm::Opener() = keep;
  }

  void stopKeepsRowsAndStartSearchesAnew() {
    // Twelve folders with one small candidate each, so the walk can be stopped partway.
    for (int i = 0; i < 12; ++i) WriteBytes(dir_ / "disk" / ("d" + std::to_string(i)) / "m.pst", 10);
    FakeProbe probe;
    TSearchForm form({}, probe);
    form.show();
    form.SetSearchRoots({(dir_ / "disk").string()});
    // The user presses the button again once two rows are in.
    bool pressed = false;
    // Stop is pressed from inside the rowsInserted handler when the second row arrives; pressed
    // keeps it to one press while more rows may still be inserted.
    connect(form.Results(), &QAbstractItemModel::rowsInserted, &form, [&] {
      if (form.Results()->rowCount() == 2 && !pressed) {
        pressed = true;
        form.StartStopSearchActionExecute();
        QCOMPARE(form.StartButton()->text(), QStringLiteral("&Start"));  // at once
      }
    });
    form.StartStopSearchActionExecute();
    QCOMPARE(form.StartButton()->text(), QStringLiteral("&Stop"));
    QTRY_VERIFY(!form.WalkRunning());
    // The short wait lets a late queued row arrive; exactly two rows and two opens show no third
    // candidate was opened after the stop.
    QTest::qWait(20);
    QCOMPARE(form.Results()->rowCount(), 2);
    QCOMPARE(probe.opens, 2);
    QCOMPARE(form.StartButton()->text(), QStringLiteral("&Start"));

    // A second press searches the same root anew: twelve rows, each path once, with no copies of
    // the two rows already found.
    form.StartStopSearchActionExecute();
    QTRY_VERIFY(!form.WalkRunning());
    QTRY_COMPARE(form.StartButton()->text(), QStringLiteral("&Start"));
    QCOMPARE(form.Results()->rowCount(), 12);
    const QStringList paths = Paths(form);
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 12);
  }

  void startArgumentStartsOneSearch() {
    WriteBytes(dir_ / "disk" / "a.pst", 5);
    FakeProbe probe;
    {
      TSearchForm plain({QStringLiteral("start")}, probe);  // the argument is case-sensitive
      QSignalSpy spy(&plain, &TSearchForm::searchStarted);
      plain.SetSearchRoots({(dir_ / "disk").string()});
      plain.show();
      QVERIFY(QTest::qWaitForWindowActive(&plain));
      // Longer than the delay the Start argument waits, so no searchStarted by now means the
      // lower-case argument started nothing.
      QTest::qWait(1500);
      QCOMPARE(spy.count(), 0);
    }
    TSearchForm form({QStringLiteral("Start")}, probe);
    // The spy is connected before show, so the search started after the first activation is
    // caught.
    QSignalSpy spy(&form, &TSearchForm::searchStarted);
    form.SetSearchRoots({(dir_ / "disk").string()});
    QElapsedTimer clock;
    clock.start();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    // At least 900 ms must pass between show and the start of the search.
    QVERIFY2(clock.elapsed() >= 900, "about a second after the first activation");
    QTRY_VERIFY(!form.WalkRunning());
    QTRY_COMPARE(form.Results()->rowCount(), 1);
    // Another window comes to the front and goes again: no second search.
    QWidget other;
    // Another window takes the focus and closes; activating the form again must not start a second
    // search.
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.close();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::qWait(1500);
    QCOMPARE(spy.count(), 1);
  }

  void statusTextIsCutAtHundredCharacters() {
    fs::path deep = dir_ / "disk";
    while (deep.string().size() <= 140) deep /= "folder";
    WriteBytes(deep / "a.pst", 5);
    FakeProbe probe;
    TSearchForm form({}, probe);
    form.show();
    QStringList seen;
    QLabel *status = form.findChild<QStatusBar *>(QStringLiteral("StatusBar1"))->findChild<QLabel *>();
    QVERIFY(status);
    // Records the status text at each inserted row; with one candidate it is read once, while that
    // row's folder is shown.
    connect(form.Results(), &QAbstractItemModel::rowsInserted, &form, [&] { seen << status->text(); });
    SearchTo(form, dir_ / "disk");
    QCOMPARE(seen.size(), 1);
    // The folder of the row was the last one shown before it was confirmed.
    const QString folder = QString::fromStdString(deep.string());
    // The first 100 characters of the folder path followed by three dots.
    QCOMPARE(seen.first(), folder.left(100) + QStringLiteral("..."));
    QCOMPARE(form.StatusText(), QStringLiteral("Search finished: 1 mailbox(es) found"));  // what was found, at the end
  }

  // The real mailboxes: the walk over the test data confirms through libvelka.
  void realMailboxes() {
    const fs::path data(QUARROW_TESTDATA);
    // QUARROW_TESTDATA names the folder of sample mailboxes; when it is missing the test is
    // skipped, not failed.
    if (!fs::is_directory(data)) QSKIP("no test data");
    // No probe argument, so the form uses its own instead of FakeProbe.
    TSearchForm form({});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const char *shot = std::getenv("BOXSEEK_SCREENSHOT");  // pictures to look at, when asked for
    if (shot)
      connect(form.Results(), &QAbstractItemModel::rowsInserted, &form, [&] {
        // The picture during the search is taken when the fourth row arrives.
        if (form.Results()->rowCount() == 4) form.grab().save(QString::fromLocal8Bit(shot) + ".searching.png");
      });
    SearchTo(form, data);
    std::set<std::string> names;
    // Every row must be checked; a file row's size equals its file size, while a folder row only
    // needs a positive size.
    for (const auto &r : form.Results()->Rows()) {
      names.insert(r.name.toStdString());
      if (!fs::is_directory(r.path.toStdString()))
        QCOMPARE(r.size, static_cast<qint64>(fs::file_size(r.path.toStdString())));  // Folders.dbx: its own size
      else
        QVERIFY(r.size > 0);  // a Maildir: the bytes it holds
      QVERIFY(r.checked);
    }
    QVERIFY2(names.count("Folders.dbx"), "the Outlook Express store");
    QVERIFY2(!names.count("Inbox.dbx"), "not a candidate");
    QVERIFY2(names.count("bugmail-1"), "a Thunderbird folder beside its index");
    QVERIFY2(names.count("testdir"), "a Maildir");
    QVERIFY2(names.count("sample.mbox"), "an mbox file by its name");
    QVERIFY2(names.count("test-from-aspose.ost"), "an Outlook offline store");
    if (shot) form.grab().save(QString::fromLocal8Bit(shot));
  }
};

// QTEST_MAIN builds the application the forms need and runs each private slot as a test between
// init and cleanup.
QTEST_MAIN(SearchFormTest)
#include "tst_searchform.moc"
