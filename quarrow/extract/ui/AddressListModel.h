// A view's model over one of the two lists of an AddressLists object: the
// source list (every address collected) or the result list (with its marks).
//
// The model shows the rows it has been told about (Sync): the lists may hold
// more rows already, appended by an extraction run on its own thread; the
// window brings its models up to date in batches. Rows are read from the
// lists when a view paints them, so a million rows cost the model nothing.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <cstdint>

#include "addresslists.h"

class AddressListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum class Kind { Source, Result };

  AddressListModel(quarrow::AddressLists &lists, Kind kind, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

  // The one column's caption.
  void SetCaption(const QString &caption);
  QString Caption() const { return caption_; }

  // Shows the list as it stands: a new layout number shows it anew (the
  // selection goes), more rows in the same layout are inserted at the end.
  // Returns whether anything changed.
  bool Sync(size_t rows, uint64_t layout);

  // The caption of a shown row ("" out of range) and, for the result list, its mark.
  QString Caption(int row) const;
  quarrow::ResultMark Mark(int row) const;

  // Drawing: odd rows (the second, fourth, ...) on this colour, the others on
  // the window's; source rows black, result rows by mark.
  static QColor OddRowColor() { return QColor(251, 253, 255); }
  static QColor MarkColor(quarrow::ResultMark mark);

 private:
  quarrow::AddressLists &lists_;
  const Kind kind_;
  QString caption_;
  int shown_ = 0;
  uint64_t layout_ = 0;
};
