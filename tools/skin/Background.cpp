// The window's background: a carved stone frame with bronze rims around a view of
// the land, the community's banner, and the recesses every control sits in.
#include "tools/skin/Glyphs.h"
#include "tools/skin/Scene.h"
#include "tools/skin/SkinLayout.h"
#include "tools/skin/SkinParts.h"

#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace skin {
namespace {

using layout::axis;

// Window coordinates. The view, the lower panel and the ledge share the outline's centre line at x
// = 441: 112 + 770, 124 + 758 and 250 + 632 all make 882. Shifting one alone breaks the symmetry.
const QRectF viewRect{112, 80, 658, 226};
const QRectF lowerPanel{124, 314, 634, 100};
// The view's top-right corner is cut away for the window command buttons.
const QRectF commandCorner{660, 50, 140, 76};
// Lies inside the cut corner, which spans 660 to 800 and 50 to 126: 13 units remain to its left
// and 6 below it for the bronze frame around it.
const QRectF commandRecess{673, 84, 93, 36};
const QRectF medallionLedge{250, 202, 382, 96};

// The points run clockwise from the upper left, and each has a mirror partner whose x adds up to
// 882, such as 316 and 566. Change them in pairs. The shape also serves as the clip for nearly
// everything paintBackground draws.
QPainterPath silhouette() {
  return roundedPolygon({// top edge, rising into the crest
                         {92, 84}, {110, 66}, {316, 66}, {338, 44}, {398, 38}, {axis, 10}, {484, 38},
                         {544, 44}, {566, 66}, {772, 66}, {790, 84},
                         // right side with a notch
                         {790, 182}, {779, 194}, {779, 224}, {790, 236}, {790, 412}, {766, 436},
                         // bottom edge, dropping into the pendant that holds the Start plaque
                         {592, 436}, {570, 470}, {540, 482}, {463, 482}, {axis, 498}, {419, 482}, {342, 482},
                         {312, 470}, {290, 436}, {116, 436}, {92, 412},
                         // left side with a notch
                         {92, 236}, {103, 224}, {103, 194}, {92, 182}},
                        5);
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// Light falls from above: the stone darkens towards the bottom of the frame.
void paintStone(QPainter& painter, const QPainterPath& body, const QImage& stone) {
  painter.setBrush(QBrush(stone));
  painter.drawPath(body);
  // The gradient spans the outline's full height, 10 to 498: a faint warm tint at the top turns
  // into black that grows stronger downwards.
  QLinearGradient light(0, 10, 0, 500);
  light.setColorAt(0.0, QColor(255, 230, 190, 26));
  light.setColorAt(0.45, QColor(0, 0, 0, 30));
  light.setColorAt(1.0, QColor(0, 0, 0, 120));
  painter.setBrush(QBrush(light));
  painter.drawPath(body);
}

// The cut reaches past the view's top and right edges, so it takes the whole corner away and
// leaves a step instead of a hole.
QPainterPath viewShape() { return roundedRect(viewRect, 12).subtracted(roundedRect(commandCorner, 14)); }

void paintView(QPainter& painter) {
  // As large as the window and not just the view, because a texture brush starts at the painter's
  // origin: pixel (x, y) of the scene then lands on (x, y) of the window.
  QImage scene(layout::window, QImage::Format_ARGB32_Premultiplied);
  scene.fill(Qt::black);
  paintScene(scene, viewRect);
  const QPainterPath window = viewShape();
  painter.setBrush(QBrush(scene));
  painter.drawPath(window);
  paintInnerShadow(painter, window, 5, 170);
}

// A rim of metal outside a shape: paints the band between the shape and its outset.
void paintFrameAround(QPainter& painter, const QPainterPath& shape, double width, const QLinearGradient& metal) {
  QPainterPathStroker stroker;
  // A stroke is centred on its outline, so half of it falls inside the shape and is subtracted
  // below. A width of 4.5 needs a stroke of 9 to leave 4.5 outside.
  stroker.setWidth(2 * width);
  stroker.setJoinStyle(Qt::RoundJoin);
  const QPainterPath band = stroker.createStroke(shape).united(shape).subtracted(shape);
  painter.setBrush(QColor(6, 5, 4, 200));
  // The shadow is the outset shape moved down and to the right. The shape itself is cut out, so
  // the shadow does not darken what the frame encloses.
  painter.drawPath(stroker.createStroke(shape).united(shape).translated(1, 2).subtracted(shape));
  painter.setBrush(QBrush(metal));
  painter.drawPath(band);
  // Starts and ends at the rim's outer edges, one width beyond the shape, so that the whole band
  // runs from lit to shaded.
  QLinearGradient shine(0, shape.boundingRect().top() - width, 0, shape.boundingRect().bottom() + width);
  shine.setColorAt(0.0, QColor(255, 240, 200, 90));
  shine.setColorAt(1.0, QColor(0, 0, 0, 90));
  painter.setBrush(QBrush(shine));
  painter.drawPath(band);
}

// Painted from back to front: glow, gold setting, stone. The setting is placed larger than the
// stone, 14 against 10 for a size of 5, which leaves a gold edge around it. The glow fades to
// alpha 0 at its ellipse's border, so no edge shows.
void paintGem(QPainter& painter, QPointF centre, double size) {
  QRadialGradient glow(centre, size * 2.4);
  glow.setColorAt(0.0, QColor(255, 140, 40, 150));
  glow.setColorAt(1.0, QColor(255, 100, 20, 0));
  painter.setBrush(QBrush(glow));
  painter.drawEllipse(centre, size * 2.4, size * 2.4);
  const QPainterPath setting = glyph::placedGlyph(glyph::diamond(), centre, size * 2.8);
  painter.setBrush(QBrush(goldMetal(centre.y() - size, centre.y() + size)));
  painter.drawPath(setting);
  const QPainterPath stone = glyph::placedGlyph(glyph::diamond(), centre, size * 2.0);
  QRadialGradient fire(centre + QPointF(-size * 0.2, -size * 0.25), size * 0.9);
  fire.setColorAt(0.0, QColor(255, 232, 170));
  fire.setColorAt(0.4, QColor(255, 128, 30));
  fire.setColorAt(1.0, QColor(130, 26, 6));
  painter.setBrush(QBrush(fire));
  painter.drawPath(stone);
}

// A gold cap over a rounded corner of the view's frame, pointing out of the corner.
void paintCornerCap(QPainter& painter, QPointF corner, double dx, double dy) {
  // Must equal the corner radius in viewShape, or the cap slides off the frame.
  const double radius = 12;
  const QPointF arcCentre = corner + QPointF(dx, dy) * radius;
  // From the centre of the corner's arc the cap goes outwards by the radius and half the frame's
  // width, 12 + 2.25, to the middle of the band. The vector (dx, dy) has length sqrt(2), hence the
  // division. For the top left corner (112, 80) the arc's centre is (124, 92) and the cap sits
  // near (113.9, 81.9).
  const QPointF onFrame = arcCentre - QPointF(dx, dy) * ((radius + 2.25) / std::numbers::sqrt2);
  const QPainterPath cap = glyph::placedGlyph(glyph::diamond(), onFrame, 27);
  painter.setBrush(QColor(0, 0, 0, 150));
  painter.drawPath(cap.translated(1, 2));
  painter.setPen(QPen(QColor(28, 16, 6), 1.2));
  painter.setBrush(QBrush(goldMetal(onFrame.y() - 9, onFrame.y() + 9, 1.1)));
  painter.drawPath(cap);
  painter.setPen(Qt::NoPen);
  const QPainterPath core = glyph::placedGlyph(glyph::diamond(), onFrame, 14);
  painter.setBrush(QColor(24, 12, 6));
  painter.drawPath(core);
  paintGem(painter, onFrame, 3.0);
}

void paintViewFrame(QPainter& painter) {
  paintFrameAround(painter, viewShape(), 4.5, bronzeMetal(viewRect.top() - 4, viewRect.bottom() + 4));
  // dx and dy point from the corner into the view. The top right corner gets no cap, because
  // viewShape has cut it away.
  paintCornerCap(painter, viewRect.topLeft(), 1, 1);
  paintCornerCap(painter, viewRect.bottomLeft(), 1, -1);
  paintCornerCap(painter, viewRect.bottomRight(), -1, -1);
}

// The community's sigil: an ember gem in a rayed bronze ring.
void paintSigil(QPainter& painter, QPointF centre) {
  QPainterPath rays;
  for (int i = 0; i < 12; ++i) {
    const double angle = i * std::numbers::pi / 6;
    // Every third ray is longer: those at 0, 90, 180 and 270 degrees.
    const double length = i % 3 == 0 ? 17.5 : 14.5;
    // y grows downwards, so angle 0 gives (0, -1), straight up, and the rays follow clockwise.
    const QPointF direction(std::sin(angle), -std::cos(angle));
    const QPointF side(direction.y(), -direction.x());
    QPainterPath ray;
    // The ray's base lies at distance 9, within the ring's 7.8 to 10.5, so that rays and ring join
    // into one shape without a gap.
    ray.moveTo(centre + direction * 9 + side * 2.2);
    ray.lineTo(centre + direction * length);
    ray.lineTo(centre + direction * 9 - side * 2.2);
    ray.closeSubpath();
    rays = rays.united(ray);
  }
  const QPainterPath ring = circlePath(centre, 10.5).subtracted(circlePath(centre, 7.8));
  paintInlay(painter, rays.united(ring), goldMetal(centre.y() - 17, centre.y() + 17), 1.0);
  paintGem(painter, centre, 4.2);
}

void paintCrest(QPainter& painter) {
  // Filigree lines following the crest's outline, and the ember gem at its heart.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QBrush(goldMetal(20, 66)), 1.6));
  // Left open on purpose of shape: closing it would draw a line across the crest at y = 66. At the
  // axis it runs 12 units below the outline's tip.
  QPainterPath open;
  open.moveTo(334, 66);
  open.lineTo(350, 53);
  open.lineTo(402, 47);
  open.lineTo(axis, 22);
  open.lineTo(480, 47);
  open.lineTo(532, 53);
  open.lineTo(548, 66);
  painter.drawPath(open);
  // paintGem sets brushes and no pen, so a pen left here would outline the sigil's gem in gold.
  painter.setPen(Qt::NoPen);
  paintSigil(painter, QPointF(axis, 47));
}

QPainterPath bannerBand() {
  // A gently arched ribbon.
  QPainterPath band;
  band.moveTo(294, 106);
  // A quadratic curve reaches halfway to its control point: with ends at 106 and the control at
  // 88, the top edge's middle is at 97. The lower edge's middle is at 143, so the ribbon stays 46
  // high.
  band.quadTo(axis, 88, 588, 106);
  band.lineTo(588, 152);
  band.quadTo(axis, 134, 294, 152);
  band.closeSubpath();
  return band;
}

// Mirrored through s, which is -1 on the left and 1 on the right. The tail starts at 134 from the
// axis, behind the ribbon's end, and the point at 140 pulled in by 14 makes the notch in its outer
// edge.
QPainterPath bannerTail(bool left) {
  const double s = left ? -1 : 1;
  const double inner = axis + s * 134;
  const double outer = axis + s * 188;
  return roundedPolygon({{inner, 116}, {outer, 116}, {outer - s * 14, 140}, {outer, 164}, {inner, 164}}, 2);
}

// Joins the ribbon's end, from 106 to 152, to the tail's inner edge, from 116 to 164. Its numbers
// repeat those of bannerBand and bannerTail and must change with them.
QPainterPath bannerFold(bool left) {
  const double s = left ? -1 : 1;
  QPainterPath fold;
  fold.moveTo(axis + s * 147, 106);
  fold.lineTo(axis + s * 147, 152);
  fold.lineTo(axis + s * 134, 164);
  fold.lineTo(axis + s * 134, 116);
  fold.closeSubpath();
  return fold;
}

void paintCloth(QPainter& painter, const QPainterPath& cloth, double brightness) {
  const QRectF box = cloth.boundingRect();
  QLinearGradient fill(0, box.top(), 0, box.bottom());
  fill.setColorAt(0.0, brightened(QColor(150, 34, 20), brightness));
  fill.setColorAt(0.5, brightened(QColor(104, 20, 14), brightness));
  fill.setColorAt(1.0, brightened(QColor(54, 10, 8), brightness));
  painter.setBrush(QBrush(fill));
  painter.drawPath(cloth);
}

void paintBanner(QPainter& painter) {
  // Tails and folds come before the ribbon, so that it covers their inner ends. The dimmer cloth,
  // 0.72 and 0.4 against 1.0, makes them lie behind it.
  for (const bool left : {true, false}) {
    painter.setBrush(QColor(0, 0, 0, 110));
    painter.drawPath(bannerTail(left).translated(2, 4));
    paintCloth(painter, bannerTail(left), 0.72);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(goldMetal(116, 164, 0.8)), 1.4));
    painter.drawPath(bannerTail(left));
    painter.setPen(Qt::NoPen);
    paintCloth(painter, bannerFold(left), 0.4);
  }
  const QPainterPath band = bannerBand();
  painter.setBrush(QColor(0, 0, 0, 120));
  painter.drawPath(band.translated(2, 5));
  paintCloth(painter, band, 1.0);
  // Gold borders along the ribbon's edges.
  painter.setBrush(Qt::NoBrush);
  // Two lines run inside each long edge: a stronger one at 3.5 and a thin, duller one at 6.5. The
  // test against 5 tells them apart.
  for (const double inset : {3.5, 6.5}) {
    QPainterPath edge;
    edge.moveTo(294, 106 + inset);
    edge.quadTo(axis, 88 + inset, 588, 106 + inset);
    edge.moveTo(294, 152 - inset);
    edge.quadTo(axis, 134 - inset, 588, 152 - inset);
    painter.setPen(QPen(QBrush(goldMetal(88, 152, inset < 5 ? 1.0 : 0.7)), inset < 5 ? 1.6 : 0.8));
    painter.drawPath(edge);
  }
  painter.setPen(Qt::NoPen);

