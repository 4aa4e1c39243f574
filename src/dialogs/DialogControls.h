#pragma once
// Two small controls the dialogs share:
//   TComboTrackBar  a numeric edit box with a drop-down track bar.  Its value is a 32-bit float held
//                   to Min .. Max.  It shows the value rounded to a whole number; a typed value is
//                   rounded (half to even) to a whole number; the track bar has no step, so a drag
//                   may leave a fraction.  A value set by the program is kept as it is (only held to
//                   the range), so a record shown and read back unedited does not drift.
//   TComboColorBox  a colour drop-down: a swatch of the colour ($AARRGGBB) that opens a colour
//                   chooser with an alpha channel.
// Both emit Changed() whenever their value really changes, also when the program sets it (a change
// handler is expected to check its own "filling the controls" flag).

#include "model/PlayerTable.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QSlider;
class QToolButton;
class QFrame;

namespace vorn {

class TComboTrackBar : public QWidget {
    Q_OBJECT

public:
    explicit TComboTrackBar(QWidget* parent = nullptr);
    ~TComboTrackBar() override;

    float Value() const { return FValue; }
    void SetValue(float value);
    float Min() const { return FMin; }
    float Max() const { return FMax; }
    // Changing a bound holds the value to the new range (a change of the value emits Changed).
    void SetMin(float value);
    void SetMax(float value);

    // Takes what was typed into the edit box, if anything is pending (Return or leaving the box does
    // this too).  Text that is no number restores the shown value.
    void Commit();

    QLineEdit* Editor() const { return FEdit; }
    QToolButton* DropButton() const { return FDrop; }
    QSlider* TrackBar() const { return FSlider; }
    bool IsDroppedDown() const;

    // The text a value is shown with: rounded half to even, no decimals.
    static QString DisplayText(float value);

signals:
    void Changed();

protected:
    void changeEvent(QEvent* event) override;

private:
    void Assign(float value);
    void ShowValue();
    void DropDown();
    void SliderMoved(int position);
    void PlaceSlider();

    float FValue = 0.0f;
    float FMin = 0.0f;
    float FMax = 100.0f;
    QLineEdit* FEdit = nullptr;
    QToolButton* FDrop = nullptr;
    QFrame* FPopup = nullptr;
    QSlider* FSlider = nullptr;
};

class TComboColorBox : public QWidget {
    Q_OBJECT

public:
    explicit TComboColorBox(QWidget* parent = nullptr);

    TAlphaColor Color() const { return FColor; }
    void SetColor(TAlphaColor color);

    // Opens the colour chooser (the drop-down); a confirmed choice becomes the colour.  Tests replace
    // the chooser: it gets the current colour and returns the chosen one, or nothing when cancelled.
    void DropDown();
    std::function<std::optional<TAlphaColor>(TAlphaColor)> Chooser;

signals:
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TAlphaColor FColor = 0xFFFFFFFF;
};

}  // namespace vorn
