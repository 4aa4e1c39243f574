// The main window on the offscreen platform: grid rule, menu commands, start-up and shutdown with
// the settings and the sheet beside the program, the interface language, and the error handler.

#include "app/Entry.h"
#include "app/uFrmMain.h"
#include "audio/AudioEngine.h"
#include "audio/WavePeaks.h"
#include "branding/uBanner.h"
#include "controls/uFlatBtn.h"
#include "dialogs/SetupRec.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "model/uMWUtils.h"
#include "platform/ErrorHandler.h"
#include "platform/Errors.h"
#include "platform/MemIniFile.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <new>

using namespace vorn;
using vorn::test::TTempDir;

namespace {

// Waits (running the event loop) until the window has the size, or a second has passed.
bool SettleSize(QWidget& w, QSize size)
{
    // Up to 100 waits of 10 ms, about a second; the last processEvents also runs layout events
    // queued by a size that was already right.
    for (int i = 0; i < 100 && w.size() != size; ++i)
        QTest::qWait(10);
    QCoreApplication::processEvents();
    return w.size() == size;
}

// Each test gets its own folder for the settings and sheet files, a large fixed screen, freshly
// reset global tables, and a reporter that collects error texts in FMessages instead of showing
// them.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Everything the window writes at destruction lands in the temporary folder.
        SetSetupFileName(FDir.Path("vorn.ini"));
        SetMainSheetFileName(FDir.Path("vorn.lst"));
        // The offscreen screen is small; the window sizes of these tests are not bounded by it.
        SetScreenSizeProvider([] { return QSizeF(4000, 3000); });
        ResetSetupRec();
        InitPlayerTable();
        ForgetStoredSoundLists();
        // -1 lets a test see that window creation set the first banner (index 0).
        BannerIndex = -1;
        // The reporter captures this, so TearDown must clear it before FMessages goes with the
        // fixture.
        SetErrorReporter([this](const QString& m) { FMessages.append(m); });
    }

    void TearDown() override
    {
        SetErrorReporter({});
        SetSetupFileName({});
        SetMainSheetFileName({});
        SetScreenSizeProvider({});
    }

    // A window made as the program makes it, shown at the given size with `players` tiles.
    std::unique_ptr<TFrmMain> MakeWindow(int w, int h, int players)
    {
        // The window reads its size and tile count from SetupRec when it is made.
        SetupRec.Width = static_cast<float>(w);
        SetupRec.Height = static_cast<float>(h);
        SetupRec.PlayerMax = players;
        auto frm = std::make_unique<TFrmMain>();
        frm->show();
        // EXPECT rather than ASSERT: googletest's ASSERT macros only work in functions returning
        // void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
        EXPECT_TRUE(SettleSize(*frm, QSize(w, h)));
        return frm;
    }

    TTempDir FDir;
    QStringList FMessages;
};

}  // namespace

// --- the grid rule ---------------------------------------------------------------------------

TEST(GridRule, ColumnsItemSizeRowsAndHeight)
{
    // The cases expect columns = floor(width / 300), item width = width / columns - 1, item height
    // = item width / 300 * 74, and rows = tiles / columns rounded up; e.g. 1200 wide with 24 tiles
    // gives 4 columns, 299 wide, 73.753 high, 6 rows, 442.52 in all, and 1000 wide gives 3 columns
    // of 332.33.
    struct Case {
        double width;
        int tiles;
        int cols, rows;
        double itemWidth, itemHeight, gridHeight;
    };
    const Case cases[] = {
        {1200, 24, 4, 6, 299, 299.0 / 300 * 74, 6 * (299.0 / 300 * 74)},  // 73.753..., 442.52
        {900, 10, 3, 4, 299, 299.0 / 300 * 74, 4 * (299.0 / 300 * 74)},
        {600, 64, 2, 32, 299, 299.0 / 300 * 74, 32 * (299.0 / 300 * 74)},
        {1000, 7, 3, 3, 1000.0 / 3 - 1, (1000.0 / 3 - 1) / 300 * 74, 3 * ((1000.0 / 3 - 1) / 300 * 74)},
        {599, 3, 1, 3, 598, 598.0 / 300 * 74, 3 * (598.0 / 300 * 74)},
        {300, 1, 1, 1, 299, 299.0 / 300 * 74, 299.0 / 300 * 74},
        {1200, 0, 4, 0, 299, 299.0 / 300 * 74, 0},
    };
    for (const Case& c : cases) {
        const TGridMetrics m = GridRule(c.width, c.tiles);
        ASSERT_TRUE(m.valid) << c.width;
        EXPECT_EQ(m.cols, c.cols) << c.width;
        EXPECT_EQ(m.rows, c.rows) << c.width;
        EXPECT_DOUBLE_EQ(m.itemWidth, c.itemWidth) << c.width;
        EXPECT_DOUBLE_EQ(m.itemHeight, c.itemHeight) << c.width;
        EXPECT_DOUBLE_EQ(m.gridHeight, c.gridHeight) << c.width;
    }
    // Written-out decimals, so a formula copied into the expected values above cannot hide an
    // error.
    EXPECT_NEAR(GridRule(1200, 24).itemHeight, 73.753, 0.001);
    EXPECT_NEAR(GridRule(1200, 24).gridHeight, 442.52, 0.001);
    // Below 300 not even one column fits; 299.9 probes the boundary.
    for (double narrow : {299.9, 150.0, 0.0, -5.0})
        EXPECT_FALSE(GridRule(narrow, 10).valid) << narrow;
}

