// The launcher window of quarrow: three panels (view, back up, extract), the
// link bar About | Help | Settings, the home-page links and Close. Closing it
// ends the program.
#pragma once

#include <QAction>
#include <QLabel>
#include <QWidget>
#include <array>

namespace quarrow::ui {
class LinkLabel;
class UpdateChecker;
}

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanels = 3;
  explicit TMainForm(QWidget *parent = nullptr);

  QAction *SettingsAction = nullptr;
  QAction *GetUpdateAction = nullptr;
  // The update check behind GetUpdateAction and "Update now" (Forms.cpp hooks).
  quarrow::ui::UpdateChecker *Browser = nullptr;

  // Places Settings, then the separators, Help and About, from the right edge.
  void LayoutLinkBar();
  // Enables the links whose windows exist (Forms.h hooks).
  void UpdateLinks();
  // 0, 1 or 2.
  int CurrentPanel() const;
  void SelectPanel(int index);
  // The translation pass of this window: labels, then actions, in creation order.
  void Translate();

  static QString HomePageUrl();
  static QString MakerUrl();

 signals:
  // The window has closed: the program ends.
  void Closed();

 protected:
  void keyPressEvent(QKeyEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  bool event(QEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;

 private:
  void FormCreate();
  void FormActivate();
  void SetPanelPicturesFromTags();
  void RunPanelLink(int panel);
  quarrow::ui::LinkLabel *Link(const char *name, const QString &text, int x, int y, bool bold = false);
  QLabel *Text(const char *name, const QString &text, QWidget *parent, int pointDelta, bool bold, QColor color);
  // Sizes the home-page and Close links to their captions (Close stays at the right).
  void FitCaptions();

  QLabel *Image1 = nullptr, *Image7 = nullptr, *StayImage = nullptr, *NonStayImage = nullptr;
  quarrow::ui::LinkLabel *Image2 = nullptr;
  std::array<QLabel *, kPanels> BGImage{};
  std::array<QLabel *, kPanels> Description{};
  std::array<quarrow::ui::LinkLabel *, kPanels> FirstLink{};
  quarrow::ui::LinkLabel *Label7 = nullptr;  // "Web"
  QLabel *Label22 = nullptr, *Label23 = nullptr;
  std::array<QLabel *, 5> LinkBar{};  // Label9, Label18, Label19, Label20, Label21
  QList<QLabel *> translated_;  // creation order
  QList<QLabel *> wrapped_;     // links and hints of the panels
  bool activated_ = false;
};
