// The simple symbols engraved on the buttons. Each is drawn in a 24 x 24 box and
// placed with placedGlyph().
#pragma once

#include <QPainterPath>
#include <QPointF>

namespace skin::glyph {

QPainterPath house();
QPainterPath community();
QPainterPath key();
QPainterPath speechBubble();
QPainterPath trophy();
QPainterPath cross();
QPainterPath underline();
QPainterPath circularArrows();
QPainterPath diamond();

// Scales a glyph from its 24 x 24 box to `size` pixels and centres it on `centre`.
QPainterPath placedGlyph(const QPainterPath& glyph, QPointF centre, double size);

}  // namespace skin::glyph
