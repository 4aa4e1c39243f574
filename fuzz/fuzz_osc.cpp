// The OSC parser on arbitrary datagrams: it must not crash or read outside the datagram, and what it
// answers must be consistent (a command carries no reason, a refusal no command, an index only for
// the tile commands and always within the tiles).

#include "remote/OscCommand.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vorn;
    const TOscCommand c = ParseOscPacket(data, size);
    if (c.Reject != TOscReject::None) {
        if (c.Kind != TOscKind::None)
            std::abort();
        return 0;
    }
    switch (c.Kind) {
    case TOscKind::TileToggle:
    case TOscKind::TilePlay:
    case TOscKind::TileStop:
        if (c.Tile < 0 || c.Tile > OscMaxTile)
            std::abort();
        break;
    case TOscKind::StopAll:
    case TOscKind::Panic:
        break;
    case TOscKind::None:
        std::abort();
    }
    if (size > OscMaxPacket)
        std::abort();
    return 0;
}
