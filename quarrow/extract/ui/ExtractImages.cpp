#include "ExtractImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quarrow::ui {

namespace {

constexpr int kSize = 32;

const QColor kInk(60, 70, 90);
const QColor kGreen(0, 140, 60);
const QColor kRed(200, 40, 40);
const QColor kBlue(40, 100, 190);
const QColor kPaper(252, 252, 248);

// A page with a folded corner.
void Page(QPainter &p, const QRectF &r) {
  QPainterPath page;
  const qreal fold = r.width() * 0.3;
  page.moveTo(r.topLeft());
  page.lineTo(r.right() - fold, r.top());
  page.lineTo(r.right(), r.top() + fold);
  page.lineTo(r.bottomRight());
  page.lineTo(r.bottomLeft());
  page.closeSubpath();
  p.setPen(QPen(kInk, 1.5));
  p.setBrush(kPaper);
  p.drawPath(page);
}

void Envelope(QPainter &p, const QRectF &r) {
  p.setPen(QPen(kInk, 1.5));
  p.setBrush(QColor(255, 246, 214));
  p.drawRect(r);
  QPainterPath flap;
  flap.moveTo(r.topLeft());
  flap.lineTo(r.center().x(), r.top() + r.height() * 0.6);
  flap.lineTo(r.topRight());
  p.setBrush(Qt::NoBrush);
  p.drawPath(flap);
}

// A funnel: the filters.
void Funnel(QPainter &p, const QRectF &r, const QColor &fill) {
  QPainterPath f;
  f.moveTo(r.left(), r.top());
  f.lineTo(r.right(), r.top());
  f.lineTo(r.center().x() + r.width() * 0.12, r.top() + r.height() * 0.55);
  f.lineTo(r.center().x() + r.width() * 0.12, r.bottom());
  f.lineTo(r.center().x() - r.width() * 0.12, r.bottom() - r.height() * 0.12);
  f.lineTo(r.center().x() - r.width() * 0.12, r.top() + r.height() * 0.55);
  f.closeSubpath();
  p.setPen(QPen(fill.darker(150), 1.5));
  p.setBrush(fill);
  p.drawPath(f);
}

void Cross(QPainter &p, const QRectF &r, const QColor &c, qreal width) {
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

void Check(QPainter &p, const QRectF &r, const QColor &c, qreal width) {
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({QPointF(r.left(), r.center().y()), QPointF(r.left() + r.width() * 0.38, r.bottom()),
                            QPointF(r.right(), r.top())}));
}

void Plus(QPainter &p, const QRectF &r, const QColor &c, qreal width) {
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
  p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

// A right-pointing arrow.
void Arrow(QPainter &p, const QRectF &r, const QColor &c) {
  QPainterPath a;
  const qreal midY = r.center().y(), h = r.height();
  a.moveTo(r.left(), midY - h * 0.18);
  a.lineTo(r.left() + r.width() * 0.55, midY - h * 0.18);
  a.lineTo(r.left() + r.width() * 0.55, r.top());
  a.lineTo(r.right(), midY);
  a.lineTo(r.left() + r.width() * 0.55, r.bottom());
  a.lineTo(r.left() + r.width() * 0.55, midY + h * 0.18);
  a.lineTo(r.left(), midY + h * 0.18);
  a.closeSubpath();
  p.setPen(QPen(c.darker(140), 1));
  p.setBrush(c);
  p.drawPath(a);
}

void Pencil(QPainter &p, const QPointF &tip, qreal length, const QColor &c) {
  p.save();
  p.translate(tip);
  p.rotate(-45);
  p.setPen(QPen(kInk, 1));
  p.setBrush(c);
  p.drawRect(QRectF(length * 0.22, -length * 0.12, length * 0.78, length * 0.24));
  QPainterPath point;
  point.moveTo(0, 0);
  point.lineTo(length * 0.22, -length * 0.12);
  point.lineTo(length * 0.22, length * 0.12);
  point.closeSubpath();
  p.setBrush(QColor(240, 210, 160));
  p.drawPath(point);
  p.restore();
}

void Text(QPainter &p, const QRectF &r, const QString &text, const QColor &c, int pixelSize) {
  QFont f = p.font();
  f.setPixelSize(pixelSize);
  f.setBold(true);
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, Qt::AlignCenter, text);
}

QPixmap Draw(ExtractImage image) {
  QPixmap pm(kSize, kSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (image) {
    case ExtractImage::Extract:
      Envelope(p, QRectF(2, 5, 20, 14));
      Text(p, QRectF(12, 12, 20, 20), QStringLiteral("@"), kBlue, 18);
      break;
    case ExtractImage::Web: {
      const QRectF globe(4, 4, 24, 24);
      p.setPen(QPen(kBlue, 1.8));
      p.setBrush(QColor(215, 232, 252));
      p.drawEllipse(globe);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(11, 4, 10, 24));
      p.drawLine(QPointF(4, 16), QPointF(28, 16));
      p.drawLine(QPointF(6, 10), QPointF(26, 10));
      p.drawLine(QPointF(6, 22), QPointF(26, 22));
      break;
    }
    case ExtractImage::UseFiltersOn:
      Funnel(p, QRectF(4, 4, 24, 24), QColor(80, 170, 230));
      break;
    case ExtractImage::UseFiltersOff:
      Funnel(p, QRectF(4, 4, 24, 24), QColor(200, 205, 212));
      Cross(p, QRectF(17, 17, 11, 11), kRed, 3);
      break;
    case ExtractImage::Copy:
      Page(p, QRectF(3, 3, 15, 20));
      Arrow(p, QRectF(12, 14, 18, 14), kGreen);
      break;
    case ExtractImage::EditFilters:
      Funnel(p, QRectF(2, 3, 22, 22), QColor(80, 170, 230));
      Pencil(p, QPointF(14, 29), 20, QColor(250, 190, 40));
      break;
    case ExtractImage::Sort:
      Text(p, QRectF(0, 0, 18, 16), QStringLiteral("A"), kInk, 14);
      Text(p, QRectF(0, 15, 18, 16), QStringLiteral("Z"), kInk, 14);
      p.setPen(QPen(kBlue, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(24, 4), QPointF(24, 27));
      p.drawPolyline(QPolygonF({QPointF(19, 21), QPointF(24, 27), QPointF(29, 21)}));
      break;
    case ExtractImage::Delete:
      Cross(p, QRectF(7, 7, 18, 18), kRed, 5);
      break;
    case ExtractImage::Clear:
      Page(p, QRectF(5, 3, 20, 26));
      Cross(p, QRectF(14, 15, 14, 14), kRed, 4);
      break;
    case ExtractImage::ExportText:
      Page(p, QRectF(5, 2, 22, 28));
      Text(p, QRectF(5, 10, 22, 14), QStringLiteral("TXT"), kInk, 8);
      break;
    case ExtractImage::ExportCsv:
      Page(p, QRectF(5, 2, 22, 28));
      p.setPen(QPen(kGreen, 1.2));
      for (int y = 11; y <= 25; y += 5) p.drawLine(QPointF(8, y), QPointF(24, y));
      p.drawLine(QPointF(14, 9), QPointF(14, 27));
      Text(p, QRectF(5, 0, 22, 10), QStringLiteral("CSV"), kGreen, 7);
      break;
    case ExtractImage::Close:
      p.setPen(QPen(kInk, 1.5));
      p.setBrush(kPaper);
      p.drawRect(QRectF(5, 3, 16, 26));
      Arrow(p, QRectF(13, 10, 17, 12), kBlue);
      break;
    case ExtractImage::MailboxManager:
      Envelope(p, QRectF(8, 3, 20, 13));
      Envelope(p, QRectF(5, 9, 20, 13));
      Envelope(p, QRectF(2, 15, 20, 13));
      break;
    case ExtractImage::Add:
      Plus(p, QRectF(6, 6, 20, 20), kGreen, 5);
      break;
    case ExtractImage::Edit:
      Page(p, QRectF(3, 2, 20, 26));
      Pencil(p, QPointF(12, 28), 22, QColor(250, 190, 40));
      break;
  }
  return pm;
}

}  // namespace

QIcon ExtractToolImage(ExtractImage image) { return QIcon(Draw(image)); }

QIcon FilterRowImage(int index) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (index == 1) {
    Check(p, QRectF(2.5, 3, 11, 10), kGreen, 2.6);
  } else {
    p.setPen(QPen(QColor(128, 0, 0), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2, 2, 12, 12));
    p.drawLine(QPointF(4.5, 11.5), QPointF(11.5, 4.5));
  }
  return QIcon(pm);
}

}  // namespace quarrow::ui
