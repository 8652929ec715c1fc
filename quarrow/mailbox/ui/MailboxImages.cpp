/*
 * Draws every picture of the manager and the viewer in code with QPainter on transparent pixmaps,
 * so no image files are needed. Small helpers paint an envelope, a lettered tile and a paper clip,
 * and the public functions combine them. MailboxImage and MessageRowImage build their icons once
 * in function-local statics and return those. ManagerToolImage, ViewerImage and FolderImage paint
 * a new pixmap on each call. Coordinates are pixels of a 16 or 32 pixel canvas, and QPixmap needs
 * the application object to exist before the first call.
 */
#include "MailboxImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

namespace quarrow::ui {

namespace {

// A new QPixmap's pixels are undefined, so the fill makes everything left unpainted see-through.
QPixmap Canvas(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  return pm;
}

// An envelope in the rectangle.
void Envelope(QPainter &p, const QRectF &r, const QColor &paper, const QColor &line) {
  // The pen width scales with the rectangle: the tool bar's 26-pixel envelope gets a pen of about
  // 1.6 pixels, and the viewer's 13-pixel one gets about 0.8.
  p.setPen(QPen(line, r.width() / 16.0));
  p.setBrush(paper);
  p.drawRect(r);
  QPainterPath flap;
  flap.moveTo(r.topLeft());
  // The flap is a V from both top corners down to the centre at 55% of the height.
  flap.lineTo(r.center().x(), r.top() + r.height() * 0.55);
  flap.lineTo(r.topRight());
  // The brush is turned off so that only the V's two strokes are drawn and the closed shape is not
  // filled over the body.
  p.setBrush(Qt::NoBrush);
  p.drawPath(flap);
}

// A rounded tile with a letter: the file kinds of the manager's rows.
QPixmap LetterTile(const QColor &fill, QChar letter) {
  QPixmap pm = Canvas(16);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(fill.darker(140));
  p.setBrush(fill);
  // The half-pixel offsets with antialiasing put the one-pixel outline on pixel centres, and the
  // 13-pixel tile leaves a margin inside the 16-pixel canvas.
  p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
  QFont f = p.font();
  f.setPixelSize(10);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, QString(letter));
  return pm;
}

// Draws the clip as one stroke: the right leg up, the bottom bend, the left leg and the top bend.
// The pen is a sixth of the width, about 1.3 pixels for the viewer's 8-pixel rectangle.
void Clip(QPainter &p, const QRectF &r, const QColor &c) {
  p.setPen(QPen(c, r.width() / 6.0, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  const qreal x = r.left(), y = r.top(), w = r.width(), h = r.height();
  path.moveTo(x + w * 0.7, y + h * 0.35);
  path.lineTo(x + w * 0.7, y + h * 0.8);
  // Sweeping from 0 to -180 degrees runs clockwise along the lower half of the ellipse, from its
  // right end to its left, which joins the two legs at the bottom.
  path.arcTo(QRectF(x + w * 0.2, y + h * 0.6, w * 0.5, h * 0.35), 0, -180);
  path.lineTo(x + w * 0.2, y + h * 0.2);
  path.arcTo(QRectF(x + w * 0.2, y, w * 0.6, h * 0.35), 180, -180);
  p.drawPath(path);
}

}  // namespace

QIcon MailboxImage(int index) {
  static const std::array<QIcon, 3> images = {
      QIcon(LetterTile(QColor(0x1F, 0x5F, 0xBF), QLatin1Char('P'))),
      QIcon(LetterTile(QColor(0x2E, 0x8B, 0x57), QLatin1Char('E'))),
      QIcon(LetterTile(QColor(0xC8, 0x8A, 0x12), QLatin1Char('M')))};
  // Any index outside 0 to 2 falls back to 2, so -1 or 7 both give the 'M' tile.
  return images[static_cast<size_t>(index >= 0 && index < 3 ? index : 2)];
}

QIcon ManagerToolImage(ToolImage image) {
  QPixmap pm = Canvas(32);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor blue(0x1F, 0x5F, 0xBF), dark(0x33, 0x33, 0x33);
  switch (image) {
    case ToolImage::Search:
      p.setPen(QPen(blue, 3.5));
      p.setBrush(QColor(0xDD, 0xEE, 0xFF));
      p.drawEllipse(QRectF(4, 4, 17, 17));
      p.setPen(QPen(dark, 5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(19, 19), QPointF(28, 28));
      break;
    case ToolImage::Properties:
      p.setPen(QPen(dark, 1.5));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(6, 3, 20, 26));
      p.setPen(QPen(blue, 2));
      // The loop draws three text lines on the page, at y 9, 14 and 19.
      for (int y = 9; y <= 23; y += 5) p.drawLine(QPointF(10, y), QPointF(22, y));
      break;
    case ToolImage::View:
      Envelope(p, QRectF(3, 7, 26, 18), QColor(0xFF, 0xF8, 0xDC), dark);
      break;
    case ToolImage::Backup:
      p.setPen(QPen(dark, 1.5));
      p.setBrush(QColor(0x3C, 0x78, 0xD8));
      p.drawRoundedRect(QRectF(4, 4, 24, 24), 3, 3);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(9, 4, 14, 9));
      p.setBrush(QColor(0xCC, 0xCC, 0xCC));
      p.drawRect(QRectF(9, 18, 14, 10));
      break;
    case ToolImage::Extract: {
      QFont f = p.font();
      f.setPixelSize(28);
      f.setBold(true);
      p.setFont(f);
      p.setPen(QColor(0x2E, 0x8B, 0x57));
      p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("@"));
      break;
    }
    case ToolImage::Delete:
      p.setPen(QPen(QColor(0xD0, 0x20, 0x20), 5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 8), QPointF(24, 24));
      p.drawLine(QPointF(24, 8), QPointF(8, 24));
      break;
  }
  return QIcon(pm);
}

