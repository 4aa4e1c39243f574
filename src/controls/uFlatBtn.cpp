#include "uFlatBtn.h"

#include "model/uMWUtils.h"

#include <QEnterEvent>
#include <QInputDevice>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

namespace vorn {

namespace flatbtn {

namespace {

// Hover factors are 32-bit floats; the products are taken in double precision.
constexpr float DarkenFactor = 0.9f;
constexpr float LightenFactor = 1.1f;
constexpr double Padding = 5.0;
constexpr double CaptionMarginX = 6.0;
constexpr double CaptionMarginY = 3.0;
constexpr double CaptionSizeFactor = 0.16;

int Channel(TAlphaColor c, int shift)
{
    return static_cast<int>((c >> shift) & 0xFF);
}

// Round half to even, clamped to a byte.
int ToByte(double v)
{
    const double r = std::nearbyint(v);
    return static_cast<int>(std::clamp(r, 0.0, 255.0));
}

TAlphaColor ScaleRgb(TAlphaColor c, float factor)
{
    const double f = factor;
    const int r = ToByte(Channel(c, 16) * f);
    const int g = ToByte(Channel(c, 8) * f);
    const int b = ToByte(Channel(c, 0) * f);
    return 0xFF000000u | (static_cast<TAlphaColor>(r) << 16) | (static_cast<TAlphaColor>(g) << 8) |
           static_cast<TAlphaColor>(b);
}

// The work bitmap of a re-colouring walk: a premultiplied copy of the source.
QImage WorkCopy(const QImage& source)
{
    if (source.isNull())
        return {};
    return source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A picture from the program's resources, premultiplied for the re-colouring walks; false on any
// failure, never throws.
bool LoadFromResource(QImage& bitmap, const QString& resName)
{
    QImage img;
    if (!LoadBitmapFromResource(img, resName))
        return false;
    bitmap = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return true;
}

struct TOverlays {
    bool loaded = false;
    QImage small;
    QImage large;
};

TOverlays& Overlays()
{
    static TOverlays overlays;
    return overlays;
}

}  // namespace

float Luminance(TAlphaColor c)
{
    return static_cast<float>(0.298912 * Channel(c, 16) + 0.586611 * Channel(c, 8) + 0.114478 * Channel(c, 0));
}

TAlphaColor HoverColor(TAlphaColor c)
{
    return ScaleRgb(c, Luminance(c) > HoverThreshold ? DarkenFactor : LightenFactor);
}

TAlphaColor StripeHoverColor(TAlphaColor c)
{
    return ScaleRgb(c, DarkenFactor);
}

TAlphaColor DownMarkColor(TAlphaColor c, bool dark, bool hash)
{
    if (c == RainbowColor)
        return 0xFFFFFFFF;
    if (hash)
        return c;
    return dark ? 0xFFFFFFFF : 0xFF888888;
}

TAlphaColor IdleColor(TAlphaColor bg)
{
    const float d = Luminance(bg) - DarkThreshold;
    const int g = d < 0.0f ? 255 - static_cast<int>(std::trunc(-d / 2.0f)) : static_cast<int>(std::trunc(d * 2.0f));
    const TAlphaColor grey = static_cast<TAlphaColor>(std::clamp(g, 0, 255));
    return 0xFF000000u + grey * 0x010101u;
}

QImage MaskBitmap(const QImage& source, TMaskRule rule)
{
    QImage work = WorkCopy(source);
    if (work.isNull())
        return work;
    const bool inverse = rule == TMaskRule::InverseWhite || rule == TMaskRule::InverseGrey;
    const bool grey = rule == TMaskRule::Grey || rule == TMaskRule::InverseGrey;
    for (int y = 0; y < work.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(work.scanLine(y));
        for (int x = 0; x < work.width(); ++x) {
            int a = qAlpha(row[x]);
            if (inverse)
                a = 255 - a;
            const int v = grey ? ToByte(a / 255.0 * GreyLevel) : a;
            row[x] = qRgba(v, v, v, a);
        }
    }
    return work;
}

QImage TintBitmap(const QImage& source, TAlphaColor color)
{
    QImage work = WorkCopy(source);
    if (work.isNull())
        return work;
    const int cr = Channel(color, 16);
    const int cg = Channel(color, 8);
    const int cb = Channel(color, 0);
    for (int y = 0; y < work.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(work.scanLine(y));
        for (int x = 0; x < work.width(); ++x) {
            const int a = qAlpha(row[x]);
            row[x] = qRgba(ToByte(cr * a / 255.0), ToByte(cg * a / 255.0), ToByte(cb * a / 255.0), a);
        }
    }
    return work;
}

void InitOverlays()
{
    TOverlays& o = Overlays();
    if (o.loaded)
        return;
    o.loaded = true;
    LoadFromResource(o.small, QStringLiteral("FBCHECKEDS"));
    LoadFromResource(o.large, QStringLiteral("FBCHECKEDL"));
}

void FreeOverlays()
{
    TOverlays& o = Overlays();
    o.small = QImage();
    o.large = QImage();
    o.loaded = false;
}

const QImage& SmallCheck()
{
    InitOverlays();
    return Overlays().small;
}

const QImage& LargeCheck()
{
    InitOverlays();
    return Overlays().large;
}

}  // namespace flatbtn

using namespace flatbtn;

namespace {

QColor ToQColor(TAlphaColor c)
{
    return QColor::fromRgba(c);
}

// (left, top, right, bottom) as the tile's geometry rules state them.
QRectF Ltrb(double l, double t, double r, double b)
{
    return QRectF(QPointF(l, t), QPointF(r, b));
}

QFont CaptionFont(const QPainter& p, double height)
{
    QFont font;
    // The caption's design face first; where it is missing, a face whose Latin and Japanese letters
    // are both narrow enough for the captions to fit on one line of a 60-pixel tile.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans"),
                      QStringLiteral("DejaVu Sans")});
    // The size is in device-independent pixels; Qt takes points at the device's resolution.
    const double pixels = height * CaptionSizeFactor;
    const int dpi = p.device() ? p.device()->logicalDpiY() : 96;
    font.setPointSizeF(pixels * 72.0 / (dpi > 0 ? dpi : 96));
    return font;
}

bool IsTouchPress(const QMouseEvent* e)
{
    const QPointingDevice* device = e->pointingDevice();
    return device && device->type() == QInputDevice::DeviceType::TouchScreen;
}

}  // namespace

