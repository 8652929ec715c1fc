// The mailbox manager, its dialogs and the viewer, offscreen.
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "Forms.h"
#include "LinkLabel.h"
#include "Localization.h"
#include "ModalShow.h"
#include "Startup.h"
#include "file_size_limit.h"
#include "TEmptyMailboxListForm.h"
#include "TMailboxManagerForm.h"
#include "TMailboxPropForm.h"
#include "TShowMailboxForm.h"
#include "catalog.h"
#include "keyvalue.h"
#include "mailboxrows.h"
#include "messagelist.h"
#include "platform.h"
#include "rowsort.h"
#include "startup.h"
#include "text.h"

using namespace quarrow;
using namespace quarrow::ui;
namespace fs = std::filesystem;

namespace {

// Zero-fills the whole field before copying, so the result always ends in a NUL byte. Text longer
// than VELKA_TEXT_FIELD - 1 bytes is cut to that length. Shorter text leaves the rest of the field
// zero, so a field reused for a shorter name keeps no stale tail.
void SetText(char (&field)[VELKA_TEXT_FIELD], const std::string &text) {
  std::memset(field, 0, VELKA_TEXT_FIELD);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), VELKA_TEXT_FIELD - 1));
}

// Builds the library's file-time value from calendar parts through platform::JoinFileTime. Hour,
// minute and second default to zero, so Ft(2021, 1, 2) is the start of that day. Tests use
// descending days to fix the viewer's newest-first order.
int64_t Ft(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return platform::JoinFileTime({y, mo, d, h, mi, s});
}

// ---- a mailbox the test controls ----

struct FakeMessage {
  // info is what GetMailProp hands back, except that HasAttachments is always overwritten from
  // attachments. body is what GetMailBody serves, and source is what GetMail serves.
  MessageInfo info{};
  std::string body, source;
  std::vector<std::pair<std::string, std::string>> attachments;  // name, bytes
  // Each flag makes one library call fail for this message. failProps fails GetMailProp with
  // OMS_BADMESSAGE, failBody fails GetMailBodyLength, and failAttach fails GetAttachLength with
  // OMS_NOATTACH.
  bool failProps = false, failBody = false, failAttach = false;
  std::optional<std::string> addressList;  // GetMailAddressList's text; none: the call fails
};
struct FakeFolder {
  // A template for GetFolderProp. MessageCount is not kept here but recomputed from
  // messages.size() on every read, so tests may push messages after Add.
  FolderInfo info{};
  std::vector<FakeMessage> messages;
};

// FromAddress is derived as from + "@x.test" and ToName is fixed to "Reader". The body mixes
// "\r\n", a lone "\r" and a lone "\n" line ending, so the viewer's handling of all three is
// exercised. textSourceAndTheTwoViewActions expects "Body of first\nsecond line\nthird line\nlast"
// from it.
FakeMessage Msg(const std::string &from, const std::string &subject, int64_t size, int64_t date) {
  FakeMessage m;
  SetText(m.info.FromName, from);
  SetText(m.info.FromAddress, from + "@x.test");
  SetText(m.info.ToName, "Reader");
  SetText(m.info.Subject, subject);
  m.info.MessageSize = size;
  m.info.MessageDate = date;
  m.body = "Body of " + subject + "\r\nsecond line\rthird line\nlast";
  m.source = "Subject: " + subject + "\r\n\r\nsource text";
  return m;
}

// A MailLibrary that answers every call from the folders vector, with the folder argument as an
// index into it and the message argument as an index into that folder's messages. The handle
// argument is ignored, except that CloseMailbox records it. Tests shape folders and messages
// before building the viewer, and some change them afterwards so that a later read sees the
// change.
class FakeLibrary : public MailLibrary {
 public:
  std::vector<FakeFolder> folders;
  // The folder number at which GetFolderProp returns OMS_FOLDERNOTFOUND. The default of -1 matches
  // no folder, so by default every folder reads.
  int failFolderAt = -1;
  // Each GetMailProp sleeps 200 microseconds. With 5000 messages that is at least a second of
  // loading, long enough for a close to arrive mid-load.
  bool slow = false;  // properties take a while (a folder still loading)
  // Every handle given to CloseMailbox, in call order, so a test can check both which handle was
  // closed and how many times.
  std::vector<MailboxHandle> closed;

  // FolderNumber is the folder's position in folders, the same index the other calls receive.
  // Generated message i has size 100 + (i * 7 % 50); for example, i = 8 gives 56 % 50 = 6, so 106.
  // Its date offset repeats every 97 messages, so large folders hold many equal dates. The
  // returned reference points into folders and holds only until the next Add, whose push_back may
  // move the vector.
  FakeFolder &Add(const std::string &name, int32_t id, int32_t parent, size_t messages = 0) {
    FakeFolder f;
    SetText(f.info.FolderName, name);
    f.info.FolderId = id;
    f.info.ParentId = parent;
    f.info.FolderNumber = static_cast<int32_t>(folders.size());
    for (size_t i = 0; i < messages; ++i)
      f.messages.push_back(Msg("sender" + std::to_string(i), "subject " + std::to_string(i),
                               static_cast<int64_t>(100 + i * 7 % 50), Ft(2020, 1, 1) + static_cast<int64_t>(i % 97) * 600'000'000));
    folders.push_back(std::move(f));
    return folders.back();
  }
  // Returns null for any folder or message number out of range, negative or too large. The calls
  // that check its result turn that into an error code.
  const FakeMessage *Find(int32_t f, int32_t m) const {
    if (f < 0 || static_cast<size_t>(f) >= folders.size()) return nullptr;
    const auto &ms = folders[static_cast<size_t>(f)].messages;
    return m >= 0 && static_cast<size_t>(m) < ms.size() ? &ms[static_cast<size_t>(m)] : nullptr;
  }

  int32_t CloseMailbox(MailboxHandle h) override {
    closed.push_back(h);
    return 0;
  }
  int32_t GetFolderCount(MailboxHandle) override { return static_cast<int32_t>(folders.size()); }
  // Copies the template and then overwrites MessageCount with the live message count. The failure
  // for failFolderAt is checked first, so that folder's data is never read.
  int32_t GetFolderProp(MailboxHandle, int32_t f, FolderInfo *info) override {
    if (f == failFolderAt) return OMS_FOLDERNOTFOUND;
    *info = folders[static_cast<size_t>(f)].info;
    info->MessageCount = static_cast<int32_t>(folders[static_cast<size_t>(f)].messages.size());
    return 0;
  }
  // Fails with OMS_BADMESSAGE for a missing message or a set failProps. HasAttachments is set from
  // whether the attachment list is empty.
  int32_t GetMailProp(MailboxHandle, int32_t f, int32_t m, MessageInfo *info) override {
    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const FakeMessage *msg = Find(f, m);
    if (!msg || msg->failProps) return OMS_BADMESSAGE;
    *info = msg->info;
    info->HasAttachments = !msg->attachments.empty();
    return 0;
  }
  // Reports the length of the raw source, which sizes the buffer GetMail fills next.
  int32_t GetMailLength(MailboxHandle, int32_t f, int32_t m, uint32_t *length) override {
    const FakeMessage *msg = Find(f, m);
    if (!msg) return OMS_BADMESSAGE;
    *length = static_cast<uint32_t>(msg->source.size());
    return 0;
  }
  // Copies exactly source.size() bytes with no terminator. The caller's buffer is sized from
  // GetMailLength.
  int32_t GetMail(MailboxHandle, int32_t f, int32_t m, void *buffer) override {
    const FakeMessage *msg = Find(f, m);
    std::memcpy(buffer, msg->source.data(), msg->source.size());
    return 0;
  }
  // Fails for a missing message or a set failBody. The viewer then shows the error text in place
  // of the body.
  int32_t GetMailBodyLength(MailboxHandle, int32_t f, int32_t m, uint32_t *length) override {
    const FakeMessage *msg = Find(f, m);
    if (!msg || msg->failBody) return OMS_BADMESSAGE;
    *length = static_cast<uint32_t>(msg->body.size());
    return 0;
  }
  // Copies body.size() bytes with no terminator. The buffer is sized by GetMailBodyLength.
  int32_t GetMailBody(MailboxHandle, int32_t f, int32_t m, void *buffer) override {
    const FakeMessage *msg = Find(f, m);
    std::memcpy(buffer, msg->body.data(), msg->body.size());
    return 0;
  }
  // Returns the attachment count, or the negated OMS_BADMESSAGE code when the message is missing,
  // so a negative result marks failure.
  int32_t GetAttachCount(MailboxHandle, int32_t f, int32_t m) override {
    const FakeMessage *msg = Find(f, m);
    return msg ? static_cast<int32_t>(msg->attachments.size()) : -OMS_BADMESSAGE;
  }
  // Attachment numbers are offset by 100 from the index, and GetAttachLength and GetAttach
  // subtract 100 to get the index back. For example, index 2 is reported as 102 and read back as
  // element 2. This checks that the viewer passes the reported number rather than the position.
  int32_t GetAttachProp(MailboxHandle, int32_t f, int32_t m, int32_t a, AttachInfo *info) override {
    const FakeMessage *msg = Find(f, m);
    *info = AttachInfo{};
    SetText(info->AttachName, msg->attachments[static_cast<size_t>(a)].first);
    info->AttachNumber = static_cast<uint16_t>(100 + a);
    return 0;
  }
  // failAttach fails the length call only, with OMS_NOATTACH. A viewer that checks the length
  // never reaches GetAttach for that message.
  int32_t GetAttachLength(MailboxHandle, int32_t f, int32_t m, uint16_t n, uint32_t *length) override {
    const FakeMessage *msg = Find(f, m);
    if (msg->failAttach) return OMS_NOATTACH;
    *length = static_cast<uint32_t>(msg->attachments[n - 100u].second.size());
    return 0;
  }
  int32_t GetAttach(MailboxHandle, int32_t f, int32_t m, uint16_t n, void *buffer) override {
    const std::string &bytes = Find(f, m)->attachments[n - 100u].second;
    std::memcpy(buffer, bytes.data(), bytes.size());
    return 0;
  }
  // An empty optional fails the length call, so the viewer falls back to the recipient fields in
  // MessageInfo. A present string, even an empty one, succeeds.
  int32_t GetMailAddressListLength(MailboxHandle, int32_t f, int32_t m, uint32_t *length) override {
    const FakeMessage *msg = Find(f, m);
    if (!msg || !msg->addressList) return OMS_BADMESSAGE;
    *length = static_cast<uint32_t>(msg->addressList->size());
    return 0;
  }
  // Copies the address-list text without a terminator. The buffer is sized by
  // GetMailAddressListLength.
  int32_t GetMailAddressList(MailboxHandle, int32_t f, int32_t m, void *buffer) override {
    const std::string &text = *Find(f, m)->addressList;
    std::memcpy(buffer, text.data(), text.size());
    return 0;
  }
};

// The handle every fake viewer is given. FakeLibrary ignores it except when recording a close, and
// closingClosesTheHandleOnce compares the recorded list against it.
constexpr MailboxHandle kFakeHandle = 0x7001;

// An mbox of n messages; message i is dated day i + 1 of January 2020.
std::string MboxText(int n, const std::string &tag) {
  // Builds the text by appending one message per loop pass, each a "From " envelope line, headers,
  // a blank line, a one-line body and a closing blank line.
  std::string s;
  for (int i = 0; i < n; ++i) {
    // Days wrap after 28, so messages 0 to 27 get days 1 to 28 and message 28 gets day 1 again.
    const std::string day = std::to_string(i % 28 + 1);
    s += "From sender" + std::to_string(i) + "@x.test Wed Jan  1 12:00:00 2020\n";
    s += "From: Sender " + std::to_string(i) + " <sender" + std::to_string(i) + "@x.test>\n";
    s += "To: reader@x.test\nSubject: " + tag + " " + std::to_string(i) + "\n";
    s += "Date: " + day + " Jan 2020 10:00:00 +0000\n\nHello " + std::to_string(i) + "\n\n";
  }
  return s;
}

