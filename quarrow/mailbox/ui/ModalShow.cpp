/*
 * ExecModal runs a dialog's own event loop while Qt's modality is switched off. An
 * application-wide event filter then drops input and close requests for the top-level windows that
 * were visible when the call began, except for the dialog. Windows shown after that point are not
 * in the set, so they stay usable while the dialog is up.
 */
#include "ModalShow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace quarrow::ui {

namespace {

// Drops the input of a fixed set of windows.
class InputBlocker : public QObject {
 public:
  // The set is fixed at construction. QPointer makes an entry read null if that window is deleted
  // later.
  explicit InputBlocker(QWidget *except) {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w != except && w->isVisible()) blocked_ << w;
  }

  bool eventFilter(QObject *watched, QEvent *e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
        // Returning true consumes the event, so the blocked window never sees it.
        if (Blocked(watched)) return true;
        break;
      case QEvent::Close:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow() && Blocked(watched)) {
          // Ignoring the event and consuming it keeps the blocked window open.
          e->ignore();
          return true;
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool Blocked(QObject *o) const {
    // Actions and shortcuts belong to the widget that holds them.
    while (o && !o->isWidgetType()) o = o->parent();
    if (!o) return false;
    QWidget *window = static_cast<QWidget *>(o)->window();
    for (const QPointer<QWidget> &w : blocked_)
      if (w == window) return true;
    return false;
  }
  QList<QPointer<QWidget>> blocked_;
};

}  // namespace

int ExecModal(QDialog *dialog) {
  InputBlocker blocker(dialog);
  // The filter is installed before exec and removed after it returns. The blocker lives on this
  // stack frame for the whole of exec.
  qApp->installEventFilter(&blocker);
  // Qt's own modality would also block windows opened during exec, so it is replaced by the
  // filter.
  dialog->setWindowModality(Qt::NonModal);
  const int result = dialog->exec();
  qApp->removeEventFilter(&blocker);
  return result;
}

}  // namespace quarrow::ui
