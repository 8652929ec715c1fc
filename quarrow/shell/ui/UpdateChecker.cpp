/*
 * Runs the update check over HTTP for one window. GetUpdate gets the address from check_, Send
 * holds it back until the window has painted once, and Load sends an uncached request with
 * forwards handled by hand. LoadFinished either follows an allowed forward or hands the page to
 * check_, and End stops the timer, drops the reply and emits CheckEnded with the reason. reply_
 * marks the only live request, and signals from any other reply are ignored. The questions,
 * messages and download link go through external_ when it is set, otherwise through message boxes
 * over the active modal window.
 */
#include "UpdateChecker.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <utility>

#include "LinkLabel.h"
#include "Localization.h"
#include "startup.h"
#include "text.h"

namespace quarrow::ui {

UpdateChecker::UpdateChecker(QWidget *window) : QObject(window), window_(window), check_(*this) {
  setObjectName(QStringLiteral("Browser"));
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, [this] { End(Ending::TimedOut); });
  // The filter only waits for the window's first paint; check_ is given this object.
  window_->installEventFilter(this);
}

bool UpdateChecker::eventFilter(QObject *watched, QEvent *event) {
  // Only the first paint counts, and the filter is removed after it.
  if (watched == window_ && event->type() == QEvent::Paint && !windowPainted_) {
    windowPainted_ = true;
    window_->removeEventFilter(this);
    // Once this paint is on the screen: the window system's buffers are only
    // flushed when the event loop goes idle, so a zero timer would come first.
    QTimer::singleShot(kFirstPaintGraceMs, this, [this] {
      // std::exchange clears pending_ before Send runs, and Send now sees windowPainted_ set, so
      // the address goes out at once.
      if (pending_.isValid()) Send(std::exchange(pending_, QUrl()));
    });
  }
  return QObject::eventFilter(watched, event);
}

UpdateChecker::~UpdateChecker() { DropReply(); }

void UpdateChecker::GetUpdate() {
  std::optional<std::string> host;
  try {
    // An unreadable host file leaves host empty, and check_.Start decides what that means.
    host = quarrow::ReadUpdateHost();
  } catch (const quarrow::FileError &) {
  }
  deadline_.stop();
  DropReply();  // a check still loading starts over
  const std::string &address = check_.Start(host);
  // An empty address ends the check with NoHost before anything goes on the network.
  if (address.empty()) {
    emit CheckEnded(Ending::NoHost);
    return;
  }
  Send(QUrl(Q(address), QUrl::StrictMode));
}

void UpdateChecker::Send(const QUrl &url) {
  // Before the first paint, only the latest address is kept, and the time-out has not started yet.
  if (!windowPainted_) {
    pending_ = url;
    return;
  }
  deadline_.start(timeoutMs_);
  Load(url);
}

void UpdateChecker::Load(const QUrl &url) {
  if (!network_) network_ = new QNetworkAccessManager(this);
  QNetworkRequest request(url);
  // Forwards are followed by hand, only where the check allows it; nothing is
  // read from or written to a cache, and proxies are asked not to use theirs.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setRawHeader("Cache-Control", "no-cache");
  request.setRawHeader("Pragma", "no-cache");
  QNetworkReply *reply = network_->get(request);
  reply_ = reply;
  // The reply is captured so that a finished signal from a reply that was dropped in the meantime
  // can be recognised as stale.
  connect(reply, &QNetworkReply::finished, this, [this, reply] { LoadFinished(reply); });
  connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
    // total is -1 when the size is unknown, so either the bytes received or the announced size can
    // end the check.
    if (reply == reply_ && (received > kMaxFileBytes || total > kMaxFileBytes)) End(Ending::TooLarge);
  });
}

void UpdateChecker::LoadFinished(QNetworkReply *reply) {
  if (reply != reply_) return;
  reply_ = nullptr;
  // deleteLater keeps the reply readable for the rest of this call.
  reply->deleteLater();

  const QUrl from = reply->url();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
  if (status >= 300 && status < 400 && target.isValid()) {
    const QUrl to = from.resolved(target);
    if (check_.MayFollow(S(from.toString(QUrl::FullyEncoded)), S(to.toString(QUrl::FullyEncoded)))) {
      Load(to);
      return;
    }
    End(Ending::ForwardRefused);
    return;
  }
  if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
    End(Ending::Failed);
    return;
  }
  const QByteArray body = reply->readAll();
  // Catches bodies whose progress signals never went over the limit.
  if (body.size() > kMaxFileBytes) {
    End(Ending::TooLarge);
    return;
  }
  // The answer is in: no time-out while the user looks at a question.
  deadline_.stop();
  const auto load = check_.DocumentComplete(S(from.toString(QUrl::FullyEncoded)), body.toStdString(),
                                            quarrow::UpdateCode());
  End(load == quarrow::UpdateCheck::Load::Handled          ? Ending::Handled
      : load == quarrow::UpdateCheck::Load::AlreadyHandled ? Ending::AlreadyHandled
                                                           : Ending::NotTheUpdateFile);
}

void UpdateChecker::End(Ending ending) {
  deadline_.stop();
  DropReply();
  emit CheckEnded(ending);
}

void UpdateChecker::DropReply() {
  pending_.clear();
  if (QNetworkReply *reply = reply_.data()) {
    reply_ = nullptr;
    // Disconnecting before abort keeps the finished signal that abort sends from reaching
    // LoadFinished.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
  }
}

QWidget *UpdateChecker::BoxParent() const {
  // An open modal dialog, such as Settings, becomes the parent, so the box shows above it.
  if (QWidget *modal = QApplication::activeModalWidget()) return modal;
  return window_;
}

bool UpdateChecker::AskToUpdate(const std::string &text, const std::string &caption) {
  if (external_) return external_->AskToUpdate(text, caption);
  // Texts are shown as they are: a language file holds no markup.
  QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No, BoxParent());
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Yes;
}

void UpdateChecker::ShowMessage(const std::string &text, const std::string &caption) {
  if (external_) {
    external_->ShowMessage(text, caption);
    return;
  }
  QMessageBox box(QMessageBox::Information, Q(caption), Q(text), QMessageBox::Ok, BoxParent());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool UpdateChecker::OpenDownload(const std::string &address) {
  const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
  const QString scheme = url.scheme();
  // Only http and https addresses with a host are opened; anything else returns false.
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    return false;
  OpenExternal(url);
  return true;
}

}  // namespace quarrow::ui
