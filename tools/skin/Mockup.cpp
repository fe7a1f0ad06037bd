/*
 * Composes preview pictures from a SkinSet whose images are already painted. composeMockup() puts
 * the up states at their layout positions on a desktop, while composeSheet() lays the pictures out
 * in rows. The mockup looks pictures up by relative path, so those strings must match the paths
 * stored in the set. Neither function changes the set.
 */
#include "tools/skin/Mockup.h"

#include "tools/skin/SkinLayout.h"

#include <QFont>

#include <algorithm>

namespace skin {
namespace {

const QColor desktop(128, 128, 128);
constexpr int margin = 40;

// A path that is not in the list gives a null image, which QPainter draws as nothing, so a
// misspelt name shows up as a gap in the mockup.
QImage imageAt(const std::vector<SkinFile>& files, const QString& path) {
  for (const SkinFile& file : files) {
    if (file.relativePath == path) {
      return file.image;
    }
  }
  return {};
}

std::vector<QImage> framesAt(const std::vector<AnimatedFile>& files, const QString& path) {
  for (const AnimatedFile& file : files) {
    if (file.relativePath == path) {
      return file.frames;
    }
  }
  return {};
}

// The bar drawn as the progress bar control composes it, at `percent` of its length.
void drawBar(QPainter& painter, const SkinSet& skin, const QRect& place, int percent) {
  const QImage background = imageAt(skin.progressBars, QStringLiteral("design/bar-background.png"));
  const QImage bar = imageAt(skin.progressBars, QStringLiteral("design/bar-bar.png"));
  const QImage peak = imageAt(skin.progressBars, QStringLiteral("design/bar-peak.png"));
  const QImage decoration = imageAt(skin.progressBars, QStringLiteral("design/bar-decoration.png"));
  // Whole pixels, rounded down: 60 % of a 199 pixel bar is 119.
  const int length = percent * place.width() / 100;
  const int peakOffsetX = -1;
  painter.drawImage(place.topLeft(), background);
  // The source rectangle crops the bar instead of squeezing it, so its pattern stays in place as
  // the length grows.
  painter.drawImage(place.topLeft(), bar, QRect(0, 0, length, place.height()));
  // The peak is centred on the end of the filled part, then moved one pixel left. QRect's corner
  // points are inclusive, hence the -1 in the second: a 10 pixel wide peak runs from length - 6 to
  // length + 3, which is 10 columns.
  const QRect peakRect(QPoint(place.left() + length - peak.width() / 2 + peakOffsetX, place.top() + (place.height() - peak.height()) / 2),
                       QPoint(place.left() + length + peak.width() / 2 + peakOffsetX - 1,
                              place.top() + (peak.height() + place.height()) / 2 - 1));
  painter.save();
  // Cuts off the peak where it reaches past the bar. The clip must be gone again before the next
  // bar is drawn elsewhere.
  painter.setClipRect(place);
  painter.drawImage(peakRect, peak);
  painter.restore();
  painter.drawImage(place.topLeft(), decoration);
}

void drawStatus(QPainter& painter, const QRect& place, const QString& text, Qt::Alignment alignment) {
  // The font is requested by family name, so it has to be loaded or installed beforehand, or Qt
  // picks a substitute.
  QFont font(QStringLiteral("Quattrocento"));
  font.setPixelSize(11);
  painter.setFont(font);
  painter.setPen(colour::statusText);
  painter.drawText(place, int(alignment | Qt::AlignTop), text);
}

// `name` is the file name's part before "-up.png".
struct Placed {
  const char* name;
  QRect place;
};

const Placed visibleButtons[] = {{"CloseBtn", layout::closeButton},     {"MinBtn", layout::minimizeButton},
                                 {"WebsiteBtn", layout::websiteButton}, {"FbBtn", layout::communityButton},
                                 {"CpBtn", layout::accountButton},      {"ForumBtn", layout::chatButton}};

}  // namespace

QImage composeMockup(const SkinSet& skin, int languageBase) {
  QImage mockup(layout::window + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
  mockup.fill(desktop);
  QPainter painter(&mockup);
  // From here on the layout's window coordinates can be used unchanged.
  painter.translate(margin, margin);
  painter.drawImage(0, 0, skin.background);
  for (const Placed& button : visibleButtons) {
    painter.drawImage(button.place.topLeft(), imageAt(skin.designButtons, QStringLiteral("design/%1-up.png").arg(QLatin1String(button.name))));
  }
  const QString folder = QStringLiteral("lang/%1/").arg(languageBase);
  painter.drawImage(layout::fullCheckButton.topLeft(), imageAt(skin.languages.stills, folder + QStringLiteral("fullcheck-up.png")));
  // front() needs a strip with at least one frame, so languageBase must be one that the set
  // contains. Frame 0 shows the plaque at rest.
  painter.drawImage(layout::startButton.topLeft(), framesAt(skin.languages.strips, folder + QStringLiteral("start-up.png")).front());
  drawBar(painter, skin, layout::fileProgress, 60);
  drawBar(painter, skin, layout::totalProgress, 60);
  drawStatus(painter, layout::statusLine, QStringLiteral("Downloading data/maps/highlands.pak"), Qt::AlignLeft);
  drawStatus(painter, layout::speedStatus, QStringLiteral("1.25 MB/s"), Qt::AlignLeft);
  drawStatus(painter, layout::downloadStatus, QStringLiteral("32.40 MB / 54.00 MB"), Qt::AlignRight);
  painter.end();
  return mockup;
}

QImage composeSheet(const SkinSet& skin) {
  constexpr int zoom = 2;
  constexpr int gap = 12;
  QImage sheet(1200, 3200, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(96, 96, 96));
  QPainter painter(&sheet);
  // Positions and sizes below are in unzoomed pixels, so the 1200 pixel sheet is 600 units wide.
  painter.scale(zoom, zoom);
  int x = gap;
  int y = gap;
  int rowHeight = 0;
  // Wraps to a new row when the picture and its gap no longer fit. The row height is that of the
  // tallest picture placed so far.
  const auto place = [&](const QImage& image) {
    if (x + image.width() + gap > sheet.width() / zoom) {
      x = gap;
      y += rowHeight + gap;
      rowHeight = 0;
    }
    painter.drawImage(x, y, image);
    x += image.width() + gap;
    rowHeight = std::max(rowHeight, image.height());
  };
  const auto newRow = [&] {
    x = gap;
    y += rowHeight + gap;
    rowHeight = 0;
  };
  QString lastButton;
  for (const SkinFile& file : skin.designButtons) {
    // The part before the first hyphen names the button. A row ends when it changes, so one
    // button's states must be neighbours in the list.
    const QString button = file.relativePath.section(QLatin1Char('-'), 0, 0);
    if (!lastButton.isEmpty() && button != lastButton) {
      newRow();
    }
    lastButton = button;
    place(file.image);
  }
  newRow();
  for (const SkinFile& file : skin.progressBars) {
    place(file.image);
    newRow();
  }
  for (const SkinFile& file : skin.languages.stills) {
    place(file.image);
  }
  newRow();
  for (const AnimatedFile& strip : skin.languages.strips) {
    // Frame 0 is at rest; 20, 30 and 40 show the sweep at about 29, 50 and 71 % of its way. Each
    // strip needs at least 41 frames.
    for (const int frame : {0, 20, 30, 40}) {
      place(strip.frames[size_t(frame)]);
    }
    newRow();
  }
  painter.end();
  // After the last newRow(), y lies one gap below the last row, so the unused rest of the sheet is
  // cut off. Whatever passes 3200 pixels is lost.
  return sheet.copy(0, 0, sheet.width(), std::min(sheet.height(), y * zoom));
}

}  // namespace skin