// Input as the window system delivers it: through the widget's window, where
// Qt applies modality (QTest's widget overloads bypass it).
void SystemClick(QWidget *w, QPoint at = QPoint(-1, -1)) {
  // A point of (-1, -1) stands for the widget's centre. The point is mapped into top-level
  // coordinates because the click is sent to the top-level QWindow and not to the widget.
  QWidget *top = w->window();
  if (at == QPoint(-1, -1)) at = w->rect().center();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, w->mapTo(top, at));
}
// The key goes to the top-level QWindow and reaches the focused widget from there, so the caller
// sets focus first.
void SystemKey(QWidget *w, Qt::Key key) { QTest::keyClick(w->window()->windowHandle(), key); }

// A server on 127.0.0.1 that only counts the connections made to it.
class CountingServer {
 public:
  // The address is value-initialised, so the port is 0 and the system picks a free one, which
  // getsockname then reads back. The socket is non-blocking so that accept4 in Connections returns
  // at once when nothing is pending. Any failed step stops the whole test run through qFatal.
  CountingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      qFatal("no local server");
    port_ = ntohs(a.sin_port);
  }
  ~CountingServer() { ::close(fd_); }
  QString Url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path)); }
  // Connections made so far.
  int Connections() {
    // Accepts and closes every pending connection until accept4 fails, which on this non-blocking
    // socket includes having nothing to accept. The count is cumulative across calls. A connection
    // is counted only once it is pending, so callers wait before asking.
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ::close(c);
      ++count_;
    }
    return count_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  // The running total of connections accepted by Connections.
  int count_ = 0;
};

// A depth-first pre-order walk that indents each caption by two spaces per level. A root "Root
// (4)" with child "Inbox (5)" and grandchild "Sub (1)" gives "Root (4)", "  Inbox (5)" and "
// Sub (1)".
QStringList Captions(QTreeWidget *tree) {
  QStringList out;
  // std::function, not auto, because the lambda calls itself by name.
  std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *item, int depth) {
    out << QString(depth * 2, QLatin1Char(' ')) + item->text(0);
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
  return out;
}

}  // namespace

// A Qt Test object whose private slots each run between init and cleanup. Each test gets its own
// temporary program folder, settings, catalog and environment. The manager's message boxes,
// confirmations and external opener are redirected into the fields below, so no real dialog or
// desktop program appears.
class MailboxWindowTest : public QObject {
  Q_OBJECT
  QTemporaryDir *tmp = nullptr;
  // The temporary program folder as a std::string, the base for File, Ini and the expected paths.
  std::string dir;
  // Every URL passed to the external opener installed in init, in order.
  QList<QUrl> opened;
  // Text passed to a manager's or dialog's ShowMessage hook.
  QStringList messages;
  QStringList questions;    // asked by a manager's Confirm
  bool answerYes = true;    // its answer
  // HOME and MAIL as they were before init, put back in cleanup.
  QByteArray oldHome, oldMail;

