// Files on the tiles are judged by what they hold: any sound plays, whatever its name, and a file
// without sound is refused with the reason on its tile.

#include "PlayFixture.h"

#include "audio/MediaPlayer.h"

#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

using namespace vorn;
using namespace vorn::test;

namespace {

class FileKinds : public PlayFixture {};

}  // namespace

TEST_F(FileKinds, DroppedFilesPlayByWhatTheyHoldNotByTheirNames)
{
    MakeForm(2, 20, 1);
    // Ogg Vorbis under the desktop sound theme's name, and the same under no known name at all.
    const QByteArray vorbis = [] {
        QFile file(QStringLiteral(VORN_TEST_DATA "/audio/tone.oga"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(vorbis.isEmpty());
    for (const QString& name : {QStringLiteral("bell.oga"), QStringLiteral("bell.sound")}) {
        SCOPED_TRACE(name.toStdString());
        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(Dir->Write(name, vorbis))});
        Form->EditDragDrop(Tile(0).Edit, &drop);
        EXPECT_FALSE(Form->TileUnavailable(0));
        EXPECT_EQ(Player(0).Duration(), 4'000'000);
        Click(0);
        EXPECT_TRUE(Playing(0));
        const std::vector<float> left = Render(200);
        EXPECT_GT(*std::max_element(left.begin() + 2400, left.end()), 0.4f);
        Click(0);
        Render(100);
    }
    // A picture dropped: refused, with the reason on the tile.
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(QStringLiteral(VORN_TEST_DATA "/audio/picture.png"))});
    EXPECT_THROW(Form->EditDragDrop(Tile(0).Edit, &drop), EMediaError);
    EXPECT_TRUE(Form->TileUnavailable(0));
    EXPECT_TRUE(Tile(0).Edit->toolTip().contains(QStringLiteral("no sound in this file")));
}