TEST_F(MainWindowTest, GridFollowsTheWindowWidth)
{
    struct Case {
        int windowWidth, tiles;
        double itemWidth, gridHeight;
        QRect tile5;  // where tile 5 stands, cells rounded at both edges
    };
    // The expected rectangles put each edge at a rounded multiple of the item size: at 1200 wide
    // tile 5 is row 5/4 = 1 and column 5%4 = 1, so x = 299, y = round(73.753) = 74 and height =
    // round(147.51) - 74 = 74.
    const double ih = 299.0 / 300 * 74;
    const Case cases[] = {
        {1200, 24, 299, 6 * ih, QRect(299, 74, 299, 74)},  // row 1, column 1 of 4
        {900, 10, 299, 4 * ih, QRect(598, 74, 299, 74)},   // row 1, column 2 of 3
    };
    for (const Case& c : cases) {
        auto frm = MakeWindow(c.windowWidth, 680, c.tiles);
        // A vertical scroll bar would narrow the grid and make the remaining checks meaningless,
        // so this one aborts the case.
        ASSERT_EQ(frm->GridWidth(), c.windowWidth) << "no scroll bar: the grid is as wide as the window";
        EXPECT_EQ(frm->ZAMBOPlayerCount, c.tiles);
        EXPECT_EQ(frm->GridLayout1->ItemCount(), c.tiles);
        EXPECT_DOUBLE_EQ(frm->GridLayout1->ItemWidth(), c.itemWidth);
        EXPECT_DOUBLE_EQ(frm->GridLayout1->ItemHeight(), ih);
        EXPECT_DOUBLE_EQ(frm->GridLayout1->GridHeight(), c.gridHeight);
        // The widget's height is the rounded grid height, e.g. 442.52 becomes 443.
        EXPECT_EQ(frm->GridLayout1->height(), qRound(c.gridHeight));
        EXPECT_EQ(frm->ZAMBOPlayer[5].Layout->geometry(), c.tile5);
        EXPECT_EQ(frm->ZAMBOPlayer[5].Layout->parentWidget(), frm->GridLayout1);
    }
}

TEST_F(MainWindowTest, WindowNarrowerThan600SnapsBack)
{
    auto frm = MakeWindow(800, 500, 5);
    // Asked for 450, the window is expected back at its 600 minimum; the item width is then
    // compared with the rule at the grid's actual width.
    frm->resize(450, 500);
    EXPECT_TRUE(SettleSize(*frm, QSize(600, 500))) << frm->width();
    const TGridMetrics m = GridRule(frm->GridWidth(), 5);
    EXPECT_DOUBLE_EQ(frm->GridLayout1->ItemWidth(), m.itemWidth);
}

TEST_F(MainWindowTest, GridFitsTheVisibleWidthWhenTheScrollBarAppears)
{
    // 64 tiles never fit: the vertical scroll bar takes part of the width, and the columns follow
    // the narrower scroll box (Timer3's double pass at start, and the follow-up of the grid).
    auto frm = MakeWindow(1000, 500, 64);
    // Called directly instead of waiting 500 ms for the timer; the short wait lets queued layout
    // work run.
    frm->Timer3Timer();
    QTest::qWait(20);
    const double visible = frm->VertScrollBox1->viewport()->width();
    EXPECT_LT(visible, 1000.0);
    EXPECT_EQ(frm->GridLayout1->width(), qRound(visible));
    const TGridMetrics m = GridRule(visible, 64);
    EXPECT_DOUBLE_EQ(frm->GridLayout1->ItemWidth(), m.itemWidth);
    EXPECT_DOUBLE_EQ(frm->GridLayout1->GridHeight(), m.gridHeight);
    const QRect last = frm->ZAMBOPlayer[63].Layout->geometry();
    // QRect::right() is left + width - 1, so the last tile's last pixel must lie inside the
    // visible width.
    EXPECT_LE(last.right(), qRound(visible) - 1) << "no tile is hidden under the scroll bar";
    EXPECT_FALSE(frm->Timer3.isActive()) << "Timer3 runs once";
}

