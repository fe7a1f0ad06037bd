// Where the window's controls sit on the 800 x 600 background; the skin is drawn
// around these rectangles so that every button lands in its socket.
#pragma once

#include <QRect>
#include <QSize>

namespace skin::layout {

inline constexpr QSize window{800, 600};

inline constexpr QRect fileProgress{166, 334, 495, 23};
inline constexpr QRect totalProgress{166, 359, 495, 23};
// The bars' images leave this many rows clear above and below their groove: the status
// line above the file bar and the two transfer lines below the total bar overlap the
// bars' rectangles by a few rows, and their letters must stay clear of the grooves.
inline constexpr int barInset = 5;
inline constexpr QRect statusLine{240, 322, 421, 15};
inline constexpr QRect speedStatus{166, 380, 75, 15};
inline constexpr QRect downloadStatus{461, 380, 200, 15};

inline constexpr QRect closeButton{722, 89, 38, 24};
inline constexpr QRect minimizeButton{679, 89, 38, 24};
inline constexpr QRect websiteButton{273, 216, 54, 64};
inline constexpr QRect communityButton{360, 216, 66, 64};
inline constexpr QRect accountButton{457, 216, 61, 64};
inline constexpr QRect chatButton{550, 216, 60, 64};
inline constexpr QRect startButton{340, 406, 201, 40};
inline constexpr QRect fullCheckButton{682, 323, 47, 74};
inline constexpr QRect englishButton{772, 53, 19, 12};
inline constexpr QRect secondLanguageButton{772, 35, 19, 12};
inline constexpr QRect leaderboardButton{450, 8, 72, 64};

// The vertical axis the crest, the banner, the medallions and the Start plaque share.
inline constexpr double axis = 441.0;

// Medallion buttons: the round face's centre (relative to the button) and radius.
inline constexpr double medallionCentreY = 27.0;
inline constexpr double medallionRadius = 26.0;

}  // namespace skin::layout
