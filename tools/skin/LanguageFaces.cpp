// The faces that change with the interface language: the tall Full-check button and
// the Start plaque, whose up and hover looks are 60-frame strips of a glow sweeping
// across the plaque.
#include "tools/skin/AnimationStrip.h"
#include "tools/skin/Glyphs.h"
#include "tools/skin/SkinLayout.h"
#include "tools/skin/SkinParts.h"

#include <QRadialGradient>

#include <cmath>

namespace skin {
namespace {

constexpr int startFrameCount = 60;
// The sweep crosses the plaque during these frames; the others rest.
constexpr int sweepFirstFrame = 6;
// This frame is included, so the sweep takes 49 frames and 48 steps, and the other 11 frames rest.
constexpr int sweepLastFrame = 54;

// One language's words and the number of its folder; base 100 writes to lang/100/.
struct Language {
  int base;
  QString checkWord;
  QString startWord;
  bool arabic;
};

// Arabic words have no capitals; arabicScale sizes the whole word against the Latin capital height.
QPainterPath languageWord(const Language& language, const QString& word, double capHeight, QPointF centre,
                          double spacing, double arabicScale) {
  // The spacing is not used here, since Arabic letters join and gaps would break the word. The
  // scale turns a capital height into a height for the whole word: 6.8 * 1.75 gives 11.9 pixels on
  // the Full-check button.
  if (language.arabic) {
    return arabicText(word, capHeight * arabicScale, centre, true);
  }
  return romanText(word, capHeight, centre, spacing);
}

// ---- Full-check -------------------------------------------------------------------

QPainterPath archedPlaque(QSizeF size) {
  // The half pixel keeps the outline inside the canvas on both sides. The circle's centre lies at
  // radius + 0.5, so its top is also half a pixel from the edge.
  const double radius = size.width() / 2 - 0.5;
  QPainterPath arch = circlePath(QPointF(size.width() / 2, radius + 0.5), radius);
  QPainterPath body;
  body.addRoundedRect(QRectF(0.5, radius + 0.5, size.width() - 1, size.height() - radius - 1), 7, 7);
  QPainterPath square;
  // Covers the body's rounded upper corners: 8 pixels is more than their radius of 7, so the sides
  // run straight up into the arch while the lower corners stay round.
  square.addRect(QRectF(0.5, radius + 0.5, size.width() - 1, 8));
  return arch.united(body).united(square).simplified();
}

// Paints from back to front: field, light, inner shadow, rim, circle and divider, arrows, gem,
// word. Hover changes only colours and brightness, so both states keep the same geometry.
QImage fullCheckFace(const Language& language, bool hover) {
  const QSize size = layout::fullCheckButton.size();
  QImage canvas = newCanvas(size);
  QPainter painter(&canvas);
  preparePainter(painter);
  const QPainterPath shape = archedPlaque(size);
  const QPointF glyphCentre(size.width() / 2.0, 24);

  QLinearGradient field(0, 0, 0, size.height());
  field.setColorAt(0.0, hover ? QColor(96, 40, 18) : QColor(54, 59, 67));
  field.setColorAt(1.0, hover ? QColor(40, 14, 6) : QColor(16, 17, 20));
  painter.setBrush(QBrush(field));
  painter.drawPath(shape);
  // Beyond its radius the gradient carries on with its last colour, which has alpha 0, so filling
  // the whole shape adds light only around the arrows.
  QRadialGradient light(glyphCentre, 19);
  light.setColorAt(0.0, hover ? QColor(255, 150, 60, 220) : QColor(110, 118, 130, 120));
  light.setColorAt(1.0, hover ? QColor(255, 90, 20, 0) : QColor(110, 118, 130, 0));
  painter.setBrush(QBrush(light));
  painter.drawPath(shape);
  paintInnerShadow(painter, shape, 4, 140);
  paintRim(painter, shape, 3.0, goldMetal(0, size.height(), hover ? 1.15 : 1.0));

  // A thin bronze circle around the arrows, and a divider above the word.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QBrush(bronzeMetal(glyphCentre.y() - 15, glyphCentre.y() + 15, hover ? 1.25 : 1.0)), 1.2));
  painter.drawEllipse(glyphCentre, 15.5, 15.5);
  painter.drawLine(QPointF(9, 49.5), QPointF(size.width() - 9, 49.5));
  // preparePainter() left the pen off, and the gem below relies on that; a pen left on would
  // outline it.
  painter.setPen(Qt::NoPen);

  const QPainterPath arrows = glyph::placedGlyph(glyph::circularArrows(), glyphCentre, 25);
  paintInlay(painter, arrows, goldMetal(glyphCentre.y() - 12, glyphCentre.y() + 12, hover ? 1.2 : 1.0));
  // The diamond spans 16 of the 24 units, so size 8 makes it about 5.3 pixels wide, small enough
  // to sit inside the ring of arrows.
  const QPainterPath gem = glyph::placedGlyph(glyph::diamond(), glyphCentre, 8);
  painter.setBrush(hover ? colour::emberHot : colour::ember);
  painter.drawPath(gem);

  const QPainterPath word = languageWord(language, language.checkWord, 6.8, QPointF(size.width() / 2.0, 60.5), 0.7, 1.75);
  // The gradient follows the word's own bounds, so Latin and Arabic words of different heights
  // both show the full range of the metal.
  paintInlay(painter, word, goldMetal(word.boundingRect().top(), word.boundingRect().bottom(), hover ? 1.3 : 1.15), 0.7, 0.25);
  painter.end();
  return finished(canvas);
}

// ---- Start plaque -----------------------------------------------------------------

QPainterPath startPlaqueShape() {
  // The plaque is a hexagon with a point at half height on the left and right. startBase() paints
  // this outline and paintSweep() clips to it, so light and plaque stay aligned when it changes.
  const double w = layout::startButton.width();
  const double h = layout::startButton.height();
  return roundedPolygon({{15, 0.5}, {w - 15, 0.5}, {w - 0.5, h / 2}, {w - 15, h - 0.5}, {15, h - 0.5}, {0.5, h / 2}}, 3);
}

// Returns the premultiplied canvas without finished(), because startFrames() still paints light on
// copies of it. Callers must pass the result through finished() themselves.
QImage startBase(const Language& language, bool hover) {
  const QSize size = layout::startButton.size();
  QImage canvas = newCanvas(size);
  QPainter painter(&canvas);
  preparePainter(painter);
  const QPainterPath shape = startPlaqueShape();
  const QPointF centre(size.width() / 2.0, size.height() / 2.0);

  QLinearGradient field(0, 0, 0, size.height());
  field.setColorAt(0.0, hover ? QColor(170, 52, 16) : QColor(118, 30, 12));
  field.setColorAt(0.55, hover ? QColor(104, 26, 8) : QColor(66, 15, 7));
  field.setColorAt(1.0, hover ? QColor(60, 14, 4) : QColor(34, 9, 5));
  painter.setBrush(QBrush(field));
  painter.drawPath(shape);
  QRadialGradient heart(centre + QPointF(0, 4), size.width() * 0.42);
  heart.setColorAt(0.0, hover ? QColor(255, 140, 40, 190) : QColor(230, 90, 24, 120));
  heart.setColorAt(1.0, QColor(230, 90, 24, 0));
  painter.setBrush(QBrush(heart));
  painter.drawPath(shape);
  paintInnerShadow(painter, shape, 4, 150);
  paintRim(painter, shape, 3.2, goldMetal(0, size.height(), hover ? 1.18 : 1.0));

  const QPainterPath word = languageWord(language, language.startWord, 14, centre + QPointF(0, 0.5), 4.5, 1.95);
  // The word is laid out before the gems are painted because its width decides where they go: each
  // gem centre is 17 pixels beyond the end of the word.
  const double flankOffset = word.boundingRect().width() / 2 + 17;
  for (const double side : {-1.0, 1.0}) {
    const QPainterPath gem = glyph::placedGlyph(glyph::diamond(), centre + QPointF(side * flankOffset, 0.5), 10);
    paintInlay(painter, gem, goldMetal(centre.y() - 4, centre.y() + 5, hover ? 1.2 : 1.0), 0.8);
    painter.setPen(QPen(QColor(220, 170, 90, 150), 1.0));
    const double near = flankOffset + 7;
    // The line starts 7 pixels outside the gem's centre and is at most 23 long; the second limit
    // ends it 22 pixels before the plaque's edge when the word is wide.
    const double far = std::min(flankOffset + 30, size.width() / 2.0 - 22);
    painter.drawLine(centre + QPointF(side * near, 0.5), centre + QPointF(side * far, 0.5));
    painter.setPen(Qt::NoPen);
  }
  paintInlay(painter, word, goldMetal(word.boundingRect().top() - 1, word.boundingRect().bottom() + 1, hover ? 1.25 : 1.05), 1.4,
             language.arabic ? 0.4 : 0.7);
  painter.end();
  return canvas;
}

// A slanted band of warm light whose centre crosses the middle row at x.
void paintSweep(QImage& canvas, double x, int strength) {
  QPainter painter(&canvas);
  preparePainter(painter);
  painter.setClipPath(startPlaqueShape());
  // Screen can only lighten, and the transparent ends of the gradient add nothing, so the picture
  // outside the band stays as it was.
  painter.setCompositionMode(QPainter::CompositionMode_Screen);
  const double height = canvas.height();
  const double halfWidth = 18;
  const double slant = 12;  // the band leans right by this much from bottom to top
  const double normalLength = std::hypot(height, 2 * slant);
  // The gradient runs along this unit vector and the stripes lie at right angles to it, along (2 *
  // slant, -height). The band's middle is therefore `slant` pixels right of x at the top edge and
  // as far left of it at the bottom.
  const QPointF normal(height / normalLength, 2 * slant / normalLength);
  const QPointF centre(x, height / 2);
  QLinearGradient band(centre - normal * halfWidth, centre + normal * halfWidth);
  band.setColorAt(0.0, QColor(0, 0, 0, 0));
  band.setColorAt(0.5, QColor(255, 214, 140, strength));
  band.setColorAt(1.0, QColor(0, 0, 0, 0));
  painter.fillRect(canvas.rect(), QBrush(band));
  painter.end();
}

// The sweep only touches fully opaque pixels, so every frame keeps frame 0's alpha
// and its edge pixels exactly.
QImage pinnedToEdges(const QImage& frame, const QImage& rest) {
  QImage result = frame.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < result.height(); ++y) {
    for (int x = 0; x < result.width(); ++x) {
      // Both images must have the same size. Pixels that are not opaque at rest are copied back,
      // which undoes what the light did to the soft outline.
      if (qAlpha(rest.pixel(x, y)) != 255) {
        result.setPixel(x, y, rest.pixel(x, y));
      }
    }
  }
  return result;
}

std::vector<QImage> startFrames(const Language& language, bool hover) {
  const QImage base = startBase(language, hover);
  // The rest picture serves both as the still frames and as the reference for the edges, so it
  // must come from the same base as the swept frames.
  const QImage rest = finished(base);
  std::vector<QImage> frames;
  for (int k = 0; k < startFrameCount; ++k) {
    if (k < sweepFirstFrame || k > sweepLastFrame) {
      frames.push_back(rest);
      continue;
    }
    const double progress = double(k - sweepFirstFrame) / (sweepLastFrame - sweepFirstFrame);
    // The centre runs from 40 pixels left of the plaque to 40 pixels right of it. Frame 6 has
    // progress 0, frame 30 has 0.5 and sits at the middle, and frame 54 has 1.
    const double x = -40 + progress * (layout::startButton.width() + 80);
    // A fresh copy for each frame keeps the light of earlier frames from adding up.
    QImage frame = base.copy();
    paintSweep(frame, x, hover ? 170 : 130);
    // finished() comes after the sweep because the added light can itself turn a pixel pure white.
    frames.push_back(pinnedToEdges(finished(frame), rest));
  }
  return frames;
}

// Keeps a tenth of the colour and 55 % of the brightness.
QImage startDisabled(const Language& language) { return finished(desaturated(finished(startBase(language, false)), 0.1, 0.55)); }

// composeMockup() finds pictures by these exact paths, so a renamed file must be renamed there
// too.
void addLanguage(LanguageFaces& faces, const Language& language) {
  const QString folder = QStringLiteral("lang/%1/").arg(language.base);
  const QImage checkUp = fullCheckFace(language, false);
  faces.stills.push_back({folder + QStringLiteral("fullcheck-disabled.png"), finished(desaturated(checkUp, 0.12, 0.6))});
  faces.stills.push_back({folder + QStringLiteral("fullcheck-up.png"), checkUp});
  faces.stills.push_back({folder + QStringLiteral("fullcheck-over.png"), fullCheckFace(language, true)});
  faces.stills.push_back({folder + QStringLiteral("start-disabled.png"), startDisabled(language)});
  faces.strips.push_back({folder + QStringLiteral("start-up.png"), startFrames(language, false)});
  faces.strips.push_back({folder + QStringLiteral("start-over.png"), startFrames(language, true)});
}

}  // namespace

LanguageFaces languageFiles() {
  LanguageFaces faces;
  addLanguage(faces, {0, QStringLiteral("CHECK"), QStringLiteral("START"), false});
  // The escapes keep the source plain ASCII; fromUtf8() needs the compiler to encode them as
  // UTF-8.
  addLanguage(faces, {100, QString::fromUtf8("\u0641\u062d\u0635"), QString::fromUtf8("\u0627\u0628\u062f\u0623"), true});
  return faces;
}

}  // namespace skin