// --- menu commands ---------------------------------------------------------------------------

TEST(SaveName, LstIsAppendedUnlessTheExtensionIsLst)
{
    // The cases expect .lst appended unless the last extension already is lst in any letter case;
    // a dot in a folder name does not count, and a trailing dot gives "..lst".
    const std::pair<const char*, const char*> cases[] = {
        {"/x/show", "/x/show.lst"},
        {"/x/show.lst", "/x/show.lst"},
        {"/x/show.LST", "/x/show.LST"},
        {"/x/show.Lst", "/x/show.Lst"},
        {"/x/a.lst.bak", "/x/a.lst.bak.lst"},
        {"/x.lst/show", "/x.lst/show.lst"},
        {"/x/show.", "/x/show..lst"},
    };
    for (const auto& [chosen, written] : cases)
        EXPECT_EQ(SoundListSaveName(chosen), QString::fromUtf8(written)) << chosen;
}

TEST_F(MainWindowTest, SaveWritesTheSheetUnderTheRuleName)
{
    auto frm = MakeWindow(800, 500, 4);
    // Tile 3 is written under the two-digit section name "Player03".
    PlayerTable[3].Key = 7;
    const std::pair<QString, QString> cases[] = {
        {"show", "show.lst"}, {"show.LST", "show.LST"}, {"a.lst.bak", "a.lst.bak.lst"}};
    for (const auto& [chosen, written] : cases) {
        // Structured bindings cannot be captured by a lambda before C++20, hence the init-capture.
        frm->SaveDialog1 = [&, chosen = chosen] { return FDir.Path(chosen); };
        // (30, 30) lies inside the 60 by 60 menu tile.
        QTest::mouseClick(frm->FlatBtn2, Qt::LeftButton, {}, QPoint(30, 30));
        ASSERT_TRUE(QFileInfo::exists(FDir.Path(written))) << written.toStdString();
        const TMemIniFile ini(FDir.Path(written));
        EXPECT_EQ(ini.ReadInteger("Player03", "Key", 0), 7);
    }
    EXPECT_FALSE(QFileInfo::exists(FDir.Path("show.LST.lst")));
    EXPECT_TRUE(FMessages.isEmpty());

    // Cancelled: nothing is written.
    const int files = QDir(FDir.Root()).entryList(QDir::Files).size();
    // An empty path from the dialog counts as cancelled; the file count before and after shows
    // nothing was written.
    frm->SaveDialog1 = [] { return QString(); };
    frm->FlatBtn2Execute(frm->FlatBtn2);
    EXPECT_EQ(QDir(FDir.Root()).entryList(QDir::Files).size(), files);
}

