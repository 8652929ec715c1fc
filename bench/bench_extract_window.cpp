// The extraction window with a million addresses, against the usual item
// model (QStandardItemModel in a QTableView) holding the same rows, measured
// in the same run.
//
//   bench_extract_window [ROWS] [--shot FILE.png]
//
// Ours: a worker thread adds ROWS addresses (default 1,000,000) through
// AddAddrToList while the window shows both lists; timed until the views show
// them all, with the longest pause of the window's event loop meanwhile (a
// 5 ms timer's largest gap: how long the window stops answering). Then, in the
// source list: 300 scroll steps from top to bottom, each painted; select all
// and read the selection back; copy the selection to the result list; two
// sorts of both lists (header clicks). The peer gets the same rows appended
// on its thread in batches of 10,000 rows (the peer has no lists a worker
// could fill), then the same scroll steps, select all and two sorts of its one
// list (QStandardItemModel::sort). Prints times, memory growth and the ratios
// peer / ours (above 1: ours is faster or smaller).
//
//   bench_extract_window --run MBOX
//
// The window's own extraction run over MBOX (the Extract action over the
// catalog's one checked mailbox, progress and rows reaching the window
// through its thread), timed until the run has ended and both lists show
// every row, against the same run without a window (ExtractRun::Run on a
// thread, as quarrow-cli calls it) and against
// `rg -aoN '[[:alnum:]._-]+@[[:alnum:].-]+' MBOX | sort -u`, in the same run;
// the lists of the two runs must come out the same.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "AddressListModel.h"
#include "catalog.h"
#include "extractrun.h"
#include "TExtractAddressesForm.h"
#include "keyvalue.h"

namespace {

// Distinct addresses in no particular order of hosts.
std::string Address(uint64_t i) {
  const uint64_t host = (i * 2654435761u) % 50021;
  return "user" + std::to_string(i) + "@host" + std::to_string(host) + ".test";
}

double ResidentMb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The largest gap between ticks of a 5 ms timer while it runs.
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      if (now - last_ > worst_) worst_ = now - last_;
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    last_ = 0;
    worst_ = 0;
    timer_.start();
  }
  qint64 Stop() {
    timer_.stop();
    return worst_;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, worst_ = 0;
};

struct Figures {
  double fillMs = 0, stallMs = 0, scrollMs = 0, selectMs = 0, copyMs = 0, sortMs = 0, memoryMb = 0;
};

// 300 steps from top to bottom, each painted at once.
double ScrollThrough(QTableView *view) {
  QScrollBar *bar = view->verticalScrollBar();
  QElapsedTimer t;
  t.start();
  const int steps = 300;
  for (int i = 0; i <= steps; ++i) {
    bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * i / steps));
    view->viewport()->repaint();
  }
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

template <typename F>
double Time(F &&f) {
  QElapsedTimer t;
  t.start();
  f();
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

Figures Ours(int rows, const char *shot) {
  Figures fig;
  const double before = ResidentMb();
  TExtractAddressesForm form;
  form.resize(900, 600);
  form.show();
  QApplication::processEvents();

  StallMeter stall;
  std::atomic<bool> done{false};
  QElapsedTimer t;
  t.start();
  stall.Start();
  std::thread worker([&] {
    for (int i = 0; i < rows; ++i) form.Lists().AddAddrToList(Address(static_cast<uint64_t>(i)));
    done = true;
  });
  while (!(done && form.SourceModel->rowCount() == rows && form.ResultModel->rowCount() == rows))
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  fig.fillMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
  fig.stallMs = static_cast<double>(stall.Stop());
  worker.join();

  fig.scrollMs = ScrollThrough(form.ListView1);
  fig.selectMs = Time([&] {
    form.ListView1->selectAll();
    if (form.SelectedRows(form.ListView1).size() != static_cast<size_t>(rows)) std::fprintf(stderr, "selection lost\n");
  });
  form.ClearResultListAction->trigger();
  fig.copyMs = Time([&] { form.MoveSelectedActionAction->trigger(); });
  if (form.ResultModel->rowCount() != rows) std::fprintf(stderr, "copy lost rows\n");
  fig.sortMs = Time([&] {
    form.ListViewColumnClick();
    form.ListView1->viewport()->repaint();
    form.ListViewColumnClick();
    form.ListView1->viewport()->repaint();
  });
  fig.memoryMb = ResidentMb() - before;
  if (shot) form.grab().save(QString::fromLocal8Bit(shot));
  form.hide();
  return fig;
}

Figures Peer(int rows) {
  Figures fig;
  const double before = ResidentMb();
  auto *model = new QStandardItemModel(0, 1);
  model->setHorizontalHeaderLabels({QStringLiteral("Addresses")});
  QTableView view;
  view.setModel(model);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.verticalHeader()->hide();
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 4);
  view.horizontalHeader()->setStretchLastSection(true);
  view.resize(450, 600);
  view.show();
  QApplication::processEvents();

  StallMeter stall;
  QElapsedTimer t;
  t.start();
  stall.Start();
  const int batch = 10000;
  for (int start = 0; start < rows; start += batch) {
    QList<QStandardItem *> items;
    const int end = std::min(rows, start + batch);
    for (int i = start; i < end; ++i)
      items << new QStandardItem(QString::fromStdString(Address(static_cast<uint64_t>(i))));
    model->invisibleRootItem()->appendRows(items);
    QApplication::processEvents();
  }
  fig.fillMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
  fig.stallMs = static_cast<double>(stall.Stop());

  fig.scrollMs = ScrollThrough(&view);
  fig.selectMs = Time([&] {
    view.selectAll();
    if (view.selectionModel()->selectedRows().size() != rows) std::fprintf(stderr, "peer selection lost\n");
  });
  fig.sortMs = Time([&] {
    model->sort(0, Qt::DescendingOrder);
    view.viewport()->repaint();
    model->sort(0, Qt::AscendingOrder);
    view.viewport()->repaint();
  });
  fig.memoryMb = ResidentMb() - before;
  view.setModel(nullptr);
  delete model;
  return fig;
}