  const QPainterPath name = romanText(QStringLiteral("ORVANE"), 27, QPointF(axis, 121), 9);
  painter.setBrush(QColor(20, 4, 2, 200));
  painter.drawPath(name.translated(1.2, 2.2));
  painter.setBrush(Qt::NoBrush);
  // The dark stroke goes on before the gold fill, which then covers its inner half; about 1.1
  // units of it remain around each letter.
  painter.setPen(QPen(QColor(40, 12, 4), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(name);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QBrush(goldMetal(107, 135, 1.1)));
  painter.drawPath(name);
  for (const double side : {-1.0, 1.0}) {
    const QPainterPath gem = glyph::placedGlyph(glyph::diamond(), QPointF(axis + side * 128, 121), 9);
    painter.setBrush(QBrush(goldMetal(116, 126)));
    painter.drawPath(gem);
  }
}

void paintMedallionWell(QPainter& painter, const QRect& button) {
  // Halves the width as a double: QRect's own centre is in whole pixels and would be off by half a
  // pixel for an even width.
  const QPointF centre(button.left() + button.width() / 2.0, button.top() + layout::medallionCentreY);
  const double radius = layout::medallionRadius + 4;
  const QPainterPath well = circlePath(centre, radius);
  QRadialGradient depth(centre, radius);
  depth.setColorAt(0.0, QColor(30, 14, 8));
  depth.setColorAt(0.8, QColor(12, 10, 10));
  depth.setColorAt(1.0, QColor(4, 4, 5));
  painter.setBrush(QBrush(depth));
  painter.drawPath(well);
  paintInnerShadow(painter, well, 3, 160);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QBrush(bronzeMetal(centre.y() - radius, centre.y() + radius, 0.9)), 1.2));
  painter.drawPath(circlePath(centre, radius + 0.6));
  painter.setPen(Qt::NoPen);
}

