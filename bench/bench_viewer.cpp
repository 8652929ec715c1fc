// The mailbox viewer on a large mbox, against libvelka reading the same
// folder's message properties without a window, measured in the same run.
//
//   bench_viewer [--dir D] [--messages N] [--size BYTES] [--keep] [--file MBOX]
//
// --file: that mbox instead of a generated one (e.g. bench_mbox's); it stays.
// Generates (once, under D, default /tmp/quarrow-bench-viewer) an mbox of N
// messages (default 200,000) of about BYTES bytes (default 1 GB), warms the
// page cache, then:
//   peer  - OpenMailbox and GetMailProp for every message, one thread, no window;
//   ours  - the manager's "View mailbox" on the same file: the open, the
//           viewer window, its folder tree and its message list filled and
//           sorted (newest first), timed to the first rows painted and to
//           the whole list; meanwhile a 10 ms timer measures the longest
//           stall of the event loop, and a row is selected (its message
//           shown) every 250 ms.
// Prints the figures and the ratio of the whole list to the peer. Targets:
// first rows within 2 s, whole list within 10 s, no stall above 100 ms.
// Run it under xvfb-run (or with QT_QPA_PLATFORM=offscreen).
#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "TMailboxManagerForm.h"
#include "TShowMailboxForm.h"
#include "catalog.h"
#include "keyvalue.h"
#include "text.h"
#include "velka.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

const char *const kNames[] = {"Anna Berg", "Boris Novak", "Carla Rossi", "Dmitri Orlov", "Elena Weber",
                              "Felix Lund", "Greta Vogel", "Hugo Price", "Irina Nagy", "Jonas Keller"};
const char *const kWords[] = {"meeting", "report", "quarter", "review", "budget", "figures", "friday",
                              "project", "update", "schedule", "questions", "steps", "draft", "notes"};