TEST_F(MainWindowTest, OpenLoadsTheChosenSheetIntoTheTilesAndCancelChangesNothing)
{
    // The values are saved to a sheet and the table cleared, so they can only come back by loading
    // it.
    PlayerTable[1].Key = 5;
    PlayerTable[1].Color = 0xFF336699;
    SaveSoundList(FDir.Path("other.lst"));
    InitPlayerTable();

    auto frm = MakeWindow(800, 500, 4);
    // Cancelled open: tile 1 keeps the cleared key 0.
    frm->OpenDialog1 = [] { return QString(); };
    QTest::mouseClick(frm->FlatBtn1, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(PlayerTable[1].Key, 0);

    frm->OpenDialog1 = [this] { return FDir.Path("other.lst"); };
    QTest::mouseClick(frm->FlatBtn1, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(PlayerTable[1].Key, 5);
    EXPECT_EQ(PlayerTable[1].Color, 0xFF336699u);
    EXPECT_TRUE(frm->ZAMBOPlayer[1].LbKey->isVisibleTo(frm.get()));
    EXPECT_EQ(frm->ZAMBOPlayer[1].LbKey->text(), KeyTable[5].text);
    EXPECT_TRUE(FMessages.isEmpty());
}

TEST_F(MainWindowTest, ConfirmedSetupRebuildsEveryTileAndCancelledSetupNothing)
{
    auto frm = MakeWindow(800, 500, 4);
    QWidget* const oldLayout = frm->ZAMBOPlayer[0].Layout;
    TMediaPlayer* const oldPlayer = frm->ZAMBOPlayer[0].MediaPlayer.get();

    int runs = 0;
    // The stubbed dialog returns false, as a cancel would.
    frm->SetupExecute = [&] {
        ++runs;
        // Key triggering goes on while the setup dialog is open (only the property dialog pauses it).
        EXPECT_TRUE(frm->FlatBtn4->Down());
        EXPECT_TRUE(frm->Timer2.isActive());
        return false;
    };
    QTest::mouseClick(frm->FlatBtn5, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(frm->ZAMBOPlayer[0].Layout, oldLayout);
    EXPECT_TRUE(frm->Timer2.isActive());

    // OK whose settings file cannot be written: the record holds the new values, the error ends
    // the handler, and the tiles stay as they were.
    frm->SetupExecute = []() -> bool {
        SetupRec.PlayerMax = 7;
        throw EFileError(QStringLiteral("Cannot write \"vorn.ini\": No space left on device"));
    };
    EXPECT_THROW(frm->FlatBtn5Execute(frm->FlatBtn5), EFileError);
    EXPECT_EQ(SetupRec.PlayerMax, 7);
    EXPECT_EQ(frm->ZAMBOPlayerCount, 4);
    EXPECT_EQ(frm->ZAMBOPlayer[0].Layout, oldLayout);
    EXPECT_EQ(frm->ZAMBOPlayer[0].MediaPlayer.get(), oldPlayer);
    // Restored so the next confirmation keeps the same count of 4.
    SetupRec.PlayerMax = 4;

    // Confirmed with the same count: the tiles and their media players are new all the same.
    frm->SetupExecute = [] { return true; };
    frm->FlatBtn5Execute(frm->FlatBtn5);
    EXPECT_EQ(frm->ZAMBOPlayerCount, 4);
    EXPECT_NE(frm->ZAMBOPlayer[0].MediaPlayer.get(), oldPlayer);
    EXPECT_EQ(frm->GridLayout1->ItemCount(), 4);

    frm->SetupExecute = [] {
        SetupRec.PlayerMax = 9;
        return true;
    };
    frm->FlatBtn5Execute(frm->FlatBtn5);
    EXPECT_EQ(frm->ZAMBOPlayerCount, 9);
    EXPECT_EQ(frm->GridLayout1->ItemCount(), 9);
    const TGridMetrics m = GridRule(frm->GridWidth(), 9);
    // The grid's height follows the rule for the new count of 9.
    EXPECT_DOUBLE_EQ(frm->GridLayout1->GridHeight(), m.gridHeight) << "the grid is resized for the new count";
}

TEST_F(MainWindowTest, AboutTileRunsTheAboutWindowAndTimersAreAsDesigned)
{
    auto frm = MakeWindow(800, 500, 2);
    int abouts = 0;
    frm->AboutExecute = [&] {
        ++abouts;
        return true;
    };
    QTest::mouseClick(frm->FlatBtn6, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(abouts, 1);

    // Intervals in milliseconds.
    EXPECT_EQ(frm->Timer1.interval(), 100);
    EXPECT_EQ(frm->Timer2.interval(), 50);
    EXPECT_EQ(frm->Timer3.interval(), 500);
    EXPECT_EQ(frm->TimerBanner.interval(), 19999);
    EXPECT_TRUE(frm->TimerBanner.isActive());
    EXPECT_EQ(BannerIndex, 0) << "the first banner is shown at creation";
    // Called directly rather than waiting about 20 s for the next banner.
    frm->TimerBannerTimer();
    EXPECT_EQ(BannerIndex, 1);
    EXPECT_EQ(frm->ImBanner->pixmap().size(), QSize(600, 64));
}

TEST_F(MainWindowTest, MenuBarHasTheSixTilesOfTheDesign)
{
    auto frm = MakeWindow(800, 500, 1);
    struct Tile {
        TFlatBtn* btn;
        QPoint pos;
        TAlphaColor bg, fg;
    };
    // The first five tiles stand 70 apart (60 wide plus 10 of gap); FlatBtn6's position is
    // relative to its own parent.
    const Tile tiles[] = {
        {frm->FlatBtn1, {5, 5}, 0xFF8CBF26, 0xFF8CBF26},   {frm->FlatBtn2, {75, 5}, 0xFF8CBF26, 0xFF8CBF26},
        {frm->FlatBtn3, {145, 5}, 0xFFE51400, 0xFFE51400}, {frm->FlatBtn4, {215, 5}, 0xFF1BA1E2, 0xFF34AADC},
        {frm->FlatBtn5, {285, 5}, 0xFFF09609, 0xFFF09609}, {frm->FlatBtn6, {5, 5}, 0xFFF09609, 0xFFF09609},
    };
    for (const Tile& t : tiles) {
        EXPECT_EQ(t.btn->FlatBtnType(), TFlatBtnType::mtSmallSingle);
        EXPECT_EQ(t.btn->geometry(), QRect(t.pos, QSize(60, 60)));
        EXPECT_EQ(t.btn->bgColor(), t.bg);
        EXPECT_EQ(t.btn->fgColor(), t.fg);
        EXPECT_EQ(t.btn->bgBitmap().size(), QSize(60, 60)) << "each tile has its glyph";
    }
    EXPECT_EQ(frm->RectangleMenu->height(), 70);
    EXPECT_EQ(frm->LayoutBanner->height(), 64);
    EXPECT_EQ(frm->ImBanner->size(), QSize(600, 64));
    // Mapped into window coordinates: 800 - 65 leaves the 60-wide tile 5 pixels from the right
    // edge.
    EXPECT_EQ(frm->FlatBtn6->parentWidget()->mapTo(frm.get(), frm->FlatBtn6->pos()).x(), 800 - 65)
        << "the About tile sits at the right end";
    for (int i = 0; i < ImageListCount; ++i)
        EXPECT_FALSE(frm->ImageList1[i].isNull()) << ImageListNames[i];
}

// --- language ------------------------------------------------------------------------------------

TEST_F(MainWindowTest, TextsFollowTheInterfaceLanguage)
{
    auto frm = MakeWindow(800, 500, 1);
    // Either language passes unless the environment variable below is set, which makes a run meant
    // to be Japanese fail when it is not.
    const bool ja = IsJapaneseUI();
    if (std::getenv("VORN_EXPECT_JAPANESE")) {
        ASSERT_TRUE(ja) << "run with LANG=ja_JP.UTF-8";
    }
    const char* const english[] = {"Open", "Save", "Stop", "Key", "Setup", "About..."};
    const char* const japanese[] = {"開く", "保存", "停止", "キー", "設定", "...について"};
    TFlatBtn* const buttons[] = {frm->FlatBtn1, frm->FlatBtn2, frm->FlatBtn3,
                                 frm->FlatBtn4, frm->FlatBtn5, frm->FlatBtn6};
    for (int b = 0; b < 6; ++b)
        EXPECT_EQ(buttons[b]->Text(), QString::fromUtf8(ja ? japanese[b] : english[b]));
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("VORN - Simple Sound Player"));
    EXPECT_EQ(frm->LbApp->text(), QStringLiteral("VORN"));
    EXPECT_EQ(frm->Label1->text(), QStringLiteral("MORIVA WORKS"));
    EXPECT_TRUE(frm->LbURL->text().startsWith("https://"));
    // The web address carries "/ja/" exactly when the interface is Japanese.
    EXPECT_EQ(frm->LbURL->text().contains("/ja/"), ja);
    // The status labels of the menu bar keep clear of the web address and of each other, at any
    // window size.
    for (const QSize size : {QSize(800, 500), QSize(1400, 900)}) {
        frm->resize(size);
        QCoreApplication::processEvents();
        const QRect url = frm->LbURL->geometry();
        EXPECT_FALSE(frm->LbAudio->geometry().intersects(url)) << size.width();
        EXPECT_FALSE(frm->LbAutosave->geometry().intersects(url)) << size.width();
        EXPECT_FALSE(frm->LbAudio->geometry().intersects(frm->LbVersion->geometry())) << size.width();
        EXPECT_EQ(frm->LbAudio->parentWidget(), frm->LbURL->parentWidget());
    }
}

// --- start-up and shutdown -------------------------------------------------------------------

TEST_F(MainWindowTest, CreationLoadsTheSheetAndSettingsAndDestructionWritesThemBack)
{
    PlayerTable[0].Color = 0xFF00AA00;
    PlayerTable[0].Key = 3;
    SaveSoundList(FDir.Path("vorn.lst"));
    InitPlayerTable();
    ForgetStoredSoundLists();
    // Settings lines are written with CR LF; LoadSetup reads them into SetupRec before the window
    // is made.
    FDir.Write("vorn.ini", "[Setup]\r\nPlayerMax=6\r\nWidth=1000\r\nHeight=500\r\n");
    LoadSetup();

    auto frm = std::make_unique<TFrmMain>();
    // Checked before show, so the size comes from the settings and not from a window manager.
    EXPECT_EQ(frm->size(), QSize(1000, 500)) << "sized from the settings at creation";
    EXPECT_EQ(frm->ZAMBOPlayerCount, 6);
    EXPECT_EQ(PlayerTable[0].Color, 0xFF00AA00u);
    EXPECT_EQ(frm->ZAMBOPlayer[0].LbKey->text(), KeyTable[3].text);
    EXPECT_EQ(frm->LbVersion->text(), QStringLiteral("Ver.") + GetVersionString());
    EXPECT_TRUE(frm->Timer1.isActive());
    EXPECT_TRUE(frm->FlatBtn4->Down()) << "key mode is on after every start";
    EXPECT_TRUE(frm->Timer2.isActive());
    EXPECT_TRUE(frm->Timer3.isActive());
    EXPECT_EQ(BannerIndex, 0);

    frm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    frm->resize(1100, 620);
    ASSERT_TRUE(SettleSize(*frm, QSize(1100, 620)));
    // Changed after creation, so only the write at destruction can put this colour into the file.
    PlayerTable[2].Color = 0xFF123456;
    frm.reset();

    EXPECT_EQ(SetupRec.Width, 1100.0f);
    EXPECT_EQ(SetupRec.Height, 620.0f);
    // The table is cleared and reloaded from the file to see what destruction actually wrote.
    InitPlayerTable();
    LoadSoundList(FDir.Path("vorn.lst"));
    EXPECT_EQ(PlayerTable[0].Color, 0xFF00AA00u);
    EXPECT_EQ(PlayerTable[2].Color, 0xFF123456u) << "the sheet is written at destruction";
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("; ").toStdString();
}

// The files of a loaded sheet, and a file dropped on a tile, have their waveform peaks computed in
// the background, so the property dialog finds them in the cache.
TEST_F(MainWindowTest, TheSheetsFilesHaveTheirPeaksReadyInTheCache)
{
    // Copies under fresh paths, so no earlier run can have left their peaks in the cache, as the
    // check below confirms.
    const QString wav = FDir.Path("sweep.wav");
    const QString mp3 = FDir.Path("sweep.mp3");
    const QString dropped = FDir.Path("dropped.m4a");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VORN_TEST_DATA "/audio/sweep_s44.wav"), wav));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VORN_TEST_DATA "/audio/sweep_s44_cbr.mp3"), mp3));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VORN_TEST_DATA "/audio/sweep_s44.m4a"), dropped));
    PlayerTable[0].FileName = {wav};
    PlayerTable[0].FileCurr = 0;
    PlayerTable[2].FileName = {mp3, wav};
    PlayerTable[2].FileCurr = 0;
    SaveSoundList(FDir.Path("vorn.lst"));
    InitPlayerTable();
    ForgetStoredSoundLists();
    for (const QString& file : {wav, mp3, dropped})
        ASSERT_FALSE(LoadCachedWavePeaks(file, kWaveformBuckets)) << file.toStdString();

    auto frm = MakeWindow(800, 500, 4);
    ASSERT_TRUE(frm->PeaksPrecompute);
    // Waits up to 60 s for the background computation to finish.
    ASSERT_TRUE(frm->PeaksPrecompute->WaitIdle(60000));
    for (const QString& file : {wav, mp3}) {
        const std::optional<TWavePeaks> cached = LoadCachedWavePeaks(file, kWaveformBuckets);
        ASSERT_TRUE(cached) << file.toStdString();
        EXPECT_GT(cached->Frames, 0);
    }
    // The dropped file is not on the sheet, so its peaks are not computed before the drop.
    EXPECT_FALSE(LoadCachedWavePeaks(dropped, kWaveformBuckets));

    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(dropped)});
    // The drop handler is called directly with the tile's edit field and a file URL.
    frm->EditDragDrop(frm->ZAMBOPlayer[1].Edit, data);
    delete data;
    ASSERT_TRUE(frm->PeaksPrecompute->WaitIdle(60000));
    EXPECT_TRUE(LoadCachedWavePeaks(dropped, kWaveformBuckets));
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("; ").toStdString();
}