void paintMedallionLedge(QPainter& painter, const QImage& stone) {
  const QPainterPath ledge = roundedRect(medallionLedge, 22);
  painter.setBrush(QColor(0, 0, 0, 140));
  painter.drawPath(ledge.translated(2, 5));
  // The same image that fills the frame, from the same brush origin, so the ledge's grain
  // continues that of the stone around it.
  painter.setBrush(QBrush(stone));
  painter.drawPath(ledge);
  QLinearGradient shade(0, medallionLedge.top(), 0, medallionLedge.bottom());
  shade.setColorAt(0.0, QColor(255, 220, 180, 20));
  shade.setColorAt(1.0, QColor(0, 0, 0, 90));
  painter.setBrush(QBrush(shade));
  painter.drawPath(ledge);
  paintRim(painter, ledge, 3.5, bronzeMetal(medallionLedge.top(), medallionLedge.bottom()));
  for (const QRect& button : {layout::websiteButton, layout::communityButton, layout::accountButton, layout::chatButton}) {
    paintMedallionWell(painter, button);
  }
}

void paintRecess(QPainter& painter, const QPainterPath& recess, QColor top, QColor bottom, double depth) {
  const QRectF box = recess.boundingRect();
  QLinearGradient fill(0, box.top(), 0, box.bottom());
  fill.setColorAt(0.0, top);
  fill.setColorAt(1.0, bottom);
  painter.setBrush(QBrush(fill));
  painter.drawPath(recess);
  paintInnerShadow(painter, recess, depth, 170);
  // The lit lower lip of the cut.
  painter.save();
  // Moved by 0.8 up and to the left, the 1.2 wide line lies fully outside the recess at the top
  // and left, where the clip removes it. At the bottom and right it falls between 0.2 and 1.4
  // units inside and shows as a lit lip.
  painter.setClipPath(recess);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(150, 112, 70, 90), 1.2));
  painter.drawPath(recess.translated(-0.8, -0.8));
  painter.restore();
}

