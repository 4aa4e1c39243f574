/*
 * Implements the two shared dialog controls. Every path into TComboTrackBar's value goes through
 * Assign: SetValue, SetMin/SetMax, a committed edit and a slider move. Assign holds the value to
 * the range, rewrites the edit box through ShowValue and emits Changed only on a real change. The
 * drop-down is a Qt::Popup frame holding a slider from 0 to SliderSteps; DropDown commits pending
 * text before placing the slider. TComboColorBox paints a swatch with an arrow, and a click or key
 * opens either the Chooser hook or QColorDialog; a confirmed colour goes to SetColor.
 */
#include "DialogControls.h"

#include <QColorDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QSlider>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

// Positions of the drop-down track bar; the value between two positions is interpolated, so a
// drag is as fine as the pointer allows.
constexpr int SliderSteps = 10000;
// Width of the track bar's drop button and of the arrow strip the colour box paints at its right
// edge.
constexpr int DropButtonWidth = 18;

}  // namespace

TComboTrackBar::TComboTrackBar(QWidget* parent) : QWidget(parent)
{
    FEdit = new QLineEdit(this);
    FEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FDrop = new QToolButton(this);
    FDrop->setArrowType(Qt::DownArrow);
    FDrop->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FEdit, 1);
    layout->addWidget(FDrop);
    FDrop->setFixedWidth(DropButtonWidth);

    // The popup is a separate window owned by the control; Qt closes a popup when the user clicks
    // outside it.
    FPopup = new QFrame(this, Qt::Popup);
    FPopup->setFrameShape(QFrame::StyledPanel);
    auto* popupLayout = new QHBoxLayout(FPopup);
    popupLayout->setContentsMargins(4, 2, 4, 2);
    FSlider = new QSlider(Qt::Horizontal, FPopup);
    FSlider->setRange(0, SliderSteps);
    popupLayout->addWidget(FSlider);

    connect(FEdit, &QLineEdit::editingFinished, this, &TComboTrackBar::Commit);
    connect(FDrop, &QToolButton::clicked, this, &TComboTrackBar::DropDown);
    connect(FSlider, &QSlider::valueChanged, this, &TComboTrackBar::SliderMoved);
    // Focusing the control puts the keyboard focus into the edit box.
    setFocusProxy(FEdit);
    ShowValue();
}

// The edit box is destroyed with QWidget's part of this control; if it has the focus then, it
// finishes editing on its way out, and that must not reach a control that is already half gone.
TComboTrackBar::~TComboTrackBar()
{
    FEdit->disconnect(this);
    FDrop->disconnect(this);
    FSlider->disconnect(this);
}

QString TComboTrackBar::DisplayText(float value)
{
    return QString::number(std::nearbyint(static_cast<double>(value)), 'f', 0);
}

void TComboTrackBar::Assign(float value)
{
    // NaN would pass through std::clamp unchanged, so it is taken as Min.
    if (std::isnan(value))
        value = FMin;
    // The upper bound is max(Min, Max), which keeps std::clamp's lo <= hi rule; with Min 10 and
    // Max 5, a value of 7 becomes 10.
    value = std::clamp(value, FMin, std::max(FMin, FMax));
    // ShowValue runs even without a change, so stale or rejected text in the box is replaced.
    const bool changed = value != FValue;
    FValue = value;
    ShowValue();
    if (changed)
        emit Changed();
}

void TComboTrackBar::SetValue(float value)
{
    Assign(value);
}

void TComboTrackBar::SetMin(float value)
{
    FMin = value;
    // The value is held to the new bound; raising Min from 0 to 50 moves a value of 20 to 50 and
    // emits Changed.
    Assign(FValue);
}

void TComboTrackBar::SetMax(float value)
{
    FMax = value;
    Assign(FValue);
}

void TComboTrackBar::Commit()
{
    // Without a pending edit, a program-set fractional value is left alone, for example on focus
    // loss.
    if (!FEdit->isModified())
        return;
    FEdit->setModified(false);
    const QString text = FEdit->text().trimmed();
    bool ok = false;
    // The user's locale is tried first, then the C locale with its dot decimal point.
    double typed = QLocale().toDouble(text, &ok);
    if (!ok)
        typed = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(typed)) {
        ShowValue();
        return;
    }
    // Held to the range in double first: a huge typed number must not become an infinite float.
    typed = std::clamp(std::nearbyint(typed), static_cast<double>(FMin),
                       static_cast<double>(std::max(FMin, FMax)));
    Assign(static_cast<float>(typed));
}

