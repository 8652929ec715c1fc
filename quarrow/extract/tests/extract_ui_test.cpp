// TExtractThread: the run's reports reach the window's thread in order, the
// second press stops the run, and the object can go while a run is going.
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "TExtractThread.h"
#include "addresslists.h"
#include "mbox_fixture.h"

namespace fs = std::filesystem;

namespace {

// Header fields on, bodies off; the first question waits until released.
struct GateSwitches : quarrow::ExtractSwitches {
  std::atomic<bool> entered{false}, open{false};
  bool ExtractFromHeader() override {
    entered = true;
    while (!open) std::this_thread::yield();
    return true;
  }
  bool ExtractFromBody() override { return false; }
};

struct OpenSwitches : quarrow::ExtractSwitches {
  bool ExtractFromHeader() override { return true; }
  bool ExtractFromBody() override { return true; }
};

// Both switches on; every question takes a millisecond, so a run over
// hundreds of messages is still going when the test acts.
struct SlowSwitches : quarrow::ExtractSwitches {
  std::atomic<int> asked{0};
  bool ExtractFromHeader() override { return Ask(); }
  bool ExtractFromBody() override { return Ask(); }
  bool Ask() {
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
};

long long ProcessedIn(const QString &text) {
  const QStringList parts = text.split(' ');
  return parts.size() > 2 ? QString(parts[2]).remove(QLatin1Char(',')).toLongLong() : -1;
}

}  // namespace

class ExtractUiTest : public QObject {
  Q_OBJECT
 private:
  fs::path dir_;
  std::string box_;

 private slots:
  void initTestCase() {
    dir_ = fs::temp_directory_path() / ("quarrow-extract-ui-" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(dir_);
    box_ = (dir_ / "box").string();
    std::vector<quarrow::testing::MboxMessage> messages;
    for (int i = 0; i < 300; ++i)
      messages.push_back({"u" + std::to_string(i) + "@from.test", "", "", "body b" + std::to_string(i) + "@body.test"});
    quarrow::testing::WriteMbox(box_, messages);
  }
  void cleanupTestCase() { fs::remove_all(dir_); }

  void reportsArriveInOrder() {
    quarrow::AddressLists lists;
    OpenSwitches switches;
    TExtractThread thread(lists, nullptr, switches);
    QStringList texts;
    connect(&thread, &TExtractThread::progress, [&](const QString &t) { texts << t; });
    QSignalSpy ended(&thread, &TExtractThread::runEnded);
    QVERIFY(thread.Execute({box_}));
    QVERIFY(thread.Running());
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended.count(), 1);
    QVERIFY(!thread.Running());
    QVERIFY(texts.size() >= 2);
    QCOMPARE(texts.last(), QString());
    long long last = -1;
    for (int i = 0; i + 1 < texts.size(); ++i) {
      QVERIFY2(texts[i].startsWith("processed emails: "), qPrintable(texts[i]));
      QVERIFY(ProcessedIn(texts[i]) >= last);
      last = ProcessedIn(texts[i]);
    }
    QCOMPARE(thread.ProcessedCount(), 300ull);
    QCOMPARE(lists.SourceRowCount(), size_t{600});
  }

  void secondPressStops() {
    quarrow::AddressLists lists;
    GateSwitches switches;
    TExtractThread thread(lists, nullptr, switches);
    QSignalSpy ended(&thread, &TExtractThread::runEnded);
    QVERIFY(thread.Execute({box_, box_}));
    while (!switches.entered) std::this_thread::yield();
    QVERIFY(!thread.Execute({box_}));  // only asks for the stop
    QVERIFY(thread.Running());
    switches.open = true;
    QVERIFY(ended.wait(20000));
    QCOMPARE(thread.ProcessedCount(), 1ull);
    QCOMPARE(lists.SourceRows(), std::vector<std::string>{"u0@from.test"});
  }

  void goesWhileRunning() {
    quarrow::AddressLists lists;
    SlowSwitches switches;
    auto *thread = new TExtractThread(lists, nullptr, switches);
    QVERIFY(thread->Execute({box_, box_, box_}));  // 900 messages, two questions each
    while (switches.asked == 0) std::this_thread::yield();
    delete thread;  // stops the run and waits for it; the queued reports go with it
    const int asked = switches.asked;
    QVERIFY2(asked < 1000, qPrintable(QString::number(asked)));  // stopped long before its end (1,800)
    QTest::qWait(100);  // delivers what was queued: nothing may reach the deleted object
    QCOMPARE(switches.asked.load(), asked);  // and the run is over
  }
};

QTEST_GUILESS_MAIN(ExtractUiTest)
#include "extract_ui_test.moc"