void paintCommandRecess(QPainter& painter) {
  const QPainterPath recess = roundedRect(commandRecess, 9);
  paintRecess(painter, recess, QColor(12, 13, 15), QColor(24, 25, 29), 3);
  paintFrameAround(painter, recess, 1.6, bronzeMetal(commandRecess.top() - 2, commandRecess.bottom() + 2, 0.9));
  for (const QRect& button : {layout::minimizeButton, layout::closeButton}) {
    // Each socket is 1.5 units larger than its button on all sides, so a dark edge remains around
    // the button.
    const QPainterPath socket = roundedRect(QRectF(button).adjusted(-1.5, -1.5, 1.5, 1.5), 7.5);
    painter.setBrush(QColor(5, 5, 6));
    painter.drawPath(socket);
  }
}

void paintBarChannel(QPainter& painter) {
  // Around the grooves, clear of the status lines above and below the bars.
  const QRectF bars = QRectF(layout::fileProgress)
                          .united(QRectF(layout::totalProgress))
                          .adjusted(-3, layout::barInset - 2, 3, 2 - layout::barInset);
  const QPainterPath channel = roundedRect(bars, 3);
  painter.setBrush(QColor(4, 4, 5));
  painter.drawPath(channel);
  paintFrameAround(painter, channel, 1.4, bronzeMetal(bars.top() - 2, bars.bottom() + 2, 0.85));
}

