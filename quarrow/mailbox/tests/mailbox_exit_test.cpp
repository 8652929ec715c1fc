// The program's end while the mailbox manager's disk search walks: a test of
// its own, since it runs (and ends) the application's message loop, after
// which no other test could run a loop in this process.
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "TMailboxManagerForm.h"
#include "catalog.h"
#include "keyvalue.h"
#include "text.h"
#include "velka.h"

using namespace quarrow;

namespace {

// A confirmation that takes its time and confirms nothing.
class SlowProbe : public MailboxProbe {
 public:
  std::atomic<int> opens{0};
  uint32_t Open(const std::string &) override {
    ++opens;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return OMS_UNDEFINEDSTORAGEFILE;
  }
  void Close(uint32_t) override {}
};

}  // namespace

class MailboxExitTest : public QObject {
  Q_OBJECT
 private slots:
  void theDiskSearchEndsWithTheProgram() {
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    SetProgramFolder(dir);
    ForceDirectories(dir + "/Settings");
    WriteFileAtomic(dir + "/Settings/main.ini", "SelectedLanguage\t0\r\n");
    for (int i = 0; i < 300; ++i) {
      const std::string folder = dir + "/disk/d" + std::to_string(i % 10);
      ForceDirectories(folder);
      WriteFileAtomic(folder + "/box" + std::to_string(i) + ".mbx", "x");
    }
    SlowProbe probe;
    TMailboxManagerForm manager(nullptr, &probe);
    manager.Discovery().Search().SetRoots({dir + "/disk"});
    manager.show();
    manager.SearchActionExecute();
    QTRY_VERIFY(probe.opens > 0);
    // The program's message loop returns: the walk is stopped and waited for
    // before anything is destroyed.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QVERIFY(!manager.Discovery().Search().WalkRunning());
    const int opens = probe.opens;
    QVERIFY(opens < 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QCOMPARE(probe.opens.load(), opens);
    ResetMailboxCatalog();
  }
};

QTEST_MAIN(MailboxExitTest)
#include "mailbox_exit_test.moc"
