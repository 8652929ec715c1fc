#include "Placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace quarrow::ui {

void FitToScreen(QWidget *window) {
  QScreen *screen = window->parentWidget() ? window->parentWidget()->screen() : QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect inner = window->geometry(), outer = window->frameGeometry();
  QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                 outer.bottom() - inner.bottom());
  if (frame.isNull()) {
    // Not shown yet: the window manager's frame is not known; allow for a title bar and borders.
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    frame = QMargins(4, title + 4, 4, 4);
  }
  const QSize size = window->size().boundedTo(area.size().shrunkBy(frame)).expandedTo(window->minimumSize());
  window->resize(size);
  const QSize whole = size.grownBy(frame);
  // A window's position is the one of its frame.
  window->move(area.left() + (area.width() - whole.width()) / 2, area.top() + (area.height() - whole.height()) / 2);
}

}  // namespace quarrow::ui
