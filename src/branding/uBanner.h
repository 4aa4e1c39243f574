#pragma once
// The banner strip: four 600 x 64 pictures ("BANNER0" .. "BANNER3") shown in turn.

class QLabel;

namespace vorn {

// The number of the banner shown last; -1 before the first, so the first shown is banner 0.  Shared
// by every caller of BannerNext.
extern int BannerIndex;

constexpr int BannerCount = 4;
constexpr int BannerWidth = 600;
constexpr int BannerHeight = 64;

// Shows the next banner (0, 1, 2, 3, 0, ...) in the image control.  A banner that cannot be loaded
// shows as an empty 600 x 64 picture for its turn; nothing is reported.
void BannerNext(QLabel* Image);

}  // namespace vorn
