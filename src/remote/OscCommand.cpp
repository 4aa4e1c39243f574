#include "OscCommand.h"

#include <lo/lo.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace vorn {

namespace {

struct TMessageDeleter {
    void operator()(lo_message m) const { lo_message_free(m); }
};
using TMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, TMessageDeleter>;

struct TAddress {
    const char* Path;
    TOscKind Kind;
    bool TakesTile;
};

constexpr std::array<TAddress, 5> Addresses{{
    {"/vorn/tile/toggle", TOscKind::TileToggle, true},
    {"/vorn/tile/play", TOscKind::TilePlay, true},
    {"/vorn/tile/stop", TOscKind::TileStop, true},
    {"/vorn/stop", TOscKind::StopAll, false},
    {"/vorn/panic", TOscKind::Panic, false},
}};

TOscCommand Rejected(TOscReject reason)
{
    TOscCommand c;
    c.Reject = reason;
    return c;
}

// The tile index an argument carries, or -1.
int32_t TileIndex(char type, const lo_arg* arg)
{
    switch (type) {
    case LO_INT32:
        return arg->i >= 0 && arg->i <= OscMaxTile ? arg->i : -1;
    case LO_FLOAT: {
        // Faders and many desks send only floats; a whole number is an index, 2.5 is not.
        const float f = arg->f;
        if (!std::isfinite(f) || f < 0.0f || f > static_cast<float>(OscMaxTile) || std::trunc(f) != f)
            return -1;
        return static_cast<int32_t>(f);
    }
    case LO_STRING: {
        // liblo has checked that the string ends inside the message.
        const char* s = &arg->s;
        const size_t n = std::strlen(s);
        if (n == 0 || n > 3)
            return -1;
        int32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
            if (s[k] < '0' || s[k] > '9')
                return -1;
            v = v * 10 + (s[k] - '0');
        }
        return v <= OscMaxTile ? v : -1;
    }
    default:
        return -1;
    }
}

}  // namespace

TOscCommand ParseOscPacket(const void* data, size_t size)
{
    if (size > OscMaxPacket)
        return Rejected(TOscReject::Oversized);
    if (size >= 8 && std::memcmp(data, "#bundle", 8) == 0)
        return Rejected(TOscReject::Bundle);
    // liblo reads the message in place and may not take a const buffer; it gets a copy.  An OSC
    // message is 4-byte aligned, so is the copy.
    alignas(8) std::array<unsigned char, OscMaxPacket> buffer;
    if (size > 0)
        std::memcpy(buffer.data(), data, size);
    int result = 0;
    const TMessage msg(size > 0 ? lo_message_deserialise(buffer.data(), size, &result) : nullptr);
    if (!msg)
        return Rejected(TOscReject::Malformed);
    // The path is the message's first field: the buffer starts with it, NUL-terminated (liblo checked).
    const char* path = reinterpret_cast<const char*>(buffer.data());
    const TAddress* address = nullptr;
    for (const TAddress& a : Addresses)
        if (std::strcmp(path, a.Path) == 0)
            address = &a;
    if (!address)
        return Rejected(TOscReject::UnknownAddress);
    const int argc = lo_message_get_argc(msg.get());
    const char* types = lo_message_get_types(msg.get());
    TOscCommand c;
    c.Kind = address->Kind;
    if (!address->TakesTile) {
        if (argc != 0)
            return Rejected(TOscReject::BadArguments);
        return c;
    }
    if (argc != 1 || !types)
        return Rejected(TOscReject::BadArguments);
    lo_arg** argv = lo_message_get_argv(msg.get());
    c.Tile = TileIndex(types[0], argv[0]);
    if (c.Tile < 0)
        return Rejected(TOscReject::BadArguments);
    return c;
}

const char* OscRejectName(TOscReject reason)
{
    switch (reason) {
    case TOscReject::None: return "accepted";
    case TOscReject::Oversized: return "oversized";
    case TOscReject::Bundle: return "bundle";
    case TOscReject::Malformed: return "malformed";
    case TOscReject::UnknownAddress: return "unknown address";
    case TOscReject::BadArguments: return "bad arguments";
    }
    return "?";
}

}  // namespace vorn
