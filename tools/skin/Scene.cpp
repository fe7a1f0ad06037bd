// The painted view through the launcher's window: a dusk sky burning at the horizon,
// mountain ridges, a castle on a cliff and embers drifting up.
#include "tools/skin/Scene.h"

#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace skin {
namespace {

// A fixed second coordinate takes one line through the noise. fractal() stays between 0 and 1, so
// the ridge lies between base - amplitude and base; y points down, so larger noise means a higher
// peak.
double ridge(const Noise& noise, double x, double base, double amplitude, double scale) {
  return base - amplitude * noise.fractal(x / scale, 3.7, 4);
}

void paintSky(QPainter& painter, const QRectF& view) {
  QLinearGradient sky(0, view.top(), 0, view.bottom());
  sky.setColorAt(0.0, QColor(12, 14, 21));
  sky.setColorAt(0.35, QColor(28, 27, 38));
  sky.setColorAt(0.62, QColor(74, 40, 36));
  sky.setColorAt(0.78, QColor(156, 70, 28));
  sky.setColorAt(0.86, QColor(206, 108, 38));
  sky.setColorAt(1.0, QColor(120, 46, 20));
  painter.fillRect(view, QBrush(sky));
}

void paintMoon(QPainter& painter, QPointF centre, double radius) {
  // The halo fades to alpha 0 exactly at the edge of the ellipse drawn with it, so no rim shows.
  QRadialGradient halo(centre, radius * 3.2);
  halo.setColorAt(0.0, QColor(230, 206, 170, 70));
  halo.setColorAt(1.0, QColor(230, 206, 170, 0));
  painter.setBrush(QBrush(halo));
  painter.drawEllipse(centre, radius * 3.2, radius * 3.2);
  // Moving the gradient's centre up and to the left makes the disc look like a lit ball.
  QRadialGradient disc(centre + QPointF(-radius * 0.3, -radius * 0.3), radius * 1.2);
  disc.setColorAt(0.0, QColor(242, 228, 198));
  disc.setColorAt(1.0, QColor(196, 170, 136));
  painter.setBrush(QBrush(disc));
  painter.drawEllipse(centre, radius, radius);
  // The fixed seed gives the same spots on every run. Each next() moves the sequence on, so adding
  // or reordering calls changes all later spots.
  Scatter spots(77);
  painter.setBrush(QColor(160, 136, 110, 40));
  for (int i = 0; i < 7; ++i) {
    const double angle = spots.next() * 6.283;
    // With radius 17 the spot centres stay within 11.9 pixels of the middle, and the spots are 1.5
    // to 5.2 pixels in radius.
    const double distance = spots.next() * radius * 0.7;
    const double size = 1.5 + spots.next() * radius * 0.22;
    painter.drawEllipse(centre + QPointF(std::cos(angle), std::sin(angle)) * distance, size, size * 0.85);
  }
}

// Wisps of cloud, lit from below near the horizon.
void paintClouds(QImage& image, const QRectF& view) {
  const Noise noise(1999);
  // Writes pixels directly without checking bounds, so the view must lie inside the image and the
  // image must have 32 bits per pixel.
  for (int y = int(view.top()); y < int(view.top() + view.height() * 0.7); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const double height = (y - view.top()) / view.height();
    for (int x = int(view.left()); x < int(view.right()); ++x) {
      // Dividing x by 120 but y by 16 stretches the noise sideways into long wisps.
      const double density = noise.fractal(x / 120.0, y / 16.0, 5);
      // Density up to 0.52 leaves clear sky. Density 0.67 gives 0.48 * 0.55, a cover of about
      // 0.26, and from about 0.83 upwards the cover stays at 0.55, so the sky always shines
      // through.
      const double cover = std::clamp((density - 0.52) * 3.2, 0.0, 1.0) * 0.55;
      if (cover <= 0) {
        continue;
      }
      const QColor tint = height < 0.35 ? QColor(52, 48, 62) : QColor(120, 60, 44);
      const QRgb under = line[x];
      // Mixes the sky towards the tint by `cover`. qRgb() sets alpha to 255, which is why the
      // image has to be opaque.
      line[x] = qRgb(int(qRed(under) + (tint.red() - qRed(under)) * cover), int(qGreen(under) + (tint.green() - qGreen(under)) * cover),
                     int(qBlue(under) + (tint.blue() - qBlue(under)) * cover));
    }
  }
}

QPainterPath ridgePath(const QRectF& view, double base, double amplitude, double scale, std::uint32_t seed) {
  const Noise noise(seed);
  QPainterPath path;
  // The shape reaches 2 pixels past the view so its soft edges fall outside; the clip set in
  // paintScene() removes the surplus.
  path.moveTo(view.left() - 2, view.bottom() + 2);
  for (double x = view.left() - 2; x <= view.right() + 2; x += 2) {
    path.lineTo(x, ridge(noise, x, base, amplitude, scale));
  }
  path.lineTo(view.right() + 2, view.bottom() + 2);
  path.closeSubpath();
  return path;
}

void paintRidges(QPainter& painter, const QRectF& view) {
  struct Layer {
    double base, amplitude, scale;
    std::uint32_t seed;
    QColor colour;
  };
  // Ordered from far to near, since each layer covers the one before. The crests lie 94 to 172,
  // 138 to 198 and 184 to 220 pixels below the view's top. These are fixed distances, whereas the
  // castle hangs from the bottom right corner, so a view of another height shifts the two against
  // each other.
  const Layer layers[] = {{view.top() + 172, 78, 70, 11, QColor(104, 58, 54)},
                          {view.top() + 198, 60, 55, 23, QColor(56, 36, 40)},
                          {view.top() + 220, 36, 40, 37, QColor(24, 20, 23)}};
  for (const Layer& layer : layers) {
    painter.setBrush(layer.colour);
    painter.drawPath(ridgePath(view, layer.base, layer.amplitude, layer.scale, layer.seed));
  }
}

QPainterPath towerShape(double left, double width, double top, double bottom, double roofHeight) {
  QPainterPath tower;
  tower.addRect(QRectF(left, top, width, bottom - top));
  QPainterPath roof;
  // The roof overhangs the walls by 2 pixels and dips half a pixel into them, so the union has no
  // seam.
  roof.moveTo(left - 2, top + 0.5);
  roof.lineTo(left + width / 2, top - roofHeight);
  roof.lineTo(left + width + 2, top + 0.5);
  roof.closeSubpath();
  return tower.united(roof);
}

QPainterPath battlements(double left, double right, double top) {
  QPainterPath wall;
  wall.addRect(QRectF(left, top, right - left, 40));
  // Teeth 3.2 pixels wide repeat every 6. The castle's 90 pixel wall gets 15 of them, the last
  // starting at 84.
  for (double x = left; x + 3 <= right; x += 6) {
    wall.addRect(QRectF(x, top - 4, 3.2, 4.5));
  }
  return wall.simplified();
}

void paintCastle(QPainter& painter, const QRectF& view) {
  const double right = view.right();
  const double ground = view.bottom();
  QPainterPath cliff;
  cliff.moveTo(right - 170, ground + 2);
  cliff.cubicTo(right - 140, ground - 40, right - 130, ground - 60, right - 110, ground - 86);
  cliff.lineTo(right - 90, ground - 98);
  cliff.lineTo(right - 20, ground - 104);
  cliff.lineTo(right - 4, ground - 92);
  cliff.lineTo(right + 2, ground - 80);
  cliff.lineTo(right + 2, ground + 2);
  cliff.closeSubpath();

  const double base = ground - 96;
  // The wall is 40 pixels high and so reaches 16 below `base`, which buries its foot in the
  // sloping cliff top.
  QPainterPath castle = battlements(right - 104, right - 14, base - 24);
  castle = castle.united(towerShape(right - 84, 22, base - 66, base, 20));
  castle = castle.united(towerShape(right - 112, 13, base - 40, base, 15));
  castle = castle.united(towerShape(right - 38, 15, base - 50, base, 17));
  castle = castle.united(towerShape(right - 58, 9, base - 44, base - 20, 11));
  const QColor silhouette(13, 12, 15);
  painter.setBrush(silhouette);
  // Cliff and castle are filled as one path, so no light shows through soft edges where they meet.
  painter.drawPath(cliff.united(castle));

  // Rim light from the burning horizon on the cliff's left flank.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(196, 88, 34, 110), 1.2));
  QPainterPath flank;
  flank.moveTo(right - 168, ground);
  // Same control and end points as the cliff's first curve; change both together or the light
  // leaves the edge.
  flank.cubicTo(right - 140, ground - 40, right - 130, ground - 60, right - 110, ground - 86);
  painter.drawPath(flank);
  // Without this the windows and their glows would be outlined in the rim light's colour.
  painter.setPen(Qt::NoPen);

  // Lit windows.
  const QPointF windows[] = {{right - 76, base - 52}, {right - 69, base - 52}, {right - 74, base - 32},
                             {right - 33, base - 36}, {right - 107, base - 28}, {right - 96, base - 14},
                             {right - 50, base - 12}, {right - 28, base - 14}};
  for (const QPointF& window : windows) {
    // The offset puts the glow at about the middle of the 2 x 3.5 window.
    QRadialGradient glow(window + QPointF(1, 2), 5);
    glow.setColorAt(0.0, QColor(255, 150, 50, 120));
    glow.setColorAt(1.0, QColor(255, 150, 50, 0));
    painter.setBrush(QBrush(glow));
    painter.drawEllipse(window + QPointF(1, 2), 5, 5);
    painter.setBrush(QColor(255, 180, 80));
    painter.drawRect(QRectF(window, QSizeF(2, 3.5)));
  }
}

void paintMist(QPainter& painter, const QRectF& view) {
  // Starts fully transparent, so the mist has no visible upper edge, and it also veils the foot of
  // the cliff.
  QLinearGradient mist(0, view.bottom() - 50, 0, view.bottom());
  mist.setColorAt(0.0, QColor(120, 60, 40, 0));
  mist.setColorAt(1.0, QColor(90, 44, 30, 140));
  painter.fillRect(QRectF(view.left(), view.bottom() - 50, view.width(), 50), QBrush(mist));
}

void paintEmbers(QPainter& painter, const QRectF& view) {
  Scatter scatter(20240611);
  for (int i = 0; i < 70; ++i) {
    const double x = view.left() + scatter.next() * view.width();
    // The power pulls values towards 0, so embers gather near the bottom: 0.5 becomes about 0.41.
    const double rise = std::pow(scatter.next(), 1.3);
    const double y = view.bottom() - rise * view.height() * 0.85;
    const double size = 0.5 + scatter.next() * 1.3;
    // Embers fade as they climb, from 240 at the bottom to 48 at the full rise; halfway up it is
    // 144.
    const int alpha = int(240 * (1.0 - rise * 0.8));
    QRadialGradient glow(QPointF(x, y), size * 3.2);
    glow.setColorAt(0.0, QColor(255, 200, 110, alpha));
    glow.setColorAt(0.3, QColor(255, 120, 30, alpha / 2));
    glow.setColorAt(1.0, QColor(255, 90, 20, 0));
    painter.setBrush(QBrush(glow));
    painter.drawEllipse(QPointF(x, y), size * 3.2, size * 3.2);
  }
}

void paintVignette(QPainter& painter, const QRectF& view) {
  QRadialGradient vignette(view.center(), view.width() * 0.62);
  // The middle stays clear out to 0.55 of the radius, about a third of the view's width. Past the
  // radius the last stop's darkness continues into the corners.
  vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
  vignette.setColorAt(1.0, QColor(0, 0, 0, 150));
  painter.fillRect(view, QBrush(vignette));
}

}  // namespace

void paintScene(QImage& image, const QRectF& view) {
  {
    // This painter must end before paintClouds() writes to the pixels directly. The clouds come
    // between sky and moon, so the moon and everything after it is painted over them.
    QPainter painter(&image);
    preparePainter(painter);
    paintSky(painter, view);
  }
  paintClouds(image, view);
  QPainter painter(&image);
  preparePainter(painter);
  // Ridges and cliff reach beyond the view on purpose; the clip protects the picture around it.
  painter.setClipRect(view);
  paintMoon(painter, QPointF(view.left() + 84, view.top() + 58), 17);
  paintRidges(painter, view);
  paintCastle(painter, view);
  paintMist(painter, view);
  paintEmbers(painter, view);
  paintVignette(painter, view);
}

}  // namespace skin
