#pragma once
// The program's command line:  vorn [OPTION]... [SHEET]
//
// SHEET, a sound list file (".lst"), is the sheet loaded at start and written at exit in place of the
// board's own one, so a show opened from a file manager is saved back into its own file.  It need not
// exist yet (it is then made at exit).  Anything that is not a ".lst" file is refused rather than
// overwritten with a sheet.  "--help" and "--version" print and end the program; an unknown option or
// a second SHEET is a usage error (exit status 2).  Qt's own options are not taken: the command line
// is read before the application object exists, so "--version" works without a display.

#include <QString>
#include <QStringList>

namespace vorn {

struct TCommandLine {
    bool run = true;   // false: print `output` / `error` and end with `exitCode`
    int exitCode = 0;
    QString output;    // for standard output
    QString error;     // for standard error
    QString sheet;     // absolute path of SHEET; empty when none was given
};

// `args` are the arguments after the program name.
TCommandLine ParseCommandLine(const QStringList& args);

QString UsageText();
// "VORN" and the version, as --version prints it.
QString VersionText();

}  // namespace vorn