struct Quiet : quarrow::ExtractReporter {
  void Progress(const std::string &) override {}
};
struct AllSwitches : quarrow::ExtractSwitches {
  bool ExtractFromHeader() override { return true; }
  bool ExtractFromBody() override { return true; }
};

int RunOverFile(const std::string &path) {
  std::system(("cat '" + path + "' > /dev/null").c_str());  // page cache warm for everyone
  // The window: the catalog holds the one mailbox, checked.
  if (!quarrow::AddMailbox(path)) {
    std::fprintf(stderr, "cannot add %s to the catalog\n", path.c_str());
    return 1;
  }
  double windowS = 0;
  qint64 stall = 0;
  std::vector<std::string> windowRows;
  {
    TExtractAddressesForm form;
    form.resize(900, 600);
    form.show();
    QApplication::processEvents();
    StallMeter meter;
    QElapsedTimer t;
    t.start();
    meter.Start();
    form.ExtractAction->trigger();
    while (form.Running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const int rows = static_cast<int>(form.Lists().SourceRowCount());
    while (form.SourceModel->rowCount() != rows || form.ResultModel->rowCount() != rows)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    windowS = static_cast<double>(t.nsecsElapsed()) / 1e9;
    stall = meter.Stop();
    windowRows = form.Lists().SourceRows();
  }
  // The same run without a window.
  quarrow::AddressLists lists;
  AllSwitches switches;
  Quiet quiet;
  double plainS = 0;
  std::thread worker([&] {
    quarrow::ExtractRun run(lists, switches, quiet);
    QElapsedTimer t;
    t.start();
    run.Run({path});
    plainS = static_cast<double>(t.nsecsElapsed()) / 1e9;
  });
  worker.join();
  QElapsedTimer t;
  t.start();
  const std::string rg = "rg -aoN '[[:alnum:]._-]+@[[:alnum:].-]+' '" + path + "' | sort -u > /dev/null";
  if (std::system(rg.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", rg.c_str());
  const double rgS = static_cast<double>(t.nsecsElapsed()) / 1e9;
  std::printf("%s: %zu distinct addresses; lists %s\n", path.c_str(), windowRows.size(),
              windowRows == lists.SourceRows() ? "the same" : "DIFFERENT");
  std::printf("  window's run %.2f s (longest event-loop pause %lld ms); without a window %.2f s: %.2f x\n", windowS,
              static_cast<long long>(stall), plainS, windowS / plainS);
  std::printf("  rg | sort -u %.2f s: window's run / rg's %.2f, without a window / rg's %.2f (want <= 2)\n", rgS,
              windowS / rgS, plainS / rgS);
  return 0;
}

void Row(const char *what, double ours, double peer, const char *unit) {
  std::printf("%-28s %10.1f %-3s %10.1f %-3s   ratio %6.2f\n", what, ours, unit, peer, unit, ours > 0 ? peer / ours : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
  int rows = 1000000;
  const char *shot = nullptr;
  const char *mbox = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) shot = argv[++i];
    else if (std::strcmp(argv[i], "--run") == 0 && i + 1 < argc) mbox = argv[++i];
    else rows = std::atoi(argv[i]);
  }
  if (rows <= 0) {
    std::fprintf(stderr, "usage: bench_extract_window [ROWS] [--shot FILE.png] | --run MBOX\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;  // a program folder without lists, filters or drop file
  quarrow::SetProgramFolder(dir.path().toStdString());
  if (mbox) return RunOverFile(mbox);

  const Figures ours = Ours(rows, shot);
  const Figures peer = Peer(rows);
  std::printf("%d rows; ours: the extraction window (both lists); peer: QStandardItemModel in a QTableView\n", rows);
  std::printf("%-28s %14s %14s\n", "", "ours", "peer");
  Row("fill (until shown)", ours.fillMs, peer.fillMs, "ms");
  Row("longest event-loop pause", ours.stallMs, peer.stallMs, "ms");
  Row("300 scroll steps, painted", ours.scrollMs, peer.scrollMs, "ms");
  Row("select all", ours.selectMs, peer.selectMs, "ms");
  Row("two sorts, painted", ours.sortMs, peer.sortMs, "ms");
  Row("memory growth", ours.memoryMb, peer.memoryMb, "MB");
  std::printf("%-28s %10.1f ms (copy of every selected source row to the result list)\n", "copy", ours.copyMs);
  std::printf("per scroll step: ours %.2f ms, peer %.2f ms\n", ours.scrollMs / 301, peer.scrollMs / 301);
  return 0;
}