TEST_F(MainWindowTest, TheEntryWritesTheWindowSizeIntoTheSettingsFileAfterTheWindowsAreGone)
{
    FDir.Write("vorn.ini", "[Setup]\r\nPlayerMax=4\r\nWidth=900\r\nHeight=450\r\n");
    ModuleStart();
    ModuleStartSettings();
    SetScreenSizeProvider([] { return QSizeF(4000, 3000); });
    bool seen = false;
    // The callback gets the shown window; one timer resizes it, a later one checks the size and
    // closes it, which lets RunEntry return.
    const int rc = RunEntry(0, [&](TFrmMain& frm) {
        seen = true;
        EXPECT_TRUE(frm.isVisible());
        EXPECT_EQ(frm.size(), QSize(900, 450));
        EXPECT_EQ(frm.ZAMBOPlayerCount, 4);
        EXPECT_TRUE(frm.AboutExecute != nullptr) << "the about window is connected";
        QTimer::singleShot(30, &frm, [&frm] { frm.resize(950, 480); });
        QTimer::singleShot(200, &frm, [&frm] {
            EXPECT_EQ(frm.size(), QSize(950, 480));
            frm.close();
        });
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(rc, 0);
    ModuleEnd();

    const TMemIniFile ini(FDir.Path("vorn.ini"));
    EXPECT_EQ(ini.ReadFloat("Setup", "Width", 0), 950.0);
    EXPECT_EQ(ini.ReadFloat("Setup", "Height", 0), 480.0);
    // The settings file holds the last size of the window, read after ModuleEnd.
    EXPECT_EQ(ini.ReadInteger("Setup", "PlayerMax", 0), 4);
    // No sheet was there and the board was not changed: nothing of the board's own to keep, and a
    // sheet that appeared meanwhile must not be replaced by an empty board.
    EXPECT_FALSE(QFileInfo::exists(FDir.Path("vorn.lst"))) << "an unchanged empty board wrote a sheet";
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("; ").toStdString();
}

TEST_F(MainWindowTest, SheetBesideTheProgramByDefault)
{
    // An empty name brings back the default path beside the program.
    SetMainSheetFileName({});
    EXPECT_EQ(MainSheetFileName(), ProgramSidePath(".lst"));
    EXPECT_TRUE(MainSheetFileName().endsWith(".lst"));
}

// --- errors --------------------------------------------------------------------------------------

TEST_F(MainWindowTest, AnErrorInATimerHandlerIsShownAndTheProgramGoesOn)
{
    QTimer timer;
    timer.setInterval(5);
    int ticks = 0;
    // The handler throws on its first tick only; the guard ends the loop after three ticks, and
    // the 3 s single shot keeps the loop from running forever.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (ticks == 1)
            throw EFileError("Cannot write \"show.lst\": disk full");
    });
    timer.start();
    QEventLoop loop;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (ticks >= 3)
            loop.quit();
    });
    guard.start(5);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_GE(ticks, 3) << "the timer keeps running after its handler failed";
    ASSERT_EQ(FMessages.size(), 1);
    // The error reached the reporter once, with its text unchanged.
    EXPECT_EQ(FMessages[0], QStringLiteral("Cannot write \"show.lst\": disk full"));
}