void TComboTrackBar::ShowValue()
{
    const QString text = DisplayText(FValue);
    if (FEdit->text() != text)
        FEdit->setText(text);
    // Text written by the program is marked unmodified, so the next Commit ignores it.
    FEdit->setModified(false);
}

bool TComboTrackBar::IsDroppedDown() const
{
    return FPopup->isVisible();
}

void TComboTrackBar::DropDown()
{
    if (!isEnabled())
        return;
    // Commits first, so the slider is placed from the value just typed.
    Commit();
    PlaceSlider();
    FPopup->resize(std::max(width(), 120), FPopup->sizeHint().height());
    FPopup->move(mapToGlobal(QPoint(0, height())));
    FPopup->show();
    FSlider->setFocus();
}

void TComboTrackBar::PlaceSlider()
{
    // Without the blocker, setValue would reach SliderMoved and overwrite FValue with the slider's
    // rounded position. With Min 0, Max 3 and value 1, the slider lands on 3333, which maps back
    // to 0.9999.
    const QSignalBlocker block(FSlider);
    const double span = static_cast<double>(FMax) - static_cast<double>(FMin);
    // A zero or inverted range puts the slider at 0.
    const double where = span > 0.0 ? (static_cast<double>(FValue) - FMin) / span : 0.0;
    FSlider->setValue(static_cast<int>(std::nearbyint(where * SliderSteps)));
}

void TComboTrackBar::SliderMoved(int position)
{
    const double span = static_cast<double>(FMax) - static_cast<double>(FMin);
    // With Min 0 and Max 200, position 2500 gives 50 and position 1 gives 0.02.
    Assign(static_cast<float>(FMin + span * position / SliderSteps));
}

void TComboTrackBar::changeEvent(QEvent* event)
{
    // A disabled control closes its open popup.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        FPopup->hide();
    QWidget::changeEvent(event);
}

// --- colour box ------------------------------------------------------------------------------------

TComboColorBox::TComboColorBox(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void TComboColorBox::SetColor(TAlphaColor color)
{
    // Setting the same colour neither repaints nor emits Changed.
    if (color == FColor)
        return;
    FColor = color;
    update();
    emit Changed();
}

void TComboColorBox::DropDown()
{
    if (!isEnabled())
        return;
    std::optional<TAlphaColor> chosen;
    if (Chooser) {
        chosen = Chooser(FColor);
    } else {
        const QColor c = QColorDialog::getColor(QColor::fromRgba(FColor), this, QString(),
                                                QColorDialog::ShowAlphaChannel);
        // QColorDialog returns an invalid colour when cancelled, and then the colour stays as it
        // is.
        if (c.isValid())
            chosen = c.rgba();
    }
    if (chosen)
        SetColor(*chosen);
}

void TComboColorBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The swatch area leaves out the arrow strip, and it is one pixel shorter so drawRect's
    // outline stays inside the widget.
    const QRect box = rect().adjusted(0, 0, -DropButtonWidth, -1);
    // A checkerboard under the swatch, so a translucent colour shows as such.
    p.fillRect(box, QBrush(Qt::lightGray, Qt::Dense4Pattern));
    // The 3-pixel inset leaves a checkered rim visible around the colour.
    p.fillRect(box.adjusted(3, 3, -3, -3), QColor::fromRgba(FColor));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(box);
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = QRect(box.right() + 1, 0, DropButtonWidth, height());
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, this);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = box.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void TComboColorBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        DropDown();
    else
        QWidget::mousePressEvent(event);
}

void TComboColorBox::keyPressEvent(QKeyEvent* event)
{
    // Space, F4 or Alt+Down open the chooser; other keys go to QWidget.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_F4 ||
        (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)))
        DropDown();
    else
        QWidget::keyPressEvent(event);
}

}  // namespace vorn
