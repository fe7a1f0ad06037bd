// Pictures for looking at the skin while working on it; never shipped.
#pragma once

#include "tools/skin/SkinParts.h"

#include <QImage>

namespace skin {

struct SkinSet {
  QImage background;
  std::vector<SkinFile> designButtons;
  std::vector<SkinFile> progressBars;
  LanguageFaces languages;
};

// The window as a player sees it on a grey desktop: every visible control in its
// up state, both bars at 60 % and sample status texts; `languageBase` picks 0 or 100.
QImage composeMockup(const SkinSet& skin, int languageBase);

// Every picture of the skin at twice its size, all states side by side.
QImage composeSheet(const SkinSet& skin);

}  // namespace skin
