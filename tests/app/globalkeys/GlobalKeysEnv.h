#pragma once
// What the global key tests' main found: the X display it started (":N"), or why there is none.

#include <string>

namespace vorn::test {
extern std::string XDisplay;
extern std::string XMissing;
}  // namespace vorn::test
