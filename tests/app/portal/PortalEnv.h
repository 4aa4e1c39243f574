#pragma once
// What the portal tests' main found: why there is no D-Bus session bus of the tests' own, or empty
// when there is one (its address is in DBUS_SESSION_BUS_ADDRESS).

#include <string>

namespace vorn::test {
extern std::string BusMissing;
}  // namespace vorn::test