void paintFullCheckSocket(QPainter& painter) {
  const QRectF button = QRectF(layout::fullCheckButton).adjusted(-4, -4, 4, 4);
  const double radius = button.width() / 2;
  // A round head as wide as the button, joined to a body that starts at the head's centre.
  // Simplifying drops the edges where the two overlap, so that shadow and frame follow the outer
  // contour alone.
  const QPainterPath socket = circlePath(QPointF(button.center().x(), button.top() + radius), radius)
                                  .united(roundedRect(QRectF(button.left(), button.top() + radius, button.width(), button.height() - radius), 9))
                                  .simplified();
  painter.setBrush(QColor(5, 5, 6));
  painter.drawPath(socket);
  paintInnerShadow(painter, socket, 3, 150);
  paintFrameAround(painter, socket, 1.6, bronzeMetal(button.top(), button.bottom(), 0.9));
}

// A gem on a thin gold stem, filling the panel's left margin.
void paintSideEmblem(QPainter& painter, QPointF centre) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QBrush(goldMetal(centre.y() - 34, centre.y() + 34, 0.8)), 1.0));
  // The stem is broken from -10 to 10 to leave room for the gem, whose gold setting reaches about
  // 7 units from the centre.
  painter.drawLine(centre + QPointF(0, -34), centre + QPointF(0, -10));
  painter.drawLine(centre + QPointF(0, 10), centre + QPointF(0, 34));
  painter.setPen(Qt::NoPen);
  for (const double side : {-1.0, 1.0}) {
    const QPainterPath tip = glyph::placedGlyph(glyph::diamond(), centre + QPointF(0, side * 36), 6);
    painter.setBrush(QBrush(goldMetal(centre.y() + side * 36 - 3, centre.y() + side * 36 + 3)));
    painter.drawPath(tip);
  }
  paintGem(painter, centre, 5);
}

