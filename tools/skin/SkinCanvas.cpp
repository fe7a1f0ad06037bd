/*
 * Provides the drawing tools of the skin: canvases, shapes, metal effects, noise, text outlines
 * and colour changes on whole images. Painting takes place on premultiplied canvases from
 * newCanvas(), with a painter set up by preparePainter(). finished() then turns the canvas into a
 * straight-alpha picture without pure white. The pixel functions return new images and leave their
 * input alone. loadSkinFonts() must succeed before any text is drawn, because the font families
 * are kept in variables shared across the file.
 */
#include "tools/skin/SkinCanvas.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace skin {
namespace {

// addFont() writes these names once during loading; romanText() and arabicText() read them.
QString romanFamily;
QString arabicFamily;
QString arabicBoldFamily;

const char* const romanFontFile = "/usr/share/fonts/opentype/quattrocento/Quattrocento-Regular.otf";
const char* const arabicFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const arabicBoldFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

bool addFont(const char* file, QString& family, QString& error) {
  const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(file));
  // addApplicationFont() returns -1 on failure. That case and a file without families both end in
  // the same error, and `family` is then left unchanged.
  const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    error = QStringLiteral("cannot load font %1 (run scripts/install-deps.sh)").arg(QString::fromUtf8(file));
    return false;
  }
  family = families.first();
  return true;
}

QFont unhintedFont(const QString& family, int pixelSize) {
  QFont font(family);
  font.setPixelSize(pixelSize);
  // Hinting would bend the outlines to fit the pixel grid at this size, which is wrong for paths
  // that are scaled afterwards.
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setKerning(true);
  return font;
}

// Rounds first, then limits: 250 * 1.15 is 287.5, rounds to 288 and becomes 255.
int clampChannel(double value) { return std::clamp(static_cast<int>(std::lround(value)), 0, 255); }

// Applies a colour change to every pixel of a straight-alpha image.
template <typename Change>
QImage mapPixels(const QImage& image, Change change) {
  // Straight alpha lets `change` work on the true colours. scanLine() detaches the copy, so the
  // caller's image is not touched.
  QImage result = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < result.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      line[x] = change(line[x]);
    }
  }
  return result;
}

// Uses the bounds of the drawn outline, not the font's line height, so text looks centred whatever
// its ascenders and descenders.
QPainterPath centredOn(const QPainterPath& path, QPointF centre) {
  return path.translated(centre - path.boundingRect().center());
}

}  // namespace

QImage newCanvas(QSize size) {
  QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels until it is filled.
  canvas.fill(Qt::transparent);
  return canvas;
}

QImage finished(const QImage& canvas) {
  // Pure white is the foreground window's colour key: it would punch holes.
  return mapPixels(canvas, [](QRgb pixel) {
    // The mask ignores alpha, so translucent white changes too. One step down to 254 is not
    // visible, and alpha is kept.
    if ((pixel & 0x00FFFFFFu) == 0x00FFFFFFu) {
      return qRgba(254, 254, 254, qAlpha(pixel));
    }
    return pixel;
  });
}

void preparePainter(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // QPainter starts with a thin black pen, which would outline every filled shape.
  painter.setPen(Qt::NoPen);
}

QPainterPath roundedPolygon(const QList<QPointF>& points, qreal radius) {
  QPainterPath path;
  const qsizetype count = points.size();
  for (qsizetype i = 0; i < count; ++i) {
    // Adding count before the remainder keeps the index from going negative at the first corner.
    const QPointF previous = points[(i + count - 1) % count];
    const QPointF corner = points[i];
    const QPointF next = points[(i + 1) % count];
    const QPointF toPrevious = previous - corner;
    const QPointF toNext = next - corner;
    const qreal lengthPrevious = std::hypot(toPrevious.x(), toPrevious.y());
    const qreal lengthNext = std::hypot(toNext.x(), toNext.y());
    // Taking at most half of either edge keeps two neighbouring curves from overlapping: on an
    // edge 1 long, radius 0.8 shrinks to 0.5. Neighbouring points must differ, because the edge
    // lengths are divisors below.
    const qreal cut = std::min({radius, lengthPrevious / 2, lengthNext / 2});
    const QPointF start = corner + toPrevious * (cut / lengthPrevious);
    const QPointF end = corner + toNext * (cut / lengthNext);
    if (i == 0) {
      path.moveTo(start);
    } else {
      path.lineTo(start);
    }
    // The corner itself is the control point, so the curve leaves and meets both edges without a
    // kink.
    path.quadTo(corner, end);
  }
  path.closeSubpath();
  return path;
}

