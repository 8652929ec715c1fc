// Runs closures on the main (window) thread, in the order posted; callable
// from any thread. The Qt side posts queued calls to a window; tests drain a
// list. Every run that reports to a window hands its reports over through one.
#pragma once

#include <chrono>
#include <functional>

namespace quarrow {

class MainThreadQueue {
 public:
  virtual ~MainThreadQueue() = default;
  virtual void Post(std::function<void()> fn) = 0;
  // Runs fn on the main thread once delay has passed. A queue without a
  // clock of its own (a test's list) posts it at once.
  virtual void PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    (void)delay;
    Post(std::move(fn));
  }
};

}  // namespace quarrow