TEST_F(MainWindowTest, AFailedSaveFromTheMenuIsShownAndTheWindowStaysUsable)
{
    auto frm = MakeWindow(800, 500, 2);
    // A folder that does not exist makes the write fail; the message names the file under the rule
    // name, show.lst.
    frm->SaveDialog1 = [this] { return FDir.Path("no-such-folder/show"); };
    QTest::mouseClick(frm->FlatBtn2, Qt::LeftButton, {}, QPoint(30, 30));
    ASSERT_EQ(FMessages.size(), 1);
    EXPECT_TRUE(FMessages[0].contains("show.lst")) << FMessages[0].toStdString();
    // The failed handler leaves the button released, so the next click toggles key mode as usual.
    EXPECT_FALSE(frm->FlatBtn2->IsMouseDown());

    const bool keyMode = frm->FlatBtn4->Down();
    QTest::mouseClick(frm->FlatBtn4, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_NE(frm->FlatBtn4->Down(), keyMode) << "the next click works as usual";
}

TEST(ErrorMessages, EveryKindOfExceptionGivesAText)
{
    // Returns the text for whatever the callable throws, or an empty string if it throws nothing.
    auto messageOf = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return CurrentExceptionMessage();
        }
        return QString();
    };
    EXPECT_EQ(messageOf([] { throw EVornError("Ünïcode message"); }), QStringLiteral("Ünïcode message"));
    EXPECT_EQ(messageOf([] { throw std::runtime_error("plain"); }), QStringLiteral("plain"));
    EXPECT_EQ(messageOf([] { throw std::bad_alloc(); }), QStringLiteral("Out of memory."));
    EXPECT_EQ(messageOf([] { throw 42; }), QStringLiteral("An unknown error occurred."));
    // An empty what() gets the generic text as well.
    EXPECT_EQ(messageOf([] { throw std::runtime_error(""); }), QStringLiteral("An unknown error occurred."));
}

