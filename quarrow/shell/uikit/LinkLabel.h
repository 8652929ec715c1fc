// A label that acts as a link: hand cursor, underlined while the mouse is over
// it, clicked() on a left click. A disabled link shows grey and does nothing.
#pragma once

#include <QLabel>
#include <QUrl>
#include <functional>

namespace quarrow::ui {

class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit LinkLabel(const QString &name, const QString &text, QWidget *parent);
  bool IsUnderlined() const { return font().underline(); }
  void SetUnderlined(bool on);
  // Removes the underline from every link label under the window.
  static void ClearUnderlines(QWidget *window);

 signals:
  void clicked();

 protected:
  void mouseMoveEvent(QMouseEvent *e) override;
  void enterEvent(QEnterEvent *e) override;
  void leaveEvent(QEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void changeEvent(QEvent *e) override;
};

// Opens an address or a file with the desktop's default application; false
// when the desktop has no program for it. Tests replace the opener to see
// what would be opened (an opener without a result counts as opened).
bool OpenExternal(const QUrl &url);
void SetExternalOpener(std::function<void(const QUrl &)> opener);
void SetExternalOpenerWithResult(std::function<bool(const QUrl &)> opener);

// Opens a local help file in the desktop's browser. When no program takes it,
// a message (not waited for) names the file, so the user can open it by hand
// (key "MainForm.HelpNotOpened", "%1" the path).
void OpenHelpFile(QWidget *owner, const QString &path);

}  // namespace quarrow::ui
