// Animation strips of the image button: frame 0 as drawn, then one block per further
// frame holding that frame's colour XOR the previous frame's colour.
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace skin {

// Frames must share one size; every frame is shown with frame 0's alpha.
QImage encodeStrip(const std::vector<QImage>& frames);

// The frames a strip holds, decoded as the button decodes them.
std::vector<QImage> decodeStrip(const QImage& strip, int frameCount);

// Empty when the decoded frames equal the drawn ones (colour everywhere, and frame 0's
// alpha); otherwise what differs first.
QString compareFrames(const std::vector<QImage>& drawn, const std::vector<QImage>& decoded);

}  // namespace skin
