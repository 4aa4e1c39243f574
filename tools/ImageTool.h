#pragma once
// The image command-line tool: converts between JPEG, PNG, BMP, PSD and TGA by file extension,
// resamples with any of the twelve filters and rotates.

#include <QStringList>

class QTextStream;

namespace vorn {

// Runs the tool on its arguments (without the program name).  Messages go to out (help) and err
// (errors).  Returns the exit code: 0 done, 1 a file could not be read or written, 2 bad arguments.
int RunImageTool(const QStringList& args, QTextStream& out, QTextStream& err);

}  // namespace vorn
