// The Qt side of MainThreadQueue: runs a worker's closures on the thread of
// a window, in the order posted; closures still queued when the window is
// gone are dropped.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "main_thread_queue.h"

namespace quarrow::ui {

class WindowQueue : public MainThreadQueue {
 public:
  explicit WindowQueue(QObject *context) : context_(context) {}
  void Post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
  }
  // The timer is started on the window's thread, which owns it.
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
    QObject *context = context_;
    QMetaObject::invokeMethod(
        context, [context, delay, fn = std::move(fn)]() mutable { QTimer::singleShot(delay, context, std::move(fn)); },
        Qt::QueuedConnection);
  }

 private:
  QObject *context_;
};

}  // namespace quarrow::ui
