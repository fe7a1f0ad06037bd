// The pictures of the default skin, each drawn by its own part of the generator.
#pragma once

#include "tools/skin/SkinCanvas.h"

#include <QImage>
#include <QString>

#include <vector>

namespace skin {

// A picture and where it goes below the skin folder.
struct SkinFile {
  QString relativePath;
  QImage image;
};

// An animated face: its frames as drawn, stored as one strip file.
struct AnimatedFile {
  QString relativePath;
  std::vector<QImage> frames;
};

// The four state pictures of a button.
struct StateFaces {
  QImage up;
  QImage over;
  QImage down;
  QImage disabled;
};

// Builds the pressed and disabled looks from the up and hover faces.
StateFaces fromUpAndOver(const QImage& up, const QImage& over);

// background.png: the shaped window itself.
QImage paintBackground();

// design/<Button>-<state>.png for every image button of the window.
std::vector<SkinFile> designButtonFiles();

// design/bar-*.png: the four layers of a progress bar.
std::vector<SkinFile> progressBarFiles();

// lang/<base>/: the Full-check and Start faces of one language.
struct LanguageFaces {
  std::vector<SkinFile> stills;
  std::vector<AnimatedFile> strips;
};
LanguageFaces languageFiles();

}  // namespace skin
