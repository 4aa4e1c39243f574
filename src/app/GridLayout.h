#pragma once
// TGridLayout: the tile grid.  Lays out its items in the order they were added, left to right and
// row by row, each in a cell of ItemWidth x ItemHeight.  The item size is fractional (the window's
// grid rule divides the width by the column count); it is kept as given and each cell is rounded
// only when it is placed, so rounding errors do not add up along a row.
//
// The number of columns is as many whole cells as fit into the width (at least one).  The grid does
// not choose its own size: the owner sets it (TFrmMain::FormResize).

#include <QPointer>
#include <QWidget>

#include <vector>

namespace vorn {

class TGridLayout : public QWidget {
    Q_OBJECT

public:
    explicit TGridLayout(QWidget* parent = nullptr);

    double ItemWidth() const { return FItemWidth; }
    double ItemHeight() const { return FItemHeight; }
    void SetItemSize(double width, double height);
    // The grid's own size: the width follows the scroll box, the height is set by the grid rule.
    // Both are kept as given and rounded for the widget.
    double GridWidth() const { return FGridWidth; }
    double GridHeight() const { return FGridHeight; }
    void SetGridWidth(double width);
    void SetGridHeight(double height);

    // Makes the widget a child of the grid and appends it as the last cell.  An item that is deleted
    // leaves the grid by itself.
    void AddItem(QWidget* item);
    int ItemCount() const;
    // The cell of item `index` as placed (rounded), in grid coordinates.
    QRect CellRect(int index) const;
    int Columns() const;

    void Relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    double FItemWidth = 300.0;
    double FItemHeight = 74.0;
    double FGridWidth = 0.0;
    double FGridHeight = 0.0;
    std::vector<QPointer<QWidget>> FItems;
};

}  // namespace vorn