TFlatBtn::TFlatBtn(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setContentsMargins(int(Padding), int(Padding), int(Padding), int(Padding));
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::PointingHandCursor);
    SetFlatBtnType(TFlatBtnType::mtSmallSingle);
    FfgColor = DefaultFgColor;
}

TFlatBtn::~TFlatBtn() = default;

bool TFlatBtn::IsIOS() const
{
    return FFlatBtnType == TFlatBtnType::mtiOS || FFlatBtnType == TFlatBtnType::mtSmalliOS ||
           FFlatBtnType == TFlatBtnType::mtSmalliOSDouble;
}

void TFlatBtn::SetFlatBtnType(TFlatBtnType value)
{
    FFlatBtnType = value;
    const bool small = value == TFlatBtnType::mtSmallSingle || value == TFlatBtnType::mtSmallDouble ||
                       value == TFlatBtnType::mtSmalliOS || value == TFlatBtnType::mtSmalliOSDouble;
    const int h = small ? SmallHeight : LargeHeight;
    int w = h;
    if (value == TFlatBtnType::mtPicture) {
        FbgColor = PictureBgColor;
        FBitmap = QImage(h, h, QImage::Format_ARGB32_Premultiplied);
        FBitmap.fill(Qt::transparent);
    } else {
        FbgColor = (value == TFlatBtnType::mtiOS || value == TFlatBtnType::mtSmalliOS) ? IOSBgColor : DefaultBgColor;
        if (value == TFlatBtnType::mtDouble || value == TFlatBtnType::mtSmallDouble ||
            value == TFlatBtnType::mtSmalliOSDouble)
            w = 2 * h + DoubleExtraWidth;
    }
    resize(w, h);
}

void TFlatBtn::SetbgBitmap(const QImage& value)
{
    FBitmap = value;
}

void TFlatBtn::BgBitmapResSet(const QString& resName)
{
    QImage loaded;
    if (LoadFromResource(loaded, resName))
        FBitmap = loaded;
}

void TFlatBtn::SetDown(bool value)
{
    if (value == FDown)
        return;
    FDown = value;
    Repaint();
}

void TFlatBtn::Repaint()
{
    ++FRepaintRequests;
    update();
}

bool TFlatBtn::IsOwnEnabled() const
{
    // The tile's own Enabled, not the one it inherits from a disabled parent.
    return !testAttribute(Qt::WA_ForceDisabled);
}

QImage TFlatBtn::Render() const
{
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    PaintTo(p);
    return image;
}

