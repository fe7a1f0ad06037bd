// The image buttons of the window design: round medallions for the web pages, small
// plates for the window commands and the language switch.
#include "tools/skin/Glyphs.h"
#include "tools/skin/SkinLayout.h"
#include "tools/skin/SkinParts.h"

#include <QConicalGradient>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace skin {
namespace {

// Paints the window's buttons and hands them back as named PNG entries, four states to a button. A
// description of a button goes to one of two painters: a round face built up from ring, well,
// inlaid glyph and optional ribbon, or a rectangular plate. Both run twice, once plain and once
// lit for hover, and the pressed and disabled looks are then computed from the plain image instead
// of being painted. The painting helpers share one painter and layer back to front, so their call
// order decides what covers what. They mostly change just the brush, so a pen left switched on
// would outline later shapes.
struct Medallion {
  QString name;
  QSize size;
  QPainterPath glyph;
  // Used twice: to scale the glyph into place and to set the height over which its gold gradient
  // runs.
  double glyphSize;
  // An empty caption drops the ribbon and also changes the medallion's centre and radius.
  QString caption;
};

QConicalGradient ringMetal(QPointF centre, double brightness) {
  QConicalGradient ring(centre, 60);
  const QColor light = brightened(QColor(236, 200, 128), brightness);
  const QColor dark = brightened(QColor(96, 62, 28), brightness);
  const QColor mid = brightened(QColor(168, 118, 58), brightness);
  // Nine stops sit 45 degrees apart: even ones light, 1 and 5 mid, 3 and 7 dark. Stops 0 and 8
  // meet at the same angle and are both light, so the sweep closes without a visible seam.
  for (int i = 0; i <= 8; ++i) {
    ring.setColorAt(i / 8.0, i % 2 == 0 ? light : (i % 4 == 1 ? mid : dark));
  }
  return ring;
}

// Needs the well painted after it, because the dark backing is a full disc and not a ring. The
// metal is inset by 0.8 outside and 0.6 inside, which leaves that backing showing as a thin dark
// edge along both rims.
void paintRing(QPainter& painter, QPointF centre, double outer, double inner, bool hover) {
  const QPainterPath ring = circlePath(centre, outer).subtracted(circlePath(centre, inner));
  painter.setBrush(QColor(10, 7, 4));
  painter.drawPath(circlePath(centre, outer));
  painter.setBrush(QBrush(ringMetal(centre, hover ? 1.12 : 1.0)));
  painter.drawPath(circlePath(centre, outer - 0.8).subtracted(circlePath(centre, inner + 0.6)));
  // Light from above: the ring's lower half falls into shade.
  QLinearGradient shade(0, centre.y() - outer, 0, centre.y() + outer);
  shade.setColorAt(0.0, QColor(255, 240, 200, 70));
  shade.setColorAt(0.45, QColor(0, 0, 0, 0));
  shade.setColorAt(1.0, QColor(0, 0, 0, 120));
  painter.setBrush(QBrush(shade));
  painter.drawPath(ring);
  // Studs around the ring.
  const double studRadius = (outer + inner) / 2;
  // The extra 22.5 degrees keeps studs off the vertical and horizontal axes: the first sits at
  // 22.5, the last at 337.5. The offset dark circle goes down first, so it shows only as a shadow
  // below and to the right.
  for (int i = 0; i < 8; ++i) {
    const double angle = (i * 45.0 + 22.5) * std::numbers::pi / 180.0;
    const QPointF stud = centre + QPointF(std::cos(angle), std::sin(angle)) * studRadius;
    painter.setBrush(QColor(40, 24, 10, 200));
    painter.drawPath(circlePath(stud + QPointF(0.3, 0.5), 1.35));
    painter.setBrush(hover ? colour::goldPale : colour::gold);
    painter.drawPath(circlePath(stud, 1.1));
  }
}

void paintWell(QPainter& painter, QPointF centre, double radius, bool hover) {
  const QPainterPath disc = circlePath(centre, radius);
  // The highlight is centred up and to the left. The far lower right of the disc lies about 1.43
  // radii from that point, beyond the gradient's 1.25, and so takes the last, darkest colour.
  QRadialGradient fill(centre + QPointF(-radius * 0.25, -radius * 0.35), radius * 1.25);
  if (hover) {
    fill.setColorAt(0.0, QColor(255, 168, 70));
    fill.setColorAt(0.35, QColor(214, 84, 22));
    fill.setColorAt(0.75, QColor(96, 28, 10));
    fill.setColorAt(1.0, QColor(36, 12, 6));
  } else {
    fill.setColorAt(0.0, QColor(74, 80, 90));
    fill.setColorAt(0.45, QColor(36, 39, 45));
    fill.setColorAt(1.0, QColor(12, 13, 15));
  }
  painter.setBrush(QBrush(fill));
  painter.drawPath(disc);
  paintInnerShadow(painter, disc, 2.5, 150);
}

void paintGloss(QPainter& painter, QPointF centre, double radius) {
  QPainterPath gloss = circlePath(centre, radius).intersected(circlePath(centre + QPointF(0, radius * 0.9), radius * 1.55).subtracted(
                                                                  circlePath(centre + QPointF(0, radius * 0.55), radius * 1.3)));
  QLinearGradient sheen(0, centre.y() - radius, 0, centre.y());
  sheen.setColorAt(0.0, QColor(255, 240, 210, 60));
  sheen.setColorAt(1.0, QColor(255, 240, 210, 0));
  painter.setBrush(QBrush(sheen));
  painter.drawPath(gloss);
}

QPainterPath swallowtailRibbon(double left, double right, double top, double bottom) {
  const double middle = (top + bottom) / 2;
  return roundedPolygon({{left, top}, {right, top}, {right - 3.5, middle}, {right, bottom}, {left, bottom}, {left + 3.5, middle}},
                        0.8);
}

// The vertical positions are fixed, so the canvas has to reach below 63.5 for the whole ribbon to
// show. The pen must be off on entry, since the cloth is filled before any pen is set here.
void paintCaption(QPainter& painter, const QString& caption, double width, bool hover) {
  const QPainterPath text = romanText(caption, 5.6, QPointF(width / 2, 58.2), 0.7);
  // The ribbon follows the text with 8.5 to spare on each side, 3.5 of it taken by the notch. For
  // a width of 60 and text 30 wide, half is 23.5, under the cap of 29.5. The cap leaves room for
  // the outer half of the one-pixel outline, but it limits only the ribbon: the text is not
  // shrunk, so captions must be short.
  const double half = std::min(width / 2 - 0.5, text.boundingRect().width() / 2 + 8.5);
  const QPainterPath ribbon = swallowtailRibbon(width / 2 - half, width / 2 + half, 51.5, 63.5);
  QLinearGradient cloth(0, 51.5, 0, 63.5);
  cloth.setColorAt(0.0, hover ? QColor(150, 44, 16) : QColor(96, 26, 14));
  cloth.setColorAt(1.0, hover ? QColor(84, 20, 8) : QColor(46, 12, 8));
  painter.setBrush(QBrush(cloth));
  painter.drawPath(ribbon);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QBrush(bronzeMetal(51.5, 63.5, hover ? 1.2 : 1.0)), 1.0));
  painter.drawPath(ribbon);
  // Switched off again, or the lettering and its shadow would get the bronze outline too.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(10, 4, 2, 190));
  painter.drawPath(text.translated(0.4, 0.6));
  painter.setBrush(hover ? colour::goldPale : colour::gold);
  painter.drawPath(text);
}

