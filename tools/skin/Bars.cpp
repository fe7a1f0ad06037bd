// The four layers of a progress bar: a groove, the molten fill revealed from the left,
// a spark riding on the fill's edge, and the glass laid over all of it.
#include "tools/skin/SkinLayout.h"
#include "tools/skin/SkinParts.h"

#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace skin {
namespace {

// Each layer is drawn at the groove's size and then set into the control's rectangle.
const QSize barSize = layout::fileProgress.size() - QSize(0, 2 * layout::barInset);
const QSize peakSize{16, barSize.height()};

QImage insetInBar(const QImage& layer) {
  QImage canvas = newCanvas(QSize(layer.width(), layout::fileProgress.height()));
  QPainter painter(&canvas);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, layout::barInset, layer);
  painter.end();
  return finished(canvas);
}

QImage groove() {
  QImage canvas = newCanvas(barSize);
  QPainter painter(&canvas);
  preparePainter(painter);
  const double height = barSize.height();
  QLinearGradient depth(0, 0, 0, height);
  depth.setColorAt(0.0, QColor(4, 4, 5));
  depth.setColorAt(0.35, QColor(13, 13, 15));
  depth.setColorAt(1.0, QColor(27, 26, 28));
  painter.fillRect(canvas.rect(), QBrush(depth));
  // Scale marks every tenth, barely there.
  for (int tenth = 1; tenth < 10; ++tenth) {
    const double x = std::round(barSize.width() * tenth / 10.0) + 0.5;
    painter.setPen(QPen(QColor(52, 44, 38), 1.0));
    painter.drawLine(QPointF(x, height - 6), QPointF(x, height - 2));
  }
  painter.setPen(Qt::NoPen);
  painter.fillRect(QRectF(0, 0, barSize.width(), 1), QColor(0, 0, 0));
  painter.fillRect(QRectF(0, height - 1, barSize.width(), 1), QColor(88, 62, 36));
  painter.fillRect(QRectF(0, 0, 1, height), QColor(2, 2, 2));
  painter.fillRect(QRectF(barSize.width() - 1, 0, 1, height), QColor(60, 44, 28));
  painter.end();
  return finished(canvas);
}

// Molten fill: hotter towards the right and in the middle of its height.
QImage moltenFill() {
  QImage image(barSize, QImage::Format_ARGB32);
  const Noise flow(4711);
  const double height = barSize.height();
  for (int y = 0; y < barSize.height(); ++y) {
    const double across = (y + 0.5) / height;                        // 0 top .. 1 bottom
    const double core = 1.0 - std::pow(std::abs(across - 0.38) / 0.62, 1.6);  // brightest a little above middle
    for (int x = 0; x < barSize.width(); ++x) {
      const double along = x / double(barSize.width() - 1);
      const double swirl = flow.fractal(x / 26.0 - y / 14.0, y / 7.0, 3) - 0.5;
      const double heat = std::clamp(0.30 + 0.55 * core + 0.18 * along + 0.22 * swirl, 0.0, 1.0);
      // ember ramp: deep red -> orange -> golden yellow
      const double red = 120 + 135 * std::min(1.0, heat * 1.5);
      const double green = 18 + 190 * std::pow(heat, 1.55);
      const double blue = 6 + 80 * std::pow(heat, 3.2);
      image.setPixel(x, y, qRgb(int(red), int(green), int(blue)));
    }
  }
  QPainter painter(&image);
  painter.fillRect(QRectF(0, 0, barSize.width(), 1), QColor(90, 24, 6));
  painter.fillRect(QRectF(0, height - 1, barSize.width(), 1), QColor(70, 16, 4));
  painter.fillRect(QRectF(0, 0, 1, height), QColor(96, 26, 8));
  painter.end();
  return finished(image);
}

QImage spark() {
  QImage canvas = newCanvas(peakSize);
  QPainter painter(&canvas);
  preparePainter(painter);
  const QPointF centre(peakSize.width() / 2.0, peakSize.height() / 2.0 - 0.5);
  QRadialGradient glow(centre, peakSize.width() / 2.0);
  glow.setColorAt(0.0, QColor(255, 252, 230, 255));
  glow.setColorAt(0.22, QColor(255, 222, 140, 240));
  glow.setColorAt(0.55, QColor(255, 140, 40, 130));
  glow.setColorAt(1.0, QColor(255, 100, 20, 0));
  painter.setBrush(QBrush(glow));
  painter.drawEllipse(centre, peakSize.width() / 2.0, peakSize.height() / 2.0);
  // A thin vertical flare through the core.
  QLinearGradient flare(0, 0, 0, peakSize.height());
  flare.setColorAt(0.0, QColor(255, 220, 150, 0));
  flare.setColorAt(0.5, QColor(255, 248, 220, 230));
  flare.setColorAt(1.0, QColor(255, 220, 150, 0));
  painter.setBrush(QBrush(flare));
  painter.drawRect(QRectF(centre.x() - 1, 0, 2, peakSize.height()));
  painter.end();
  return finished(canvas);
}

QImage glass() {
  QImage canvas = newCanvas(barSize);
  QPainter painter(&canvas);
  preparePainter(painter);
  const double width = barSize.width();
  const double height = barSize.height();
  QLinearGradient sheen(0, 1, 0, height * 0.52);
  sheen.setColorAt(0.0, QColor(255, 246, 226, 92));
  sheen.setColorAt(1.0, QColor(255, 246, 226, 8));
  painter.setBrush(QBrush(sheen));
  painter.drawRoundedRect(QRectF(3, 1.5, width - 6, height * 0.45), 4, 4);
  painter.fillRect(QRectF(2, 1, width - 4, 1), QColor(255, 240, 210, 54));
  // Shade at the bottom and at both ends, so the glass sits in the groove.
  QLinearGradient floor(0, height - 5, 0, height);
  floor.setColorAt(0.0, QColor(0, 0, 0, 0));
  floor.setColorAt(1.0, QColor(0, 0, 0, 90));
  painter.fillRect(QRectF(0, height - 5, width, 5), QBrush(floor));
  for (const bool left : {true, false}) {
    QLinearGradient end(left ? 0 : width, 0, left ? 6 : width - 6, 0);
    end.setColorAt(0.0, QColor(0, 0, 0, 130));
    end.setColorAt(1.0, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(left ? 0 : width - 6, 0, 6, height), QBrush(end));
  }
  painter.end();
  return finished(canvas);
}

}  // namespace

std::vector<SkinFile> progressBarFiles() {
  return {{QStringLiteral("design/bar-background.png"), insetInBar(groove())},
          {QStringLiteral("design/bar-bar.png"), insetInBar(moltenFill())},
          {QStringLiteral("design/bar-peak.png"), insetInBar(spark())},
          {QStringLiteral("design/bar-decoration.png"), insetInBar(glass())}};
}

}  // namespace skin
