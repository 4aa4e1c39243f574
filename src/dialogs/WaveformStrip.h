#pragma once
// TWaveformStrip: the waveform of one sound file, drawn as a strip, with a play range highlighted and
// a preview position.  The property dialog puts it above its range boxes.
//
// Load(file) computes the peaks on a thread of its own (audio/WavePeaks.h) and shows them when they
// are ready; a newer Load, or the strip's end, makes an older result be dropped.  Until then the strip
// says it is reading the file, and after a failure it shows the reason.  A long lossy file is shown
// sketched first (drawn fainter, and usable for picking the range: its length is exact) and then
// exactly.  The application's end cancels the readers still running and waits for them (a few
// seconds at most), so that none of them goes on using Qt while the program is torn down.
//
// Mouse (while interactive): the left button sets the range start where it is pressed and follows a
// drag; the right button sets the end the same way; a left press on the end's handle drags the end.
// Each change is reported through StartPicked / EndPicked; the strip itself shows a range only when it
// is set from outside (SetRange), so the owner keeps one truth: its range boxes.
//
// GUI thread only.

#include "audio/WavePeaks.h"

#include <QWidget>

#include <atomic>
#include <memory>

namespace vorn {

class TWaveformStrip : public QWidget {
    Q_OBJECT

public:
    explicit TWaveformStrip(QWidget* parent = nullptr);
    ~TWaveformStrip() override;

    // Starts reading the file's peaks (the empty string: nothing to show).  Loading the file shown
    // already does nothing, unless it has changed on disk since (its size or modification time).
    void Load(const QString& fileName);
    QString FileName() const { return FFileName; }
    // The exact peaks are there (false while reading, after a failure or with no file).
    bool Ready() const { return FPeaks != nullptr && !FPeaks->Approximate; }
    // Something is drawn: the exact peaks, or the sketch of a long file shown while they are read.
    bool Shown() const { return FPeaks != nullptr; }
    const TWavePeaks* Peaks() const { return FPeaks.get(); }
    QString Failure() const { return FFailure; }

    // Range in media time; a negative end: the end of the media.
    void SetRange(TMediaTime start, TMediaTime end);
    TMediaTime RangeStart() const { return FStart; }
    TMediaTime RangeEnd() const { return FEnd; }
    // The preview's position; negative: none.
    void SetPosition(TMediaTime position);
    TMediaTime Position() const { return FPosition; }
    void SetInteractive(bool on);
    bool Interactive() const { return FInteractive; }

    // The media time under a horizontal pixel position of the strip, and the reverse (peaks needed;
    // without them both give 0).
    TMediaTime TimeAtX(int x) const;
    int XAtTime(TMediaTime time) const;

signals:
    void StartPicked(TMediaTime time);
    void EndPicked(TMediaTime time);
    void SketchReady();  // a long file's sketch is shown; PeaksReady follows
    void PeaksReady();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class TDrag { None, Start, End };
    void Pick(TDrag what, int x);
    QRect Plot() const;

    QString FFileName;
    QString FFileStamp;  // size and modification time when it was loaded
    std::shared_ptr<const TWavePeaks> FPeaks;
    std::shared_ptr<std::atomic<bool>> FCancel;  // of the reading that runs
    QString FFailure;
    TMediaTime FStart = 0;
    TMediaTime FEnd = -1;
    TMediaTime FPosition = -1;
    bool FInteractive = true;
    TDrag FDrag = TDrag::None;
};

}  // namespace vorn