const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void Generate(const std::string &path, uint64_t messages, uint64_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::mt19937_64 rng(11);
  const uint64_t target = size / messages;
  std::string m;
  for (uint64_t k = 0; k < messages; ++k) {
    const char *from = kNames[rng() % std::size(kNames)], *to = kNames[rng() % std::size(kNames)];
    const int year = 2000 + static_cast<int>(rng() % 25), month = static_cast<int>(rng() % 12),
              day = 1 + static_cast<int>(rng() % 28);
    char date[64];
    std::snprintf(date, sizeof date, "%s, %d %s %d %02d:%02d:%02d +0000", kDays[rng() % 7], day, kMonths[month], year,
                  static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
    std::string subject;
    for (int w = 0; w < 4; ++w) subject += std::string(kWords[rng() % std::size(kWords)]) + " ";
    subject += std::to_string(k);
    auto addr = [](const char *name) {
      std::string a = name;
      for (char &c : a) c = c == ' ' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return a + "@bench.test";
    };
    m.clear();
    m += "From " + addr(from) + " Mon Jan  5 10:00:00 2026\n";
    m += "From: " + std::string(from) + " <" + addr(from) + ">\nTo: " + std::string(to) + " <" + addr(to) + ">\n";
    m += "Subject: " + subject + "\nDate: " + date + "\nMessage-ID: <" + std::to_string(k) + "@bench.test>\n";
    m += "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n";
    while (m.size() + 80 < target) {
      std::string line;
      while (line.size() < 70) line += std::string(kWords[rng() % std::size(kWords)]) + " ";
      m += line + "\n";
    }
    m += "\n";
    std::fwrite(m.data(), 1, m.size(), f);
  }
  std::fclose(f);
}

// The peer: every message's properties through the C interface.
double Peer(const std::string &path, int32_t *count) {
  const auto t0 = Clock::now();
  const MailboxHandle h = OpenMailbox(path.c_str());
  if (!IsMailboxHandle(h)) {
    std::fprintf(stderr, "open failed: %s\n", ResultText(static_cast<int32_t>(h)));
    std::exit(1);
  }
  FolderInfo folder{};
  GetFolderProp(h, 0, &folder);
  auto info = std::make_unique<MessageInfo>();
  int32_t read = 0;
  for (int32_t i = 0; i < folder.MessageCount; ++i)
    if (GetMailProp(h, folder.FolderNumber, i, info.get()) == 0) ++read;
  CloseMailbox(h);
  *count = read;
  return Seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = "/tmp/quarrow-bench-viewer";
  uint64_t messages = 200000, size = 1000ull * 1000 * 1000;
  bool keep = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--messages" && i + 1 < argc) messages = std::stoull(argv[++i]);
    else if (a == "--size" && i + 1 < argc) size = std::stoull(argv[++i]);
    else if (a == "--keep") keep = true;
    else if (a == "--file" && i + 1 < argc) file = argv[++i];
  }
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  fs::create_directories(dir + "/Settings/English");
  const std::string mbox = file.empty() ? dir + "/viewer.mbox" : file;
  if (file.empty() && (!fs::exists(mbox) || fs::file_size(mbox) < size / 2)) {
    std::printf("generating %s (%llu messages, %llu bytes)...\n", mbox.c_str(),
                static_cast<unsigned long long>(messages), static_cast<unsigned long long>(size));
    Generate(mbox, messages, size);
  }
  std::system(("cat '" + mbox + "' > /dev/null").c_str());

  int32_t peerCount = 0;
  const double peer = Peer(mbox, &peerCount);

  // The program folder of the run: a catalog with the one mailbox.
  quarrow::WriteFileAtomic(dir + "/Settings/main.ini", "SelectedLanguage\t0\r\nLanguage\tEnglish\r\n");
  quarrow::WriteFileAtomic(dir + "/Settings/English/language.ini", "");
  quarrow::SetProgramFolder(dir);
  quarrow::LanguageTable()[0] = "English";
  fs::remove(dir + "/mailboxlist.txt");
  quarrow::ResetMailboxCatalog();
  quarrow::AddMailbox(mbox);

  TMailboxManagerForm manager;
  manager.show();
  manager.SelectRow(0);
  QApplication::processEvents();

  // Event-loop stalls while the list fills.
  Clock::time_point t0Shared = Clock::now();
  QElapsedTimer tick;
  qint64 worstStall = 0;
  QTimer ticker;
  ticker.setInterval(10);
  double worstStallAt = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 gap = tick.restart();
    if (gap > worstStall) {
      worstStall = gap;
      worstStallAt = Seconds(t0Shared, Clock::now());
    }
  });

  // libvelka keeps the mailbox the peer closed while its file is unchanged:
  // touching the file makes the viewer's open a real one.
  utimensat(AT_FDCWD, mbox.c_str(), nullptr, 0);
  const auto t0 = Clock::now();
  t0Shared = t0;
  manager.ViewActionExecute();  // the open, then the window
  const double open = Seconds(t0, Clock::now());
  TShowMailboxForm *viewer = manager.Viewers().value(0);
  if (!viewer) {
    std::fprintf(stderr, "no viewer opened\n");
    return 1;
  }
  viewer->resize(1000, 700);
  bool done = false;
  QObject::connect(viewer, &TShowMailboxForm::FolderLoaded, [&] { done = true; });
  tick.start();
  ticker.start();

  double firstRows = -1;
  int selections = 0;
  double worstSelect = 0;
  auto lastSelect = Clock::now();
  while (!done) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (firstRows < 0 && viewer->Messages().Count() > 0) {
      viewer->ListView1->viewport()->repaint();
      firstRows = Seconds(t0, Clock::now());
    }
    if (firstRows >= 0 && Seconds(lastSelect, Clock::now()) > 0.25 && viewer->Messages().Count() > 10) {
      const auto s0 = Clock::now();
      viewer->SelectRow(static_cast<int>(viewer->Messages().Count() / 2));
      viewer->ListView1->viewport()->repaint();
      worstSelect = std::max(worstSelect, Seconds(s0, Clock::now()));
      lastSelect = Clock::now();
      ++selections;
    }
  }
  viewer->ListView1->viewport()->repaint();
  const double whole = Seconds(t0, Clock::now());
  ticker.stop();

  bool sorted = true;
  for (size_t i = 1; i < viewer->Messages().Count(); ++i)
    sorted &= viewer->Messages().At(i - 1).dateKey >= viewer->Messages().At(i).dateKey;

  std::printf("messages: %zu shown, %d read by the peer\n", viewer->Messages().Count(), peerCount);
  std::printf("peer (OpenMailbox + GetMailProp for all, no window): %.2f s\n", peer);
  std::printf("viewer: open %.2f s, first rows painted %.2f s, whole list %.2f s (sorted newest first: %s)\n", open,
              firstRows, whole, sorted ? "yes" : "NO");
  std::printf("responsiveness while filling: longest event-loop stall %lld ms (ending at %.2f s); %d row selections, "
              "slowest %.0f ms\n",
              static_cast<long long>(worstStall), worstStallAt, selections, worstSelect * 1000);
  std::printf("ratio whole list / peer: %.2f (targets: first rows <= 2 s, whole list <= 10 s)\n", whole / peer);

  viewer->close();
  QApplication::processEvents();
  if (!keep) fs::remove_all(dir);
  return 0;
}
