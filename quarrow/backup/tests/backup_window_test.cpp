// The backup progress window: its layouts, the report operations and a whole
// run on the worker thread over an in-memory library.
#include <QCheckBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QApplication>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeView>
#include <QUrl>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "TBackupProgressForm.h"
#include "backup_fakes.h"
#include "catalog.h"
#include "keyvalue.h"
#include "settings.h"

using namespace quarrow;
using namespace quarrow::test;
namespace fs = std::filesystem;

namespace {

// Value-initialised with {} so CC, BCC and every field not set here start empty; the expected
// texts with CC: "" and BCC: "" rely on that. Every message goes to Tom, so only the sender and
// subject vary between calls.
MessageInfo Message(const std::string &from, const std::string &address, const std::string &subject) {
  MessageInfo m{};
  SetField(m.FromName, from);
  SetField(m.FromAddress, address);
  SetField(m.ToName, "Tom");
  SetField(m.ToAddress, "tom@example.com");
  SetField(m.Subject, subject);
  return m;
}

FakeMessage Msg(const std::string &from) {
  FakeMessage m;
  m.fromName = from;
  m.fromAddress = from + "@example.com";
  m.subject = "about " + from;
  m.source = "Subject: about " + from + "\r\n\r\nhello\r\n";
  return m;
}

// An empty edit gives one empty string, not an empty list; the second run's check against
// QStringList{QString()} relies on that.
QStringList Lines(QTextEdit *edit) { return edit->toPlainText().split(QChar('\n')); }

// An empty block has no fragments, so its begin equals its end; the block's own char format is
// used then, which lets the tests ask for the format of blank lines too.
QTextCharFormat LineFormat(QTextEdit *edit, int line) {
  QTextBlock b = edit->document()->findBlockByNumber(line);
  return b.begin() != b.end() ? b.begin().fragment().charFormat() : b.charFormat();
}

// The row image is kept as an int under Qt::UserRole on the row's first column.
int RowImage(TBackupProgressForm &f, int row) { return f.ListModel->item(row, 0)->data(Qt::UserRole).toInt(); }

// Installed as the handler for "file" URLs, so a folder that QDesktopServices is asked to open is
// recorded in urls instead of reaching the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl &url) { urls << url; }
};

}  // namespace

// Qt Test runs each private slot as a test and calls init before and cleanup after each one, so
// every test starts with an empty dir_.
class BackupWindowTest : public QObject {
  Q_OBJECT

 private:
  // Scratch directory of the current test; backups, mailboxes and blocker files all go under it.
  fs::path dir_;

  // A run over fake mailboxes; returns when the window has its thread back.
  void RunAndWait(TBackupProgressForm &form, std::vector<BackupMailbox> boxes, BackupOptions options,
                  std::shared_ptr<FakeLibrary> lib) {
    // The spy is made before StartBackup so that a run ending very quickly cannot emit
    // BackupFinished unseen.
    QSignalSpy done(&form, &TBackupProgressForm::BackupFinished);
    QVERIFY(form.StartBackup(std::move(boxes), std::move(options), lib));
    // wait spins the event loop for up to 20 seconds, which also lets the worker's queued progress
    // updates reach the window before the checks.
    QVERIFY(done.wait(20000));
    QVERIFY(!form.Running());
  }

