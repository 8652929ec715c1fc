// quarrow started again while it runs, as real processes of the program: a
// copy of the program folder of its own (so the catalog is the test's), the
// window offscreen. Two starts at one moment end as one running quarrow with
// both mailboxes in its catalog; a later start hands its mailbox (a path
// relative to where it was started) over and ends; a socket left by a quarrow
// that was killed is taken over by the next start.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "catalog.h"
#include "instance.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace quarrow;

namespace {

// The paths of the catalog file (an unreadable or missing one gives none).
std::set<std::string> CatalogPaths(const fs::path &file) {
  MailboxCatalog catalog;
  catalog.LoadFrom(file.string());
  std::set<std::string> out;
  for (size_t i = 0; i < catalog.Count(); ++i) out.insert(catalog.At(i).Path.Text());
  return out;
}

}  // namespace

class InstanceTest : public QObject {
  Q_OBJECT
  QTemporaryDir tmp_;
  fs::path program_, mail_, runtime_;

  // quarrow with args, started in folder.
  std::unique_ptr<QProcess> Start(const QStringList &args, const fs::path &folder) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(QString::fromStdString(folder.string()));
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QString::fromStdString((program_ / "quarrow").string()), args);
    return p;
  }
  std::string Mail(const char *name) const { return (mail_ / name).string(); }
  fs::path Catalog() const { return program_ / kCatalogFileName; }

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    const fs::path root = tmp_.path().toStdString();
    program_ = root / "program";
    mail_ = root / "mail";
    runtime_ = root / "runtime";
    fs::create_directories(program_);
    fs::create_directories(mail_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime_.string()));
    const fs::path bin = QUARROW_BIN_DIR;
    // The program where its own folder is this one; a link would lead back
    // to the build's folder, a hard link or a copy does not.
    std::error_code ec;
    fs::create_hard_link(bin / "quarrow", program_ / "quarrow", ec);
    if (ec) fs::copy_file(bin / "quarrow", program_ / "quarrow");
    for (const auto &e : fs::directory_iterator(bin))
      if (e.path().filename().string().rfind("libvelka.so", 0) == 0) fs::copy(e.path(), program_ / e.path().filename(), fs::copy_options::copy_symlinks);
    fs::copy(bin / "Settings", program_ / "Settings", fs::copy_options::recursive);
    // No update check: nothing leaves the machine.
    std::string ini = ReadFileBytes((program_ / "Settings/main.ini").string());
    const size_t at = ini.find("CheckForUpdate\t");
    QVERIFY(at != std::string::npos);
    ini.replace(at, ini.find('\r', at) - at, "CheckForUpdate\tFalse");
    WriteFileAtomic((program_ / "Settings/main.ini").string(), ini);
    for (const char *name : {"a.mbox", "b.mbox", "c.mbox", "d.mbox"})
      std::ofstream(mail_ / name) << "From x@y.test Mon Jan  5 10:00:00 2026\nFrom: x@y.test\nSubject: " << name
                                  << "\n\nbody\n";
  }

  void laterStartsHandTheirCommandLineOver() {
    // Two at one moment: one of them runs on, the other one hands over.
    auto a = Start({QStringLiteral("a.mbox")}, mail_);
    auto b = Start({QStringLiteral("b.mbox")}, mail_);
    QVERIFY(a->waitForStarted() && b->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning, 30000);
    QProcess *ended = a->state() == QProcess::NotRunning ? a.get() : b.get();
    std::unique_ptr<QProcess> &running = ended == a.get() ? b : a;
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(CatalogPaths(Catalog()) == (std::set<std::string>{Mail("a.mbox"), Mail("b.mbox")}),
                             30000);
    QCOMPARE(running->state(), QProcess::Running);
    // The socket is in the runtime folder, for this user alone.
    const std::string socket = InstanceSocketPath(program_.string());
    QCOMPARE(fs::path(socket).parent_path(), runtime_);
    struct stat st {};
    QCOMPARE(::lstat(socket.c_str(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(st.st_mode & 077, 0u);

    // A path relative to where the later start was started.
    auto c = Start({QStringLiteral("c.mbox")}, mail_);
    QVERIFY(c->waitForFinished(30000));
    QCOMPARE(c->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(CatalogPaths(Catalog()).count(Mail("c.mbox")), 30000);
    QCOMPARE(running->state(), QProcess::Running);

    // Killed, it leaves its socket behind: the next start runs on its own.
    running->kill();
    QVERIFY(running->waitForFinished(10000));
    auto d = Start({QString::fromStdString(Mail("d.mbox"))}, "/");
    QTRY_VERIFY_WITH_TIMEOUT(CatalogPaths(Catalog()).count(Mail("d.mbox")), 30000);
    QCOMPARE(d->state(), QProcess::Running);
    // ... and takes the next one's command line (none: the window comes up).
    auto e = Start({}, mail_);
    QVERIFY(e->waitForFinished(30000));
    QCOMPARE(e->exitCode(), 0);
    QCOMPARE(d->state(), QProcess::Running);
    QCOMPARE(CatalogPaths(Catalog()).size(), 4u);
    d->kill();
    QVERIFY(d->waitForFinished(10000));
  }
};

QTEST_GUILESS_MAIN(InstanceTest)
#include "instance_ui_test.moc"