QPainterPath circlePath(QPointF centre, qreal radius) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  return path;
}

QColor brightened(QColor colour, qreal factor) {
  return QColor(clampChannel(colour.red() * factor), clampChannel(colour.green() * factor),
                clampChannel(colour.blue() * factor), colour.alpha());
}

namespace {
// The gradient is vertical and in painter coordinates, so callers pass the top and bottom of what
// they fill. Beyond those the end colours continue.
QLinearGradient metalGradient(qreal top, qreal bottom, qreal brightness, const QList<QPair<qreal, QColor>>& stops) {
  QLinearGradient gradient(0, top, 0, bottom);
  for (const auto& [position, colour] : stops) {
    gradient.setColorAt(position, brightened(colour, brightness));
  }
  return gradient;
}
}  // namespace

// A dark band between two bright ones makes the flat fill look like polished metal. Brightness
// above 1 clips the lightest stops at 255 first.
QLinearGradient goldMetal(qreal top, qreal bottom, qreal brightness) {
  return metalGradient(top, bottom, brightness,
                       {{0.0, QColor(250, 230, 168)},
                        {0.28, QColor(222, 176, 88)},
                        {0.5, QColor(128, 84, 34)},
                        {0.68, QColor(204, 152, 72)},
                        {1.0, QColor(96, 60, 24)}});
}

QLinearGradient bronzeMetal(qreal top, qreal bottom, qreal brightness) {
  return metalGradient(top, bottom, brightness,
                       {{0.0, QColor(214, 168, 104)},
                        {0.3, QColor(156, 104, 52)},
                        {0.55, QColor(84, 52, 24)},
                        {0.75, QColor(140, 92, 46)},
                        {1.0, QColor(60, 36, 16)}});
}

