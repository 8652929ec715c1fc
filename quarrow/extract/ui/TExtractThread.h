// The extraction run's thread for the extraction window: owns the run and
// hands its reports to the window's thread as queued calls, in the order the
// run made them.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "extractrun.h"

class TExtractThread : public QObject, private quarrow::ExtractReporter {
  Q_OBJECT
 public:
  explicit TExtractThread(quarrow::AddressLists &lists, QObject *parent = nullptr,
                          quarrow::ExtractSwitches &switches = quarrow::SettingsSwitches(),
                          quarrow::MailLibrary &library = quarrow::Velka());
  // Asks a going run to stop and waits for it.
  ~TExtractThread() override;

  // The Extract action: idle, starts a run over a copy of the paths (true);
  // running, asks the run to stop (false).
  bool Execute(const std::vector<std::string> &paths) { return run_.Execute(paths); }
  // The run state; the action's caption follows it ("Extract" / "Stop Extract").
  bool Running() const { return run_.Running(); }
  // Closing the window during a run stops it.
  void RequestStop() { run_.RequestStop(); }
  uint64_t ProcessedCount() const { return run_.ProcessedCount(); }

 signals:
  // The progress text for status panel 1 (empty when the run ends). A window
  // that falls behind gets the latest text only, and texts come at most every
  // kProgressInterval (the run reports twice per message: a window showing
  // every text would spend a core on painting it); the empty one at once.
  void progress(const QString &text);
  // The run has ended; Running() is false by now unless a new run was started.
  void runEnded();

 private:
  void Progress(const std::string &text) override;
  void RunEnded() override;

  static constexpr std::chrono::milliseconds kProgressInterval{25};

  quarrow::ExtractRun run_;
  std::mutex mu_;
  std::string latest_;
  bool progressPosted_ = false;
  std::chrono::steady_clock::time_point lastPost_{};
};
