/*
 * Implements the link label and the replaceable external opener. The label toggles its font
 * underline on mouse enter, move and leave and on enable changes, and emits clicked() on a left
 * release inside itself. OpenExternal routes every open through one function-static opener that
 * tests can swap. OpenHelpFile falls back to a message that is not waited for when that opener
 * reports failure.
 */
#include "LinkLabel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMouseEvent>

#include "Localization.h"

namespace quarrow::ui {

LinkLabel::LinkLabel(const QString &name, const QString &text, QWidget *parent) : QLabel(text, parent) {
  setObjectName(name);
  setCursor(Qt::PointingHandCursor);
  // Tracking delivers move events without a pressed button, so a link re-enabled under a resting
  // pointer gets its underline back on the next move.
  setMouseTracking(true);
}

void LinkLabel::SetUnderlined(bool on) {
  // Moves arrive continuously while tracking, so an unchanged state returns early rather than
  // setting the font again each time.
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
  // Testing the release point against rect() lets the user cancel a click by dragging off the
  // label before releasing.
  if (e->button() == Qt::LeftButton && isEnabled() && rect().contains(e->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(e);
}

void LinkLabel::changeEvent(QEvent *e) {
  if (e->type() == QEvent::EnabledChange) {
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A link disabled under the pointer loses its underline and hand cursor at once, matching its
    // grey look.
    if (!isEnabled()) SetUnderlined(false);
  }
  QLabel::changeEvent(e);
}

namespace {
std::function<bool(const QUrl &)> &Opener() {
  static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
  return opener;
}
}  // namespace

bool OpenExternal(const QUrl &url) { return Opener()(url); }
void SetExternalOpener(std::function<void(const QUrl &)> opener) {
  // A result-less opener is adapted by always reporting success, so OpenHelpFile never shows its
  // fallback message under it.
  Opener() = [opener = std::move(opener)](const QUrl &url) {
    opener(url);
    return true;
  };
}
void SetExternalOpenerWithResult(std::function<bool(const QUrl &)> opener) { Opener() = std::move(opener); }

void OpenHelpFile(QWidget *owner, const QString &path) {
  if (OpenExternal(QUrl::fromLocalFile(path))) return;
  QString text;
  try {
    // If the lookup throws, text stays empty and the message then holds only a newline followed by
    // the path.
    text = LangTextDef("MainForm.HelpNotOpened",
                       QStringLiteral("The help could not be opened: no program is set up to show web pages. "
                                      "Open this file in a web browser: %1"));
  } catch (const std::exception &) {
  }
  // A translation without "%1" still names the file: "Cannot open" becomes "Cannot open", a
  // newline, then the path.
  text = text.contains(QLatin1String("%1")) ? text.arg(path) : text + QLatin1Char('\n') + path;
  auto *box = new QMessageBox(QMessageBox::Information, QApplication::applicationName(), text, QMessageBox::Ok, owner);
  box->setObjectName(QStringLiteral("HelpNotOpenedBox"));
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, and WA_DeleteOnClose frees the box when the user dismisses it, so no
  // pointer to it is kept here.
  box->open();
}

}  // namespace quarrow::ui
