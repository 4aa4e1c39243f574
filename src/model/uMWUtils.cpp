/*
 * Small platform helpers: a version text built from four compiled-in numbers, an address turned
 * into a QUrl and handed to the desktop, a resource image loaded into one fixed pixel format, and
 * a path formed beside the program file. The functions share no state and may be called in any
 * order.
 */
#include "uMWUtils.h"

#include "vorn_version.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace vorn {

QString GetVersionString()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(VORN_VERSION_MAJOR)
        .arg(VORN_VERSION_MINOR)
        .arg(VORN_VERSION_PATCH)
        .arg(VORN_VERSION_TWEAK);
}

QUrl OpenURLTarget(const QString& url)
{
    const QString text = url.trimmed();
    if (text.isEmpty())
        return {};
    // The shell runs a path as a path, so "docs/x.html" must not become "http://docs/x.html".
    return QUrl::fromUserInput(text, QDir::currentPath(), QUrl::AssumeLocalFile);
}

void OpenURL(const QString& url)
{
    try {
        const QUrl target = OpenURLTarget(url);
        if (target.isValid())
            QDesktopServices::openUrl(target);
    } catch (...) {
        // Nothing is reported when no program takes the address.
    }
}

bool LoadBitmapFromResource(QImage& bitmap, const QString& resName)
{
    try {
        if (resName.isEmpty())
            return false;
        QFile res(QStringLiteral(":/") + resName);
        if (!res.open(QIODevice::ReadOnly))
            return false;
        QImage img;
        if (!img.loadFromData(res.readAll()) || img.isNull())
            return false;
        bitmap = img.convertToFormat(QImage::Format_ARGB32);
        return true;
    } catch (...) {
        return false;
    }
}

QString ProgramSidePath(const QString& extension)
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    // completeBaseName drops only the last suffix, so "/opt/v/vorn.x86.bin" with ".ini" gives
    // "/opt/v/vorn.x86.ini".
    return program.absolutePath() + QLatin1Char('/') + program.completeBaseName() + extension;
}

}  // namespace vorn
