#pragma once
// What the control and pack suites share: the application object, PNG bytes made
// from images, and reading back what a control paints.

#include "platform/graphics/Controls.h"
#include "platform/graphics/Graphics.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace controls_test {

// Creates the one QApplication of the suite on first use (offscreen unless the
// environment says otherwise).
void EnsureApplication();

QImage Solid(int width, int height, QRgb colour);
std::vector<uint8_t> PngBytes(const QImage& image);
platform::TPngImage Decode(const QImage& image);

// What the widget (or the control's widget) paints, over a fully transparent background.
QImage Render(QWidget& widget);
QImage Render(platform::TGraphicControl& control);

// Writes a file that holds only a resource archive with `pack` as raw data id 1 and
// makes it the resource file of this process.
void UsePackResource(const std::filesystem::path& file, const std::vector<uint8_t>& pack);
// Writes a file that holds the archive without raw data id 1.
void UseArchiveWithoutPack(const std::filesystem::path& file);

} // namespace controls_test