  // main.ini inside the program folder, where the forms store sort and pane settings.
  std::string Ini() const { return dir + "/Settings/main.ini"; }
  // Creates the parent folders, then writes the bytes. The default content is a single byte "x",
  // which is why propertiesOkWithAnEmptyNameChangesNothing expects a size of "1". Returns the full
  // path.
  std::string File(const std::string &name, const std::string &bytes = "x") {
    const std::string path = dir + "/" + name;
    ForceDirectories(path.substr(0, path.rfind('/')));
    WriteFileAtomic(path, bytes);
    return path;
  }
  // The paths in the catalog file.
  std::set<std::string> CatalogPaths() const {
    // Loads the catalog file into a separate MailboxCatalog, so the result shows what was saved,
    // not the in-memory catalog.
    MailboxCatalog onDisk;
    onDisk.LoadFrom(CatalogFilePath());
    std::set<std::string> out;
    for (size_t i = 0; i < onDisk.Count(); ++i) out.insert(onDisk.At(i).Path.Text());
    return out;
  }
  // A linear search of the in-memory catalog by exact path. A missing path stops the whole run
  // through qFatal. The returned reference is into the live catalog, so assigning through it
  // changes what the manager reads.
  MailboxEntry &Entry(const std::string &path) {
    MailboxCatalog &c = TheMailboxCatalog();
    for (size_t i = 0; i < c.Count(); ++i)
      if (c.At(i).Path.Text() == path) return c.At(i);
    qFatal("no entry %s", path.c_str());
  }
  TMailboxManagerForm *Manager() {
    // The caller owns the returned window, through a QScopedPointer or the deletion in cleanup.
    // Its ShowMessage and Confirm hooks write into messages and questions instead of opening
    // boxes, and Confirm answers with answerYes.
    auto *m = new TMailboxManagerForm;
    m->ShowMessage = [this](QWidget *, const QString &text) { messages << text; };
    m->Confirm = [this](QWidget *, const QString &text) {
      questions << text;
      return answerYes;
    };
    return m;
  }
  // A viewer over the fake library, shown, its first folder loaded.
  TShowMailboxForm *Viewer(std::shared_ptr<FakeLibrary> lib) {
    // The spy is created before SetMailbox, so a FolderLoaded emitted during that call is not
    // missed. The wait only happens when the library has folders, because an empty library never
    // loads one. The QTRY macro sits in a void lambda because on failure it returns from its
    // enclosing function, and this function returns a pointer.
    auto *v = new TShowMailboxForm(nullptr, lib);
    QSignalSpy loaded(v, &TShowMailboxForm::FolderLoaded);
    v->SetMailbox(kFakeHandle, QStringLiteral("fake mailbox"));
    v->show();
    if (!lib->folders.empty()) [&] { QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 10000); }();
    return v;
  }
  static QString Cell(TShowMailboxForm *v, int row, int column) {
    // Reads the display text of one cell of the viewer's message list through its model.
    return v->ListView1->model()->index(row, column).data().toString();
  }
  static void SelectFolder(TShowMailboxForm *v, QTreeWidgetItem *item) {
    // The spy is set up before the current item changes, so a synchronous FolderLoaded is still
    // counted. Waits up to 10 seconds for the load to finish.
    QSignalSpy loaded(v, &TShowMailboxForm::FolderLoaded);
    v->TreeView->setCurrentItem(item);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 10000);
  }

 private slots:
  void init() {
    // A fresh temporary folder for each test. The first language.ini holds only the four manager
    // keys the tests read back, with %1 and %2 placeholders.
    tmp = new QTemporaryDir;
    dir = S(tmp->path());
    File("Settings/main.ini", "SelectedLanguage\t0\r\nLanguage\tEnglish\r\n");
    File("Settings/English/language.ini",
         "MailboxManagerForm.StartSearchToolButton\tSearch\r\nMailboxManagerForm.StopSearchToolButton\tStop\r\n"
         "MailboxManagerForm.SearchFinished\tSearch finished: %1 mailbox(es) found, %2 new\r\n"
         "MailboxManagerForm.NotAMailbox\t\"%1\" cannot be opened as a mailbox: %2\r\n");
    // SetProgramFolder points settings, language files and the catalog into the temporary folder.
    SetProgramFolder(dir);
    // The default mail profile's store opens: the spool file of an empty home.
    oldHome = qgetenv("HOME");
    oldMail = qgetenv("MAIL");
    fs::create_directories(dir + "/home");
    qputenv("HOME", QByteArray::fromStdString(dir + "/home"));
    // MAIL points to a one-message mbox, so the default store opens. addFileFolderAndMapiEntry
    // points it at a missing file to make that store fail.
    qputenv("MAIL", QByteArray::fromStdString(File("spool", MboxText(1, "spool"))));
    // Global state the forms read is reset so no test sees the last one's: language 0 is English,
    // no hand-over hooks are set, the viewer sorts by date, and a command-line search is allowed
    // but not requested.
    LanguageTable()[0] = "English";
    SelectedLanguage() = 0;
    ResetMailboxCatalog();
    Hooks() = FormHooks{};
    ViewerSortedColumn() = kMessageDateColumn;
    SearchOnCommandLine() = true;
    SearchRequested() = false;
    SetCommandLine({});
    opened.clear();
    messages.clear();
    questions.clear();
    answerYes = true;
    // Records URLs instead of handing them to the desktop, so tests can check what would have been
    // opened.
    SetExternalOpener([this](const QUrl &u) { opened << u; });
  }
  void cleanup() {
    // Parentless top-level windows are gathered as QPointers before any is deleted. If one
    // deletion takes another window with it, that pointer becomes null and deleting null does
    // nothing.
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (!w->parentWidget()) windows << w;
    for (QPointer<QWidget> &w : windows) delete w.data();
    ResetMailboxCatalog();
    Hooks() = FormHooks{};
    // Puts HOME and MAIL back. Deleting the temporary folder then removes every file the test
    // wrote.
    qputenv("HOME", oldHome);
    qputenv("MAIL", oldMail);
    delete tmp;
  }

  // ---- manager ----

  void emptyListShowsThePanelAndDisablesTheList() {
    // With an empty catalog, the panel covers the disabled list and the status reads "0 item(s)".
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->show();
    QVERIFY(m->Panel1->isVisible());
    QVERIFY(!m->MailboxList->isEnabled());
    QCOMPARE(m->StatusPanel0->text(), QStringLiteral("0 item(s)"));
    // The panel sits centred over the list.
    QCOMPARE(m->Panel1->x(), m->MailboxList->width() / 2 - m->Panel1->width() / 2);

    // One mailbox plus a RefreshMailboxList is enough to hide the panel and enable the list again.
    AddMailbox(File("a.pst"));
    m->RefreshMailboxList();
    QVERIFY(!m->Panel1->isVisible());
    QVERIFY(m->MailboxList->isEnabled());
    QCOMPARE(m->StatusPanel0->text(), QStringLiteral("1 item(s)"));
  }

  void rowsAreDrawnByPathKindFavouriteAndSortedColumn() {
    // A file of 1,234,567 bytes checks the size column's thousands separators. gone is added while
    // it exists and deleted afterwards, so its row stands for a path that no longer exists.
    const std::string file = File("box.pst", std::string(1234567, 'x')), gone = File("gone.mbx");
    QVERIFY(AddMailbox(kDefaultMapiMailbox));
    QVERIFY(AddMailbox(file));
    // A path ending in "/" is a folder entry, drawn green like the kDefaultMapiMailbox entry.
    QVERIFY(AddMailbox(dir + "/"));
    QVERIFY(AddMailbox(gone));
    fs::remove(gone);
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->MailboxListColumnClick(kPathColumn);  // order -2, sorted by path: Z to A
    m->show();
    std::vector<MailboxRow> &rows = m->Rows();
    QCOMPARE(rows.size(), size_t(4));
    auto rowOf = [&](const std::string &path) {
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].path == path) return static_cast<int>(i);
      return -1;
    };
    // Colours by path kind: the default store and folders green, an existing file black, a missing
    // path grey.
    const QColor green(0, 0x80, 0), grey(0x80, 0x80, 0x80);
    QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(rowOf(std::string(kDefaultMapiMailbox)), kNameColumn).text, green);
    QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(rowOf(dir + "/"), kNameColumn).text, green);
    QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(rowOf(file), kNameColumn).text, QColor(Qt::black));
    QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(rowOf(gone), kNameColumn).text, grey);
    QVERIFY(m->MailboxListAdvancedCustomDrawSubItem(0, kNameColumn).bold);
    // In row 0, the size column is drawn in dark blue and the path column in grey.
    QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(0, kSizeColumn).text, QColor(0x0B, 0x33, 0x7D));
    QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(0, kPathColumn).text, grey);
    // Odd rows, and the sorted column (path) on every row.
    QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(1, kNameColumn).background, QColor(0xFB, 0xFD, 0xFF));
    QVERIFY(!m->MailboxListAdvancedCustomDrawSubItem(2, kNameColumn).background.isValid());
    for (int r = 0; r < 4; ++r)
      QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(r, kPathColumn).background, QColor(0xF5, 0xF5, 0xF5));
    // Texts of the file row; the MAPI row shows "-" twice.
    const QAbstractItemModel *model = m->MailboxList->model();
    const int f = rowOf(file);
    QCOMPARE(model->index(f, kSizeColumn).data().toString(), QStringLiteral("1,234,567"));
    QCOMPARE(model->index(f, kNameColumn).data().toString(), QStringLiteral("box.pst"));
    QCOMPARE(model->index(rowOf(std::string(kDefaultMapiMailbox)), kDateColumn).data().toString(), QStringLiteral("-"));
    QCOMPARE(model->index(f, kTypeColumn).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // A favourite turns red, whatever its path; column 0 sorted shades the whole row.
    m->SelectRow(rowOf(gone));
    m->FavoritActionExecute();
    QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(rowOf(gone), kNameColumn).text, QColor(0xFF, 0, 0));
    // With the type column (column 0) sorted, every cell of a row takes the sorted-column shade,
    // not only column 0.
    m->MailboxListColumnClick(kTypeColumn);
    for (int c = 0; c < kMailboxColumns; ++c)
      QCOMPARE(m->MailboxListAdvancedCustomDrawSubItem(1, c).background, QColor(0xF5, 0xF5, 0xF5));
    // Columns grew to fit the longest name.
    QVERIFY(m->MailboxList->header()->sectionSize(kNameColumn) >=
            m->MailboxList->fontMetrics().horizontalAdvance(QStringLiteral("MAPIDefault")) + 25);
  }

  void sortStateIsKeptInMainIniOnClose() {
    // The sizes are 2, 6 and 4 bytes, so a size sort descending gives big, Alpha, small.
    AddMailbox(File("small.pst", "ab"));
    AddMailbox(File("big.pst", "abcdef"));
    AddMailbox(File("Alpha.mbx", "abcd"));
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->show();
    auto names = [&] {
      QStringList n;
      for (const MailboxRow &r : m->Rows()) n << Q(r.name);
      return n;
    };
    // The default with no stored setting is the size column, largest first.
    QCOMPARE(names(), (QStringList{"big.pst", "Alpha.mbx", "small.pst"}));  // size, largest first
    // One click on the sorted size column reverses it and stores order -2 with column 2 when the
    // window closes.
    m->MailboxListColumnClick(kSizeColumn);
    QCOMPARE(names(), (QStringList{"small.pst", "Alpha.mbx", "big.pst"}));
    m->close();
    QCOMPARE(ReadSetting("MailboxSortOrder"), std::string("-2"));
    QCOMPARE(ReadSetting("MailboxSortedColumn"), std::string("2"));
    m->show();
    // A click on the name column sorts A to Z without regard to case (Alpha before big) and stores
    // order 1 with column 1.
    m->MailboxListColumnClick(kNameColumn);
    QCOMPARE(names(), (QStringList{"Alpha.mbx", "big.pst", "small.pst"}));
    m->close();
    QCOMPARE(ReadSetting("MailboxSortOrder"), std::string("1"));
    QCOMPARE(ReadSetting("MailboxSortedColumn"), std::string("1"));

    // A stored -1 becomes 1 at the first click.
    WriteSetting("MailboxSortOrder", "-1");
    // A new window reads the stored order, -1, at construction, and a click turns it into 1.
    QScopedPointer<TMailboxManagerForm> again(Manager());
    QCOMPARE(again->SortState().order, -1);
    again->MailboxListColumnClick(kDateColumn);
    QCOMPARE(again->SortState().order, 1);
  }

  void checkBoxClicksReachTheEntryOnlyThroughTheCopyingCommands() {
    // Both entries start unchecked, so any checked state seen later comes from the clicks tested
    // here.
    const std::string a = File("a.pst"), b = File("b.pst");
    AddMailbox(a);
    AddMailbox(b);
    Entry(a).Checked = 0;
    Entry(b).Checked = 0;
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->show();
    QAbstractItemModel *model = m->MailboxList->model();
    // Finds a path's current row, since sorting decides the row order.
    auto rowOf = [&](const std::string &p) {
      for (size_t i = 0; i < m->Rows().size(); ++i)
        if (m->Rows()[i].path == p) return static_cast<int>(i);
      return -1;
    };
    // A click, then a rebuild (Set favorit): the click is lost.
    QVERIFY(model->setData(model->index(rowOf(a), 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(Entry(a).Checked, uint8_t(0));
    // The favourite command rebuilds the rows from the catalog, which throws away the pending
    // click on a. b's favourite mark is stored at once.
    m->SelectRow(rowOf(b));
    m->FavoritActionExecute();
    QCOMPARE(Entry(a).Checked, uint8_t(0));
    QCOMPARE(model->index(rowOf(a), 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(Entry(b).Favorite, uint8_t(1));

    // A click, then closing the window: stored.
    model->setData(model->index(rowOf(a), 0), Qt::Checked, Qt::CheckStateRole);
    m->close();
    QCOMPARE(Entry(a).Checked, uint8_t(1));
    // Reloading from the file proves the close stored the click on disk, not only in memory.
    LoadMailboxCatalog();  // the file holds it too
    QCOMPARE(Entry(a).Checked, uint8_t(1));
    QCOMPARE(Entry(b).Checked, uint8_t(0));

    // Check selected / Undo check / Check all copy and save at once.
    m->show();
    m->SelectRow(rowOf(b));
    // The expected outcome, b checked and a not, shows that a is not among the selected rows when
    // the command runs.
    m->SelectRow(rowOf(a), false);
    m->CheckSelectedActionExecute();
    LoadMailboxCatalog();
    QCOMPARE(Entry(a).Checked, uint8_t(0));
    QCOMPARE(Entry(b).Checked, uint8_t(1));
    m->RefreshMailboxList();
    // Undo check inverts each entry: a goes from 0 to 1 and b from 1 to 0.
    m->UndoCheckActionExecute();
    QCOMPARE(Entry(a).Checked, uint8_t(1));
    QCOMPARE(Entry(b).Checked, uint8_t(0));
    // Check all checks both entries and saves at once, so after a reload their sum is 2.
    m->CheckAllActionExecute();
    LoadMailboxCatalog();
    QCOMPARE(Entry(a).Checked + Entry(b).Checked, 2);
  }

  void selectionAfterDeleteStaysAtItsPosition() {
    // Each file's content is its own name, so sizes differ and give no two rows the same size.
    for (const char *n : {"1.pst", "2.pst", "3.pst", "4.pst"}) AddMailbox(File(n, n));
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->MailboxListColumnClick(kNameColumn);
    m->MailboxListColumnClick(kNameColumn);  // order 1 again: names A to Z
    m->show();
    m->MailboxList->clearSelection();
    // Deleting row 1 of four leaves the selection at index 1, which now holds "3.pst" since the
    // rows are 1, 3, 4 sorted A to Z.
    m->SelectRow(1);
    m->DeleteActionExecute();
    QCOMPARE(m->Rows().size(), size_t(3));
    QCOMPARE(m->FirstSelectedRow(), 1);
    QCOMPARE(Q(m->Rows()[1].name), QStringLiteral("3.pst"));
    QCOMPARE(TheMailboxCatalog().Count(), size_t(3));

    m->MailboxList->clearSelection();
    // Deleting the last of three rows leaves no row at that index, so nothing stays selected (-1).
    m->SelectRow(2);
    m->DeleteActionExecute();
    QCOMPARE(m->Rows().size(), size_t(2));
    QCOMPARE(m->FirstSelectedRow(), -1);

    // Nothing selected: nothing removed.
    m->MailboxList->clearSelection();
    // With nothing selected the command removes nothing, and the catalog still holds two entries.
    m->DeleteActionExecute();
    QCOMPARE(TheMailboxCatalog().Count(), size_t(2));
  }

  void deleteAsksOnceAndTheDeleteKeyDeletes() {
    for (const char *n : {"1.pst", "2.pst", "3.pst"}) AddMailbox(File(n, n));
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->show();
    m->MailboxList->clearSelection();
    m->SelectRow(0);
    // Two rows are selected, so the single question names the count "2", not each path.
    m->SelectRow(2);
    // "No" keeps everything.
    answerYes = false;
    m->DeleteToolButton->click();
    QCOMPARE(questions.size(), 1);
    QVERIFY(questions[0].contains(QStringLiteral("2")));
    QCOMPARE(TheMailboxCatalog().Count(), size_t(3));
    // "Yes" by the Delete key removes both selected rows after one question.
    answerYes = true;
    // The Delete key goes to the list and takes the same path as the button: one more question,
    // then both rows go.
    m->MailboxList->setFocus();
    QTest::keyClick(m->MailboxList, Qt::Key_Delete);
    QCOMPARE(questions.size(), 2);
    QCOMPARE(TheMailboxCatalog().Count(), size_t(1));
    QCOMPARE(m->Rows().size(), size_t(1));
    // One row names its path in the question.
    m->SelectRow(0);
    answerYes = false;
    QTest::keyClick(m->MailboxList, Qt::Key_Delete);
    QVERIFY(questions.last().contains(Q(m->Rows()[0].path)));
    QCOMPARE(TheMailboxCatalog().Count(), size_t(1));
  }

  void addFileFolderAndMapiEntry() {
    QScopedPointer<TMailboxManagerForm> m(Manager());
    // A real two-message mbox the library opens, beside a .pst that holds only text and does not
    // open.
    const std::string file = File("mail/added.mbx", MboxText(2, "added"));
    const std::string broken = File("other/broken.pst", "not a store");
    // A Maildir layout with cur, new and tmp, accepted by the folder command below.
    fs::create_directories(dir + "/Maildir/cur");
    fs::create_directories(dir + "/Maildir/new");
    fs::create_directories(dir + "/Maildir/tmp");
    QString picked = Q(file), startedIn, offered;
    // The choosers return fixed answers and record the start folder and the filter they were
    // given. An empty QString stands for a cancelled dialog.
    m->ChooseFile = [&](QWidget *, const QString &start, const QString &filter) {
      startedIn = start;
      offered = filter;
      return picked;
    };
    m->ChooseFolder = [&](QWidget *, const QString &start) {
      startedIn = start;
      return Q(dir + "/Maildir/");
    };
    m->show();
    m->OpenFileActionExecute();
    // The first pick starts at home; the filter offers mailbox types and all files.
    QCOMPARE(startedIn, Q(dir + "/home"));
    QVERIFY(offered.contains(QStringLiteral("*.pst")) && offered.contains(QStringLiteral("(*)")));
    m->OpenFileActionExecute();  // already there: nothing changes, nothing said
    // The next dialog starts in the folder of the last pick. The repeat pick of the same file adds
    // no row and shows no message.
    QCOMPARE(startedIn, Q(dir + "/mail"));
    QCOMPARE(m->Rows().size(), size_t(1));
    QVERIFY(messages.isEmpty());
    // A file the library does not open is not added; the message names it and why.
    picked = Q(broken);
    m->OpenFileActionExecute();
    QCOMPARE(m->Rows().size(), size_t(1));
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages[0].startsWith(QStringLiteral("\"") + Q(broken) + QStringLiteral("\" cannot be opened")));
    messages.clear();
    m->OpenFolderActionExecute();
    // The folder dialog starts in dir/other, where the refused file was picked, so the last pick
    // sets the start folder even when it failed.
    QCOMPARE(startedIn, Q(dir + "/other"));
    // The trailing "/" returned by the chooser is dropped, so the stored path is dir + "/Maildir"
    // and its name is "Maildir".
    QCOMPARE(m->Rows().size(), size_t(2));
    // A folder that holds no mail store is refused too.
    m->ChooseFolder = [&](QWidget *, const QString &) { return Q(dir + "/home"); };
    m->OpenFolderActionExecute();
    QCOMPARE(m->Rows().size(), size_t(2));
    QCOMPARE(messages.size(), 1);
    messages.clear();
    // The default store that does not open is not added; a message says why.
    qputenv("MAIL", QByteArray::fromStdString(dir + "/no-spool"));
    m->OpenDefaultMSOutlookExpressActionExecute();
    QCOMPARE(m->Rows().size(), size_t(2));
    QCOMPARE(messages, QStringList{"\"Default MAPI Mailbox\" cannot be opened as a mailbox: " + Q(ResultText(OMS_NOPROFILEOPEN))});
    qputenv("MAIL", QByteArray::fromStdString(dir + "/spool"));
    // With MAIL restored the default store is added as a third row. The message count stays at 1,
    // so success adds no message.
    m->OpenDefaultMSOutlookExpressActionExecute();
    QCOMPARE(m->Rows().size(), size_t(3));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(Entry(dir + "/Maildir").Name.Text(), std::string("Maildir"));
    QCOMPARE(Entry(std::string(kDefaultMapiMailbox)).Name.Text(), std::string(kMapiEntryName));
    // An empty choice means cancel, and the catalog keeps its three entries.
    m->ChooseFile = [](QWidget *, const QString &, const QString &) { return QString(); };
    m->OpenFileActionExecute();
    QCOMPARE(TheMailboxCatalog().Count(), size_t(3));
  }

  // A list that cannot be saved (a full disk: a limit on the file size that
  // two entries pass) is told once with the system's reason; the entries it
  // left out show "(not saved)" in italics with the reason as their tooltip
  // until a save succeeds; a later failure is told again.
  void unsavedEntriesAreMarkedAndTheFailureToldOnce() {
    // Every file pick is routed through picked, so add() can pass each new file to
    // OpenFileActionExecute.
    QScopedPointer<TMailboxManagerForm> m(Manager());
    QString picked;
    m->ChooseFile = [&](QWidget *, const QString &, const QString &) { return picked; };
    m->show();
    auto add = [&](const char *name) {
      picked = Q(File(std::string("mail/") + name, MboxText(1, name)));
      m->OpenFileActionExecute();
    };
    // Sorted captions, so the check does not depend on the list's sort order.
    auto names = [&] {
      QStringList out;
      for (int r = 0; r < m->MailboxList->model()->rowCount(); ++r)
        out << m->MailboxList->model()->index(r, kNameColumn).data().toString();
      out.sort();
      return out;
    };
    add("a.mbx");
    QVERIFY(messages.isEmpty());
    // The reason the system gives for a write over the file size limit, EFBIG, in the wording the
    // catalog save uses.
    const QString reason = Q("Cannot write file \"" + CatalogFilePath() + "\". " + std::strerror(EFBIG));
    {
      // The limit object exists only inside this block. While it does, the catalog file cannot
      // grow past one entry plus 200 bytes, so saves that hold b and c fail.
      quarrow::test::FileSizeLimit limit(sizeof(MailboxEntry) + 200);
      add("b.mbx");
      add("c.mbx");
    }
    QCOMPARE(names(), (QStringList{"a.mbx", "b.mbx (not saved)", "c.mbx (not saved)"}));
    // Two failed saves in a row give one message, which quotes both the reason and the "(not
    // saved)" mark.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(reason) && messages[0].contains(QStringLiteral("\"(not saved)\"")),
             qPrintable(messages[0]));
    int row = 0;
    while (m->Rows()[static_cast<size_t>(row)].name != "b.mbx") ++row;
    const QModelIndex b = m->MailboxList->model()->index(row, kPathColumn);
    QCOMPARE(b.data(Qt::ToolTipRole).toString(), QStringLiteral("Not in the list file yet: ") + reason);
    QVERIFY(m->MailboxList->model()->index(row, kNameColumn).data(Qt::FontRole).value<QFont>().italic());
    // On disk, the catalog still holds only a.mbx.
    QCOMPARE(CatalogPaths(), (std::set<std::string>{dir + "/mail/a.mbx"}));

    // The next save writes them and the marks go.
    m->CheckAllActionExecute();
    QCOMPARE(names(), (QStringList{"a.mbx", "b.mbx", "c.mbx"}));
    QVERIFY(!m->MailboxList->model()->index(row, kNameColumn).data(Qt::FontRole).value<QFont>().italic());
    QCOMPARE(CatalogPaths().size(), 3u);
    QCOMPARE(messages.size(), 1);
    {
      quarrow::test::FileSizeLimit limit(sizeof(MailboxEntry) + 200);
      // A failure after a success counts as new and is told again.
      add("d.mbx");
    }
    QCOMPARE(messages.size(), 2);
    QVERIFY(names().contains(QStringLiteral("d.mbx (not saved)")));
  }

  void selectAllAndUndoSelect() {
    for (const char *n : {"1.pst", "2.pst", "3.pst"}) AddMailbox(File(n, n));
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->show();
    m->MailboxList->clearSelection();
    m->SelectRow(0);
    // Undo selection inverts each row: with row 0 selected, rows 1 and 2 end up selected.
    m->UndoSelectionActionExecute();
    QCOMPARE(m->SelectedRows(), (std::vector<bool>{false, true, true}));
    m->SelectAllActionExecute();
    QCOMPARE(m->SelectedRows(), (std::vector<bool>{true, true, true}));
  }

  void propertiesOkWithAnEmptyNameChangesNothing() {
    const std::string a = File("a.pst");
    AddMailbox(a);
    QScopedPointer<TMailboxManagerForm> m(Manager());
    // The dialog is handed to the manager so that the test keeps a pointer and can drive it. It
    // gets its own message hook, since it, not the manager, complains about an empty name.
    QScopedPointer<TMailboxPropForm> props(new TMailboxPropForm);
    props->ShowMessage = [this](QWidget *, const QString &text) { messages << text; };
    m->SetPropForm(props.data());
    m->show();
    m->SelectRow(0);

    // The zero-delay timer fires inside the properties dialog's modal loop, so the dialog is
    // already filled from the entry when these lines run.
    QTimer::singleShot(0, [&] {
      QCOMPARE(props->Edit1->text(), QStringLiteral("a.pst"));
      QCOMPARE(props->SizeValue->text(), QStringLiteral("1"));
      props->Edit1->clear();
      props->CheckBox1->setChecked(false);
      props->Button1Click();
    });
    m->MailboxPropertiesActionExecute();
    // The dialog closes as accepted, but the empty name is refused with a message, and the entry
    // keeps its name and its checked state.
    QCOMPARE(props->result(), int(QDialog::Accepted));
    QCOMPARE(messages, QStringList{QStringLiteral("Mailbox name can't by empty string.")});
    QCOMPARE(Entry(a).Name.Text(), std::string("a.pst"));
    QCOMPARE(Entry(a).Checked, uint8_t(1));

    // A name: copied with the boxes, the list rebuilt, the file not yet rewritten.
    QTimer::singleShot(0, [&] {
      props->Edit1->setText(QStringLiteral("Renamed"));
      props->CheckBox2->setChecked(true);
      // Return accepts the dialog through its default button. The name and the favourite box are
      // copied into the entry.
      QTest::keyClick(props.data(), Qt::Key_Return);
    });
    m->MailboxPropertiesActionExecute();
    QCOMPARE(Entry(a).Name.Text(), std::string("Renamed"));
    QCOMPARE(Entry(a).Favorite, uint8_t(1));
    QCOMPARE(Q(m->Rows()[0].name), QStringLiteral("Renamed"));
    // Reloading the file shows the old name, so the properties command changes only the in-memory
    // catalog.
    LoadMailboxCatalog();
    QCOMPARE(Entry(a).Name.Text(), std::string("a.pst"));

    // An entry without a date shows 30.12.1899.
    AddMailbox(kDefaultMapiMailbox);
    props->SetEntry(&Entry(std::string(kDefaultMapiMailbox)));
    props->FormShow();
    QCOMPARE(props->DateValue->text(), QStringLiteral("30.12.1899"));
    // An entry with no size shows "-1".
    QCOMPARE(props->SizeValue->text(), QStringLiteral("-1"));
  }

  void viewOpensAViewerPerMailboxOrShowsTheProblem() {
    const std::string mbox = File("mail/box.mbx", MboxText(12, "hello"));
    AddMailbox(mbox);
    AddMailbox(kDefaultMapiMailbox);
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->show();
    auto rowOf = [&](const std::string &p) {
      for (size_t i = 0; i < m->Rows().size(); ++i)
        if (m->Rows()[i].path == p) return static_cast<int>(i);
      return -1;
    };
    // The MAPI entry without a default store: the library's text, no window.
    const MailboxHandle mapi = OpenMailbox(VELKA_DEFAULT_MAILBOX);
    if (IsMailboxHandle(mapi)) {
      CloseMailbox(mapi);  // this machine has a default store
    } else {
      m->MailboxList->clearSelection();
      m->SelectRow(rowOf(std::string(kDefaultMapiMailbox)));
      m->ViewActionExecute();
      QCOMPARE(messages, QStringList{QStringLiteral("Open mailbox problem: ") + Q(ResultText(static_cast<int32_t>(mapi)))});
      QVERIFY(m->Viewers().isEmpty());
    }

    // Two views of the same mailbox: two windows, each on its own handle.
    m->MailboxList->clearSelection();
    m->SelectRow(rowOf(mbox));
    m->ViewActionExecute();
    // A double-click opens a second viewer in the same way as View. Each has its own handle from a
    // separate open.
    m->MailboxListDblClick();
    QList<TShowMailboxForm *> viewers = m->Viewers();
    QCOMPARE(viewers.size(), 2);
    const MailboxHandle h1 = viewers[0]->Handle(), h2 = viewers[1]->Handle();
    QVERIFY(IsMailboxHandle(h1) && IsMailboxHandle(h2) && h1 != h2);
    QCOMPARE(viewers[0]->windowTitle(), Q(mbox));
    // Loading runs after the window shows, so the count is polled until all 12 messages are in.
    QTRY_COMPARE(viewers[0]->Messages().Count(), size_t(12));
    QCOMPARE(viewers[0]->StatusText(), QStringLiteral("12 emails in mailbox in 1 folder(s)"));

    // Closing one closes its handle; the other still reads.
    QPointer<TShowMailboxForm> first = viewers[0];
    QTest::keyClick(viewers[0], Qt::Key_Escape);
    QTRY_VERIFY(first.isNull());  // deleted on close
    // A handle closed with its viewer now answers GetFolderCount with a negative value, while the
    // other handle still reports its one folder.
    QVERIFY(GetFolderCount(h1) < 0);
    QCOMPARE(GetFolderCount(h2), 1);
    QCOMPARE(m->Viewers().size(), 1);
  }

  void searchIsDrivenFromTheWindowWithItsTexts() {
    // found.mbx sits two levels down to show the walk goes deep. The zero-byte empty.pst is not
    // counted as found.
    File("disk/deep/found.mbx", MboxText(2, "x"));
    File("disk/empty.pst", "");
    QScopedPointer<TMailboxManagerForm> m(Manager());
    // SetRoots limits the walk to dir/disk, so the result does not depend on the rest of the disk.
    m->Discovery().Search().SetRoots({dir + "/disk"});
    m->show();
    m->SearchActionExecute();
    QCOMPARE(m->SearchAction->text(), QStringLiteral("Stop"));
    QCOMPARE(m->StartSearchToolButton->text(), QStringLiteral("Stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!m->Discovery().Search().WalkRunning(), 10000);
    QTRY_COMPARE(m->SearchAction->text(), QStringLiteral("Search"));
    QCOMPARE(m->StartSearchToolButton->text(), QStringLiteral("Search"));
    // The kDefaultMapiMailbox entry and found.mbx, both new to the empty catalog, give "2
    // mailbox(es) found, 2 new".
    QCOMPARE(m->Rows().size(), size_t(2));  // the MAPI entry and the mailbox found
    QCOMPARE(m->StatusPanel1->text(), QStringLiteral("Search finished: 2 mailbox(es) found, 2 new"));

    // Both start-up triggers at one activation start one search, not a start and a stop.
    ResetMailboxCatalog();
    SetCommandLine({"/SearchMailbox"});
    SearchRequested() = true;
    m->FormActivate();
    // Activation clears both flags, so a later activation starts nothing.
    QVERIFY(!SearchOnCommandLine());
    QVERIFY(!SearchRequested());
    // A start and a stop would leave it stopped, the caption back at "Search".
    QVERIFY(m->Discovery().Search().Searching());
    QCOMPARE(m->SearchAction->text(), QStringLiteral("Stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!m->Discovery().Search().WalkRunning(), 10000);
    QTRY_COMPARE(m->Rows().size(), size_t(2));
    m->FormActivate();  // one-shot: nothing more
    QVERIFY(!m->Discovery().Search().Searching());
  }

  void handOversNeedTheirHooksAndStoreStateFirst() {
    const std::string a = File("a.pst");
    AddMailbox(a);
    // Unchecked in the catalog, so a snapshot holding one entry can only come from the click below
    // being stored before the hook runs.
    Entry(a).Checked = 0;
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->show();
    // With no hooks set, the hand-over actions and the backup button are disabled.
    QVERIFY(!m->BakcupAction->isEnabled());
    QVERIFY(!m->ExtractAction->isEnabled());
    QVERIFY(!m->BackupToolButton->isEnabled());

    int backups = 0;
    Hooks().StartBackup = [&] {
      ++backups;
      // The run starts from the stored state.
      QCOMPARE(CheckedEntriesSnapshot().size(), size_t(1));
    };
    // UpdateHandOvers reads the hooks again. Only StartBackup is set, so backup turns on and
    // extract stays off.
    m->UpdateHandOvers();
    QVERIFY(m->BakcupAction->isEnabled());
    QVERIFY(m->BackupToolButton->isEnabled());
    QVERIFY(!m->ExtractAction->isEnabled());
    m->MailboxListColumnClick(kNameColumn);
    m->MailboxList->model()->setData(m->MailboxList->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    // Triggering backup first stores the pending check click and the sort column (name, 1), then
    // calls the hook once.
    m->BakcupAction->trigger();
    QCOMPARE(backups, 1);
    QCOMPARE(ReadSetting("MailboxSortedColumn"), std::string("1"));
    LoadMailboxCatalog();
    QCOMPARE(Entry(a).Checked, uint8_t(1));
  }

  void translationUsesTheKeysOfTheShippedFiles() {
    // Every key the manager and the viewer look up is in both shipped files:
    // a pass over a copy of each appends nothing and shows no missing marker.
    for (const char *language : {"English", "Russian"}) {
      // The shipped language file is copied in unchanged. Translating with it must leave the copy
      // byte for byte the same, which proves no key was missing.
      const std::string shipped =
          ReadFileBytes(std::string(QUARROW_SOURCE_DIR) + "/quarrow/shell/shipped/Settings/" + language + "/language.ini");
      File(std::string("Settings/") + language + "/language.ini", shipped);
      LanguageTable()[0] = language;
      QScopedPointer<TMailboxManagerForm> m(Manager());
      QScopedPointer<TShowMailboxForm> v(new TShowMailboxForm);
      m->Translate();
      m->TranslateColumns();
      v->Translate();
      QCOMPARE(ReadFileBytes(dir + "/Settings/" + language + "/language.ini"), shipped);
      QList<QAction *> actions = m->findChildren<QAction *>() + v->findChildren<QAction *>();
      // Named actions must have a non-empty text that does not start with "%", the marker the
      // check takes as a missing text. Tool buttons and column headers are checked the same way.
      for (QAction *a : actions) {
        if (a->objectName().isEmpty()) continue;
        QVERIFY2(!a->text().startsWith(QLatin1Char('%')) && !a->text().isEmpty(), qPrintable(a->objectName()));
      }
      for (QToolButton *b : m->findChildren<QToolButton *>())
        QVERIFY2(!b->text().startsWith(QLatin1Char('%')), qPrintable(b->objectName()));
      for (int c = 0; c < kMailboxColumns; ++c)
        QVERIFY(!m->MailboxList->model()->headerData(c, Qt::Horizontal).toString().startsWith(QLatin1Char('%')));
      QVERIFY(!m->DeleteAction->toolTip().isEmpty());
      // The search captions are looked up only at run time, so a search is started to check them,
      // then stopped.
      m->SearchActionExecute();  // the search texts at run time
      QVERIFY(!m->SearchAction->text().startsWith(QLatin1Char('%')));
      m->Discovery().Search().Stop();
      if (std::string(language) == "Russian") QCOMPARE(m->SearchAction->text(), QStringLiteral("Стоп"));
    }
    // A file without the keys: the defaults are appended and shown from then on.
    File("Settings/English/language.ini", "");
    // With an empty language file, Translate appends the defaults, which ReadLangText then reads
    // back.
    LanguageTable()[0] = "English";
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->Translate();
    m->TranslateColumns();
    QCOMPARE(ReadLangText("MailboxManager.SearchAction.caption"), std::string("Search mailboxes"));
    QCOMPARE(ReadLangText("MailboxManagerForm.MailboxList.Columns3.Caption"), std::string("path"));
    QCOMPARE(ReadLangText("MailboxManagerForm.DeleteToolButton"), std::string("Delete"));
  }

  void execModalBlocksOnlyTheWindowsThatWereOpen() {
    // Clicks and keys go through the window system, where Qt applies modality.
    QWidget earlier;
    // Two controls in a window shown before the dialog. Clicks and keys aimed at them while the
    // dialog runs must be dropped.
    auto *earlierButton = new QPushButton(QStringLiteral("earlier"), &earlier);
    auto *earlierEdit = new QLineEdit(&earlier);
    earlierEdit->move(0, 60);
    earlier.show();
    QVERIFY(QTest::qWaitForWindowExposed(&earlier));
    earlierEdit->setFocus();
    int earlierClicks = 0, laterClicks = 0;
    connect(earlierButton, &QPushButton::clicked, [&] { ++earlierClicks; });
    QDialog dialog;
    auto *okButton = new QPushButton(QStringLiteral("OK"), &dialog);
    connect(okButton, &QPushButton::clicked, &dialog, &QDialog::accept);
    QWidget *later = nullptr;
    QLineEdit *laterEdit = nullptr;
    // The zero-delay timer fires inside ExecModal's loop. Input to the earlier window must be
    // dropped, while a window created during the loop must accept clicks and keys. The dialog's
    // own OK button then ends the loop.
    QTimer::singleShot(0, [&] {
      SystemClick(earlierButton);
      SystemKey(earlierEdit, Qt::Key_X);
      later = new QWidget;
      auto *laterButton = new QPushButton(QStringLiteral("later"), later);
      connect(laterButton, &QPushButton::clicked, [&] { ++laterClicks; });
      laterEdit = new QLineEdit(later);
      laterEdit->move(0, 60);
      later->show();
      // If the later window never shows, the lambda returns early and the test fails on the checks
      // after ExecModal.
      if (!QTest::qWaitForWindowExposed(later)) return;
      SystemClick(laterButton);
      laterEdit->setFocus();
      SystemKey(laterEdit, Qt::Key_X);
      SystemClick(okButton);  // the dialog itself takes input
    });
    QCOMPARE(ExecModal(&dialog), int(QDialog::Accepted));
    QCOMPARE(earlierClicks, 0);
    QCOMPARE(laterClicks, 1);
    QCOMPARE(laterEdit->text(), QStringLiteral("x"));
    QVERIFY(earlierEdit->text().isEmpty());
    // Once ExecModal has returned, the earlier window accepts clicks and keys again.
    SystemClick(earlierButton);  // free again
    QCOMPARE(earlierClicks, 1);
    earlierEdit->setFocus();
    SystemKey(earlierEdit, Qt::Key_Y);
    QCOMPARE(earlierEdit->text(), QStringLiteral("y"));
    delete later;
  }

  void execModalEndsWhenTheDialogIsDoneHiddenOrGone() {
    QDialog dialog;
    // done(7) ends the loop and its code is returned unchanged.
    QTimer::singleShot(0, [&] { dialog.done(7); });
    QCOMPARE(ExecModal(&dialog), 7);
    QTimer::singleShot(0, [&] { dialog.hide(); });
    // A hide ends the loop with 0, where Escape gives Rejected.
    QCOMPARE(ExecModal(&dialog), 0);  // the result of a hide is no answer
    QTimer::singleShot(0, [&] { SystemKey(&dialog, Qt::Key_Escape); });
    QCOMPARE(ExecModal(&dialog), int(QDialog::Rejected));
    auto *doomed = new QDialog;
    // Deleting the dialog during the loop still ends it, and the result is Rejected.
    QTimer::singleShot(0, [&] { delete doomed; });
    QCOMPARE(ExecModal(doomed), int(QDialog::Rejected));
  }

  void windowsOpenedFromTheModalManagerTakeInput() {
    const std::string mbox = File("mail/box.mbx", MboxText(3, "hello"));
    AddMailbox(mbox);
    // A window shown before ShowModal, whose link must take no clicks while the manager runs.
    QWidget mainWindow;  // open before the manager: blocked while it shows
    auto *link = new QPushButton(QStringLiteral("link"), &mainWindow);
    int linkClicks = 0;
    connect(link, &QPushButton::clicked, [&] { ++linkClicks; });
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    QScopedPointer<TMailboxManagerForm> m(Manager());
    QPointer<TShowMailboxForm> viewer;
    QString shownSubject, secondRowSubject;
    // Runs inside ShowModal's loop. The scope guard closes the manager on every return path, so
    // ShowModal returns even when a step fails, and the checks after it report what was reached.
    QTimer::singleShot(0, [&] {
      auto finish = qScopeGuard([&] { m->close(); });
      if (!QTest::qWaitForWindowExposed(m.data())) return;
      SystemClick(link);
      m->SelectRow(0);
      SystemClick(m->ViewMailboxToolButton);  // the manager itself takes clicks
      if (m->Viewers().size() != 1) return;
      viewer = m->Viewers().first();
      // Polls until the viewer has all three messages and has finished loading, so the click below
      // finds the rows in place.
      if (!QTest::qWaitForWindowExposed(viewer) || !QTest::qWaitFor([&] { return viewer->Messages().Count() == 3 && !viewer->Loading(); }))
        return;
      // A click on the second row of the viewer's list shows that message.
      QTreeView *list = viewer->ListView1;
      const QModelIndex second = list->model()->index(1, 0);
      secondRowSubject = Cell(viewer, 1, 2);
      // A real click on the second row's cell, through the window system, must show that message
      // in the header fields.
      SystemClick(list->viewport(), list->visualRect(second).center());
      shownSubject = viewer->Edit5->text();
      // Escape closes the viewer and its mailbox, and the pointer becomes null once the window is
      // deleted.
      SystemKey(viewer, Qt::Key_Escape);  // closes the viewer and its mailbox
      (void)QTest::qWaitFor([&] { return viewer.isNull(); });
    });
    m->ShowModal();
    QCOMPARE(linkClicks, 0);
    QVERIFY(!secondRowSubject.isEmpty());
    QCOMPARE(shownSubject, secondRowSubject);
    QVERIFY(viewer.isNull());
  }

  void emptyPromptAnswers() {
    TEmptyMailboxListForm prompt;
    // Return accepts the prompt, while Escape and SpeedButton2 both reject it.
    QTimer::singleShot(0, [&] { QTest::keyClick(&prompt, Qt::Key_Return); });
    QCOMPARE(prompt.exec(), int(QDialog::Accepted));
    QTimer::singleShot(0, [&] { QTest::keyClick(&prompt, Qt::Key_Escape); });
    QCOMPARE(prompt.exec(), int(QDialog::Rejected));
    QTimer::singleShot(0, [&] { prompt.SpeedButton2->click(); });
    QCOMPARE(prompt.exec(), int(QDialog::Rejected));
  }

  // ---- start-up ----

  void startupLeadsFromTheEmptyCatalogPromptToASearch_data() {
    // Three cases: the empty-catalog prompt answered with Search, the /SearchMailbox argument
    // alone, and both together, which still run only one search.
    QTest::addColumn<bool>("emptyCatalog");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("prompt answered with Search") << true << QStringList{};
    QTest::newRow("/SearchMailbox") << false << QStringList{QStringLiteral("/SearchMailbox")};
    QTest::newRow("both at once: still one search") << true << QStringList{QStringLiteral("/SearchMailbox")};
  }
  void startupLeadsFromTheEmptyCatalogPromptToASearch() {
    QFETCH(bool, emptyCatalog);
    QFETCH(QStringList, arguments);
    // Update checks are turned off, and the shipped English texts are used so that the prompt and
    // the manager find their keys.
    File("Settings/main.ini", "SelectedLanguage\t0\r\nLanguage\tEnglish\r\nCheckForUpdate\tFalse\r\n");
    File("Settings/English/language.ini",
         ReadFileBytes(std::string(QUARROW_SOURCE_DIR) + "/quarrow/shell/shipped/Settings/English/language.ini"));
    const std::string found = File("disk/box.mbx", MboxText(3, "found"));
    // A folder named like a store: the walk goes into it and does not try to open it.
    fs::create_directories(dir + "/disk/folder.pst");  // walked into, not opened

    // AddMailbox saves the catalog file, then the in-memory catalog is emptied, so Startup must
    // load that file as at a later run.
    if (!emptyCatalog) {
      // A catalog saved by an earlier run.
      QVERIFY(AddMailbox(File("old.pst")));
      ResetMailboxCatalog();
    }
    // Only the test's folder is searched; no other window of the program opens.
    struct Ui : StartupUi {
      std::string root;
      // Failures and warnings are swallowed, so no box blocks the run.
      void ShowFailure(const QString &, const QString &) override {}
      void ShowWarning(const QString &) override {}
      // Runs once the forms exist, before any search. It limits the walk to the test's folder and
      // clears the backup hook.
      void FormsCreated() override {
        static_cast<TMailboxManagerForm *>(AppForms().MailboxManagerForm)->Discovery().Search().SetRoots({root});
        Hooks().StartBackup = nullptr;
      }
    } ui;
    ui.root = dir + "/disk";
    int prompts = 0, managerShowings = 0;
    // Polls every 20 ms during Startup. It answers a visible prompt with Return. Once the walk is
    // done and at least two rows exist, it closes the manager and counts that showing.
    QTimer driver;
    connect(&driver, &QTimer::timeout, [&] {
      auto *prompt = qobject_cast<TEmptyMailboxListForm *>(QApplication::activeModalWidget());
      if (prompt && prompt->isVisible()) {
        ++prompts;
        QTest::keyClick(prompt, Qt::Key_Return);  // "Search Mailboxes"
        return;
      }
      auto *m = static_cast<TMailboxManagerForm *>(AppForms().MailboxManagerForm);
      if (m && m->isVisible() && !m->Discovery().Search().WalkRunning() && m->Rows().size() >= 2) {
        ++managerShowings;
        m->close();
      }
    });
    driver.start(20);
    QVERIFY(Startup(Q(dir), arguments, ui));
    driver.stop();
    QCOMPARE(prompts, emptyCatalog ? 1 : 0);
    // The prompt case and the argument case show the manager once each. Both together show it
    // twice.
    QCOMPARE(managerShowings, emptyCatalog && !arguments.isEmpty() ? 2 : 1);
    QVERIFY(!SearchRequested());
    // The search ran: the MAPI entry and the mailbox found are in the catalog.
    bool hasFound = false, hasMapi = false;
    for (size_t i = 0; i < TheMailboxCatalog().Count(); ++i) {
      hasFound |= TheMailboxCatalog().At(i).Path.Text() == found;
      hasMapi |= TheMailboxCatalog().At(i).Path.Text() == kDefaultMapiMailbox;
    }
    QVERIFY(hasFound);
    QVERIFY(hasMapi);
    // DestroyForms frees the windows Startup created.
    DestroyForms();
  }

  // ---- viewer ----

  void treeIsBuiltInOnePassWithCountsAndStatus() {
    auto lib = std::make_shared<FakeLibrary>();
    // Folders in library order: Early names Inbox, which comes later, as its parent, so Early is
    // left out of the tree but counted. Reading stops at Unread, number 5, through failFolderAt.
    lib->Add("Root", 1, 0, 4);
    lib->Add("Early", 2, 4, 3);  // parent later: left out, counted
    lib->Add("Empty", 3, 1);
    lib->Add("Inbox", 4, 1, 5);
    lib->Add("Sub", 5, 4, 1);
    lib->Add("Unread", 6, 1, 9);  // GetFolderProp fails here: reading stops
    lib->failFolderAt = 5;
    QPointer<TShowMailboxForm> v = Viewer(lib);
    QCOMPARE(Captions(v->TreeView), (QStringList{"Root (4)", "  Empty", "  Inbox (5)", "    Sub (1)"}));
    // Folders 0 to 4 are counted, 5 of them, and their messages add up to 4 + 3 + 0 + 5 + 1 = 13.
    QCOMPARE(v->StatusText(), QStringLiteral("13 emails in mailbox in 5 folder(s)"));
    QTreeWidgetItem *root = v->TreeView->topLevelItem(0);
    // The root and Inbox are expanded, the root is current, and bold marks folders that hold
    // messages, so Empty is not bold.
    QVERIFY(root->isExpanded() && root->child(1)->isExpanded());
    QVERIFY(v->TreeView->currentItem() == root);
    QVERIFY(root->font(0).bold());
    QVERIFY(!root->child(0)->font(0).bold());
    QVERIFY(root->child(1)->font(0).bold());
    QCOMPARE(v->Messages().Count(), size_t(4));  // the root's own messages are listed
  }

  void listFillsSortedAndShowsTheFirstMessage() {
    auto lib = std::make_shared<FakeLibrary>();
    // 600 messages, with message 17 and the last one made to fail, leave 598 rows.
    FakeFolder &f = lib->Add("Box", 1, 0, 600);
    f.messages[17].failProps = true;
    f.messages.back().failProps = true;
    FakeFolder &broken = lib->Add("Broken", 2, 1, 3);
    for (FakeMessage &m : broken.messages) m.failProps = true;
    QPointer<TShowMailboxForm> v = Viewer(lib);
    QCOMPARE(v->Messages().Count(), size_t(598));
    // Rows are sorted by dateKey, newest first, the date column that init set.
    for (size_t i = 1; i < v->Messages().Count(); ++i)
      QVERIFY(v->Messages().At(i - 1).dateKey >= v->Messages().At(i).dateKey);  // newest first
    QCOMPARE(v->SelectedRows(), QList<int>{0});
    QCOMPARE(v->Edit1->text(), Cell(v, 0, kFromColumn));
    QCOMPARE(v->Edit5->text(), Cell(v, 0, kSubjectColumn));
    // Showing the first message cleared the failure of the last one.
    QVERIFY(v->Edit3->text().isEmpty());
    QVERIFY(v->EmptyPanel->isHidden());
    QVERIFY(v->ListView1->isEnabled());
    // The row texts.
    for (int r = 0; r < 3; ++r) {
      const MessageRow &row = v->Messages().At(static_cast<size_t>(r));
      // The From cell joins the name and the address as "name <address>". row.index is the
      // library's message number, so this works in any sort order.
      QCOMPARE(Cell(v, r, kFromColumn), Q("sender" + std::to_string(row.index) + " <sender" + std::to_string(row.index) + "@x.test>"));
      QCOMPARE(Cell(v, r, kMessageSizeColumn), Q(row.sizeText));
    }
    // A folder whose messages all fail: no rows, the failure in the BCC box.
    SelectFolder(v, v->TreeView->topLevelItem(0)->child(0));
    QCOMPARE(v->Messages().Count(), size_t(0));
    QCOMPARE(v->Edit3->text(), Q(ResultText(OMS_BADMESSAGE)));
    QVERIFY(!v->Edit3->isHidden());
  }

  void columnClicksSortTheWholeListAndShareTheColumn() {
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("Box", 1, 0, 300);
    QPointer<TShowMailboxForm> a = Viewer(lib);
    auto sizes = [](TShowMailboxForm *v) {
      std::vector<int64_t> s;
      for (size_t i = 0; i < v->Messages().Count(); ++i) s.push_back(v->Messages().At(i).sizeKey);
      return s;
    };
    // The first click on an unsorted column gives order -2, smallest first. A second click gives
    // 1, largest first.
    a->ListView1ColumnClick(kMessageSizeColumn);
    QCOMPARE(a->SortOrder(), -2);
    std::vector<int64_t> s = sizes(a);
    QVERIFY(std::is_sorted(s.begin(), s.end()));  // reversed: smallest first
    a->ListView1ColumnClick(kMessageSizeColumn);
    QCOMPARE(a->SortOrder(), 1);
    s = sizes(a);
    QVERIFY(std::is_sorted(s.rbegin(), s.rend()));
    // The sorted column gets the grey shade, odd rows the blue tint, the date text grey and the
    // size text dark blue.
    QCOMPARE(a->ListView1AdvancedCustomDrawSubItem(0, kMessageSizeColumn).background, QColor(0xF5, 0xF5, 0xF5));
    QCOMPARE(a->ListView1AdvancedCustomDrawSubItem(1, kFromColumn).background, QColor(0xFB, 0xFD, 0xFF));
    QCOMPARE(a->ListView1AdvancedCustomDrawSubItem(0, kMessageDateColumn).text, QColor(0x80, 0x80, 0x80));
    QCOMPARE(a->ListView1AdvancedCustomDrawSubItem(0, kMessageSizeColumn).text, QColor(0x0B, 0x33, 0x7D));
    // The selection follows its message through a sort.
    a->SelectRow(5);
    const int32_t chosen = a->Messages().At(5).index;
    a->ListView1ColumnClick(kSubjectColumn);
    QCOMPARE(a->Messages().At(static_cast<size_t>(a->SelectedRows().first())).index, chosen);

    // A second window sorts by the shared column, with an order of its own.
    QPointer<TShowMailboxForm> b = Viewer(lib);
    QCOMPARE(b->ListSortColumn(), int(kSubjectColumn));
    QCOMPARE(b->SortOrder(), 1);
    for (size_t i = 1; i < b->Messages().Count(); ++i)
      QVERIFY(CompareTextNoCase(b->Messages().At(i - 1).subject, b->Messages().At(i).subject) <= 0);
  }

  void headerBlockShowsCcAndBccLines() {
    auto lib = std::make_shared<FakeLibrary>();
    FakeFolder &f = lib->Add("Box", 1, 0);
    // Dates fall one day apart, newest first, so rows 0, 1 and 2 are plain, copied and blind.
    f.messages.push_back(Msg("plain", "newest", 1, Ft(2021, 1, 3)));
    f.messages.push_back(Msg("copied", "middle", 1, Ft(2021, 1, 2)));
    SetText(f.messages[1].info.CcText, "Carl <carl@x.test>");
    f.messages.push_back(Msg("blind", "oldest", 1, Ft(2021, 1, 1)));
    SetText(f.messages[2].info.BccText, "Bea");
    QPointer<TShowMailboxForm> v = Viewer(lib);
    // With neither Cc nor Bcc, both lines are hidden and the header block is 75 pixels high. One
    // extra line makes it 100.
    QCOMPARE(v->Panel6->height(), 75);
    QVERIFY(v->Edit2->isHidden() && v->Edit3->isHidden() && v->CcLabel->isHidden());
    v->SelectRow(1);
    QCOMPARE(v->Edit2->text(), QStringLiteral("Carl <carl@x.test>"));
    QVERIFY(!v->Edit2->isHidden() && !v->CcLabel->isHidden() && v->Edit3->isHidden());
    QCOMPARE(v->Panel6->height(), 100);
    v->SelectRow(2);
    QVERIFY(v->Edit2->isHidden() && !v->Edit3->isHidden());
    QCOMPARE(v->Edit3->text(), QStringLiteral("Bea"));
    QCOMPARE(v->Panel6->height(), 100);
    v->SelectRow(0);
    QCOMPARE(v->Panel6->height(), 75);
    QCOMPARE(v->Edit1->text(), QStringLiteral("plain <plain@x.test>"));
    QCOMPARE(v->Edit4->text(), QStringLiteral("Reader"));
  }

  void headerBlockShowsEveryRecipient() {
    auto lib = std::make_shared<FakeLibrary>();
    FakeFolder &f = lib->Add("Box", 1, 0);
    f.messages.push_back(Msg("many", "to many", 1, Ft(2021, 1, 3)));
    SetText(f.messages[0].info.ToAddress, "cut@x.test");
    std::string list = "From\tmany\tmany@x.test\nBcc\tBea\tbea@x.test\n";
    QString to;
    for (int i = 0; i < 120; ++i) {
      list += "To\tR " + std::to_string(i) + "\tr" + std::to_string(i) + "@x.test\n";
      to += QStringLiteral("%1R %2 <r%2@x.test>").arg(i ? QStringLiteral(", ") : QString()).arg(i);
    }
    f.messages[0].addressList = list;
    QPointer<TShowMailboxForm> v = Viewer(lib);
    v->SelectRow(0);
    // The To box shows every recipient from the list, not ToAddress, and the cursor sits at 0 so
    // the start is visible.
    QCOMPARE(v->Edit4->text(), to);
    QCOMPARE(v->Edit4->cursorPosition(), 0);
    QVERIFY(v->Edit2->isHidden());
    QVERIFY(!v->Edit3->isHidden());
    QCOMPARE(v->Edit3->text(), QStringLiteral("Bea <bea@x.test>"));
  }

  void textSourceAndTheTwoViewActions() {
    auto lib = std::make_shared<FakeLibrary>();
    FakeFolder &f = lib->Add("Box", 1, 0);
    f.messages.push_back(Msg("a", "first", 1, Ft(2021, 1, 2)));
    f.messages.push_back(Msg("b", "second", 1, Ft(2021, 1, 1)));
    f.messages[1].failBody = true;
    QPointer<TShowMailboxForm> v = Viewer(lib);
    // All three line endings in the body come out as "\n".
    QCOMPARE(v->Memo1->toPlainText(), QStringLiteral("Body of first\nsecond line\nthird line\nlast"));
    // Source at once for the selected message.
    v->ViewEmailAction->trigger();
    QCOMPARE(v->Memo1->toPlainText(), QStringLiteral("Subject: first\n\nsource text"));
    v->ViewEmailAction->trigger();
    // A text that cannot be read: the header lines stay.
    v->SelectRow(1);
    // An unreadable body gives this text in the pane, while the header fields still show that
    // message's subject.
    QCOMPARE(v->Memo1->toPlainText(), QStringLiteral("Can not open mail text or source: ") + Q(ResultText(OMS_BADMESSAGE)));
    QCOMPARE(v->Edit5->text(), QStringLiteral("second"));
    // The pane off: rows show nothing until it is on again.
    v->ViewEmailTextAction->trigger();
    QVERIFY(v->Panel7->isHidden());
    v->SelectRow(0);
    QCOMPARE(v->Edit5->text(), QStringLiteral("second"));
    v->ViewEmailTextAction->trigger();
    QVERIFY(!v->Panel7->isHidden());
    QCOMPARE(v->Edit5->text(), QStringLiteral("first"));
    QCOMPARE(v->Memo1->toPlainText(), QStringLiteral("Body of first\nsecond line\nthird line\nlast"));
  }

  // The attachment menu: one entry per attachment with its size, each
  // offering Open and Save as.
  static QAction *AttachOpen(TShowMailboxForm *v, int i) { return v->PopupMenu1->actions()[i]->menu()->actions()[0]; }
  // The submenu of attachment i holds Open at index 0 and Save as at index 1.
  static QAction *AttachSave(TShowMailboxForm *v, int i) { return v->PopupMenu1->actions()[i]->menu()->actions()[1]; }
  // Appends the attachment and save texts to the English language file written by init. The
  // attachment size uses a %1 placeholder.
  void AddLangTexts() {
    File("Settings/English/language.ini",
         ReadFileBytes(dir + "/Settings/English/language.ini") +
             "ShowMailboxForm.AttachOpen\tOpen\r\nShowMailboxForm.AttachSaveAs\tSave as...\r\n"
             "ShowMailboxForm.AttachSize\t%1 bytes\r\nShowMailboxForm.SaveMessageCaption\tSave message\r\n"
             "ShowMailboxForm.MessageFilter\tEmail messages (*.eml);;All files (*)\r\n"
             "ShowMailboxForm.SaveAttachmentCaption\tSave attachment\r\nShowMailboxForm.AllFilesFilter\tAll files (*)\r\n");
  }

  void attachmentsAreSavedInsideTheTemporaryFolderAndOpened() {
    AddLangTexts();
    auto lib = std::make_shared<FakeLibrary>();
    FakeFolder &f = lib->Add("Box", 1, 0);
    f.messages.push_back(Msg("a", "with files", 1, Ft(2021, 1, 2)));
    // Three names: an empty one, one with "../" parts, and a plain one of 1,234 bytes.
    f.messages[0].attachments = {{"", "nameless"}, {"../../evil.txt", "evil"}, {"report.pdf", std::string(1234, 'p')}};
    f.messages.push_back(Msg("b", "broken", 1, Ft(2021, 1, 1)));
    f.messages[1].attachments = {{"lost.bin", "zz"}};
    f.messages[1].failAttach = true;
    QPointer<TShowMailboxForm> v = Viewer(lib);
    QVERIFY(!v->SpeedButton1->isHidden());
    QStringList captions;
    for (QAction *a : v->PopupMenu1->actions()) captions << a->text();
    // Captions give the name and the size with separators. A nameless attachment is shown as
    // "noname0.txt".
    QCOMPARE(captions, (QStringList{"noname0.txt  (8 bytes)", "../../evil.txt  (4 bytes)", "report.pdf  (1,234 bytes)"}));
    QCOMPARE(AttachOpen(v, 0)->text(), QStringLiteral("Open"));
    QCOMPARE(AttachSave(v, 0)->text(), QStringLiteral("Save as..."));

    // The temporary folder does not exist yet and is created by the first Open.
    QVERIFY(!fs::exists(dir + "/temporary"));
    for (int i = 0; i < 3; ++i) AttachOpen(v, i)->trigger();
    const std::string temp = dir + "/temporary";
    QCOMPARE(ReadFileBytes(temp + "/noname0.txt"), std::string("nameless"));
    // Each "/" in the name becomes "_", so "../../evil.txt" is written as ".._.._evil.txt" inside
    // the temporary folder and nothing lands outside it.
    QCOMPARE(ReadFileBytes(temp + "/.._.._evil.txt"), std::string("evil"));
    QCOMPARE(ReadFileBytes(temp + "/report.pdf"), std::string(1234, 'p'));
    QVERIFY(!fs::exists(dir + "/../evil.txt"));
    QCOMPARE(opened.size(), 3);
    // Each opened URL is a local file directly in the temporary folder.
    for (const QUrl &u : opened) QCOMPARE(fs::path(S(u.toLocalFile())).parent_path().string(), temp);
    // Saving again replaces the file.
    AttachOpen(v, 0)->trigger();
    QCOMPARE(ReadFileBytes(temp + "/noname0.txt"), std::string("nameless"));

    // An attachment whose length cannot be had shows no size and is neither
    // written nor opened.
    v->SelectRow(1);
    // A failed length leaves the caption without a size. Open then neither writes the file nor
    // opens anything.
    QCOMPARE(v->PopupMenu1->actions().size(), 1);
    QCOMPARE(v->PopupMenu1->actions()[0]->text(), QStringLiteral("lost.bin"));
    opened.clear();
    AttachOpen(v, 0)->trigger();
    QVERIFY(!fs::exists(temp + "/lost.bin"));
    QVERIFY(opened.isEmpty());
    // A message without attachments hides the button.
    lib->folders[0].messages[1].attachments.clear();
    v->SelectRow(0);
    v->SelectRow(1);
    QVERIFY(v->SpeedButton1->isHidden());
  }

  // "Save as..." writes where the user chose, under a name offered from the
  // attachment's own; the folder is offered again next time.
  void attachmentAndMessageSaveAs() {
    AddLangTexts();
    auto lib = std::make_shared<FakeLibrary>();
    FakeFolder &f = lib->Add("Box", 1, 0);
    f.messages.push_back(Msg("a", "Re: plans/2021?", 1, Ft(2021, 1, 2)));
    // The name's "/" becomes "_", giving ".._report.pdf" in the home folder as the first
    // suggestion.
    f.messages[0].attachments = {{"../report.pdf", "PDF bytes"}};
    lib->Add("Empty", 2, 1);
    QPointer<TShowMailboxForm> v = Viewer(lib);
    struct Asked {
      QString caption, suggested, filter;
    };
    QList<Asked> asked;
    QString answer;
    v->ChooseSaveFile = [&](QWidget *, const QString &caption, const QString &suggested, const QString &filter) {
      asked << Asked{caption, suggested, filter};
      return answer;
    };
    const QString home = QDir::homePath();
    // An empty answer cancels: the dialog was asked once and nothing was written.
    AttachSave(v, 0)->trigger();  // cancelled
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].suggested, home + QStringLiteral("/.._report.pdf"));
    QCOMPARE(asked[0].caption, QStringLiteral("Save attachment"));
    QVERIFY(!fs::exists(dir + "/out"));

    File("out/keep.txt");
    answer = Q(dir + "/out/chosen.pdf");
    // Saving writes the bytes to the chosen path and opens nothing.
    AttachSave(v, 0)->trigger();
    QCOMPARE(ReadFileBytes(dir + "/out/chosen.pdf"), std::string("PDF bytes"));
    QVERIFY2(opened.isEmpty(), "saving opens nothing");

    // The message's source, offered under its subject, in the folder used last.
    QVERIFY(v->SaveMessageAction->isEnabled());
    answer = Q(dir + "/out/message.eml");
    v->SaveMessageAction->trigger();
    // The subject "Re: plans/2021?" becomes "Re_ plans_2021_.eml", with ':', '/' and '?' each
    // replaced by '_'. It is offered in dir/out, the folder used last.
    QCOMPARE(asked.last().suggested, Q(dir + "/out/Re_ plans_2021_.eml"));
    QVERIFY(asked.last().filter.contains(QStringLiteral("*.eml")));
    QCOMPARE(ReadFileBytes(dir + "/out/message.eml"), lib->folders[0].messages[0].source);
    // Into a place that cannot be written (below a file): a message says why.
    answer = Q(dir + "/out/keep.txt/m.eml");
    messages.clear();
    v->ShowMessage = [this](QWidget *, const QString &t) { messages << t; };
    v->SaveMessageAction->trigger();
    QCOMPARE(messages.size(), 1);
    QVERIFY(!fs::exists(dir + "/out/keep.txt/m.eml"));
    // No message in the pane: nothing to save.
    SelectFolder(v, v->TreeView->topLevelItem(0)->child(0));
    QVERIFY(!v->SaveMessageAction->isEnabled());
  }

  // The attachment menu opens below its button and inside the screen, also
  // when the window stands at the screen's right or bottom edge.
  void attachmentMenuOpensInsideTheScreen() {
    AddLangTexts();
    auto lib = std::make_shared<FakeLibrary>();
    FakeFolder &f = lib->Add("Box", 1, 0);
    f.messages.push_back(Msg("a", "files", 1, Ft(2021, 1, 2)));
    // Long names make the menu wide, so it would run off a screen edge if not moved.
    for (int i = 0; i < 3; ++i) f.messages[0].attachments.push_back({"a rather long attachment name " + std::to_string(i) + ".pdf", "x"});
    QPointer<TShowMailboxForm> v = Viewer(lib);
    const QRect screen = v->screen()->availableGeometry();
    // Two positions: the screen's top-left corner, and the window flush with the right and bottom
    // edges of the available area.
    for (const QPoint corner : {screen.topLeft(), QPoint(screen.right() - v->width() + 1, screen.bottom() - v->height() + 1)}) {
      v->move(corner);
      QApplication::processEvents();
      v->SpeedButton1Click();
      QTRY_VERIFY(v->PopupMenu1->isVisible());
      QVERIFY2(screen.contains(v->PopupMenu1->geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(v->PopupMenu1->x()).arg(v->PopupMenu1->y()).arg(v->PopupMenu1->width()).arg(v->PopupMenu1->height())));
      v->PopupMenu1->hide();
    }
  }

  // An HTML body is rendered: no script runs, nothing is fetched from the
  // network or the disk, a link is not followed by the view itself.
  void htmlBodyIsRenderedWithoutRemoteContent() {
    // Any fetch the view made would reach this server and be counted.
    CountingServer server;
    const std::string local = File("secret.png", "not a picture");
    // The page tries a stylesheet, an import, a refresh, a script, a remote image, a local file
    // image, an inline data image and a link, all aimed at the server or the disk.
    const std::string html =
        "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"" + S(server.Url("/style.css")) +
        "\"><style>@import url(" + S(server.Url("/import.css")) + ");</style>"
        "<meta http-equiv=\"refresh\" content=\"0; url=" + S(server.Url("/refresh")) + "\"></head><body>"
        "<p>Hello <b>reader</b></p><script>document.write('scripted');</script>"
        "<img src=\"" + S(server.Url("/pixel.png")) + "\"><img src=\"file://" + local + "\">"
        "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\">"
        "<a href=\"" + S(server.Url("/page")) + "\">a link</a></body></html>";
    auto lib = std::make_shared<FakeLibrary>();
    FakeFolder &f = lib->Add("Box", 1, 0);
    f.messages.push_back(Msg("a", "html", 1, Ft(2021, 1, 2)));
    f.messages[0].body = html;
    f.messages.push_back(Msg("b", "plain", 1, Ft(2021, 1, 1)));
    // A 400-character plain line for the wrapping check below.
    f.messages[1].body = std::string(400, 'w') + " end";
    QPointer<TShowMailboxForm> v = Viewer(lib);
    QCOMPARE(v->TextStack->currentWidget(), static_cast<QWidget *>(v->HtmlView));
    const QString shown = v->HtmlView->toPlainText();
    QVERIFY2(shown.contains(QStringLiteral("Hello reader")), qPrintable(shown));
    QVERIFY(!shown.contains(QStringLiteral("scripted")));
    QVERIFY(!shown.contains(QStringLiteral("document.write")));
    // The wait gives any fetch time to arrive before the count is read.
    QTest::qWait(300);
    QCOMPARE(server.Connections(), 0);
    QStringList refused;
    for (const QUrl &u : v->HtmlView->Refused()) refused << u.toString();
    // The remote image and the local file image are in the view's refused list, and the inline
    // data image is not refused.
    QVERIFY2(refused.contains(server.Url("/pixel.png")), qPrintable(refused.join(QLatin1Char(' '))));
    QVERIFY(refused.contains(Q("file://" + local)));
    QVERIFY(!refused.join(QLatin1Char(' ')).contains(QStringLiteral("data:")));
    // A link clicked: handed to the desktop, the view stays on the message.
    emit v->HtmlView->anchorClicked(QUrl(server.Url("/page")));
    QCOMPARE(opened, QList<QUrl>{QUrl(server.Url("/page"))});
    QVERIFY(v->HtmlView->toPlainText().contains(QStringLiteral("Hello reader")));
    emit v->HtmlView->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(server.Connections(), 0);

    // The source of the same message is text, unwrapped; plain text wraps.
    v->ViewEmailAction->trigger();
    QCOMPARE(v->TextStack->currentWidget(), static_cast<QWidget *>(v->Memo1));
    QVERIFY(v->Memo1->toPlainText().startsWith(QStringLiteral("Subject: html")));
    QCOMPARE(v->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    v->ViewEmailAction->trigger();
    v->SelectRow(1);
    QCOMPARE(v->TextStack->currentWidget(), static_cast<QWidget *>(v->Memo1));
    QCOMPARE(v->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The plain-text layout counts its height in lines, so more than 1.5 means the long line took
    // more than one line.
    QVERIFY2(v->Memo1->document()->documentLayout()->documentSize().height() > 1.5, "the long line wraps");
    QCOMPARE(server.Connections(), 0);
  }

  // The folder pane fits its captions at first; both splitters come back as
  // the user left them.
  void panesKeepTheirPlaceInMainIni() {
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("Root", 1, 0);
    // A long caption with a count, so the folder pane's first width must fit the caption measured
    // below.
    lib->Add("A folder with a rather long name indeed", 2, 1, 1234);
    QPointer<TShowMailboxForm> v = Viewer(lib);
    const int captions = v->TreeView->fontMetrics().horizontalAdvance(
        QStringLiteral("A folder with a rather long name indeed (1234)"));
    QVERIFY2(v->Splitter1->sizes()[0] > captions, qPrintable(QString::number(v->Splitter1->sizes()[0])));
    const QList<int> down = v->Splitter2->sizes();
    // The lower pane of Splitter2 is not much smaller than the upper one, within 20 pixels.
    QVERIFY2(down[1] >= down[0] - 20, "the message pane gets a fair share");
    v->Splitter1->setSizes({230, v->Splitter1->width() - 230});
    v->Splitter2->setSizes({200, 260});
    // The sizes actually applied are read back, since a splitter can adjust the ones it is given.
    const QList<int> kept{v->Splitter1->sizes()[0], v->Splitter2->sizes()[1]};
    v->close();
    QTRY_VERIFY(v.isNull());
    const std::string ini = ReadFileBytes(Ini());
    // Closing writes ViewerFolderPaneWidth as a tab-separated line ending in "\r\n". A new viewer
    // then restores both splitters to the kept sizes.
    QVERIFY2(ini.find("ViewerFolderPaneWidth\t" + std::to_string(kept[0]) + "\r\n") != std::string::npos, ini.c_str());
    QPointer<TShowMailboxForm> w = Viewer(lib);
    QCOMPARE(w->Splitter1->sizes()[0], kept[0]);
    QCOMPARE(w->Splitter2->sizes()[1], kept[1]);
  }

  void emptyFolderShowsThePanel() {
    auto lib = std::make_shared<FakeLibrary>();
    lib->Add("Root", 1, 0, 3);
    lib->Add("Nothing", 2, 1);
    QPointer<TShowMailboxForm> v = Viewer(lib);
    QVERIFY(v->EmptyPanel->isHidden());
    // An empty folder shows the panel centred over the list and disables the list and the text
    // pane. The header fields are cleared.
    SelectFolder(v, v->TreeView->topLevelItem(0)->child(0));
    QCOMPARE(v->Messages().Count(), size_t(0));
    QVERIFY(!v->EmptyPanel->isHidden());
    QVERIFY(!v->ListView1->isEnabled());
    QVERIFY(!v->Memo1->isEnabled());
    QVERIFY(v->Edit1->text().isEmpty());
    QCOMPARE(v->EmptyPanel->x(), v->ListView1->width() / 2 - v->EmptyPanel->width() / 2);
  }

  void closingClosesTheHandleOnce() {
    auto lib = std::make_shared<FakeLibrary>();
    // 5000 messages read slowly, so the viewer is still loading when Escape closes it.
    lib->Add("Box", 1, 0, 5000);
    lib->slow = true;  // still loading when it closes
    auto *v = new TShowMailboxForm(nullptr, lib);
    v->SetMailbox(kFakeHandle, QStringLiteral("fake"));
    QPointer<TShowMailboxForm> guard = v;
    v->show();
    QTRY_VERIFY(v->Messages().Count() > 0);
    QVERIFY(v->Loading());
    QTest::keyClick(v, Qt::Key_Escape);
    QTRY_VERIFY(guard.isNull());
    // The handle is closed exactly once, even though loading was still running.
    QCOMPARE(lib->closed, std::vector<MailboxHandle>{kFakeHandle});

    // The start-up window holds no handle and closes none.
    { TShowMailboxForm unused(nullptr, lib); }
    QCOMPARE(lib->closed.size(), size_t(1));
  }

  void realMailboxesInBothWindows() {
    const std::string data = QUARROW_TESTDATA;
    const std::string pst = data + "/go-pst/support.pst", dbx = data + "/dbx-outlookexpress/Folders.dbx";
    // The test is skipped when the sample stores are not present.
    if (!fs::exists(pst) || !fs::exists(dbx)) QSKIP("test data not present");
    QVERIFY(AddMailbox(pst));
    QVERIFY(AddMailbox(dbx));
    QScopedPointer<TMailboxManagerForm> m(Manager());
    m->resize(900, 420);
    m->show();
    // If QUARROW_SCREENSHOTS is set, screenshots of both windows are saved into that folder.
    const char *shots = std::getenv("QUARROW_SCREENSHOTS");
    if (shots) m->grab().save(QString::fromUtf8(shots) + QStringLiteral("/manager.png"));

    struct Case {
      std::string path;
      QString folder;  // a folder with messages
    } cases[] = {{pst, QStringLiteral("Drafts (6)")}, {dbx, QStringLiteral("Inbox (1)")}};
    for (const Case &c : cases) {
      for (size_t i = 0; i < m->Rows().size(); ++i)
        if (m->Rows()[i].path == c.path) {
          m->MailboxList->clearSelection();
          m->SelectRow(static_cast<int>(i));
        }
      m->ViewActionExecute();
      TShowMailboxForm *v = m->Viewers().last();
      QVERIFY(v->TreeView->topLevelItemCount() == 1);
      QVERIFY(!v->StatusText().isEmpty());
      QList<QTreeWidgetItem *> found = v->TreeView->findItems(c.folder, Qt::MatchExactly | Qt::MatchRecursive);
      QCOMPARE(found.size(), 1);
      QVERIFY(found[0]->font(0).bold());
      v->resize(1000, 640);
      SelectFolder(v, found[0]);
      // The caption's count is taken from after "(" with the closing ")" cut off; for example,
      // "Drafts (6)" gives "6".
      QCOMPARE(QString::number(v->Messages().Count()), c.folder.section(QLatin1Char('('), 1).chopped(1));
      QVERIFY(!v->Edit1->text().isEmpty());
      // The body appears either in the HTML view or in the plain text pane, depending on the
      // message, and must not be empty.
      const bool html = v->TextStack->currentWidget() == v->HtmlView;
      QVERIFY(!(html ? v->HtmlView->toPlainText() : v->Memo1->toPlainText()).isEmpty());
      if (shots)
        v->grab().save(QString::fromUtf8(shots) + QStringLiteral("/viewer-") +
                       QString::fromStdString(fs::path(c.path).stem().string()) + QStringLiteral(".png"));
    }
  }
};

// QTEST_MAIN creates the application object and runs every private slot of the class, with init
// and cleanup around each.
QTEST_MAIN(MailboxWindowTest)
#include "mailbox_window_test.moc"
