// Faults met while the board plays: a sound that cannot play is marked on its tile and listed in the
// non-modal notice, and nothing of it holds up the tick, the triggers or the other tiles.

#include "PlayFixture.h"

#include "audio/AudioEngine.h"
#include "dialogs/SetupRec.h"
#include "model/PlayerTable.h"
#include "platform/ErrorHandler.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

using namespace vorn;
using namespace vorn::test;

namespace {

class PlayFault : public PlayFixture {
protected:
    // Reports errors as a modal message box would: a nested event loop of `ms` (the operator reads
    // the box), counting the messages.
    void NestedLoopReporter(int ms)
    {
        SetErrorReporter([this, ms](const QString& message) {
            Errors.append(message);
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        });
    }
    // Runs `step` as the program's application object runs every event: an exception ends it and
    // goes to the error reporter (this binary's QApplication has no such handler of its own).
    static void AsTheProgramDoes(const std::function<void()>& step)
    {
        try {
            step();
        } catch (...) {
            HandleCurrentException();
        }
    }
    QStringList NoticeRows() const
    {
        QStringList rows;
        if (!Form->LoadReport)
            return rows;
        const QTreeWidget* list = Form->LoadReport->ListFailures;
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            rows.push_back(list->topLevelItem(r)->text(0) + QLatin1Char('|') + list->topLevelItem(r)->text(1));
        return rows;
    }
};

}  // namespace

TEST_F(PlayFault, AListReachingADeletedFileNeverHoldsUpAFadeElsewhere)
{
    // The program as it runs: the 100 ms tick on its timer, the output rendered in real time beside
    // it.  Tile 0 plays a list whose second file was deleted after the load; tile 1 fades out over 4
    // ticks meanwhile.  The fade must end on time (about 0.4 s), whatever an error report does.
    MakeForm(4, 4, 1);
    NestedLoopReporter(1000);
    const QString gone = Tone("b.wav", 2.0, 0.2f);
    Load(0, {Tone("a.wav", 0.25, 0.1f), gone});
    Load(1, {Tone("long.wav", 10.0, 0.3f)});
    PlayerTable[1].isFadeOut = true;
    Form->ZAMBOPlayerUpdate(1);
    ASSERT_TRUE(QFile::remove(gone));

    Click(1);
    Click(0);
    ASSERT_TRUE(Playing(0));
    ASSERT_TRUE(Playing(1));
    QTimer output;  // the device's clock: 10 ms of output every 10 ms
    QObject::connect(&output, &QTimer::timeout, [this] { Render(10); });
    output.start(10);
    QTimer tick;  // the window's Timer1, its handler run under the program's error handler
    QObject::connect(&tick, &QTimer::timeout, [this] { AsTheProgramDoes([this] { Form->Timer1Timer(); }); });
    tick.start(100);
    QElapsedTimer clock;
    clock.start();
    Click(1);  // the stop request: a fade-out of 4 ticks
    ASSERT_EQ(PlayerTable[1].FadeOuting, 4);
    const bool stopped = WaitFor([this] { return !Playing(1); }, 3000);
    const qint64 took = clock.elapsed();
    // Long enough for the list to reach its deleted file (0.25 s) on the way.
    WaitFor([this] { return !Playing(0); }, 1000);
    tick.stop();
    output.stop();

    EXPECT_TRUE(stopped);
    EXPECT_LT(took, 900) << "the fade-out of 0.4 s took " << took << " ms";
    EXPECT_FALSE(Playing(0));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Form->TileUnavailable(0)) << "the tile shows that its file will not play";
    EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("b.wav"));
    EXPECT_FALSE(Tile(0).Edit->toolTip().isEmpty()) << "with the reason";
    ASSERT_NE(Form->LoadReport, nullptr);
    EXPECT_TRUE(Form->LoadReport->isVisible());
    EXPECT_FALSE(Form->LoadReport->isModal());
    EXPECT_EQ(NoticeRows(), QStringList{QStringLiteral("1|") + gone});
    EXPECT_FALSE(Form->LoadReport->ListFailures->topLevelItem(0)->text(3).isEmpty()) << "the time it was found";
}

TEST_F(PlayFault, FailuresWhilePlayingGoToTheNoticeNeverToAMessageBox)
{
    // The next file of a list fails at the tick: the other tiles' ends are handled in the same pass,
    // the failure is added to the notice, and nothing reaches the error reporter.
    MakeForm(4, 20, 0);
    NestedLoopReporter(0);
    const QString goneNext = Tone("next.wav", 1.0, 0.2f);
    const QString goneFirst = Tone("first.wav", 1.0, 0.2f);
    Load(0, {Tone("a.wav", 0.05, 0.1f), goneNext});
    Load(1, {goneFirst, Tone("c.wav", 1.0, 0.1f)});
    Load(2, {Tone("d.wav", 0.05, 0.1f)});
    ASSERT_TRUE(QFile::remove(goneNext));
    Click(0);
    Click(2);
    AsTheProgramDoes([this] { Ticks(1); });
    ASSERT_FALSE(Playing(0)) << "the list reached its deleted file";
    EXPECT_FALSE(Playing(2)) << "the tile after it was handled in the same tick (its end reached)";
    EXPECT_TRUE(Form->TileUnavailable(0));

    // A list starts again from its first file, which was deleted after the load: the file is open
    // already, so a trigger opens nothing and the list plays.
    ASSERT_TRUE(QFile::remove(goneFirst));
    Click(1);
    AsTheProgramDoes([this] { Ticks(1); });
    Click(1);  // stop
    AsTheProgramDoes([this] { Click(1); });  // a new start of the list
    EXPECT_TRUE(Playing(1));
    EXPECT_FALSE(Form->TileUnavailable(1));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(NoticeRows(), QStringList{QStringLiteral("1|") + goneNext});
}
