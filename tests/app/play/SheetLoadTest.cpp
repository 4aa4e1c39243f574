// A sheet loaded into the real window (at start, by Open, after Setup): every tile loads whatever
// fails on another tile, the sounds that will not play are listed once without stopping anything,
// their tiles say so, and a moved show folder still plays.

#include "PlayFixture.h"

#include "audio/Decoder.h"
#include "controls/uFlatBtn.h"
#include "dialogs/SetupRec.h"
#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "platform/MemIniFile.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace vorn;
using namespace vorn::test;

namespace {

class SheetLoad : public PlayFixture {
protected:
    // Sheet text with one file per listed player (an empty path leaves the player without a file).
    static QByteArray Sheet(const QStringList& files)
    {
        QString text;
        for (int i = 0; i < files.size(); ++i) {
            text += QStringLiteral("[Player%1]\r\n").arg(i, 2, 10, QLatin1Char('0'));
            if (!files[i].isEmpty())
                text += QStringLiteral("FileCount=1\r\nFileName0=%1\r\n").arg(files[i]);
        }
        return text.toUtf8();
    }
    void WriteMainSheet(const QStringList& files) { Dir->Write(QStringLiteral("vorn.lst"), Sheet(files)); }

    // Clicks tile i's play button and returns the level it plays at (the tiles' volume is 0.8).
    double PlayedLevel(int i)
    {
        Click(i);
        const double level = TailLevel(Render(100));
        Click(i);
        Render(50);
        return level;
    }
    QString Damaged(const QString& name)
    {
        return Dir->Write(name, QByteArray("RIFF\x24\0\0\0WAVEthis is no sound at all", 36));
    }
    // Lets the queued work after showing the window run (the notice appears then).
    static void Settle()
    {
        for (int k = 0; k < 5; ++k)
            QCoreApplication::processEvents();
    }
    QStringList ReportRows() const
    {
        QStringList rows;
        if (!Form->LoadReport)
            return rows;
        QTreeWidget* list = Form->LoadReport->ListFailures;
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            rows.push_back(list->topLevelItem(r)->text(0) + QLatin1Char('|') + list->topLevelItem(r)->text(1));
        return rows;
    }
};

}  // namespace

