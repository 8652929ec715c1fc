// The main window's update check: fetches the update file with Qt Network
// (never from a cache, with a time-out) and hands what loads to the
// window-free UpdateCheck (updatecheck.h), which decides what the user sees.
//
// Everything runs on the main thread and nothing waits: GetUpdate() starts the
// check and returns, the answer is handled when it arrives. The request itself
// leaves once the main window has painted for the first time (setting up a
// secure connection takes the main thread a moment), so the start-up check
// never holds up the first window. Network errors, error pages, a refused
// forward and the time-out end the check silently.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <optional>
#include <string>

#include "updatecheck.h"

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace quarrow::ui {

class UpdateChecker : public QObject, private quarrow::UpdatePrompts {
  Q_OBJECT
 public:
  // How one check ended.
  enum class Ending {
    Handled,           // the update file was read (whatever it offered)
    NotTheUpdateFile,  // loaded from an address that is not the service's
    AlreadyHandled,    // a second load of the same check
    ForwardRefused,    // forwarded somewhere the check does not follow
    Failed,            // network error, error page
    TimedOut,
    TooLarge,          // more than kMaxFileBytes: not an update file
    NoHost,            // main.ini's UpdateHost is not a usable web host
  };
  Q_ENUM(Ending)

  static constexpr int kDefaultTimeoutMs = 20000;
  static constexpr qint64 kMaxFileBytes = 64 * 1024;
  // How long after the main window's first paint the first request leaves.
  static constexpr int kFirstPaintGraceMs = 200;

  // Message boxes are owned by window (or by the modal dialog open at the time).
  explicit UpdateChecker(QWidget *window);
  ~UpdateChecker() override;

  // GetUpdateAction: starts a check; one still loading is dropped.
  void GetUpdate();
  // "Update now": the next update file read reports "no update" too.
  void RequestReport() { check_.RequestReport(); }
  // A request is under way or waits for the main window's first paint.
  bool Loading() const { return !reply_.isNull() || pending_.isValid(); }

  // The time a check may take from its start (tests shorten it).
  void SetTimeout(int msecs) { timeoutMs_ = msecs; }
  // What the check shows; nullptr restores the message boxes (tests record).
  void SetPrompts(quarrow::UpdatePrompts *prompts) { external_ = prompts; }
  const quarrow::UpdateCheck &Check() const { return check_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 signals:
  void CheckEnded(quarrow::ui::UpdateChecker::Ending ending);

 private:
  void Send(const QUrl &url);  // now, or after the main window's first paint
  void Load(const QUrl &url);
  void LoadFinished(QNetworkReply *reply);
  void End(Ending ending);
  void DropReply();

  bool AskToUpdate(const std::string &text, const std::string &caption) override;
  void ShowMessage(const std::string &text, const std::string &caption) override;
  bool OpenDownload(const std::string &address) override;
  QWidget *BoxParent() const;

  QWidget *window_;
  QNetworkAccessManager *network_ = nullptr;  // made by the first check
  QPointer<QNetworkReply> reply_;
  QUrl pending_;  // the check address, until the main window has painted
  bool windowPainted_ = false;
  QTimer deadline_;
  int timeoutMs_ = kDefaultTimeoutMs;
  quarrow::UpdatePrompts *external_ = nullptr;
  quarrow::UpdateCheck check_;
};

}  // namespace quarrow::ui
