/*
 * Gives the control tests their application, their pictures and their resource files. A test makes
 * a QImage, Decode turns it into a TPngImage by way of PNG bytes, and Render returns what a
 * control paints as an ARGB32 image whose pixels can be compared exactly. EnsureApplication has to
 * run before a widget is made. The archive helpers write a file first and then name it as the
 * resource file.
 */
#include "tests/controls/ControlsTestSupport.h"

#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "platform/qt/Native.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QBuffer>

#include <string_view>

namespace controls_test {

void EnsureApplication()
{
    static QApplication* application = [] {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication refers to argc and argv for as long as it lives, so they are static and
        // outlast this lambda.
        static int argc = 1;
        static char name[] = "controls_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv); // lives until the process ends
    }();
    (void)application;
}

QImage Solid(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

std::vector<uint8_t> PngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

platform::TPngImage Decode(const QImage& image)
{
    platform::TPngImage png;
    png.LoadFromStream(PngBytes(image));
    return png;
}

QImage Render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty render flags leave out the window background and child widgets, so a pixel the widget
    // does not paint stays transparent.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage Render(platform::TGraphicControl& control)
{
    return Render(platform::qt::WidgetOf(control));
}

namespace {
void UseArchive(const std::filesystem::path& file, const platform::ResourceArchive& archive)
{
    const auto bytes = archive.Serialize();
    testing_support::WriteFile(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    platform::SetResourceFile(file);
}
}

void UsePackResource(const std::filesystem::path& file, const std::vector<uint8_t>& pack)
{
    platform::ResourceArchive archive;
    archive.Put({platform::ResourceKind::RcDataById, 1, {}, pack});
    UseArchive(file, archive);
}

void UseArchiveWithoutPack(const std::filesystem::path& file)
{
    platform::ResourceArchive archive;
    // Entry 2 and not 1, where UsePackResource puts the pack: the archive is well formed and not
    // empty, yet has no entry 1.
    archive.Put({platform::ResourceKind::RcDataById, 2, {}, {1, 2, 3}});
    UseArchive(file, archive);
}

} // namespace controls_test
