// The dialogs as the program runs them: the entry creates them and connects the main window's Setup
// tile and property buttons to them.

#include "app/Entry.h"
#include "app/uFrmMain.h"
#include "controls/uFlatBtn.h"
#include "dialogs/DialogControls.h"
#include "dialogs/SetupRec.h"
#include "dialogs/uFrmProperty.h"
#include "dialogs/uFrmSetup.h"
#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "platform/ErrorHandler.h"
#include "platform/MemIniFile.h"

#include "support/TestFiles.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace vorn;
using namespace vorn::test;

namespace {

// Runs `steps` with the modal dialog of type T once it is up (inside its modal loop).
template <typename T>
void WhenModal(QObject* context, std::function<void(T&)> steps)
{
    auto* timer = new QTimer(context);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, context, [timer, steps = std::move(steps)] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        steps(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start();
}

void Type(TComboTrackBar* box, const QString& text)
{
    box->Editor()->selectAll();
    QTest::keyClicks(box->Editor(), text);
    QTest::keyClick(box->Editor(), Qt::Key_Return);
}

}  // namespace

TEST(DialogsInProgram, SetupTileAndPropertyButtonOpenTheDialogs)
{
    TTempDir dir;
    const QString wav = QStringLiteral(VORN_TEST_DATA "/audio/sweep_m48.wav");
    SetSetupFileName(dir.Path("vorn.ini"));
    SetMainSheetFileName(dir.Path("vorn.lst"));
    QStringList messages;
    SetErrorReporter([&](const QString& m) { messages.append(m); });
    dir.Write("vorn.ini", "[Setup]\r\nPlayerMax=4\r\nWidth=900\r\nHeight=450\r\n");
    ModuleStart();
    ModuleStartSettings();
    SetScreenSizeProvider([] { return QSizeF(4000, 3000); });

    bool setupSeen = false, propertySeen = false;
    const int rc = RunEntry(0, [&](TFrmMain& frm) {
        QTimer::singleShot(20, &frm, [&] {
            // Setup: four tiles become six at once.
            WhenModal<TFrmSetup>(&frm, [&](TFrmSetup& setup) {
                setupSeen = true;
                EXPECT_EQ(setup.parentWidget(), &frm);
                EXPECT_EQ(setup.ComboTrackBar1->Value(), 4.0f);
                Type(setup.ComboTrackBar1, QStringLiteral("6"));
                QTest::mouseClick(setup.Button1, Qt::LeftButton);
            });
            QTest::mouseClick(frm.FlatBtn5, Qt::LeftButton, {}, QPoint(30, 30));
            EXPECT_TRUE(setupSeen);
            EXPECT_EQ(frm.ZAMBOPlayerCount, 6);
            EXPECT_EQ(TMemIniFile(dir.Path("vorn.ini")).ReadInteger("Setup", "PlayerMax", 0), 6);

            // Property of tile 1: the tile's duration is the range maximum, key polling pauses, Play
            // starts the tile and OK refreshes it.
            PlayerTable[1].FileName = QStringList{wav};
            PlayerTable[1].FileCurr = 0;
            frm.ZAMBOPlayerUpdate(1);
            frm.ZAMBOPlayerFileNameSet(1);
            EXPECT_TRUE(frm.Timer2.isActive());
            WhenModal<TFrmProperty>(&frm, [&](TFrmProperty& property) {
                propertySeen = true;
                EXPECT_EQ(property.DIndex, 1);
                EXPECT_FALSE(frm.Timer2.isActive());
                EXPECT_EQ(property.ComboTrackBar2->Max(), 2'500'000.0f);
                Type(property.ComboTrackBar3, QStringLiteral("40"));
                EXPECT_EQ(PlayerTable[1].Volume, 0.8f);
                QTest::mouseClick(property.Button2, Qt::LeftButton);  // Play
                EXPECT_TRUE(frm.ZAMBOPlayerisPlay(1));
                property.UpdateActions();
                EXPECT_EQ(property.Button2->text(), QStringLiteral("Stop"));
                QTest::mouseClick(property.Button4, Qt::LeftButton);  // OK
            });
            QTest::mouseClick(frm.ZAMBOPlayer[1].SpeedButton5, Qt::LeftButton);
            EXPECT_TRUE(propertySeen);
            EXPECT_EQ(PlayerTable[1].Volume, 0.4f);
            EXPECT_NEAR(VolumeBarValue(frm.ZAMBOPlayer[1].ScrollBar), 40.0, 1.0);
            EXPECT_TRUE(frm.Timer2.isActive());
            frm.close();
        });
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(setupSeen);
    EXPECT_TRUE(propertySeen);
    ModuleEnd();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    SetErrorReporter({});
    SetSetupFileName({});
    SetMainSheetFileName({});
    SetScreenSizeProvider({});
    ResetSetupRec();
    InitPlayerTable();
}