TEST_F(MainWindowTest, AReporterThatFailsDoesNotEndTheProgram)
{
    SetErrorReporter([](const QString&) { throw std::runtime_error("no display"); });
    try {
        throw std::runtime_error("first");
    } catch (...) {
        // Called inside the catch block, so there is a current exception to handle.
        HandleCurrentException();  // must not throw
    }
    SUCCEED();
}

TEST_F(MainWindowTest, AnUnreadableSheetAtStartIsShownAndTheWindowStillStarts)
{
    // A folder by the sheet's name cannot be read as a file.
    QDir(FDir.Root()).mkdir("vorn.lst");  // a folder where the sheet should be: it cannot be read
    SetupRec.PlayerMax = 3;
    auto frm = std::make_unique<TFrmMain>();
    // Said in the notice, not in a message box that would hold the start.
    EXPECT_TRUE(FMessages.isEmpty());
    // The reason is kept in the load report's notes, not sent to the reporter.
    ASSERT_TRUE(frm->LoadReport);
    EXPECT_TRUE(frm->LoadReport->Notes().join(' ').contains("it is a folder")) << frm->LoadReport->Notes().join(' ').toStdString();
    EXPECT_EQ(frm->ZAMBOPlayerCount, 3);
    EXPECT_TRUE(frm->Timer1.isActive());
    EXPECT_TRUE(frm->FlatBtn4->Down());
    EXPECT_FALSE(frm->LbVersion->text().isEmpty());

    // Nothing changed, and what is there was not loaded: the end writes nothing over it, and the size
    // is still stored.
    frm->resize(777, 444);
    // Destruction stores the size but leaves the folder where it is.
    frm.reset();
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("; ").toStdString();
    EXPECT_TRUE(QFileInfo(FDir.Path("vorn.lst")).isDir());
    EXPECT_EQ(SetupRec.Width, 777.0f);
    EXPECT_EQ(SetupRec.Height, 444.0f);
}

