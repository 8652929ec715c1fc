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

// Opens an address or a file with the desktop's default application. Tests
// replace the opener to see what would be opened.
void OpenExternal(const QUrl &url);
void SetExternalOpener(std::function<void(const QUrl &)> opener);

}  // namespace quarrow::ui
