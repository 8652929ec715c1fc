#include "TExtractThread.h"

#include <QMetaObject>

TExtractThread::TExtractThread(quarrow::AddressLists &lists, QObject *parent, quarrow::ExtractSwitches &switches,
                               quarrow::MailLibrary &library)
    : QObject(parent), run_(lists, switches, *this, library) {}

TExtractThread::~TExtractThread() {
  // Before the members go: the worker may still be posting to this object.
  run_.RequestStop();
  run_.Wait();
}

void TExtractThread::Progress(const std::string &text) {
  if (text.empty()) {
    // The empty text goes on its own, behind the call already on its way: that
    // call still shows the last count, and the next run's first text goes at once.
    {
      std::lock_guard<std::mutex> lock(mu_);
      lastPost_ = {};
    }
    QMetaObject::invokeMethod(this, [this] { emit progress(QString()); }, Qt::QueuedConnection);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    latest_ = text;
    if (progressPosted_) return;  // the call already on its way shows the latest text
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPost_ < kProgressInterval) return;  // a later text goes instead
    progressPosted_ = true;
    lastPost_ = now;
  }
  QMetaObject::invokeMethod(
      this,
      [this] {
        std::string text;
        {
          std::lock_guard<std::mutex> lock(mu_);
          text = latest_;
          progressPosted_ = false;
        }
        emit progress(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
      },
      Qt::QueuedConnection);
}

void TExtractThread::RunEnded() {
  // Queued behind any progress call, so the window sees the empty text first.
  QMetaObject::invokeMethod(this, [this] { emit runEnded(); }, Qt::QueuedConnection);
}
