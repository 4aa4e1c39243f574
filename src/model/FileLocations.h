#pragma once
// Where the sheet (".lst") and the settings (".ini") live.
//
// A program that runs from a folder its user may write, other than an installed "bin" folder (a
// build tree, a portable copy on a USB stick), keeps both files beside itself, named after the
// program file.  So does any program that finds either file already there.  An installed program
// keeps them in its configuration folder, $XDG_CONFIG_HOME/vorn (~/.config/vorn by default), as
// vorn.lst and vorn.ini; the folder is made when a path in it is first asked for.
//
// The choice is made once, at the first call of DataFilePath for the running program, from what is
// on the disk then; the two files always go to the same place, and a save never goes to another
// place because the disk changed under the running board (a stick that turned read-only).  Once a sheet that could not be written beside a read-only program has gone to the
// configuration folder instead, that folder wins from then on, so the next start loads the sheet
// that was saved last.

#include "platform/GuardedFile.h"

#include <QString>
#include <QStringList>

namespace vorn {

// What the choice depends on.
struct TFileLocationFacts {
    bool installedBin = false;      // the program's folder is a "bin" folder
    bool programFolderWritable = false;
    bool filesBesideProgram = false;  // a .lst or .ini named after the program is there
    bool filesInConfigFolder = false;  // vorn.lst or vorn.ini is in the configuration folder
};

enum class TFileLocation { BesideProgram, ConfigFolder };

TFileLocation ChooseFileLocation(const TFileLocationFacts& facts);

// $XDG_CONFIG_HOME/vorn when that variable holds an absolute path, else $HOME/.config/vorn.
QString ConfigFolder();

// The sheet or settings file (extension ".lst" or ".ini") of the program file `programFile`.  When
// the answer lies in the configuration folder, that folder is made (a failure shows later, when the
// file is written).
QString DataFileOf(const QString& programFile, const QString& extension);
// The same for the running program, chosen at the first call and kept for the run.
QString DataFilePath(const QString& extension);

// $XDG_STATE_HOME/vorn when that variable holds an absolute path, else $HOME/.local/state/vorn: the
// last resort of a save, made private to its user (0700).  The shared temporary folder is never
// used: its names are predictable and its files readable by all.
QString StateFolder();
// Where a sheet or settings file goes when its own place refuses it: the configuration folder,
// then the state folder.
QStringList FallbackFolders();

// For the operator: where a guarded write of `fileName` went when it did not go to the file, and
// why; empty when it went there (or nothing was written).
QString GuardedWriteNotice(const QString& fileName, const TGuardedWrite& result);

}  // namespace vorn
