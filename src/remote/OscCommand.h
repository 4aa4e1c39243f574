#pragma once
// The OSC messages the board understands, and the parser that turns one UDP datagram into one of
// them.  The datagram comes from the network: it is untrusted, and whatever it holds, the parser
// answers with a command or with the reason it was ignored, never more.
//
//   /vorn/tile/toggle i   what a click on tile i's play button does
//   /vorn/tile/play i     starts tile i unless it is playing
//   /vorn/tile/stop i     stops tile i by the stop style
//   /vorn/stop            the menu bar's Stop
//   /vorn/panic           stops every tile at once, without fades
//
// i is the tile's index counted from 0, as an int32, a float holding a whole number, or a string of
// decimal digits.  Whether tile i exists is for the receiver to judge: the parser does not know how
// many tiles are shown.

#include <cstddef>
#include <cstdint>

namespace vorn {

enum class TOscKind : uint8_t { None, TileToggle, TilePlay, TileStop, StopAll, Panic };

// Why a datagram was ignored.
enum class TOscReject : uint8_t {
    None,            // accepted
    Oversized,       // larger than OscMaxPacket
    Bundle,          // "#bundle": the board takes single messages only
    Malformed,       // not a well-formed OSC message (truncated, bad padding, bad type tags)
    UnknownAddress,  // an address the board does not have
    BadArguments,    // wrong number or type of arguments, or an index that is no tile index
};

struct TOscCommand {
    TOscKind Kind = TOscKind::None;
    int32_t Tile = -1;  // for the tile commands, 0 .. OscMaxTile
    TOscReject Reject = TOscReject::None;
};

// The largest datagram looked at.  The longest message the board takes is well under 100 bytes.
constexpr size_t OscMaxPacket = 1024;
// The largest index a message may carry (the board has at most 64 tiles).
constexpr int32_t OscMaxTile = 63;

// Parses one datagram of `size` bytes.  Thread-safe: it keeps no state.
TOscCommand ParseOscPacket(const void* data, size_t size);

const char* OscRejectName(TOscReject reason);

}  // namespace vorn