 private slots:
  void init() {
    // The process id in the name keeps test processes running side by side apart, and remove_all
    // clears what an aborted earlier run left.
    dir_ = fs::temp_directory_path() / ("qbackupwin_" + std::to_string(QCoreApplication::applicationPid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void cleanup() { fs::remove_all(dir_); }

  void collapseAndExpand() {
    TBackupProgressForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Backup Mailboxes"));
    QCOMPARE(form.width(), 392);
    const int collapsed = form.height();
    // Collapsed, the window ends at or above the tab control and below Bevel1's top.
    QVERIFY(collapsed <= form.PageControl1->y());  // only the upper area shows
    QVERIFY(collapsed > form.Bevel1->y());
    QCOMPARE(form.PageControl1->count(), 4);
    QCOMPARE(form.PageControl1->tabText(3), QStringLiteral("exception"));
    form.show();
    // The first click expands the window to the bottom of PageControl1 and the second collapses it
    // back to its first height.
    form.Button2Click();
    QCOMPARE(form.height(), form.PageControl1->y() + form.PageControl1->height());
    form.Button2Click();
    QCOMPARE(form.height(), collapsed);
    QCOMPARE(form.Button2->text(), QStringLiteral("<< Details"));

    // Expanding near the bottom of the work area moves the window up so that
    // its bottom sits 100 pixels above the work area's bottom.
    QRect area = form.screen()->availableGeometry();
    // The window's top is set so that its collapsed client area ends 10 pixels above the work
    // area's bottom; expanded in place, it would reach past it.
    form.move(form.x(), area.bottom() - collapsed - 10);
    form.Button2Click();
    // QRect::bottom() is inclusive on both sides, hence the +1 on each; the expanded frame ends
    // exactly 100 pixels above the work area's end.
    QCOMPARE(form.frameGeometry().bottom() + 1, area.bottom() + 1 - 100);
  }

  void rowsCountersAndFields() {
    TBackupProgressForm form;
    form.AddMailboxRow("Archive.pst", "/m/Archive.pst", "wait...", 0);
    form.AddMailboxRow("Other", "/m/other", "wait...", 0);
    // SelectRow replaces the selection rather than adding to it, so after selecting rows 1 and
    // then 0 only row 0 is selected.
    form.SetRowStatus(1, "checking...");
    form.SetRowImage(1, 1);
    form.SelectRow(1);
    form.SetRowImage(0, 3);
    form.SelectRow(0);
    QCOMPARE(form.ListModel->rowCount(), 2);
    QCOMPARE(form.ListModel->item(1, 1)->text(), QStringLiteral("checking..."));
    QCOMPARE(form.ListModel->item(1, 2)->text(), QStringLiteral("/m/other"));
    QCOMPARE(RowImage(form, 1), 1);
    QCOMPARE(RowImage(form, 0), 3);
    const auto selected = form.ListView1->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected[0].row(), 0);

    // The option's index is left invalid here, so only the column decides: column 0 keeps the
    // caller's blue, column 1 turns green and column 2 grey.
    QStyleOptionViewItem option;
    option.palette.setColor(QPalette::Text, Qt::blue);
    form.ListView1AdvancedCustomDrawSubItem(0, option);
    QCOMPARE(option.palette.color(QPalette::Text), QColor(Qt::blue));
    form.ListView1AdvancedCustomDrawSubItem(1, option);
    QCOMPARE(option.palette.color(QPalette::Text), QColor(0, 128, 0));
    form.ListView1AdvancedCustomDrawSubItem(2, option);
    QCOMPARE(option.palette.color(QPalette::Text), QColor(128, 128, 128));
    // A failed mailbox shows its status in red: "Fail", the exception image,
    // the image of files not written. Other rows stay green.
    form.AddMailboxRow("Third", "/m/third", "failed", kRowFailed);
    // Row 1, with status "checking..." and image 1, stays green; rows 0 and 2 are drawn red.
    struct Case {
      int row;
      QColor status;
    } cases[] = {{0, QColor(192, 0, 0)}, {1, QColor(0, 128, 0)}, {2, QColor(192, 0, 0)}};
    for (const Case &c : cases) {
      option.index = form.ListModel->index(c.row, 1);
      form.ListView1AdvancedCustomDrawSubItem(1, option);
      QCOMPARE(option.palette.color(QPalette::Text), c.status);
    }
    // Only the text changes to "Fail" and the image stays 1, yet the row turns red, so the status
    // text alone is enough to mark a failure.
    form.SetRowStatus(1, "Fail");
    option.index = form.ListModel->index(1, 1);
    form.ListView1AdvancedCustomDrawSubItem(1, option);
    QCOMPARE(option.palette.color(QPalette::Text), QColor(192, 0, 0));
    // QIcon has no equality operator, so the cache keys show that the failed row's icon differs
    // from row 0's.
    QVERIFY(form.ListModel->item(2, 0)->icon().cacheKey() != form.ListModel->item(0, 0)->icon().cacheKey());

    // Check totals go to Label10, Label12 and Label13 with thousands separators; the 13-digit size
    // shows that 64-bit values are kept. Label9 is not touched and stays "0".
    form.ShowCheckTotals(12, 1200000, 1234567890123);
    QCOMPARE(form.Label10->text(), QStringLiteral("12"));
    QCOMPARE(form.Label12->text(), QStringLiteral("1,200,000"));
    QCOMPARE(form.Label13->text(), QStringLiteral("1,234,567,890,123"));
    QCOMPARE(form.Label9->text(), QStringLiteral("0"));

    // Gauge1 shows FolderNumber out of FolderCount (3 of 4), and Gauge2 shows MessagesVisited out
    // of MessagesTotal (50 of 200).
    BackupProgress p;
    p.Mailboxes = 2;
    p.Message = Message("Ann", "ann@example.com", "Hi");
    SetField(p.Folder.FolderPath, "Top\\Inbox");
    p.MailboxPath = "/m/Archive.pst";
    p.FolderNumber = 3;
    p.FolderCount = 4;
    p.Counters.FoldersDone = 5;
    p.Counters.EmailsTotal = 1001;
    p.Counters.BytesTotal = 2000000;
    p.Counters.MailboxEmails = 7;
    p.Counters.MailboxBytes = 12345;
    p.Counters.MessagesTotal = 200;
    p.Counters.MessagesVisited = 50;
    form.ShowProgress(p);
    QCOMPARE(form.Gauge1->maximum(), 4);
    QCOMPARE(form.Gauge1->value(), 3);
    QCOMPARE(form.Gauge2->maximum(), 200);
    QCOMPARE(form.Gauge2->value(), 50);
    QCOMPARE(form.Edit1->text(), QStringLiteral("/m/Archive.pst"));
    QCOMPARE(form.Edit2->text(), QStringLiteral("Top\\Inbox"));
    QCOMPARE(form.Edit3->text(), QStringLiteral("email from: \"Ann<ann@example.com>\" to: \"Tom<tom@example.com>\" "
                                                "CC: \"\" BCC: \"\" subject: \"Hi\""));
    // Label9 takes Mailboxes, Label10 FoldersDone, Label12 EmailsTotal and Label13 BytesTotal;
    // Label11 takes the current mailbox's own count and size.
    QCOMPARE(form.Label9->text(), QStringLiteral("2"));
    QCOMPARE(form.Label10->text(), QStringLiteral("5"));
    QCOMPARE(form.Label12->text(), QStringLiteral("1,001"));
    QCOMPARE(form.Label13->text(), QStringLiteral("2,000,000"));
    QCOMPARE(form.Label11->text(), QStringLiteral("count: 7 size: 12,345"));

    // No sender: an empty email field; no messages at all: an empty bar.
    p.Message = Message("", "", "Hi");
    // With a total of zero, a range of 0 to 0 would turn the bar into Qt's busy bar; the checks
    // below show the range stays open with the value at its minimum.
    p.Counters.MessagesTotal = 0;
    form.ShowProgress(p);
    QCOMPARE(form.Edit3->text(), QString());
    QCOMPARE(form.Gauge2->value(), form.Gauge2->minimum());
    QVERIFY(form.Gauge2->maximum() > form.Gauge2->minimum());  // not the busy bar

    // ResetProgress empties the rows, the four counters, Edit1 and Gauge1, but keeps Label11.
    form.ResetProgress();
    QCOMPARE(form.ListModel->rowCount(), 0);
    for (QLabel *l : {form.Label9, form.Label10, form.Label12, form.Label13}) QCOMPARE(l->text(), QStringLiteral("0"));
    QCOMPARE(form.Label11->text(), QStringLiteral("count: 7 size: 12,345"));  // kept until the next progress
    QCOMPARE(form.Edit1->text(), QString());
    QCOMPARE(form.Gauge1->value(), 0);
  }

  void logAndExceptionPages() {
    TBackupProgressForm form;
    // Three calls give 11 lines. The first mailbox writes six: a blank line, a header, the path, a
    // blank line, the folder and the message. Another message in the same mailbox and folder adds
    // one line. A new mailbox adds four, with the folder line left out because its path matches
    // the last one.
    form.LogMessage("Box", "/m/box", "Inbox", Message("Ann", "a@x", "S1"), 1);
    form.LogMessage("Box", "/m/box", "Inbox", Message("Bob", "b@x", "S2"), 2);
    form.LogMessage("Next", "/m/next", "Inbox", Message("Cid", "c@x", "S3"), 1000);
    QStringList log = Lines(form.LogRichEdit);
    QCOMPARE(log.size(), 11);
    QCOMPARE(log[0], QString());
    QVERIFY(log[1].endsWith(QStringLiteral(" mailbox \"Box\"")));
    QCOMPARE(log[2], QStringLiteral("Mailbox path: \"/m/box\""));
    QCOMPARE(log[3], QString());
    QCOMPARE(log[4], QStringLiteral("Mailbox folder: \"Inbox\""));
    QCOMPARE(log[5], QStringLiteral("[#1] From: \"Ann\" To: \"Tom\" CC: \"\" BCC: \"\" Aubject: \"S1\""));
    QCOMPARE(log[6], QStringLiteral("[#2] From: \"Bob\" To: \"Tom\" CC: \"\" BCC: \"\" Aubject: \"S2\""));
    QCOMPARE(log[7], QString());
    QVERIFY(log[8].endsWith(QStringLiteral(" mailbox \"Next\"")));
    QCOMPARE(log[9], QStringLiteral("Mailbox path: \"/m/next\""));
    QVERIFY(log[10].startsWith(QStringLiteral("[#1,000] From: \"Cid\"")));  // no folder line: same folder path
    // The last logged mailbox path decides whether the next LogMessage starts a new header block.
    QCOMPARE(form.LastLoggedPath(), std::string("/m/next"));
    // Headers are bold, folder lines green (0,128,0) and message lines black.
    QVERIFY(LineFormat(form.LogRichEdit, 1).fontWeight() == QFont::Bold);
    QVERIFY(LineFormat(form.LogRichEdit, 2).fontWeight() != QFont::Bold);
    QCOMPARE(LineFormat(form.LogRichEdit, 4).foreground().color(), QColor(0, 128, 0));
    QCOMPARE(LineFormat(form.LogRichEdit, 5).foreground().color(), QColor(0, 0, 0));
    // Message number 1001 in the same mailbox and folder appends only its own line, with the
    // number grouped as "1,001".
    form.LogMessage("Next", "/m/next", "Inbox", Message("Dan", "d@x", "S4"), 1001);
    QCOMPARE(Lines(form.LogRichEdit).last(),
             QStringLiteral("[#1,001] From: \"Dan\" To: \"Tom\" CC: \"\" BCC: \"\" Aubject: \"S4\""));

    // Each report writes eight lines: the header, the exception, a blank line, "Details:", the
    // path, a blank line, the folder and a closing blank line. The second report's folder is
    // therefore at index 8 + 6 = 14, and an empty folder leaves "Mailbox folder: " bare.
    form.ReportException("Box", "/m/box", "Cannot create file", "");
    form.ReportException("Box", "/m/box", "again", "Top\\In");
    QStringList ex = Lines(form.ExceptRichEdit);
    QCOMPARE(ex.size(), 16);  // two reports of eight lines
    QVERIFY(ex[0].endsWith(QStringLiteral(" in \"Box\"")));
    QCOMPARE(ex.mid(1, 7), (QStringList{"Exception: Cannot create file", "", "Details:", "Mailbox path: /m/box", "",
                                       "Mailbox folder: ", ""}));
    QCOMPARE(ex[14], QStringLiteral("Mailbox folder: Top\\In"));
    QVERIFY(LineFormat(form.ExceptRichEdit, 0).fontWeight() == QFont::Bold);
    QCOMPARE(LineFormat(form.ExceptRichEdit, 1).foreground().color(), QColor(128, 0, 0));
    // Exception text wraps, while log lines stay unbroken.
    QVERIFY(form.ExceptRichEdit->lineWrapMode() != QTextEdit::NoWrap);
    QCOMPARE(form.LogRichEdit->lineWrapMode(), QTextEdit::NoWrap);
  }

  void wholeRunOnTheWorkerThread() {
    auto lib = std::make_shared<FakeLibrary>();
    // "Top" holds no messages, Inbox holds two and Sent one, so three emails in three folders;
    // "/m/gone" is not in the library, so that mailbox cannot be opened.
    lib->boxes["/m/box"].folders = {{"Top", {}}, {"Top\\Inbox", {Msg("Ann"), Msg("Bob")}}, {"Top\\Sent", {Msg("Cid")}}};
    BackupOptions options;
    options.BackupFolder = dir_.string();
    options.AddDateTimeToFolderName = false;
    TBackupProgressForm form;
    RunAndWait(form, {{"Box", "/m/box", 2048}, {"Gone", "/m/gone", 1}}, options, lib);

    QVERIFY(form.isVisible());  // CheckBox1 not ticked: the window stays
    QCOMPARE(form.ListModel->item(0, 1)->text(), QStringLiteral("complete"));
    QCOMPARE(RowImage(form, 0), 2);
    QCOMPARE(form.ListModel->item(1, 1)->text(), QStringLiteral("Fail"));
    QCOMPARE(RowImage(form, 1), 0);
    // At the end the failed mailbox's row is the one selected.
    QCOMPARE(form.ListView1->selectionModel()->selectedRows().value(0).row(), 1);
    QCOMPARE(form.Label17->text(),
             QStringLiteral("Backup complete: 3 emails saved, 0 failed. Mailboxes not read: 1."));
    // Two mailboxes, three folders done (Top, Inbox and Sent), three emails saved and three
    // messages visited.
    QCOMPARE(form.Label9->text(), QStringLiteral("2"));
    QCOMPARE(form.Label10->text(), QStringLiteral("3"));
    QCOMPARE(form.Label12->text(), QStringLiteral("3"));
    QCOMPARE(form.Gauge2->value(), 3);
    QCOMPARE(form.Edit1->text(), QString());  // the ending clears the details
    // Over: Cancel became Close, and the folder field and button lead to the
    // run's backup folder.
    QCOMPARE(form.Button1->text(), QStringLiteral("Close"));
    QCOMPARE(form.Edit4->text(), QString::fromStdString(dir_.string()));
    {
      UrlCatcher catcher;
      QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
      form.Button3Click();
      QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
      QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(dir_.string()))});
    }
    QStringList log = Lines(form.LogRichEdit);
    QCOMPARE(log.filter(QStringLiteral("[#")).size(), 3);
    // Top gets no folder line because none of its messages are logged.
    QCOMPARE(log.filter(QStringLiteral("Mailbox folder:")),
             (QStringList{"Mailbox folder: \"Top\\Inbox\"", "Mailbox folder: \"Top\\Sent\""}));
    // The mailbox fails to open in both passes and is reported once.
    QCOMPARE(Lines(form.ExceptRichEdit).filter(QStringLiteral("Exception: ")).size(), 1);
    // The folder path "Top\Inbox" becomes nested directories under the mailbox name, and Bob, as
    // the second message, gets the number 2.
    QVERIFY(fs::exists(dir_ / "Box/Top/Inbox/2 Bob.eml"));

