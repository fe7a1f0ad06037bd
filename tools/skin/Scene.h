// The landscape seen through the frame of the background.
#pragma once

#include "tools/skin/SkinCanvas.h"

namespace skin {

// Paints the scene into the given rectangle of an opaque image.
void paintScene(QImage& image, const QRectF& view);

}  // namespace skin
