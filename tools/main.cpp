// vornimg: the image utilities on the command line (see ImageTool.h).

#include "ImageTool.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    // The application object makes Qt's image codec plugins (JPEG) available.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return vorn::RunImageTool(app.arguments().mid(1), out, err);
}
