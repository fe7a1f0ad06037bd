// Drawing helpers shared by every picture of the default skin: palette, canvases,
// shapes, metal and stone fills, text outlines and the per-state colour filters.
#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>

namespace skin {

// The palette: charcoal and slate, bronze and gold, ember.
namespace colour {
inline const QColor charcoal{20, 21, 24};
inline const QColor charcoalDeep{11, 12, 14};
inline const QColor slate{46, 51, 58};
inline const QColor slateLight{78, 86, 96};
inline const QColor bronzeDark{74, 46, 22};
inline const QColor bronze{150, 102, 50};
inline const QColor bronzeLight{205, 156, 88};
inline const QColor gold{226, 182, 92};
inline const QColor goldPale{246, 224, 160};
inline const QColor emberDeep{150, 38, 10};
inline const QColor ember{255, 122, 26};
inline const QColor emberHot{255, 196, 96};
inline const QColor statusText{212, 212, 212};
}  // namespace colour

// How a button looks in each of its four states.
enum class ButtonState { Up, Over, Down, Disabled };

// A colour with its red, green and blue scaled by factor (alpha kept).
QColor brightened(QColor colour, qreal factor);

// A transparent canvas to paint on; convert with finished() before saving.
QImage newCanvas(QSize size);
// The canvas in the form the skin files are stored in (straight alpha), with the
// colour key of the foreground window (pure white) avoided.
QImage finished(const QImage& canvas);
// Opens an antialiased painter on a canvas.
void preparePainter(QPainter& painter);

// A closed polygon whose corners are rounded with the given radius.
QPainterPath roundedPolygon(const QList<QPointF>& points, qreal radius);
// A circle around a centre.
QPainterPath circlePath(QPointF centre, qreal radius);

// Vertical gradient of polished metal across [top, bottom].
QLinearGradient goldMetal(qreal top, qreal bottom, qreal brightness = 1.0);
QLinearGradient bronzeMetal(qreal top, qreal bottom, qreal brightness = 1.0);

// Paints a metal band just inside the outline of a shape: a rim of the given width
// with a bright upper-left edge and a dark lower-right edge.
void paintRim(QPainter& painter, const QPainterPath& shape, qreal width, const QLinearGradient& metal);
// Darkens the inside of a shape along its upper-left edges, as if it were sunk in.
void paintInnerShadow(QPainter& painter, const QPainterPath& shape, qreal depth, int strength);

// Deterministic fractal value noise in [0, 1].
class Noise {
public:
  explicit Noise(std::uint32_t seed) : seed_(seed) {}
  double at(double x, double y) const;
  double fractal(double x, double y, int octaves) const;

private:
  double lattice(int x, int y) const;
  std::uint32_t seed_;
};

// A small deterministic generator for scattering things (embers, stars).
class Scatter {
public:
  explicit Scatter(std::uint32_t seed) : state_(seed) {}
  double next();  // in [0, 1)

private:
  std::uint32_t state_;
};

// An opaque stone surface: base colour varied by noise, with faint grain.
QImage stoneTexture(QSize size, QColor base, std::uint32_t seed, double contrast);

// Outline of a text line, scaled so that its capital height is capHeight and centred
// on the given point. letterSpacing is in pixels of the final size.
QPainterPath romanText(const QString& text, qreal capHeight, QPointF centre, qreal letterSpacing = 0);
QPainterPath arabicText(const QString& text, qreal height, QPointF centre, bool bold);

// Fills a glyph as an engraved gold inlay: a dark cut below, the metal on top.
// weight > 0 thickens thin strokes by outlining them with that pen width.
void paintInlay(QPainter& painter, const QPainterPath& glyph, const QLinearGradient& metal, qreal depth = 1.0,
                qreal weight = 0);

// State filters applied to a finished face.
QImage desaturated(const QImage& image, double keepColour, double brightness);
QImage scaledColour(const QImage& image, double factor);
QImage shifted(const QImage& image, int dx, int dy);

// Loads the two font files the skin is drawn with; false when one is missing.
bool loadSkinFonts(QString& error);

}  // namespace skin