    // A second run starts from a cleared window and, with the box ticked,
    // closes it at its end.
    form.CheckBox1->setChecked(true);
    // The same library is used again; Box alone runs this time, so the window must show one row.
    RunAndWait(form, {{"Box", "/m/box", 2048}}, options, lib);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.ListModel->rowCount(), 1);
    QCOMPARE(Lines(form.ExceptRichEdit), QStringList{QString()});
    // Three rather than six emails: the counts start again at zero instead of adding to the first
    // run.
    QCOMPARE(form.Label12->text(), QStringLiteral("3"));
  }

  void cancelCloseAndOneRunAtATime() {
    // The library holds the run inside its first message until released.
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, go = false;
    auto lib = std::make_shared<FakeLibrary>();
    lib->boxes["/m/box"].folders = {{"F", {Msg("Ann"), Msg("Bob")}}};
    lib->boxes["/m/next"].folders = {{"G", {Msg("Cid")}}};
    // Runs on the worker thread before a message's data is read. It marks that the run is inside
    // the message, then blocks until go is set; the predicate form survives spurious wakeups.
    lib->beforeData = [&](int32_t, int32_t, int32_t) {
      std::unique_lock<std::mutex> lock(mu);
      inside = true;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
    };
    BackupOptions options;
    // A trailing slash on the backup folder still gives paths such as dir_/Box/F.
    options.BackupFolder = dir_.string() + "/";
    options.AddDateTimeToFolderName = false;
    TBackupProgressForm form;
    QSignalSpy done(&form, &TBackupProgressForm::BackupFinished);
    QVERIFY(form.StartBackup({{"Box", "/m/box", 1}, {"Next", "/m/next", 1}}, options, lib));
    {
      std::unique_lock<std::mutex> lock(mu);
      // The timeout turns a run that never reaches a message into a failed check instead of a hung
      // test.
      QVERIFY(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
    }
    QVERIFY(form.Running());
    QCOMPARE(form.Button1->text(), QStringLiteral("Cancel"));
    // While a run is going, a second StartBackup is refused.
    QVERIFY(!form.StartBackup({}, options, lib));  // one run at a time

    // Closing from the title bar hides the window but leaves the global stop flag unset, so the
    // run goes on.
    form.close();  // the title bar only hides the window
    QVERIFY(!form.isVisible());
    QVERIFY(!BackupStopRequested);
    form.show();
    // While running, Button1 is Cancel: it raises BackupStopRequested and hides the window.
    form.Button1Click();  // Cancel
    QVERIFY(BackupStopRequested);
    QVERIFY(!form.isVisible());
    {
      std::lock_guard<std::mutex> lock(mu);
      // go is set under the mutex before notifying, so the worker's wait cannot miss the change.
      go = true;
    }
    cv.notify_all();
    QVERIFY(done.wait(20000));
    // The message in progress was finished; nothing after it was visited.
    QVERIFY(fs::exists(dir_ / "Box/F/1 Ann.eml"));
    QVERIFY(!fs::exists(dir_ / "Box/F/2 Bob.eml"));
    QVERIFY(!fs::exists(dir_ / "Next"));
    // Box ends "complete" after finishing Ann; Next, never opened, shows "OK"; the summary counts
    // the one saved email.
    QCOMPARE(form.ListModel->item(0, 1)->text(), QStringLiteral("complete"));
    QCOMPARE(form.ListModel->item(1, 1)->text(), QStringLiteral("OK"));
    QCOMPARE(form.Label17->text(), QStringLiteral("Backup stopped: 1 emails saved, 0 failed."));
    QCOMPARE(form.Button1->text(), QStringLiteral("Close"));
    // Close after the end stops nothing (the next run must not start stopped).
    BackupStopRequested = false;
    form.show();
    form.Button1Click();
    QVERIFY(!form.isVisible());
    QVERIFY(!BackupStopRequested);
  }

  // The Backup link's way: the checked catalog entries and the settings
  // record as they are, read through libvelka.
  void startFromCatalogAndSettings() {
    // An mbox file without an extension, holding one message from "Ann Lee".
    const fs::path mbox = dir_ / "in" / "Inbox";
    fs::create_directories(mbox.parent_path());
    std::ofstream(mbox, std::ios::binary) << "From ann@example.com Thu May  4 03:02:10 2006\n"
                                             "From: \"Ann Lee\" <ann@example.com>\nSubject: hi\n\nhello\n\n";
    // The catalog and the settings are then read from and written under dir_.
    SetProgramFolder(dir_.string());
    QVERIFY(AddMailbox(mbox.string()));
    QVERIFY(AddMailbox((dir_ / "in").string()));  // not checked: left out
    {
      // The catalog lock is held only while the Checked flags are edited and is released at the
      // end of the block, before StartBackup reads the catalog.
      auto lock = TheMailboxCatalog().Lock();
      TheMailboxCatalog().At(0).Checked = 1;
      TheMailboxCatalog().At(1).Checked = 0;
    }
    Settings settings = CurrentSettings();
    settings.BackupFolder = (dir_ / "out").string() + "/";
    settings.AddDateTimeToFolderName = false;
    SetCurrentSettings(settings);

    TBackupProgressForm form;
    QSignalSpy done(&form, &TBackupProgressForm::BackupFinished);
    // With no arguments, StartBackup takes the checked catalog entries and the current settings,
    // and reads the mailboxes through the real library.
    QVERIFY(form.StartBackup());
    QVERIFY(done.wait(20000));
    // The signal's first argument is 0 here; in the test where a mailbox's files cannot be written
    // it is 1.
    QCOMPARE(done.at(0).at(0).toInt(), 0);
    QCOMPARE(form.ListModel->rowCount(), 1);
    QCOMPARE(form.ListModel->item(0, 1)->text(), QStringLiteral("complete"));
    // The path is made of the mailbox name, then the folder's last level, then the number and the
    // sender's display name.
    QCOMPARE(ListFiles(dir_ / "out"), std::vector<std::string>{"Inbox/Inbox/1 Ann Lee.eml"});
    // Reset so that later tests do not see these catalog entries.
    ResetMailboxCatalog();
  }

  void unusableBackupFolderStartsNothing_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("said");
    QTest::newRow("empty") << QString() << QStringLiteral("No backup folder is set. Choose one in the settings first.");
    QTest::newRow("under a file") << QStringLiteral("blocker/backup")
                                  << QStringLiteral("Cannot write into the backup folder \"%1/blocker/backup\". "
                                                    "Not a directory");
  }
  void unusableBackupFolderStartsNothing() {
    QFETCH(QString, folder);
    QFETCH(QString, said);
    // A regular file named blocker makes creating "blocker/backup" fail with the system's "Not a
    // directory".
    std::ofstream(dir_ / "blocker") << "a file where a folder should be";
    const QString base = QString::fromStdString(dir_.string());
    auto lib = std::make_shared<FakeLibrary>();
    lib->boxes["/m/box"].folders = {{"F", {Msg("Ann")}}};
    BackupOptions options;
    if (!folder.isEmpty()) options.BackupFolder = (base + "/" + folder).toStdString();
    TBackupProgressForm form;
    QString shown;
    // A zero-delay timer fires inside the modal message box's own event loop; it copies the text
    // and closes the box so that StartBackup can return.
    QTimer::singleShot(0, [&shown] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        shown = box->text();
        box->close();
      }
    });
    QVERIFY(!form.StartBackup({{"Box", "/m/box", 1}}, options, lib));
    // Where the expected text holds %1, the test directory is put in its place.
    QCOMPARE(shown, said.contains(QLatin1String("%1")) ? said.arg(base) : said);
    QVERIFY(!form.Running());
    QVERIFY(!form.isVisible());
    // A refused start leaves the library untouched.
    QVERIFY(lib->calls.empty());
  }

  // The run's status texts in the selected language: fixed texts, the one
  // naming a mailbox, the closing counts and the rows; a failed row stays red
  // in any language. Texts the run does not know pass as they are.
  void runTextsFollowTheLanguage() {
    // Language texts are read from Settings/<language>/language.ini under the program folder, one
    // tab-separated key and text per CRLF line.
    SetProgramFolder(dir_.string());
    fs::create_directories(dir_ / "Settings" / "Russian");
    std::ofstream(dir_ / "Settings" / "Russian" / "language.ini", std::ios::binary)
        << "BackupProgressForm.Status.Checking\tПроверка...\r\n"
           "BackupProgressForm.Status.CheckingMailbox\tПроверка ящика: %1\r\n"
           "BackupProgressForm.Status.StoppedAttachments\tОстановлено: писем %1, вложений с ошибкой %2.\r\n"
           "BackupProgressForm.Status.NotRead\tНе прочитано: %1.\r\n"
           "BackupProgressForm.Row.Fail\tошибка\r\n"
           "BackupProgressForm.FolderNotWritable\tНельзя писать в «%1». %2\r\n";
    // Restore clears the language on leaving the function, including when a failed QCOMPARE
    // returns early, so later tests see the built-in texts.
    LanguageTable()[0] = "Russian";
    struct Restore {
      ~Restore() { LanguageTable()[0].clear(); }
    } restore;
    TBackupProgressForm form;
    form.SetStatus("Checking Mailboxes...");
    QCOMPARE(form.Label17->text(), QStringLiteral("Проверка..."));
    // Whatever follows the "Checking Mailboxe: " prefix is put in place of %1, and a "%1" inside
    // the mailbox name is passed on as it is.
    form.SetStatus("Checking Mailboxe: Box 100%1");
    QCOMPARE(form.Label17->text(), QStringLiteral("Проверка ящика: Box 100%1"));
    form.SetStatus("Backup Mailboxes...");  // no key in this file: the built-in text
    QCOMPARE(form.Label17->text(), QStringLiteral("Backup Mailboxes..."));
    // Extra text after a known status stops the match, so the whole text passes unchanged.
    form.SetStatus("Checking Mailboxes... more");
    QCOMPARE(form.Label17->text(), QStringLiteral("Checking Mailboxes... more"));
    // Stopped, with failed attachments and two unread mailboxes: the translated texts are joined
    // by a space and the numbers are grouped (1,234).
    form.ShowSummary(1234, 5, 2, true, true);
    QCOMPARE(form.Label17->text(), QStringLiteral("Остановлено: писем 1,234, вложений с ошибкой 5. Не прочитано: 2."));
    form.ShowSummary(7, 0, 0, false, false);
    // For this case the language file has no key, so the built-in summary text is shown.
    QCOMPARE(form.Label17->text(), QString::fromStdString(BackupSummary(7, 0, 0, false, false)));

    form.AddMailboxRow("Box", "/m/box", "wait...", kRowWaiting);
    // "Fail" is shown translated, yet the row is still drawn red.
    form.SetRowStatus(0, "Fail");
    QCOMPARE(form.ListModel->item(0, 1)->text(), QStringLiteral("ошибка"));
    QStyleOptionViewItem option;
    option.index = form.ListModel->index(0, 1);
    form.ListView1AdvancedCustomDrawSubItem(1, option);
    QCOMPARE(option.palette.color(QPalette::Text), QColor(192, 0, 0));

    std::ofstream(dir_ / "blocker") << "a file";
    BackupOptions options;
    options.BackupFolder = (dir_ / "blocker" / "backup").string();
    QString shown;
    QTimer::singleShot(0, [&shown] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        shown = box->text();
        box->close();
      }
    });
    QVERIFY(!form.StartBackup({{"Box", "/m/box", 1}}, options, std::make_shared<FakeLibrary>()));
    // Only the translated frame is used; the system's reason, "Not a directory", stays in English.
    QCOMPARE(shown, QStringLiteral("Нельзя писать в «%1». Not a directory").arg(QString::fromStdString(options.BackupFolder)));
  }

  void filesThatCannotBeWrittenFailTheirMailbox() {
    // A file stands where the folder directory of "Box" goes: every message
    // of it fails; "Next" is written.
    auto lib = std::make_shared<FakeLibrary>();
    lib->boxes["/m/box"].folders = {{"F", {Msg("Ann"), Msg("Bob")}}};
    lib->boxes["/m/next"].folders = {{"G", {Msg("Cid")}}};
    fs::create_directories(dir_ / "Box");
    // A regular file stands where folder F's directory must be made, so every message of Box fails
    // to be written.
    std::ofstream(dir_ / "Box/F") << "in the way";
    BackupOptions options;
    options.BackupFolder = dir_.string();
    options.AddDateTimeToFolderName = false;
    TBackupProgressForm form;
    QSignalSpy done(&form, &TBackupProgressForm::BackupFinished);
    RunAndWait(form, {{"Box", "/m/box", 1}, {"Next", "/m/next", 1}}, options, lib);
    QCOMPARE(done.at(0).at(0).toInt(), 1);
    QCOMPARE(form.ListModel->item(0, 1)->text(), QStringLiteral("failed"));
    QCOMPARE(RowImage(form, 0), int(kRowFailed));
    QCOMPARE(form.ListModel->item(1, 1)->text(), QStringLiteral("complete"));
    QCOMPARE(RowImage(form, 1), int(kRowComplete));
    // Cid is saved; Ann and Bob fail, and each failure writes its own exception report.
    QCOMPARE(form.Label17->text(), QStringLiteral("Backup complete: 1 emails saved, 2 failed."));
    QCOMPARE(Lines(form.ExceptRichEdit).filter(QStringLiteral("Exception: Cannot create file")).size(), 2);
    // The picture is taken only when the environment variable names a file, and it is taken with
    // the details shown.
    if (qEnvironmentVariableIsSet("BACKUP_SCREENSHOT")) {  // a picture to look at
      form.Button2Click();
      form.grab().save(qEnvironmentVariable("BACKUP_SCREENSHOT"));
    }
  }

  void openBackupFolder() {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    TBackupProgressForm form;
    // With the folder field still empty, Button3 opens nothing.
    form.Button3Click();  // nothing entered yet: nothing opened
    QVERIFY(catcher.urls.isEmpty());
    // The trailing slash is kept in the URL that is opened.
    form.SetBackupFolderField(QString::fromStdString(dir_.string() + "/Box/Inbox/"));
    form.Button3Click();
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(dir_.string() + "/Box/Inbox/")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  }
};

// Creates the application object and runs every test slot of BackupWindowTest; the moc include
// follows because the Q_OBJECT classes are declared in this file.
QTEST_MAIN(BackupWindowTest)
#include "backup_window_test.moc"