void paintLowerPanel(QPainter& painter) {
  const QPainterPath panel = roundedRect(lowerPanel, 10);
  paintRecess(painter, panel, QColor(13, 14, 17), QColor(22, 23, 27), 5);
  paintFrameAround(painter, panel, 3, bronzeMetal(lowerPanel.top() - 3, lowerPanel.bottom() + 3));
  // A faint ember warmth rising from below, behind the bars.
  QRadialGradient warmth(QPointF(axis - 30, lowerPanel.bottom() + 20), 300);
  warmth.setColorAt(0.0, QColor(255, 100, 30, 26));
  warmth.setColorAt(1.0, QColor(255, 100, 30, 0));
  painter.save();
  painter.setClipPath(panel);
  painter.setBrush(QBrush(warmth));
  painter.drawPath(panel);
  painter.restore();
  paintBarChannel(painter);
  paintFullCheckSocket(painter);
  paintSideEmblem(painter, QPointF(145, 358));
}

QPainterPath startSocketShape() {
  const QRectF plaque = QRectF(layout::startButton).adjusted(-7, -6, 7, 6);
  const double middle = plaque.center().y();
  // A hexagon with its points at half height on the left and right; the flat top and bottom edges
  // start 18 units in from them.
  return roundedPolygon({{plaque.left() + 18, plaque.top()}, {plaque.right() - 18, plaque.top()}, {plaque.right(), middle},
                         {plaque.right() - 18, plaque.bottom()}, {plaque.left() + 18, plaque.bottom()}, {plaque.left(), middle}},
                        4);
}

