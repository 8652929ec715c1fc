// The filter editor: one row per address filter (check box = enabled, image =
// allow or deny, text = mask), commands to flip, add, edit and delete rows, and
// the "Use filters" check box, which is the extraction window's UseFilters
// action itself. OK (Enter) makes the rows the window's filter list; Cancel
// (Esc) leaves the list as it was, and the next showing starts from it again.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <vector>

#include "addresslists.h"

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolBar;

class TAddrFilterEditForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAddrFilterEditForm(QWidget *parent = nullptr);

  // The filter list the rows come from and go to, and the window's UseFilters
  // action the check box stands for.
  void SetLists(quarrow::AddressLists *lists, QAction *useFiltersAction);

  // Shows the dialog modally; QDialog::Accepted after OK.
  int ShowModal();

  // Translation step: the actions, then the label.
  void Translate();

  // The filters the rows stand for, as OK makes them (masks cut to 80 characters).
  std::vector<quarrow::AddrFilter> RowFilters() const;

  // ---- handlers, named as the dialog's events and actions ----
  void FormShow();
  void ListView1Change();
  void AllowActionExecute();
  void AddNewActionExecute();
  void EditFilterActionExecute();
  void DeleteActionExecute();
  void Button1Click();  // OK
  void Button2Click();  // Cancel

  // The input box; tests replace it. Returns false when the user cancels.
  std::function<bool(QWidget *parent, const QString &title, const QString &prompt, QString &text)> InputQuery;

  // Row colours: allow rows green, deny rows maroon, odd rows on a light grey.
  static QColor AllowColor() { return QColor(0, 128, 0); }
  static QColor DenyColor() { return QColor(128, 0, 0); }
  static QColor OddRowColor() { return QColor(250, 250, 250); }
  static bool IsAllowRow(const QListWidgetItem *item);

  QLabel *Label1 = nullptr;
  QListWidget *ListView1 = nullptr;
  QToolBar *ToolBar1 = nullptr;
  QCheckBox *CheckBox1 = nullptr;
  QPushButton *Button1 = nullptr, *Button2 = nullptr;
  QAction *AllowAction = nullptr, *AddNewAction = nullptr, *EditFilterAction = nullptr, *DeleteAction = nullptr;

 protected:
  void showEvent(QShowEvent *e) override;

 private:
  QAction *MakeAction(const char *name, const QString &caption, void (TAddrFilterEditForm::*execute)());
  QListWidgetItem *AddRow(const quarrow::AddrFilter &filter);
  void SetRowAllow(QListWidgetItem *item, bool allow);
  // Row colours after a change of order or kind.
  void Paint();
  void UpdateAllowCaption();
  bool AskText(const QString &title, QString &text);

  quarrow::AddressLists *lists_ = nullptr;
  QPointer<QAction> useFiltersAction_;
  QString allowCaption_, notAllowCaption_;
};
