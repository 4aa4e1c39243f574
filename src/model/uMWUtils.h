#pragma once
// Small services of the platform shared by several windows.

#include <QImage>
#include <QString>
#include <QUrl>

namespace vorn {

// The program's version as four numbers, major.minor.release.build (compiled in from the build).
QString GetVersionString();

// Hands an address or path to the desktop; a failure is not reported.
void OpenURL(const QString& url);

// What OpenURL hands on: a text with a scheme ("https:", "mailto:", "file:") as that address, any
// other text as a path, a relative one taken from the current folder.  Invalid for an empty text.
QUrl OpenURLTarget(const QString& url);

// Loads a picture from the program's own resources (":/NAME"); false on any failure, never throws.
bool LoadBitmapFromResource(QImage& bitmap, const QString& resName);

// The program file's full path with its extension replaced by `extension` (".lst", ".ini").
QString ProgramSidePath(const QString& extension);

}  // namespace vorn
