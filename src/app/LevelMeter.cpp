/*
 * Turns each tick's peak into a dB value that falls back at a fixed rate, with a hold for peaks
 * over full scale, and paints it as a three-coloured bar. Feed updates FDb and FOverTicks, Fill
 * maps FDb to a 0..1 share, and paintEvent turns that share into lit pixels.
 */
#include "app/LevelMeter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace vorn {

TLevelMeter::TLevelMeter(QWidget* parent) : QWidget(parent)
{
    // paintEvent fills its whole rectangle first, so Qt need not erase the background before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(QStringLiteral("Output level"));
}

void TLevelMeter::Feed(float peak)
{
    // Example: a peak of 0.5 gives about -6.02 dB; 0.0005 gives about -66 dB, which is raised to
    // -60; a zero or negative peak also gives the floor.
    const double db = peak > 0.0f ? std::max(20.0 * std::log10(static_cast<double>(peak)), kFloorDb) : kFloorDb;
    // The shown level drops by at most 2 dB per tick: at -10 dB, a silent tick shows -12.
    const double next = std::max(db, FDb - kReleaseDbPerTick);
    if (peak > 1.0f)
        FOverTicks = kOverTicks;
    else if (FOverTicks > 0)
        --FOverTicks;
    // Repaints only when something visible changed, so an idle meter at the floor does not
    // repaint; FDb is capped at 0 dB, so an over shows a full bar plus the red mark.
    if (next != FDb || FOverTicks > 0 || peak > 1.0f) {
        FDb = std::min(next, 0.0);
        update();
    }
}

double TLevelMeter::Fill() const
{
    // Example: -30 dB gives (-30 + 60) / 60 = 0.5.
    return std::clamp((FDb - kFloorDb) / -kFloorDb, 0.0, 1.0);
}

void TLevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, QColor(0x1c, 0x1c, 0x1c));
    const QRect inner = r.adjusted(1, 1, -1, -1);
    const int lit = static_cast<int>(std::lround(Fill() * inner.width()));
    // Green up to -12 dB, yellow up to -3 dB, red above: the usual meter colours.
    const auto xOf = [&](double db) { return inner.left() + static_cast<int>((db - kFloorDb) / -kFloorDb * inner.width()); };
    const int yellowAt = xOf(-12.0);
    const int redAt = xOf(-3.0);
    for (const auto& [from, to, colour] : {std::tuple{inner.left(), yellowAt, QColor(0x3c, 0xc8, 0x50)},
                                           std::tuple{yellowAt, redAt, QColor(0xf0, 0xc8, 0x28)},
                                           std::tuple{redAt, inner.right() + 1, QColor(0xf0, 0x46, 0x3c)}}) {
        // Each colour band is cut off at the lit length, so at -6 dB green is painted whole and
        // yellow only up to that point.
        const int end = std::min(to, inner.left() + lit);
        if (end > from)
            painter.fillRect(QRect(from, inner.top(), end - from, inner.height()), colour);
    }
    if (Over())
        painter.fillRect(QRect(inner.right() - 3, inner.top(), 4, inner.height()), QColor(0xff, 0x20, 0x20));
}

}  // namespace vorn
