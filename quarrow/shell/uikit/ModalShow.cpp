#include "ModalShow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

namespace quarrow::ui {

namespace {

// Drops the input of a fixed set of windows.
class InputBlocker : public QObject {
 public:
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
        if (Blocked(watched)) return true;
        break;
      case QEvent::Close:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow() && Blocked(watched)) {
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

// Ends the local loop when the dialog is hidden without being done (a
// minimised window stays visible and keeps it going).
class EndWatcher : public QObject {
 public:
  explicit EndWatcher(QEventLoop *loop) : loop_(loop) {}
  bool eventFilter(QObject *watched, QEvent *e) override {
    if (e->type() == QEvent::Hide && !e->spontaneous() && !static_cast<QWidget *>(watched)->isVisible())
      loop_->quit();
    return false;
  }

 private:
  QEventLoop *loop_;
};

}  // namespace

int ExecModal(QDialog *dialog) {
  // QDialog::exec() would make the dialog application-modal, and the window
  // system would then drop the input of every other window, those opened
  // meanwhile included. The dialog is shown as an ordinary window instead,
  // the blocker keeps the windows open now from taking input, and a local
  // loop waits until the dialog is done, hidden or gone.
  InputBlocker blocker(dialog);
  qApp->installEventFilter(&blocker);
  QPointer<QDialog> guard(dialog);
  QEventLoop loop;
  EndWatcher watcher(&loop);
  dialog->installEventFilter(&watcher);
  QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
  dialog->setAttribute(Qt::WA_ShowModal, false);
  dialog->setWindowModality(Qt::NonModal);
  dialog->setResult(0);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  if (guard && guard->isVisible()) loop.exec(QEventLoop::DialogExec);
  qApp->removeEventFilter(&blocker);
  if (!guard) return QDialog::Rejected;
  dialog->removeEventFilter(&watcher);
  return dialog->result();
}

}  // namespace quarrow::ui