void paintStartSocket(QPainter& painter) {
  const QPainterPath socket = startSocketShape();
  const QRectF box = socket.boundingRect();
  // Painted before the socket, whose opaque fill hides the middle, so that what remains is light
  // spilling out around the plaque.
  QRadialGradient glow(box.center(), box.width() * 0.62);
  glow.setColorAt(0.0, QColor(255, 110, 30, 110));
  glow.setColorAt(0.6, QColor(255, 80, 20, 40));
  glow.setColorAt(1.0, QColor(255, 80, 20, 0));
  painter.setBrush(QBrush(glow));
  painter.drawEllipse(box.center(), box.width() * 0.62, box.height() * 1.1);
  painter.setBrush(QColor(6, 5, 5));
  painter.drawPath(socket);
  paintInnerShadow(painter, socket, 3, 160);
  paintFrameAround(painter, socket, 3.5, goldMetal(box.top() - 3, box.bottom() + 3, 0.9));
}

void paintOuterRim(QPainter& painter, const QPainterPath& body) {
  paintRim(painter, body, 6, bronzeMetal(10, 498));
  QPainterPathStroker inset;
  // Half of the 22 lies inside the outline, so taking the stroke away from the body leaves a shape
  // whose edge runs 11 units within it.
  inset.setWidth(22);
  painter.save();
  painter.setClipPath(body);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(220, 170, 96, 110), 1.0));
  const QPainterPath innerLine = body.subtracted(inset.createStroke(body));
  painter.drawPath(innerLine);
  painter.restore();
}

void paintStud(QPainter& painter, QPointF centre, double radius) {
  painter.setBrush(QColor(0, 0, 0, 150));
  painter.drawEllipse(centre + QPointF(0.6, 1.0), radius + 0.4, radius + 0.4);
  // The highlight sits up and to the left and the shadow down and to the right, which matches the
  // light elsewhere. For a radius of 2.6 the highlight is shifted by (-0.91, -1.04).
  QRadialGradient dome(centre + QPointF(-radius * 0.35, -radius * 0.4), radius * 1.3);
  dome.setColorAt(0.0, QColor(252, 226, 160));
  dome.setColorAt(0.5, QColor(170, 118, 56));
  dome.setColorAt(1.0, QColor(64, 40, 18));
  painter.setBrush(QBrush(dome));
  painter.drawEllipse(centre, radius, radius);
}

void paintStuds(QPainter& painter) {
  // Studs at x = 104 stand between the outline at 92 and the view's frame, whose outer edge is at
  // 112 - 4.5 = 107.5; with a radius of 2.6 they end at 106.6. None stands between y = 182 and
  // 236, where the notches bring the outline in to 103.
  const QPointF studs[] = {{104, 104}, {778, 104}, {104, 424}, {778, 424}, {104, 160}, {778, 160}, {104, 260}, {778, 260},
                           {104, 360}, {778, 360}, {200, 73}, {270, 73}, {612, 73}, {300, 428}, {582, 428}, {200, 428}, {682, 428}};
  for (const QPointF& stud : studs) {
    paintStud(painter, stud, 2.6);
  }
}

}  // namespace

// Paints from back to front, and the order matters: the view covers the stone, and the ledge and
// the banner in turn cover the view. The stone texture is made once and shared by the frame and
// the ledge.
QImage paintBackground() {
  QImage canvas = newCanvas(layout::window);
  QPainter painter(&canvas);
  preparePainter(painter);
  const QPainterPath body = silhouette();
  const QImage stone = stoneTexture(layout::window, QColor(50, 54, 61), 1234, 0.42);

  painter.setClipPath(body);
  paintStone(painter, body, stone);
  paintView(painter);
  paintViewFrame(painter);
  paintCrest(painter);
  paintMedallionLedge(painter, stone);
  paintLowerPanel(painter);
  paintStartSocket(painter);
  paintCommandRecess(painter);
  paintBanner(painter);
  // The rim follows the outline itself, so it is drawn without the clip; the studs get the clip
  // back.
  painter.setClipping(false);
  paintOuterRim(painter, body);
  painter.setClipPath(body);
  paintStuds(painter);
  // The painter must let go of the canvas before finished() reads it.
  painter.end();
  return finished(canvas);
}

}  // namespace skin