QImage medallionFace(const Medallion& medallion, bool hover) {
  QImage canvas = newCanvas(medallion.size);
  QPainter painter(&canvas);
  preparePainter(painter);
  const double width = medallion.size.width();
  const bool hasCaption = !medallion.caption.isEmpty();
  const QPointF centre(width / 2, hasCaption ? layout::medallionCentreY : medallion.size.height() / 2.0);
  // Without a caption the ring fills the shorter side, less half a pixel: a 60 by 64 button gives
  // an outer radius of 29.5 and an inner one of 22.42.
  const double outer = hasCaption ? layout::medallionRadius : std::min(width, double(medallion.size.height())) / 2 - 0.5;
  const double inner = outer * 0.76;

  paintRing(painter, centre, outer, inner, hover);
  paintWell(painter, centre, inner, hover);
  const QPainterPath glyph = glyph::placedGlyph(medallion.glyph, centre, medallion.glyphSize);
  paintInlay(painter, glyph, goldMetal(centre.y() - medallion.glyphSize / 2, centre.y() + medallion.glyphSize / 2, hover ? 1.15 : 1.0),
             1.0);
  paintGloss(painter, centre, inner);
  // Comes last so that the ribbon lies over the medallion wherever the two overlap.
  if (hasCaption) {
    paintCaption(painter, medallion.caption, width, hover);
  }
  painter.end();
  return finished(canvas);
}

