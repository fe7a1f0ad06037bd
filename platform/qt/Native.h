/*
 * Gives the Qt side its way into the graphics and controls wrappers, whose Qt objects sit in
 * nested structs completed here. NativeAccess reads the wrappers' data members, and the inline
 * functions in namespace qt are the shorthand over it. What they return are references into the
 * wrapper, not copies, so none may be kept longer than the wrapper lives.
 */
#pragma once
// The Qt objects behind the graphics and controls layer, for the layer's own Qt side
// and for tests that look at what Qt was given. Units never include this.

#include "platform/NewsModule.h"
#include "platform/graphics/Controls.h"
#include "platform/graphics/Forms.h"
#include "platform/graphics/Graphics.h"

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QWidget>

namespace platform {

struct TRegion::Data {
    QRegion region;
};

struct TPngImage::Data {
    QImage image;
};

struct TBitmap::Data {
    QImage image;
};

// QPainter begins on the device at construction and ends with this struct, so the device must
// outlive it.
struct TCanvas::Painter {
    explicit Painter(QPaintDevice* device) : painter(device) {}
    QPainter painter;
};

struct NativeAccess {
    static const QRegion& Region(const TRegion& region) { return region.data_->region; }
    static const QImage& Image(const TPngImage& image) { return image.data_->image; }
    // Writing through this reference changes the bitmap itself; a QImage copied by value detaches
    // at its first write instead.
    static QImage& Image(TBitmap& bitmap) { return bitmap.data_->image; }
    static const QImage& Image(const TBitmap& bitmap) { return bitmap.data_->image; }
    static QPainter& Painter(TCanvas& canvas) { return canvas.painter_->painter; }
    static QWidget& Widget(const TGraphicControl& control); // Controls.cpp
    static QWidget& Widget(const TForm& form);              // Forms.cpp
    static QWidget* Widget(const TNewsBrowser& browser);    // NewsBrowserHost.cpp; null once it has gone
};

namespace qt {

// Position and size are passed because QRect's corner form has an inclusive right edge: left 10
// and width 20 give right() 29, not 30.
inline QRect ToQRect(const TRect& rect) { return QRect(rect.Left, rect.Top, rect.Width(), rect.Height()); }
inline TRect FromQRect(const QRect& rect) { return Bounds(rect.x(), rect.y(), rect.width(), rect.height()); }
inline QPoint ToQPoint(TPoint point) { return QPoint(point.X, point.Y); }
inline TPoint FromQPoint(QPoint point) { return {point.x(), point.y()}; }

inline const QRegion& RegionOf(const TRegion& region) { return NativeAccess::Region(region); }
inline const QImage& ImageOf(const TPngImage& image) { return NativeAccess::Image(image); }
inline QImage& ImageOf(TBitmap& bitmap) { return NativeAccess::Image(bitmap); }
inline const QImage& ImageOf(const TBitmap& bitmap) { return NativeAccess::Image(bitmap); }
inline QPainter& PainterOf(TCanvas& canvas) { return NativeAccess::Painter(canvas); }
inline QWidget& WidgetOf(const TGraphicControl& control) { return NativeAccess::Widget(control); }
inline QWidget& WidgetOf(const TForm& form) { return NativeAccess::Widget(form); }
inline QWidget* WidgetOf(const TNewsBrowser& browser) { return NativeAccess::Widget(browser); }

} // namespace qt

} // namespace platform
