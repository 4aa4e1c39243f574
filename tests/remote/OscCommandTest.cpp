// The OSC parser on a table of datagrams: what it accepts, and every way a datagram is refused.

#include "OscPackets.h"

#include "remote/OscCommand.h"

#include <lo/lo.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vorn;
using namespace vorn::test;

namespace {

TOscCommand Parse(const QByteArray& packet)
{
    return ParseOscPacket(packet.constData(), static_cast<size_t>(packet.size()));
}

// The same message as liblo's own client serialises it.
QByteArray FromLiblo(const char* path, lo_message m)
{
    size_t size = 0;
    void* bytes = lo_message_serialise(m, path, nullptr, &size);
    QByteArray out(static_cast<const char*>(bytes), static_cast<qsizetype>(size));
    std::free(bytes);
    lo_message_free(m);
    return out;
}

}  // namespace

TEST(OscCommand, AcceptedMessages)
{
    struct Case {
        const char* name;
        QByteArray packet;
        TOscKind kind;
        int32_t tile;
    };
    const Case cases[] = {
        {"toggle int", OscMessage("/vorn/tile/toggle", "i", OscInt(3)), TOscKind::TileToggle, 3},
        {"play int 0", OscMessage("/vorn/tile/play", "i", OscInt(0)), TOscKind::TilePlay, 0},
        {"stop int 63", OscMessage("/vorn/tile/stop", "i", OscInt(63)), TOscKind::TileStop, 63},
        {"toggle float", OscMessage("/vorn/tile/toggle", "f", OscFloat(12.0f)), TOscKind::TileToggle, 12},
        {"toggle -0.0", OscMessage("/vorn/tile/toggle", "f", OscFloat(-0.0f)), TOscKind::TileToggle, 0},
        {"toggle digits", OscMessage("/vorn/tile/toggle", "s", OscString("7")), TOscKind::TileToggle, 7},
        {"toggle leading zero", OscMessage("/vorn/tile/toggle", "s", OscString("07")), TOscKind::TileToggle, 7},
        {"stop all", OscMessage("/vorn/stop"), TOscKind::StopAll, -1},
        {"panic", OscMessage("/vorn/panic"), TOscKind::Panic, -1},
        {"liblo int", FromLiblo("/vorn/tile/toggle", [] { lo_message m = lo_message_new(); lo_message_add_int32(m, 5); return m; }()), TOscKind::TileToggle, 5},
        {"liblo no args", FromLiblo("/vorn/panic", lo_message_new()), TOscKind::Panic, -1},
    };
    for (const Case& c : cases) {
        const TOscCommand got = Parse(c.packet);
        EXPECT_EQ(got.Reject, TOscReject::None) << c.name << ": " << OscRejectName(got.Reject);
        EXPECT_EQ(got.Kind, c.kind) << c.name;
        if (c.tile >= 0) {
            EXPECT_EQ(got.Tile, c.tile) << c.name;
        }
    }
}

TEST(OscCommand, RefusedDatagrams)
{
    const QByteArray toggle0 = OscMessage("/vorn/tile/toggle", "i", OscInt(0));
    QByteArray badPadding = toggle0;
    badPadding[18] = 'x';  // a byte of the address's padding (after its NUL) that must be NUL
    QByteArray oversized = OscMessage("/vorn/tile/toggle", "s", OscString(QByteArray(2000, '1')));
    struct Case {
        const char* name;
        QByteArray packet;
        TOscReject reason;
    };
    const Case cases[] = {
        {"empty", QByteArray(), TOscReject::Malformed},
        {"one byte", QByteArray("/"), TOscReject::Malformed},
        {"garbage", QByteArray("\xff\xfe\x00\x01garbage!", 12), TOscReject::Malformed},
        {"truncated argument", toggle0.left(toggle0.size() - 2), TOscReject::Malformed},
        {"argument missing", toggle0.left(toggle0.size() - 4), TOscReject::Malformed},
        {"no type tags", OscString("/vorn/tile/toggle") + OscInt(0), TOscReject::Malformed},
        {"bad padding", badPadding, TOscReject::Malformed},
        {"unknown type tag", OscMessage("/vorn/tile/toggle", "Q", OscInt(0)), TOscReject::Malformed},
        {"oversized", oversized, TOscReject::Oversized},
        {"bundle", OscBundle({toggle0}), TOscReject::Bundle},
        {"unknown address", OscMessage("/vorn/tile/fire", "i", OscInt(0)), TOscReject::UnknownAddress},
        {"address without slash", OscMessage("vorn/tile/toggle", "i", OscInt(0)), TOscReject::UnknownAddress},
        {"address pattern", OscMessage("/vorn/tile/*", "i", OscInt(0)), TOscReject::UnknownAddress},
        {"address in other case", OscMessage("/VORN/PANIC"), TOscReject::UnknownAddress},
        {"trailing slash", OscMessage("/vorn/stop/"), TOscReject::UnknownAddress},
        {"tile without index", OscMessage("/vorn/tile/toggle"), TOscReject::BadArguments},
        {"two indexes", OscMessage("/vorn/tile/toggle", "ii", OscInt(0) + OscInt(1)), TOscReject::BadArguments},
        {"index 64", OscMessage("/vorn/tile/toggle", "i", OscInt(64)), TOscReject::BadArguments},
        {"index -1", OscMessage("/vorn/tile/toggle", "i", OscInt(-1)), TOscReject::BadArguments},
        {"huge index", OscMessage("/vorn/tile/play", "i", OscInt(0x7fffffff)), TOscReject::BadArguments},
        {"fraction", OscMessage("/vorn/tile/toggle", "f", OscFloat(1.5f)), TOscReject::BadArguments},
        {"negative float", OscMessage("/vorn/tile/toggle", "f", OscFloat(-1.0f)), TOscReject::BadArguments},
        {"nan", OscMessage("/vorn/tile/toggle", "f", OscInt(0x7fc00000)), TOscReject::BadArguments},
        {"infinity", OscMessage("/vorn/tile/toggle", "f", OscInt(0x7f800000)), TOscReject::BadArguments},
        {"letters", OscMessage("/vorn/tile/toggle", "s", OscString("one")), TOscReject::BadArguments},
        {"digits and letters", OscMessage("/vorn/tile/toggle", "s", OscString("1x")), TOscReject::BadArguments},
        {"sign", OscMessage("/vorn/tile/toggle", "s", OscString("+1")), TOscReject::BadArguments},
        {"empty string", OscMessage("/vorn/tile/toggle", "s", OscString("")), TOscReject::BadArguments},
        {"long digits", OscMessage("/vorn/tile/toggle", "s", OscString("0000000001")), TOscReject::BadArguments},
        {"int64", OscMessage("/vorn/tile/toggle", "h", OscInt(0) + OscInt(1)), TOscReject::BadArguments},
        {"true", OscMessage("/vorn/tile/toggle", "T"), TOscReject::BadArguments},
        {"stop with argument", OscMessage("/vorn/stop", "i", OscInt(1)), TOscReject::BadArguments},
        {"panic with argument", OscMessage("/vorn/panic", "f", OscFloat(1.0f)), TOscReject::BadArguments},
    };
    for (const Case& c : cases) {
        const TOscCommand got = Parse(c.packet);
        EXPECT_EQ(got.Reject, c.reason) << c.name << ": got " << OscRejectName(got.Reject);
        EXPECT_EQ(got.Kind, TOscKind::None) << c.name;
    }
}
