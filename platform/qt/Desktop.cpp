/*
 * Hands addresses to the desktop's default handler and maps the launcher's folder kinds to Qt's
 * standard locations.
 */
#include "platform/Desktop.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

namespace platform {

void OpenAddress(const std::string& address)
{
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

std::filesystem::path UserFolderPath(UserFolder folder)
{
    QStandardPaths::StandardLocation location = QStandardPaths::GenericDataLocation;
    switch (folder) {
    case UserFolder::Desktop: location = QStandardPaths::DesktopLocation; break;
    case UserFolder::Applications: location = QStandardPaths::ApplicationsLocation; break;
    case UserFolder::Data: location = QStandardPaths::GenericDataLocation; break;
    }
    const QString path = QStandardPaths::writableLocation(location);
    // Empty when Qt can't determine the location. A path that is returned need not exist yet, so a
    // caller that writes there has to create it.
    if (path.isEmpty())
        return {};
    return std::filesystem::path(path.toStdString());
}

} // namespace platform
