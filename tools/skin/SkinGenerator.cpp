// orvane-skin-gen: draws the default skin of the launcher.
//
//   orvane-skin-gen OUT_DIR [--mockup FILE] [--sheet FILE]
//
// Writes every picture of the skin below OUT_DIR (background.png, design/, lang/0/,
// lang/100/). The output depends on nothing but this program and the two font files,
// so running it again gives the same bytes. After writing the Start strips it reads
// them back and decodes them as the button does; a mismatch fails the run.
#include "tools/skin/AnimationStrip.h"
#include "tools/skin/Mockup.h"
#include "tools/skin/SkinParts.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int startFrameCount = 60;

struct Options {
  QString outputFolder;
  QString mockupFile;
  QString sheetFile;
};

bool parseOptions(const QStringList& arguments, Options& options) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if ((argument == QLatin1String("--mockup") || argument == QLatin1String("--sheet")) && i + 1 < arguments.size()) {
      (argument == QLatin1String("--mockup") ? options.mockupFile : options.sheetFile) = arguments[++i];
    } else if (!argument.startsWith(QLatin1String("--")) && options.outputFolder.isEmpty()) {
      options.outputFolder = argument;
    } else {
      return false;
    }
  }
  return !options.outputFolder.isEmpty();
}

void complain(const QString& message) { std::fprintf(stderr, "orvane-skin-gen: %s\n", qPrintable(message)); }

bool save(const QImage& image, const QString& path) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    complain(QStringLiteral("cannot create the folder of %1").arg(path));
    return false;
  }
  // Quality 0 asks for the strongest compression; the bytes stay the same run after run.
  if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG", 0)) {
    complain(QStringLiteral("cannot write %1").arg(path));
    return false;
  }
  return true;
}

bool saveAll(const std::vector<skin::SkinFile>& files, const QDir& folder) {
  for (const skin::SkinFile& file : files) {
    if (!save(file.image, folder.filePath(file.relativePath))) {
      return false;
    }
  }
  return true;
}

// Writes a strip, then reads the file back and checks that it decodes to the frames drawn.
bool saveCheckedStrip(const skin::AnimatedFile& file, const QDir& folder) {
  const QString path = folder.filePath(file.relativePath);
  if (!save(skin::encodeStrip(file.frames), path)) {
    return false;
  }
  const QImage stored(path);
  const QSize expected(file.frames.front().width(), file.frames.front().height() * startFrameCount);
  if (stored.size() != expected) {
    complain(QStringLiteral("%1: stored as %2 x %3").arg(path).arg(stored.width()).arg(stored.height()));
    return false;
  }
  const QString difference = skin::compareFrames(file.frames, skin::decodeStrip(stored, startFrameCount));
  if (!difference.isEmpty()) {
    complain(QStringLiteral("%1: %2").arg(path, difference));
    return false;
  }
  return true;
}

skin::SkinSet drawSkin() {
  return {skin::paintBackground(), skin::designButtonFiles(), skin::progressBarFiles(), skin::languageFiles()};
}

// icon.png: the crest's sigil in a round bronze-rimmed medallion, for the desktop shortcut.
QImage paintIcon(const QImage& background) {
  constexpr int size = 128;
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF disc(4, 4, size - 8, size - 8);
  QRadialGradient body(disc.center(), disc.width() / 2);
  body.setColorAt(0.0, QColor(58, 60, 66));
  body.setColorAt(1.0, QColor(24, 25, 29));
  painter.setPen(QPen(QColor(176, 128, 64), 6));
  painter.setBrush(body);
  painter.drawEllipse(disc);
  QPainterPath inside;
  inside.addEllipse(disc.adjusted(6, 6, -6, -6));
  painter.setClipPath(inside);
  const QImage sigil = background.copy(QRect(417, 27, 40, 40)).scaled(88, 88, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  painter.drawImage(QPointF((size - sigil.width()) / 2.0, (size - sigil.height()) / 2.0), sigil);
  return icon;
}

bool writeSkin(const skin::SkinSet& set, const QDir& folder) {
  if (!save(paintIcon(set.background), folder.filePath(QStringLiteral("icon.png"))) ||
      !save(set.background, folder.filePath(QStringLiteral("background.png"))) || !saveAll(set.designButtons, folder) ||
      !saveAll(set.progressBars, folder) || !saveAll(set.languages.stills, folder)) {
    return false;
  }
  for (const skin::AnimatedFile& strip : set.languages.strips) {
    if (!saveCheckedStrip(strip, folder)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication application(argc, argv);
  Options options;
  if (!parseOptions(QGuiApplication::arguments(), options)) {
    complain(QStringLiteral("usage: orvane-skin-gen OUT_DIR [--mockup FILE] [--sheet FILE]"));
    return 2;
  }
  QString fontError;
  if (!skin::loadSkinFonts(fontError)) {
    complain(fontError);
    return 2;
  }
  const skin::SkinSet set = drawSkin();
  if (!writeSkin(set, QDir(options.outputFolder))) {
    return 1;
  }
  if (!options.mockupFile.isEmpty() && !save(skin::composeMockup(set, 0), options.mockupFile)) {
    return 1;
  }
  if (!options.sheetFile.isEmpty() && !save(skin::composeSheet(set), options.sheetFile)) {
    return 1;
  }
  return 0;
}
