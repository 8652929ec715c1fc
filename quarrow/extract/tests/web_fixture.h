// A scripted browser for the web extraction: records what the run asks of
// it; the test moves its clock and fires its timers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "webbrowser.h"

namespace quarrow::testing {

class FakeBrowser final : public quarrow::WebBrowserHost {
 public:
  uint32_t now = 100000;
  std::vector<std::pair<uint32_t, std::string>> navigated;  // tick and URL
  std::vector<uint64_t> reads;
  int abandoned = 0;
  std::optional<uint32_t> openTimer;
  bool watchdog = false;
  uint32_t watchdogInterval = 0;
  std::string location = "http://g.test/search";
  bool failNavigate = false;

  uint32_t TickCount() override { return now; }
  void Navigate(const std::string &url) override {
    if (failNavigate) throw std::runtime_error("refused");
    navigated.emplace_back(now, url);
  }
  void AbandonPage() override { ++abandoned; }
  std::string Location() override { return location; }
  void ReadBody(uint64_t ticket) override { reads.push_back(ticket); }
  void StartOpenTimer(uint32_t ms) override { openTimer = ms; }
  void CancelOpenTimer() override { openTimer.reset(); }
  void SetWatchdog(bool on, uint32_t interval) override {
    watchdog = on;
    watchdogInterval = interval;
  }
};

}  // namespace quarrow::testing
