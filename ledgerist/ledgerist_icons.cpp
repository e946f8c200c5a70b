/*
 * Draws the program's two icons at run time with QPainter. Each drawing function paints one
 * square, transparent pixmap whose shapes are placed as fractions of its side, so the same picture
 * fits any size. IconOf calls a drawing function at 16, 24, 32, 48 and 64 pixels, and the icon
 * holds one drawn pixmap per size rather than scaling a single image.
 */
#include "ledgerist/ledgerist_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvane::ledgerist {
namespace {

// A bound ledger: dark green cover, a light spine band and ruled lines on a label.
QPixmap LedgerPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QRectF cover(s * 0.16, s * 0.06, s * 0.68, s * 0.88);
  painter.setPen(QPen(QColor(20, 60, 40), s / 32.0));
  painter.setBrush(QColor(34, 110, 70));
  painter.drawRoundedRect(cover, s * 0.06, s * 0.06);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(230, 200, 120));
  painter.drawRect(QRectF(s * 0.22, s * 0.06, s * 0.08, s * 0.88));
  QRectF label(s * 0.38, s * 0.22, s * 0.38, s * 0.36);
  painter.setBrush(QColor(245, 240, 225));
  painter.drawRect(label);
  // qMax keeps the pen at least one pixel wide, because below size 32 the value s / 32 would be
  // under one.
  painter.setPen(QPen(QColor(90, 90, 90), qMax(1.0, s / 32.0)));
  // The three rules split the label into quarters. At size 32 the label starts at y 7.04 and is
  // 11.52 high, so the lines fall at about 9.92, 12.8 and 15.68.
  for (int line = 1; line <= 3; ++line) {
    qreal y = label.top() + label.height() * line / 4.0;
    painter.drawLine(QPointF(label.left() + s * 0.04, y), QPointF(label.right() - s * 0.04, y));
  }
  return pixmap;
}

// A head and shoulders in blue.
QPixmap PersonPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  painter.setPen(QPen(QColor(30, 60, 120), qMax(1.0, s / 24.0)));
  painter.setBrush(QColor(70, 120, 200));
  painter.drawEllipse(QRectF(s * 0.32, s * 0.08, s * 0.36, s * 0.36));
  QPainterPath shoulders;
  shoulders.moveTo(s * 0.12, s * 0.94);
  // A single cubic curve runs from the lower left to the lower right and bulges upward to form the
  // shoulders; closeSubpath closes it along the bottom edge.
  shoulders.cubicTo(s * 0.12, s * 0.52, s * 0.88, s * 0.52, s * 0.88, s * 0.94);
  shoulders.closeSubpath();
  painter.drawPath(shoulders);
  return pixmap;
}

QIcon IconOf(QPixmap (*draw)(int)) {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(draw(size));
  return icon;
}

}  // namespace

QIcon LedgeristIcon() { return IconOf(LedgerPixmap); }

QIcon AccountIcon() { return IconOf(PersonPixmap); }

}  // namespace corvane::ledgerist