void TFlatBtn::PaintTo(QPainter& painter) const
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setPen(Qt::NoPen);
    if (IsIOS())
        PaintiOS(painter);
    else
        PaintFlat(painter);
    painter.restore();
}

void TFlatBtn::PaintFlat(QPainter& p) const
{
    const double W = width();
    const double H = height();
    const double L = (W - H) / 2.0;
    const double shift = FMDown ? PressOffset : 0.0;
    const bool hash = !FText.isEmpty() && FText.at(0) == QLatin1Char('#');
    const QImage& check = FBitmap.height() == SmallHeight ? SmallCheck() : LargeCheck();
    const bool dark = Luminance(FbgColor) < DarkThreshold;
    const bool rainbow = FbgColor == RainbowColor;

    QImage work;
    if (rainbow) {
        const double thickness = W > H ? (H / 7.0) * 2.0 / std::sqrt(5.0) : (H / 7.0) * 2.0 / std::sqrt(2.0);
        p.save();
        p.setOpacity(1.0);
        p.setRenderHint(QPainter::Antialiasing, true);
        auto stripe = [&](int index, QPointF a, QPointF b) {
            const TAlphaColor c = FEnter ? StripeHoverColor(StripeColors[index]) : StripeColors[index];
            QPen pen(ToQColor(c), thickness, Qt::SolidLine, Qt::FlatCap);
            p.setPen(pen);
            p.drawLine(a, b);
        };
        for (int i = 0; i <= 3; ++i) {
            const double k = (2.0 * i + 1.0) / 7.0;
            stripe((i + 4) % 7, QPointF(0.0, k * H), QPointF(k * W, 0.0));
        }
        for (int j = 0; j <= 2; ++j) {
            const double k = (2.0 * j + 2.0) / 7.0;
            stripe((j + 8) % 7, QPointF(k * W, H), QPointF(W, k * H));
        }
        p.restore();
        // A rainbow tile that is not down shows its glyph as the dark solid look does.
        if (FDown && hash)
            work = MaskBitmap(check, TMaskRule::White);
        else if (FDown)
            work = MaskBitmap(FBitmap, TMaskRule::InverseWhite);
        else
            work = MaskBitmap(FBitmap, TMaskRule::White);
    } else {
        p.setOpacity(1.0);
        p.fillRect(Ltrb(0, 0, W, H), ToQColor(FEnter ? HoverColor(FbgColor) : (FbgColor | 0xFF000000u)));
        if (!FDown)
            work = MaskBitmap(FBitmap, dark ? TMaskRule::White : TMaskRule::Grey);
        else if (hash)
            work = MaskBitmap(check, dark ? TMaskRule::White : TMaskRule::Grey);
        else
            work = MaskBitmap(FBitmap, dark ? TMaskRule::InverseWhite : TMaskRule::InverseGrey);
    }

    if (FDown) {
        const QColor mark = ToQColor(DownMarkColor(FbgColor, dark, hash));
        p.setOpacity(FlatOpacity);
        if (FMDown) {
            p.fillRect(Ltrb(L, 0, L + 2, H), mark);
            p.fillRect(Ltrb(L + 2, 0, L + H + 2, 2), mark);
            if (W > H) {
                p.fillRect(Ltrb(0, 0, L, H), mark);
                p.fillRect(Ltrb(L + H + 2, 0, W, H), mark);
            }
        } else if (W > H) {
            p.fillRect(Ltrb(0, 0, L, H), mark);
            p.fillRect(Ltrb(L + H, 0, W, H), mark);
        }
    }

    if (!work.isNull()) {
        p.setOpacity(FlatOpacity);
        p.drawImage(Ltrb(L + shift, shift, L + H + shift, H + shift), work, QRectF(work.rect()));
    }

    if (!FText.isEmpty()) {
        const bool knockedOut = FDown && !hash;
        TAlphaColor color;
        if (rainbow || dark)
            color = knockedOut ? 0xFF000000 : 0xFFFFFFFF;
        else
            color = knockedOut ? 0xFFFFFFFF : 0xFF000000;
        p.setOpacity(FlatOpacity);
        p.setFont(CaptionFont(p, H));
        p.setPen(ToQColor(color));
        p.drawText(Ltrb(CaptionMarginX + shift, CaptionMarginY + shift, W - CaptionMarginX + shift,
                        H - CaptionMarginY + shift),
                   Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, FText);
        p.setPen(Qt::NoPen);
    }

    if (!IsOwnEnabled()) {
        p.setOpacity(0.1);
        p.fillRect(Ltrb(0, 0, W, H), QColor(0, 0, 0));
    }
}

