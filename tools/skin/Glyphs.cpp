/*
 * Builds button symbols as filled QPainterPath outlines in a 24 x 24 box whose centre is (12, 12).
 * Small helpers make rectangles, turned shapes, figures and arrows, and the symbol functions join
 * them with united() and cut holes with subtracted(), so the order of those calls decides what
 * stays solid. The functions share no state. placedGlyph() moves a finished symbol to its place
 * and size on a canvas.
 */
#include "tools/skin/Glyphs.h"

#include "tools/skin/SkinCanvas.h"

#include <QPainterPathStroker>
#include <QTransform>

#include <cmath>
#include <numbers>

namespace skin::glyph {
namespace {

QPainterPath rect(double x, double y, double w, double h, double radius = 0) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), radius, radius);
  return path;
}

// QTransform applies the last call to a point first, so this moves the box centre to the origin,
// turns, and moves back. Positive degrees turn clockwise on screen because y points down.
QPainterPath rotated(const QPainterPath& path, double degrees) {
  QTransform transform;
  transform.translate(12, 12);
  transform.rotate(degrees);
  transform.translate(-12, -12);
  return transform.map(path);
}

// Head and shoulders of one figure, standing on baseline y.
QPainterPath figure(double centreX, double headY, double headRadius, double shoulderWidth, double baseline) {
  QPainterPath body;
  // The curve peaks three quarters of the way from baseline to top. For the front figure top is
  // 12.73 and the baseline 22.5, so the shoulders peak near 15.2, clear of the head that ends at
  // 11.4.
  const double top = headY + headRadius * 1.35;
  body.moveTo(centreX - shoulderWidth / 2, baseline);
  body.cubicTo(centreX - shoulderWidth / 2, top, centreX + shoulderWidth / 2, top, centreX + shoulderWidth / 2,
               baseline);
  body.closeSubpath();
  return body.united(circlePath(QPointF(centreX, headY), headRadius));
}

// Angles follow Qt's arcs: zero at three o'clock, positive anticlockwise. The head is added beyond
// the end of the sweep, so the whole arrow is longer than sweepDegrees.
QPainterPath arrowArc(QPointF centre, double radius, double startDegrees, double sweepDegrees, double width) {
  QPainterPath arc;
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  arc.arcMoveTo(box, startDegrees);
  arc.arcTo(box, startDegrees, sweepDegrees);
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::FlatCap);
  QPainterPath shape = stroker.createStroke(arc);

  const double end = (startDegrees + sweepDegrees) * std::numbers::pi / 180.0;
  // The sine is negated because y points down. `along` is the tangent in the direction of travel,
  // so it flips with the sign of the sweep.
  const QPointF outward(std::cos(end), -std::sin(end));
  const QPointF along = sweepDegrees > 0 ? QPointF(-std::sin(end), -std::cos(end)) : QPointF(std::sin(end), std::cos(end));
  const QPointF tip = centre + outward * radius;
  QPainterPath head;
  head.moveTo(tip + outward * (width * 1.55));
  head.lineTo(tip + along * (width * 2.1));
  head.lineTo(tip - outward * (width * 1.55));
  head.closeSubpath();
  return shape.united(head).simplified();
}

}  // namespace

QPainterPath house() {
  QPainterPath roof = roundedPolygon({{12, 1.5}, {23.5, 11.5}, {20, 11.5}, {20, 22.5}, {4, 22.5}, {4, 11.5}, {0.5, 11.5}},
                                     0.8);
  QPainterPath chimney = rect(15.8, 3.2, 3, 6);
  QPainterPath door = rect(9.8, 14.6, 4.4, 8.4, 1.6);
  QPainterPath window = rect(10.3, 9.2, 3.4, 3.0, 0.4);
  return roof.united(chimney).subtracted(door).subtracted(window);
}

QPainterPath community() {
  QPainterPath front = figure(12, 7.6, 3.8, 13.5, 22.5);
  QPainterPath left = figure(4.6, 9.6, 2.9, 9.4, 20);
  QPainterPath right = figure(19.4, 9.6, 2.9, 9.4, 20);
  QPainterPathStroker gap;
  gap.setWidth(2.6);
  // The stroke is centred on the outline, so the halo is the front figure grown by 1.3. Cutting it
  // from the side figures before adding the front leaves an even gap between them.
  const QPainterPath halo = front.united(gap.createStroke(front));
  return left.united(right).subtracted(halo).united(front);
}

QPainterPath key() {
  QPainterPath bow = circlePath({6.5, 12}, 6).subtracted(circlePath({6.0, 12}, 2.4));
  QPainterPath shaft = rect(11.5, 10.6, 12, 2.8, 0.8);
  QPainterPath toothA = rect(17.2, 13, 2.4, 4.6, 0.4);
  QPainterPath toothB = rect(20.8, 13, 2.4, 3.2, 0.4);
  return rotated(bow.united(shaft).united(toothA).united(toothB), -38);
}

QPainterPath speechBubble() {
  QPainterPath bubble = rect(1, 2.5, 22, 15, 5);
  QPainterPath tail;
  tail.moveTo(5.5, 15);
  tail.lineTo(4, 22.5);
  tail.lineTo(12.5, 16);
  tail.closeSubpath();
  QPainterPath dots = circlePath({7, 10}, 1.8).united(circlePath({12, 10}, 1.8)).united(circlePath({17, 10}, 1.8));
  return bubble.united(tail).subtracted(dots);
}

QPainterPath trophy() {
  QPainterPath cup;
  cup.moveTo(5.5, 2);
  cup.lineTo(18.5, 2);
  cup.cubicTo(18.5, 10, 16, 13.5, 12, 13.8);
  cup.cubicTo(8, 13.5, 5.5, 10, 5.5, 2);
  cup.closeSubpath();
  // Each ring gets its hole before the cup is joined; cutting afterwards would bite into the cup's
  // wall.
  QPainterPath handles = circlePath({5.2, 6.6}, 3.6).subtracted(circlePath({5.2, 6.6}, 2.0));
  handles = handles.united(circlePath({18.8, 6.6}, 3.6).subtracted(circlePath({18.8, 6.6}, 2.0)));
  QPainterPath stem = rect(10.8, 13, 2.4, 5);
  QPainterPath foot = rect(7.5, 17.6, 9, 2.4, 0.8).united(rect(6, 19.8, 12, 2.8, 1));
  return cup.united(handles).united(stem).united(foot);
}

QPainterPath cross() {
  QPainterPath bar = rect(2.5, 10, 19, 4, 2);
  return rotated(bar, 45).united(rotated(bar, -45));
}

QPainterPath underline() { return rect(4, 16, 16, 4, 2); }

QPainterPath circularArrows() {
  const QPointF centre(12, 12);
  // The arcs run from 105 to 235 and from 285 to 55 degrees, leaving two 50 degree gaps, about 7.2
  // units long, for heads 5.9 units long.
  return arrowArc(centre, 8.2, 105, 130, 2.8).united(arrowArc(centre, 8.2, 285, 130, 2.8));
}

QPainterPath diamond() { return roundedPolygon({{12, 4}, {20, 12}, {12, 20}, {4, 12}}, 0.5); }

QPainterPath placedGlyph(const QPainterPath& glyph, QPointF centre, double size) {
  QTransform transform;
  transform.translate(centre.x(), centre.y());
  transform.scale(size / 24.0, size / 24.0);
  transform.translate(-12, -12);
  return transform.map(glyph);
}

}  // namespace skin::glyph