QIcon ViewerImage(int index) {
  QPixmap pm = Canvas(16);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Only index 1 gives the clip; every other index, including negative ones, gives the envelope.
  if (index == 1)
    Clip(p, QRectF(4, 1, 8, 14), QColor(0x55, 0x55, 0x55));
  else
    Envelope(p, QRectF(1.5, 3.5, 13, 9), QColor(0xFF, 0xF8, 0xDC), QColor(0x66, 0x55, 0x33));
  return QIcon(pm);
}

QIcon MessageRowImage(bool hasAttachments) {
  // The state image (clip) left of the message image, as a list draws them.
  auto join = [](bool clip) {
    // The row image is twice as wide as a single image: the clip goes in the left half and the
    // envelope at x 16. Without attachments the left half stays transparent, so envelopes line up
    // across rows.
    QPixmap pm(32, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    if (clip) p.drawPixmap(0, 0, ViewerImage(1).pixmap(16, 16));
    p.drawPixmap(16, 0, ViewerImage(0).pixmap(16, 16));
    return QIcon(pm);
  };
  // Both variants are built on the first call and shared afterwards.
  static const QIcon plain = join(false), withClip = join(true);
  return hasAttachments ? withClip : plain;
}

QIcon FolderImage(bool root) {
  QPixmap pm = Canvas(16);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // A root node is drawn as a blue rounded box, and any other folder as a yellow folder shape with
  // a tab.
  if (root) {
    p.setPen(QColor(0x1F, 0x3F, 0x7F));
    p.setBrush(QColor(0x6F, 0x9F, 0xDF));
    p.drawRoundedRect(QRectF(1.5, 3.5, 13, 10), 2, 2);
  } else {
    p.setPen(QColor(0x9A, 0x6A, 0x00));
    p.setBrush(QColor(0xF5, 0xC8, 0x4C));
    QPainterPath path;
    path.moveTo(1.5, 4.5);
    path.lineTo(6, 4.5);
    path.lineTo(7.5, 6);
    path.lineTo(14.5, 6);
    path.lineTo(14.5, 13.5);
    path.lineTo(1.5, 13.5);
    path.closeSubpath();
    p.drawPath(path);
  }
  return QIcon(pm);
}

}  // namespace quarrow::ui