// The glyph must already be in plate coordinates, as it is drawn where it stands. The warning flag
// changes only the hover fill, so both kinds of plate look alike at rest.
QImage plateFace(QSize size, const QPainterPath& glyph, double radius, double rim, bool hover, bool warning) {
  QImage canvas = newCanvas(size);
  QPainter painter(&canvas);
  preparePainter(painter);
  QPainterPath plate;
  plate.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), radius, radius);
  QLinearGradient fill(0, 0, 0, size.height());
  if (hover) {
    fill.setColorAt(0.0, warning ? QColor(190, 56, 20) : QColor(200, 96, 30));
    fill.setColorAt(1.0, warning ? QColor(70, 14, 6) : QColor(76, 26, 8));
  } else {
    fill.setColorAt(0.0, QColor(58, 63, 72));
    fill.setColorAt(1.0, QColor(18, 19, 22));
  }
  painter.setBrush(QBrush(fill));
  painter.drawPath(plate);
  // Reaches 1.2 further than the rim and is painted before it, so the bronze is not darkened by
  // the shadow.
  paintInnerShadow(painter, plate, rim + 1.2, 120);
  paintRim(painter, plate, rim, bronzeMetal(0, size.height(), hover ? 1.25 : 1.0));
  // The gold is fitted to the glyph's real bounds, so a low, flat shape still gets the full range
  // of the gradient. Plates 16 high or less take the smaller inlay value of 0.6.
  paintInlay(painter, glyph, goldMetal(glyph.boundingRect().top(), glyph.boundingRect().bottom(), hover ? 1.2 : 1.0),
             size.height() > 16 ? 1.0 : 0.6);
  painter.end();
  return finished(canvas);
}

// The name becomes part of the path, so two buttons sharing a name would yield duplicate entries.
void addStates(std::vector<SkinFile>& files, const QString& name, const StateFaces& faces) {
  files.push_back({QStringLiteral("design/%1-up.png").arg(name), faces.up});
  files.push_back({QStringLiteral("design/%1-over.png").arg(name), faces.over});
  files.push_back({QStringLiteral("design/%1-down.png").arg(name), faces.down});
  files.push_back({QStringLiteral("design/%1-disabled.png").arg(name), faces.disabled});
}

void addMedallion(std::vector<SkinFile>& files, const Medallion& medallion) {
  addStates(files, medallion.name, fromUpAndOver(medallionFace(medallion, false), medallionFace(medallion, true)));
}

// Every window command takes the close button's size, whatever its own control measures.
void addWindowCommand(std::vector<SkinFile>& files, const QString& name, const QPainterPath& glyph, bool warning) {
  const QSize size = layout::closeButton.size();
  const QPainterPath placed = glyph::placedGlyph(glyph, QPointF(size.width() / 2.0, size.height() / 2.0), 14);
  addStates(files, name, fromUpAndOver(plateFace(size, placed, 6, 2.0, false, warning), plateFace(size, placed, 6, 2.0, true, warning)));
}

// The label arrives already placed, centred for the English button's size, which both language
// buttons share.
void addLanguageButton(std::vector<SkinFile>& files, const QString& name, const QPainterPath& label) {
  const QSize size = layout::englishButton.size();
  addStates(files, name, fromUpAndOver(plateFace(size, label, 3, 1.1, false, false), plateFace(size, label, 3, 1.1, true, false)));
}

QSize sizeOf(const QRect& control) { return control.size(); }

}  // namespace

// Pressed is the plain face darkened to 0.74 and moved one pixel right and down, so the hover glow
// vanishes on a press. The two inputs are passed through untouched and should already be finished;
// only the derived images are finished here.
StateFaces fromUpAndOver(const QImage& up, const QImage& over) {
  return {up, over, finished(shifted(scaledColour(up, 0.74), 1, 1)), finished(desaturated(up, 0.12, 0.6))};
}

std::vector<SkinFile> designButtonFiles() {
  std::vector<SkinFile> files;
  addWindowCommand(files, QStringLiteral("CloseBtn"), glyph::cross(), true);
  addWindowCommand(files, QStringLiteral("MinBtn"), glyph::underline(), false);
  addMedallion(files, {QStringLiteral("WebsiteBtn"), sizeOf(layout::websiteButton), glyph::house(), 21, QStringLiteral("HOME")});
  addMedallion(files, {QStringLiteral("FbBtn"), sizeOf(layout::communityButton), glyph::community(), 23, QStringLiteral("GUILD")});
  addMedallion(files, {QStringLiteral("CpBtn"), sizeOf(layout::accountButton), glyph::key(), 22, QStringLiteral("ACCOUNT")});
  addMedallion(files, {QStringLiteral("ForumBtn"), sizeOf(layout::chatButton), glyph::speechBubble(), 21, QStringLiteral("CHAT")});
  // The empty caption selects the layout centred on the whole button, with a larger glyph.
  addMedallion(files, {QStringLiteral("LbBtn"), sizeOf(layout::leaderboardButton), glyph::trophy(), 30, QString()});
  // Taken from width and height alone, because labels are drawn in the button's own image and not
  // at its place in the window.
  const QPointF languageCentre(layout::englishButton.width() / 2.0, layout::englishButton.height() / 2.0);
  addLanguageButton(files, QStringLiteral("engBtn"), romanText(QStringLiteral("EN"), 5.4, languageCentre, 0.4));
  addLanguageButton(files, QStringLiteral("secondlangBtn"),
                    arabicText(QString::fromUtf8("\u0639"), 7.0, languageCentre + QPointF(0, 0.3), true));
  return files;
}

}  // namespace skin
