#pragma once
// TFlatBtn: the self-painting tile button of the menu bar.
//
// A square (or double-wide) flat tile with a solid background, a glyph re-coloured white or grey by
// the background's brightness, a caption at the bottom edge and distinct looks for hover, press,
// latched ("Down") and disabled.  The iOS types draw glyph and caption in a foreground colour on a
// light grey tile.  The background value RainbowColor draws seven stripes instead of a fill.
//
// The tile fires OnExecute on a completed click (press and release on the tile, any mouse button) or
// on a tap; it never changes its own Down state: an owner that wants a latching button flips Down in
// its OnExecute handler.  Mouse presses that come from a touch screen are ignored (the tap covers
// touch).  The property setters do not repaint, except Down, which repaints when its value changes.
// GUI thread only.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace vorn {

using TAlphaColor = uint32_t;  // $AARRGGBB, the same bit layout as QRgb

enum class TFlatBtnType : uint8_t {
    mtSingle,
    mtDouble,
    mtPicture,
    mtSmallSingle,
    mtSmallDouble,
    mtiOS,
    mtSmalliOS,
    mtSmalliOSDouble,
};

using TNotifyEvent = std::function<void(QObject* Sender)>;

namespace flatbtn {
constexpr TAlphaColor DefaultBgColor = 0xFF1BA1E2;
constexpr TAlphaColor IOSBgColor = 0xFFC7C7CC;
constexpr TAlphaColor PictureBgColor = 0xFFFFFFFF;
constexpr TAlphaColor DefaultFgColor = 0xFF34AADC;
constexpr TAlphaColor RainbowColor = 0x00000001;
constexpr TAlphaColor StripeColors[7] = {0xFFFF00FF, 0xFFFF0000, 0xFFFF6600, 0xFFFFFF00,
                                         0xFF00FF00, 0xFF0000FF, 0xFF6666CC};
constexpr int SmallHeight = 60;
constexpr int LargeHeight = 90;
constexpr int DoubleExtraWidth = 10;
constexpr float DarkThreshold = 178.5f;  // Luminance below it counts as a dark background
constexpr float HoverThreshold = 51.0f;
constexpr int PressOffset = 2;
constexpr float FlatOpacity = 0.9f;
constexpr int GreyLevel = 136;

// Colour helpers (alpha of the argument is ignored).
float Luminance(TAlphaColor c);
TAlphaColor HoverColor(TAlphaColor c);        // darkens by 0.9, or lightens by 1.1 at Luminance <= 51
TAlphaColor StripeHoverColor(TAlphaColor c);  // darkens by 0.9
TAlphaColor DownMarkColor(TAlphaColor c, bool dark, bool hash);
// The grey of an iOS tile's idle glyph and caption for a background colour.
TAlphaColor IdleColor(TAlphaColor bg);

// Glyph re-colouring on premultiplied ARGB32 pixels; only the alpha shape of the source survives.
enum class TMaskRule { White, InverseWhite, Grey, InverseGrey };
QImage MaskBitmap(const QImage& source, TMaskRule rule);
QImage TintBitmap(const QImage& source, TAlphaColor color);

// The two check overlays shared by every tile ("FBCHECKEDS" 60 x 60, "FBCHECKEDL" 90 x 90).  They
// are loaded once, on the first call or by InitOverlays at program start; a missing resource
// leaves its overlay empty.
void InitOverlays();
void FreeOverlays();
const QImage& SmallCheck();
const QImage& LargeCheck();
}  // namespace flatbtn

class TFlatBtn : public QWidget {
    Q_OBJECT

public:
    explicit TFlatBtn(QWidget* parent = nullptr);
    ~TFlatBtn() override;

    // Applies the type: size, default background and painter (see the type table in the .cpp).
    TFlatBtnType FlatBtnType() const { return FFlatBtnType; }
    void SetFlatBtnType(TFlatBtnType value);

    // Color and bgColor are two names of one field.
    TAlphaColor Color() const { return FbgColor; }
    void SetColor(TAlphaColor value) { FbgColor = value; }
    TAlphaColor bgColor() const { return FbgColor; }
    void SetbgColor(TAlphaColor value) { FbgColor = value; }
    TAlphaColor fgColor() const { return FfgColor; }
    void SetfgColor(TAlphaColor value) { FfgColor = value; }

    // The glyph, in any size: it is drawn scaled into the tile's square.
    const QImage& bgBitmap() const { return FBitmap; }
    void SetbgBitmap(const QImage& value);
    // Loads the glyph from the program's resources (":/NAME"); a failure leaves the glyph as it was.
    void BgBitmapResSet(const QString& resName);

    const QString& Text() const { return FText; }
    void SetText(const QString& value) { FText = value; }

    bool Down() const { return FDown; }
    void SetDown(bool value);  // repaints only when the value changes

    bool isToggle() const { return FToggle; }
    void SetisToggle(bool value) { FToggle = value; }
    bool isColorDot() const { return FColorDot; }
    void SetisColorDot(bool value) { FColorDot = value; }

    const TNotifyEvent& OnExecute() const { return FOnExecute; }
    void SetOnExecute(TNotifyEvent handler) { FOnExecute = std::move(handler); }

    // Visual state, readable for tests and owners.
    bool IsEntered() const { return FEnter; }
    bool IsMouseDown() const { return FMDown; }
    // Number of repaints the tile asked for since it was made (tests check Down's rule with it).
    int RepaintRequests() const { return FRepaintRequests; }

    // Paints the tile as it looks now into any painter at (0, 0) with the tile's size.
    void PaintTo(QPainter& painter) const;
    // The tile rendered into a premultiplied image of its own size, on a transparent background.
    QImage Render() const;

    // The input handlers; the widget's events call them (public so owners can drive them in code).
    void PressHandler(bool touch);
    void ReleaseHandler(bool touch);
    void EnterHandler();
    void LeaveHandler();
    void TapHandler();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Repaint();
    void PaintFlat(QPainter& p) const;
    void PaintiOS(QPainter& p) const;
    bool IsOwnEnabled() const;
    bool IsIOS() const;

    TFlatBtnType FFlatBtnType = TFlatBtnType::mtSmallSingle;
    TAlphaColor FbgColor = flatbtn::DefaultBgColor;
    TAlphaColor FfgColor = flatbtn::DefaultFgColor;
    QImage FBitmap;
    QString FText;
    TNotifyEvent FOnExecute;
    bool FToggle = false;
    bool FEnter = false;
    bool FMDown = false;
    bool FDown = false;
    bool FColorDot = false;
    bool FTouchActive = false;  // a touch sequence began on the tile
    int FRepaintRequests = 0;
};

}  // namespace vorn