void paintRim(QPainter& painter, const QPainterPath& shape, qreal width, const QLinearGradient& metal) {
  painter.save();
  // Pens are centred on the outline and the clip hides the outer half, so a pen of 2 * width
  // leaves a rim of `width` inside the shape. Intersecting keeps any clip the caller has set.
  painter.setClipPath(shape, Qt::IntersectClip);
  painter.setBrush(Qt::NoBrush);
  // The dark line is painted first and reaches 1.2 pixels further in than the metal, which leaves
  // a thin shadow along the rim's inner edge.
  painter.setPen(QPen(QColor(8, 6, 4, 230), 2 * width + 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(shape);
  painter.setPen(QPen(QBrush(metal), 2 * width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(shape);
  const QRectF box = shape.boundingRect();
  QLinearGradient shine(box.topLeft(), box.bottomRight());
  shine.setColorAt(0.0, QColor(255, 244, 214, 190));
  shine.setColorAt(0.5, QColor(255, 236, 190, 40));
  shine.setColorAt(1.0, QColor(255, 236, 190, 0));
  // Only 1 pixel of this highlight is visible, and it fades from the top left to the bottom right.
  painter.setPen(QPen(QBrush(shine), 2.0));
  painter.drawPath(shape);
  painter.restore();
}

void paintInnerShadow(QPainter& painter, const QPainterPath& shape, qreal depth, int strength) {
  painter.save();
  painter.setClipPath(shape, Qt::IntersectClip);
  painter.setPen(Qt::NoPen);
  QPainterPath outside;
  outside.addRect(shape.boundingRect().adjusted(-depth * 4, -depth * 4, depth * 4, depth * 4));
  const int steps = std::max(1, static_cast<int>(std::ceil(depth)));
  // Each pass darkens what lies inside the shape but outside a copy moved down and right, so the
  // shadow falls along the top and left edges. Depth 4 and strength 140 give offsets 4, 3, 2 and 1
  // with alpha 35 each; the strip nearest the edge gets all four layers.
  for (int step = steps; step >= 1; --step) {
    const qreal offset = depth * step / steps;
    const int alpha = strength / steps;
    painter.setBrush(QColor(0, 0, 0, alpha));
    painter.drawPath(outside.subtracted(shape.translated(offset, offset)));
  }
  painter.restore();
}

double Noise::lattice(int x, int y) const {
  // Unsigned arithmetic wraps on overflow by definition, so negative coordinates work and the same
  // point and seed always give the same value.
  std::uint32_t hash = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                       seed_ * 2246822519u;
  hash = (hash ^ (hash >> 13)) * 1274126177u;
  hash ^= hash >> 16;
  // Dividing by 2 to the power 32 keeps the result from 0 to just below 1.
  return hash / 4294967296.0;
}

double Noise::at(double x, double y) const {
  const double cellX = std::floor(x);
  // floor() rounds down for negative values as well, where a plain cast would round towards zero
  // and make the cells around 0 overlap.
  const double cellY = std::floor(y);
  const int ix = static_cast<int>(cellX);
  const int iy = static_cast<int>(cellY);
  const double fx = x - cellX;
  const double fy = y - cellY;
  // Smooths the blend so its slope is 0 at the lattice points and no creases show between cells:
  // 0.25 becomes about 0.16, and 0.5 stays 0.5.
  const double sx = fx * fx * (3 - 2 * fx);
  const double sy = fy * fy * (3 - 2 * fy);
  const double top = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * sx;
  const double bottom = lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

double Noise::fractal(double x, double y, int octaves) const {
  double sum = 0;
  double weight = 1;
  double total = 0;
  for (int octave = 0; octave < octaves; ++octave) {
    sum += at(x, y) * weight;
    total += weight;
    // A factor slightly off 2 and the added offsets keep the lattice points of the octaves from
    // lining up.
    x = x * 2.03 + 17.0;
    y = y * 2.03 + 31.0;
    weight *= 0.5;
  }
  // Dividing by the sum of the weights, 1.875 for four octaves, keeps the result in the range of
  // at(). At least one octave is needed, or this divides zero by zero.
  return sum / total;
}

double Scatter::next() {
  // The low bits of such a generator repeat soonest, so the lowest 8 are dropped. The next value
  // depends only on the state, so equal seeds give equal sequences.
  state_ = state_ * 1664525u + 1013904223u;
  return (state_ >> 8) / 16777216.0;
}

QImage stoneTexture(QSize size, QColor base, std::uint32_t seed, double contrast) {
  const Noise clouds(seed);
  const Noise grain(seed + 1);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      const double broad = clouds.fractal(x / 55.0, y / 55.0, 5) - 0.5;
      const double fine = grain.at(x * 0.7, y * 0.7) - 0.5;
      // Both noises are centred on 0. With contrast 0.5 the broad patches change the brightness by
      // up to 40 % and the grain by up to 5 %.
      const double factor = 1.0 + contrast * broad * 1.6 + 0.10 * fine;
      // qRgb() makes each pixel opaque, so the plain values are also correct in the premultiplied
      // format; the alpha of `base` is ignored.
      line[x] = qRgb(clampChannel(base.red() * factor), clampChannel(base.green() * factor),
                     clampChannel(base.blue() * factor));
    }
  }
  return image;
}

QPainterPath romanText(const QString& text, qreal capHeight, QPointF centre, qreal letterSpacing) {
  QFont font = unhintedFont(romanFamily, 200);
  // The outline is built at 200 pixels and scaled down for precision. The font's capital height
  // sets the scale, so words with different letters come out equally large.
  const qreal scale = capHeight / QFontMetricsF(font).capHeight();
  // Spacing is scaled along with the path, so it is divided by the scale first: at scale 0.1, a
  // wanted 4.5 pixels is set as 45.
  font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing / scale);
  QPainterPath path;
  path.addText(0, 0, font, text);
  return centredOn(QTransform::fromScale(scale, scale).map(path), centre);
}

QPainterPath arabicText(const QString& text, qreal height, QPointF centre, bool bold) {
  const QFont font = unhintedFont(bold ? arabicBoldFamily : arabicFamily, 200);
  QPainterPath path;
  path.addText(0, 0, font, text);
  // Here the outline's own height is fitted to `height`, dots and descenders included. The text
  // must produce a visible outline, since its height is the divisor.
  const qreal scale = height / path.boundingRect().height();
  return centredOn(QTransform::fromScale(scale, scale).map(path), centre);
}

void paintInlay(QPainter& painter, const QPainterPath& glyph, const QLinearGradient& metal, qreal depth, qreal weight) {
  painter.save();
  const auto outline = [&](const QBrush& brush) {
    // The stroke uses the same brush as the fill, so a positive weight thickens the glyph by half
    // that amount on each side.
    painter.setPen(weight > 0 ? QPen(brush, weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin) : QPen(Qt::NoPen));
    painter.setBrush(brush);
  };
  // A strong dark copy below right and a weaker one above left go under the metal, so the glyph
  // appears set into the surface. The metal has to be painted last.
  outline(QColor(6, 4, 2, 200));
  painter.drawPath(glyph.translated(depth * 0.6, depth));
  outline(QColor(0, 0, 0, 120));
  painter.drawPath(glyph.translated(-depth * 0.4, -depth * 0.5));
  outline(QBrush(metal));
  painter.drawPath(glyph);
  painter.restore();
}

QImage desaturated(const QImage& image, double keepColour, double brightness) {
  return mapPixels(image, [=](QRgb pixel) {
    const double grey = 0.30 * qRed(pixel) + 0.59 * qGreen(pixel) + 0.11 * qBlue(pixel);
    // keepColour 1 keeps the hue and 0 gives pure grey. Pixel (200, 100, 50) has grey 124.5; with
    // 0.1 and 0.55 it becomes (73, 67, 64).
    const auto channel = [&](int value) { return clampChannel((grey + keepColour * (value - grey)) * brightness); };
    return qRgba(channel(qRed(pixel)), channel(qGreen(pixel)), channel(qBlue(pixel)), qAlpha(pixel));
  });
}

QImage scaledColour(const QImage& image, double factor) {
  return mapPixels(image, [=](QRgb pixel) {
    // Channels are limited one by one, so a large factor can shift the hue once one of them
    // reaches 255.
    return qRgba(clampChannel(qRed(pixel) * factor), clampChannel(qGreen(pixel) * factor),
                 clampChannel(qBlue(pixel) * factor), qAlpha(pixel));
  });
}

// Positive values move the picture right and down. The size stays the same, so pixels pushed over
// the edge are lost and the uncovered strip is transparent.
QImage shifted(const QImage& image, int dx, int dy) {
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  QImage result(source.size(), QImage::Format_ARGB32);
  result.fill(Qt::transparent);
  for (int y = 0; y < source.height(); ++y) {
    for (int x = 0; x < source.width(); ++x) {
      const int fromX = x - dx;
      const int fromY = y - dy;
      if (fromX >= 0 && fromY >= 0 && fromX < source.width() && fromY < source.height()) {
        result.setPixel(x, y, source.pixel(fromX, fromY));
      }
    }
  }
  return result;
}

bool loadSkinFonts(QString& error) {
  // Loading stops at the first failure, so `error` names that font, and fonts loaded before it
  // stay registered.
  return addFont(romanFontFile, romanFamily, error) && addFont(arabicFontFile, arabicFamily, error) &&
         addFont(arabicBoldFontFile, arabicBoldFamily, error);
}

}  // namespace skin
