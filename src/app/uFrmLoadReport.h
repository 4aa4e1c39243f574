#pragma once
// TFrmLoadReport: the one notice that lists the sounds of a freshly loaded sheet that will not play
// (tile, file, reason, time), and above them what the board says about its sheet file.  It is not
// modal and does not take the keyboard focus when it appears, so the board stays fully usable behind
// it and its trigger keys keep working; the operator closes it when it has been read.  A later load replaces its contents (and closes it when nothing failed).
// Sounds that fail while the board plays (a list's next file deleted since the load, a file whose
// decoding breaks off) are added to it as they happen, each with its time: a show cannot stop for a
// message box, so nothing found while playing ever opens a modal one.

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QTreeWidget;

namespace vorn {

// One sound of a loaded sheet that will not play.
struct TLoadFailure {
    int Tile = -1;   // player index
    QString File;    // the path as the sheet or the player holds it
    QString Reason;  // for the operator: why it will not play
};

class TFrmLoadReport : public QDialog {
    Q_OBJECT

public:
    explicit TFrmLoadReport(QWidget* parent);

    void SetFailures(const QList<TLoadFailure>& failures);
    // What the board says about its sheet file (read-only, missing, saved elsewhere), above the
    // list; the list and its heading show only when a sound failed.
    void SetNotes(const QStringList& notes);
    const QStringList& Notes() const { return FNotes; }
    // Adds one failure found while playing at `when`, below the others (the oldest go beyond
    // kMaxEntries).  The entries of a load carry the time of the load.
    void AddFailure(const TLoadFailure& failure, const QDateTime& when);
    static constexpr int kMaxEntries = 500;
    const QList<TLoadFailure>& Failures() const { return FFailures; }

    QLabel* LbNotes = nullptr;
    QLabel* LbHeading = nullptr;
    QTreeWidget* ListFailures = nullptr;

private:
    void AddRow(const TLoadFailure& failure, const QDateTime& when);
    QList<TLoadFailure> FFailures;
    QStringList FNotes;
    QList<QDateTime> FWhen;  // one per entry
};

}  // namespace vorn