TEST_F(SheetLoad, RealSoundIsLoadedThroughTheSheetAtStartOpenAndSetup)
{
    const QString a = Tone(QStringLiteral("a.wav"), 2.0, 0.5f);
    const QString b = Tone(QStringLiteral("b.wav"), 2.0, 0.25f);
    WriteMainSheet({a, b});
    MakeForm(4, 10, 0);
    EXPECT_NEAR(PlayedLevel(0), 0.4, 1e-4) << "start-up";
    EXPECT_NEAR(PlayedLevel(1), 0.2, 1e-4) << "start-up";

    const QString other = Dir->Write(QStringLiteral("other.lst"), Sheet({b, a}));
    Form->OpenDialog1 = [&] { return other; };
    QTest::mouseClick(Form->FlatBtn1, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_NEAR(PlayedLevel(0), 0.2, 1e-4) << "Open";
    EXPECT_NEAR(PlayedLevel(1), 0.4, 1e-4) << "Open";

    Form->SetupExecute = [] { return true; };
    QTest::mouseClick(Form->FlatBtn5, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_NEAR(PlayedLevel(0), 0.2, 1e-4) << "Setup: the new players load the sheet again";
    EXPECT_NEAR(PlayedLevel(1), 0.4, 1e-4) << "Setup";
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(SheetLoad, ADamagedFileSilencesOnlyItsTileAndIsListedOnceAfterTheWindowIsUp)
{
    const QString a = Tone(QStringLiteral("a.wav"), 2.0, 0.5f);
    const QString c = Tone(QStringLiteral("c.wav"), 2.0, 0.25f);
    const QString bad = Damaged(QStringLiteral("bad.wav"));
    const QString gone = Dir->Path(QStringLiteral("drive/gone.wav"));
    WriteMainSheet({a, bad, c, gone});

    SetupRec.PlayerMax = 5;
    Form = std::make_unique<TFrmMain>();
    // Nothing was put in front of the start-up: no message, no notice before the window is up.
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
    ASSERT_NE(Form->LoadReport, nullptr);
    EXPECT_FALSE(Form->LoadReport->isVisible());
    Form->Timer1.stop();
    Form->show();
    Settle();
    EXPECT_TRUE(Form->LoadReport->isVisible()) << "shown once the window is up";
    EXPECT_FALSE(Form->LoadReport->isModal());
    EXPECT_EQ(ReportRows(), QStringList({"2|" + bad, "4|" + gone}));

    // The tiles before and after the damaged one play.
    EXPECT_NEAR(PlayedLevel(0), 0.4, 1e-4);
    EXPECT_NEAR(PlayedLevel(2), 0.2, 1e-4);
    EXPECT_EQ(Player(1).State(), TMediaState::Unavailable);
    EXPECT_EQ(Player(3).State(), TMediaState::Unavailable);

    // The silent tiles say so, with the reason; the others look as always.
    struct Case {
        int tile;
        bool unavailable;
        QString name;
        QString tipHas;
    };
    const Case cases[] = {
        {0, false, "a.wav", ""},
        {1, true, "bad.wav", bad},
        {2, false, "c.wav", ""},
        {3, true, "gone.wav", "File not found: " + gone},
        {4, false, "", ""},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.tile);
        const QLineEdit* edit = Tile(cs.tile).Edit;
        EXPECT_EQ(Form->TileUnavailable(cs.tile), cs.unavailable);
        EXPECT_EQ(edit->font().strikeOut(), cs.unavailable);
        EXPECT_EQ(edit->text(), cs.name);
        if (cs.tipHas.isEmpty())
            EXPECT_TRUE(edit->toolTip().isEmpty()) << edit->toolTip().toStdString();
        else
            EXPECT_TRUE(edit->toolTip().contains(cs.tipHas)) << edit->toolTip().toStdString();
    }

    // A good file dropped on the damaged tile: it plays and looks as always again.
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(c)});
    Form->EditDragDrop(Tile(1).Edit, &drop);
    EXPECT_FALSE(Form->TileUnavailable(1));
    EXPECT_TRUE(Tile(1).Edit->toolTip().isEmpty());
    EXPECT_NEAR(PlayedLevel(1), 0.2, 1e-4);

    // A sheet that loads in full closes the notice; one that fails again replaces its rows.
    const QString good = Dir->Write(QStringLiteral("good.lst"), Sheet({a, c}));
    Form->OpenDialog1 = [&] { return good; };
    Form->FlatBtn1Execute(Form->FlatBtn1);
    EXPECT_FALSE(Form->LoadReport->isVisible());
    EXPECT_FALSE(Form->TileUnavailable(3)) << "nothing of the old sheet is left on the tile";
    EXPECT_EQ(Player(3).State(), TMediaState::Unavailable);
    const QString again = Dir->Write(QStringLiteral("again.lst"), Sheet({bad}));
    Form->OpenDialog1 = [&] { return again; };
    Form->FlatBtn1Execute(Form->FlatBtn1);
    EXPECT_TRUE(Form->LoadReport->isVisible());
    EXPECT_EQ(ReportRows(), QStringList({"1|" + bad}));
    EXPECT_EQ(Player(1).State(), TMediaState::Unavailable)
        << "a tile whose new list is empty does not keep the old sheet's sound";
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(SheetLoad, AMovedShowFolderPlaysAndTheSheetKeepsWhereItWasFound)
{
    // The sheet was made where the show lived before; its sounds now lie beside it.
    QDir(Dir->Root()).mkpath(QStringLiteral("sfx"));
    const QString bell = Tone(QStringLiteral("sfx/bell.wav"), 2.0, 0.5f);
    const QString old = QStringLiteral("/media/old-drive/show/sfx/bell.wav");
    WriteMainSheet({old});
    MakeForm(2, 10, 0);
    EXPECT_NEAR(PlayedLevel(0), 0.4, 1e-4);
    EXPECT_FALSE(Form->TileUnavailable(0));
    EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("bell.wav"));
    EXPECT_TRUE(Tile(0).Edit->toolTip().contains(bell)) << Tile(0).Edit->toolTip().toStdString();
    EXPECT_TRUE(Tile(0).Edit->toolTip().contains(old));
    EXPECT_EQ(Form->LoadReport, nullptr) << "nothing failed, so there is no notice";

    Form.reset();  // the exit save
    EXPECT_EQ(TMemIniFile(Dir->Path(QStringLiteral("vorn.lst"))).ReadString("Player00", "FileName0", ""), bell);
}

TEST_F(SheetLoad, TheTilesOpenTogetherSoASheetOfSlowFilesCostsOneOpeningNotTheirSum)
{
    constexpr int kTiles = 8;
    constexpr auto kOpening = std::chrono::milliseconds(400);
    QStringList files;
    for (int i = 0; i < kTiles; ++i)
        files.push_back(Tone(QStringLiteral("t%1.wav").arg(i), 1.0, 0.5f));
    WriteMainSheet({});
    MakeForm(kTiles, 10, 0);

    // Each opening takes 400 ms, as on slow storage.  The hook outlives the test in openings still
    // running in the background (waveform peaks), so it holds nothing of the test's.
    auto slow = std::make_shared<std::atomic<bool>>(true);
    TDecoder::SetTestHook([slow, kOpening](const QString&, bool opening) {
        if (opening && slow->load())
            std::this_thread::sleep_for(kOpening);
    });
    const QString sheet = Dir->Write(QStringLiteral("slow.lst"), Sheet(files));
    Form->OpenDialog1 = [&] { return sheet; };
    const auto began = std::chrono::steady_clock::now();
    Form->FlatBtn1Execute(Form->FlatBtn1);
    const auto blocked = std::chrono::steady_clock::now() - began;
    slow->store(false);
    TDecoder::SetTestHook({});

    // One after another the openings would take kTiles x 400 ms = 3.2 s.
    EXPECT_LT(blocked, kTiles * kOpening / 2)
        << std::chrono::duration_cast<std::chrono::milliseconds>(blocked).count() << " ms";
    for (int i = 0; i < kTiles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(Form->TileUnavailable(i));
        EXPECT_EQ(Player(i).State(), TMediaState::Stopped);
        EXPECT_EQ(Player(i).Duration(), 10'000'000);
    }
    EXPECT_NEAR(PlayedLevel(kTiles - 1), 0.4, 1e-4);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}
