/*
 * Makes a QLabel behave as a link: it shows a pointing-hand cursor while enabled, is underlined
 * while the mouse is over it, and emits clicked() on a left-button release inside it. Also holds
 * the one replaceable function that opens external addresses.
 */
#include "LinkLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace quarrow::ui {

LinkLabel::LinkLabel(const QString &name, const QString &text, QWidget *parent) : QLabel(text, parent) {
  setObjectName(name);
  setCursor(Qt::PointingHandCursor);
  // Mouse tracking delivers moves without a button held, so the underline comes back after
  // ClearUnderlines removed it while the pointer stayed on the label.
  setMouseTracking(true);
}

void LinkLabel::SetUnderlined(bool on) {
  // The font is left alone when nothing changes, since the move handler calls this on every mouse
  // move.
  if (font().underline() == on) return;
  QFont f = font();
  f.setUnderline(on);
  setFont(f);
}

void LinkLabel::ClearUnderlines(QWidget *window) {
  for (LinkLabel *l : window->findChildren<LinkLabel *>()) l->SetUnderlined(false);
}

void LinkLabel::mouseMoveEvent(QMouseEvent *e) {
  if (isEnabled()) SetUnderlined(true);
  QLabel::mouseMoveEvent(e);
}

void LinkLabel::enterEvent(QEnterEvent *e) {
  if (isEnabled()) SetUnderlined(true);
  QLabel::enterEvent(e);
}

void LinkLabel::leaveEvent(QEvent *e) {
  SetUnderlined(false);
  QLabel::leaveEvent(e);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *e) {
  // A release outside the label's rectangle emits nothing, so pressing and then dragging off
  // cancels the click.
  if (e->button() == Qt::LeftButton && isEnabled() && rect().contains(e->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(e);
}

void LinkLabel::changeEvent(QEvent *e) {
  if (e->type() == QEvent::EnabledChange) {
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A link disabled under the pointer loses its underline at once rather than at the next leave.
    if (!isEnabled()) SetUnderlined(false);
  }
  QLabel::changeEvent(e);
}

namespace {
std::function<void(const QUrl &)> &Opener() {
  // A function-local static, created on first use; SetExternalOpener replaces it for every later
  // OpenExternal.
  static std::function<void(const QUrl &)> opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
  return opener;
}
}  // namespace

void OpenExternal(const QUrl &url) { Opener()(url); }
void SetExternalOpener(std::function<void(const QUrl &)> opener) { Opener() = std::move(opener); }

}  // namespace quarrow::ui