void TFlatBtn::PaintiOS(QPainter& p) const
{
    const double W = width();
    const double H = height();
    const double L = (W - H) / 2.0;
    const double shift = FMDown ? PressOffset : 0.0;
    const bool hot = FToggle ? (FMDown || (FDown != FEnter)) : (FMDown || FDown || FEnter);
    const TAlphaColor idle = IdleColor(FbgColor);

    p.setOpacity(1.0);
    p.fillRect(Ltrb(0, 0, W, H), ToQColor(FbgColor));
    if (FbgColor == FfgColor)
        return;

    const QImage work = TintBitmap(FBitmap, hot ? FfgColor : idle);
    if (!work.isNull())
        p.drawImage(Ltrb(L + shift, shift, L + H + shift, H + shift), work, QRectF(work.rect()));

    if (FColorDot) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(ToQColor(FfgColor));
        p.drawEllipse(Ltrb(0.1 * H + shift, 0.1 * H + shift, 0.2 * H + shift, 0.2 * H + shift));
        p.restore();
    }

    if (!FText.isEmpty()) {
        p.setFont(CaptionFont(p, H));
        p.setPen(ToQColor(hot ? FfgColor : idle));
        p.drawText(Ltrb(CaptionMarginX + shift, CaptionMarginY + shift, W - CaptionMarginX + shift,
                        H - CaptionMarginY + shift),
                   Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, FText);
        p.setPen(Qt::NoPen);
    }

    if (!IsOwnEnabled()) {
        p.setOpacity(0.5);
        p.fillRect(Ltrb(0, 0, W, H), ToQColor(FbgColor));
    }
}

void TFlatBtn::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintTo(p);
}

void TFlatBtn::PressHandler(bool touch)
{
    if (touch)
        return;
    FMDown = true;
    Repaint();
}

void TFlatBtn::ReleaseHandler(bool touch)
{
    if (touch)
        return;
    const bool wasDown = FMDown;
    FMDown = false;
    if (wasDown && FOnExecute)
        FOnExecute(this);
    Repaint();
}

void TFlatBtn::EnterHandler()
{
    FEnter = true;
    Repaint();
}

void TFlatBtn::LeaveHandler()
{
    FEnter = false;
    FMDown = false;
    Repaint();
}

void TFlatBtn::TapHandler()
{
    if (FOnExecute)
        FOnExecute(this);
    FEnter = false;
    FMDown = false;
    Repaint();
}

void TFlatBtn::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    PressHandler(IsTouchPress(event));
}

void TFlatBtn::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const bool touch = IsTouchPress(event);
    // Qt keeps sending the pointer to the pressed widget until release; a release outside the tile
    // means the pointer left it, which cancels the press.
    if (!touch && !rect().contains(event->position().toPoint()))
        LeaveHandler();
    ReleaseHandler(touch);
}

void TFlatBtn::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (IsTouchPress(event))
        return;
    const bool inside = rect().contains(event->position().toPoint());
    if (!inside && (FEnter || FMDown))
        LeaveHandler();
    else if (inside && !FEnter)
        EnterHandler();
}

void TFlatBtn::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Qt tells a disabled widget that the pointer came in; a disabled tile takes no input, hover
    // included.
    if (isEnabled())
        EnterHandler();
}

void TFlatBtn::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    // Hover, a press or a touch in progress end when the tile is disabled; hover comes back with the
    // tile when the pointer is still over it.
    FMDown = false;
    FTouchActive = false;
    FEnter = isEnabled() && underMouse();
    Repaint();
}

void TFlatBtn::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    LeaveHandler();
}

bool TFlatBtn::event(QEvent* event)
{
    // Touches are handled here, before QWidget::event, which is where a disabled widget's input is
    // dropped: a disabled tile must leave them to it.
    if (!isEnabled())
        return QWidget::event(event);
    switch (event->type()) {
    case QEvent::TouchBegin:
        FTouchActive = true;
        event->accept();
        return true;
    case QEvent::TouchUpdate:
        event->accept();
        return true;
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        const bool wasActive = FTouchActive;
        FTouchActive = false;
        event->accept();
        // A tap is one touch that began on the tile and ended on it.
        if (wasActive && touch->points().size() == 1 &&
            rect().contains(touch->points().first().position().toPoint()))
            TapHandler();
        return true;
    }
    case QEvent::TouchCancel:
        FTouchActive = false;
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

}  // namespace vorn