// The status text of the menu bar speaks for the preview's own device too: SDL's dummy driver opens
// one device only, so a preview device of its own stays on its silent clock, and the text says that
// previews are silent (rather than letting them reach the audience); a refused buffer size is said;
// with no preview device of its own and all as asked, the text is empty.
TEST_F(MainWindowTest, TheStatusTextSaysWhatTheOutputsDidNotGetAsAsked)
{
    auto frm = MakeWindow(800, 600, 8);
    // The driver setting is saved so it can be restored at the end.
    const char* before = std::getenv("SDL_AUDIODRIVER");
    const std::string driver = before ? before : "";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct TCase {
        const char* preview;
        bool refuse256;
        const char* says;  // within the status text; empty: the text is empty
    };
    const TCase cases[] = {
        {"Phones", false, "No preview device: previews are silent"},
        {"Phones", true, "The device did not accept 256 frames per buffer: using 512; No preview device"},
        {"", false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.preview);
        // Each case starts from the offline engine; the refusal hook declines 256 frames, so the
        // engine moves to 512.
        AudioEngine().StartOffline();
        AudioEngine().SetBufferRefusalForTest(c.refuse256 ? std::function<bool(int)>([](int f) { return f == 256; })
                                                          : std::function<bool(int)>());
        AudioEngine().SetOutput(QString(), 256);
        AudioEngine().SetPreviewOutput(QString::fromUtf8(c.preview));
        AudioEngine().Start();
        ASSERT_TRUE(AudioEngine().HasDevice()) << AudioEngine().StatusText().toStdString();
        if (*c.says) {
            // Polled up to 5 s rather than read once, so the label has time to take the engine's
            // new status.
            EXPECT_TRUE(QTest::qWaitFor([&] { return frm->LbAudio->text().contains(QString::fromUtf8(c.says)); }, 5000))
                << frm->LbAudio->text().toStdString();
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return frm->LbAudio->text().isEmpty(); }, 5000))
                << frm->LbAudio->text().toStdString();
        }
    }
    // Puts the engine and the driver setting back for the tests that follow.
    AudioEngine().SetBufferRefusalForTest(nullptr);
    AudioEngine().StartOffline();
    AudioEngine().SetPreviewOutput(QString());
    if (before)
        setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}

