#include "app/SheetAutosave.h"

#include "model/SoundList.h"

#include <memory>

namespace vorn {

TSheetAutosave::TSheetAutosave(std::function<QString()> fileName, QObject* parent)
    : QObject(parent),
      FFileName(std::move(fileName)),
      FWriter(this, [this](const QString&, const QString& error) { Written(error); })
{
    PollTimer.setInterval(AutosavePollMs);
    WriteTimer.setInterval(AutosaveDelayMs);
    WriteTimer.setSingleShot(true);
    connect(&PollTimer, &QTimer::timeout, this, [this] { Check(); });
    connect(&WriteTimer, &QTimer::timeout, this, [this] { WriteNow(); });
}

TSheetAutosave::~TSheetAutosave()
{
    Stop();
}

void TSheetAutosave::Take(TSnapshot& snapshot)
{
    for (int i = 0; i < PlayerTableSize; ++i) {
        const TZAMBOPlayerRec& r = PlayerTable[i];
        // QStringList shares its data on copy, so a copy and its comparison cost next to nothing
        // while the list is unchanged.
        snapshot[i] = TStored{r.Key,      r.FileName, r.Volume,   r.isFadeIn, r.isFadeOut,
                              r.isSolo,   r.isRepeat, r.PosStart, r.PosEnd,   r.Color};
    }
}

bool TSheetAutosave::Same(const TSnapshot& snapshot)
{
    for (int i = 0; i < PlayerTableSize; ++i) {
        const TZAMBOPlayerRec& r = PlayerTable[i];
        const TStored& s = snapshot[i];
        if (s.Key != r.Key || s.Volume != r.Volume || s.isFadeIn != r.isFadeIn || s.isFadeOut != r.isFadeOut ||
            s.isSolo != r.isSolo || s.isRepeat != r.isRepeat || s.PosStart != r.PosStart ||
            s.PosEnd != r.PosEnd || s.Color != r.Color || s.FileName != r.FileName)
            return false;
    }
    return true;
}

void TSheetAutosave::Start()
{
    Take(FWritten);
    FForce = false;
    PollTimer.start();
}

void TSheetAutosave::Stop()
{
    PollTimer.stop();
    WriteTimer.stop();
    FWriter.Flush();
}

void TSheetAutosave::SheetReplaced()
{
    FForce = true;
    Check();
}

bool TSheetAutosave::Check()
{
    const bool changed = FForce || !Same(FWritten);
    // Armed once per round, not pushed back by every further change: a board changed every second
    // still reaches the disk every couple of seconds.
    if (changed && !WriteTimer.isActive() && PollTimer.isActive())
        WriteTimer.start();
    return changed;
}

void TSheetAutosave::WriteNow()
{
    WriteTimer.stop();
    if (!FForce && Same(FWritten))
        return;
    const QString fileName = FFileName ? FFileName() : QString();
    if (fileName.isEmpty())
        return;
    // Validates the table as the exit save does, so the snapshot below is what the sheet holds.
    // The image shares its lists with the table; the writer's thread turns it into the file.
    auto image = std::make_shared<const TSoundListImage>(TakeSoundListImage());
    Take(FWritten);
    FForce = false;
    FWriter.Post(fileName, [fileName, image] { return ComposeSoundList(fileName, *image); });
}

void TSheetAutosave::Flush()
{
    FWriter.Flush();
}

void TSheetAutosave::Written(const QString& error)
{
    if (!error.isEmpty())
        FForce = true;  // the disk does not hold the table: the next round writes it again
    if (error == FLastError)
        return;
    FLastError = error;
    if (OnStatus)
        OnStatus();
}

}  // namespace vorn
