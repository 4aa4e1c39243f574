#pragma once
// TLevelMeter: the small output meter of the main window's menu bar, so an operator sees that sound
// goes out.  A horizontal bar on a dB scale (-60 dB at the left edge, full scale at the right), fed
// with the output's peak once per playback tick; it falls back slowly (a classic peak meter's
// release: 20 dB per second) and turns red for a few ticks after the output went over full scale.
// GUI thread only.

#include <QWidget>

namespace vorn {

class TLevelMeter : public QWidget {
public:
    static constexpr double kFloorDb = -60.0;
    static constexpr double kReleaseDbPerTick = 2.0;  // at 100 ms per tick: 20 dB/s
    static constexpr int kOverTicks = 10;

    explicit TLevelMeter(QWidget* parent = nullptr);

    // One tick: the peak magnitude seen since the last one (1.0 = full scale).
    void Feed(float peak);
    // What the bar shows, in dB (kFloorDb: nothing).
    double Db() const { return FDb; }
    bool Over() const { return FOverTicks > 0; }
    // The share of the bar that is lit, 0..1.
    double Fill() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double FDb = kFloorDb;
    int FOverTicks = 0;
};

}  // namespace vorn
