/*
 * Places child widgets in a grid of cells whose size may be fractional. AddItem reparents an item
 * and appends it, and each Relayout first drops items that have been deleted and then gives every
 * remaining item the rounded rectangle of its position. Columns is derived from the current width,
 * so resizeEvent lays the grid out again whenever its size changes; SetGridWidth and SetGridHeight
 * only resize, and the layout follows from that event. childEvent keeps the list in step when a
 * child leaves.
 */
#include "GridLayout.h"

#include <QChildEvent>

#include <algorithm>
#include <cmath>

namespace vorn {

TGridLayout::TGridLayout(QWidget* parent) : QWidget(parent) {}

void TGridLayout::SetItemSize(double width, double height)
{
    FItemWidth = width;
    FItemHeight = height;
    Relayout();
}

void TGridLayout::SetGridWidth(double width)
{
    FGridWidth = width;
    resize(static_cast<int>(std::nearbyint(width)), this->height());
}

void TGridLayout::SetGridHeight(double height)
{
    FGridHeight = height;
    resize(this->width(), static_cast<int>(std::nearbyint(height)));
}

void TGridLayout::AddItem(QWidget* item)
{
    if (!item)
        return;
    item->setParent(this);
    FItems.emplace_back(item);
    Relayout();
    item->show();
}

int TGridLayout::ItemCount() const
{
    return static_cast<int>(std::count_if(FItems.begin(), FItems.end(), [](const auto& p) { return !p.isNull(); }));
}

int TGridLayout::Columns() const
{
    // A zero, negative or NaN item width gives one column, which also keeps CellRect's division
    // and modulo away from zero.
    if (!(FItemWidth > 0.0))
        return 1;
    // Example: width 950 and item width 300 give trunc(3.17) = 3 columns; a width narrower than
    // one item still gives 1, and the cap of 4096 keeps the cast within int.
    const double fit = std::trunc(width() / FItemWidth);
    return fit < 1.0 ? 1 : static_cast<int>(std::min(fit, 4096.0));
}

QRect TGridLayout::CellRect(int index) const
{
    const int cols = Columns();
    // Example: index 5 with 3 columns lands in column 2, row 1.
    const int col = index % cols;
    const int row = index / cols;
    // Both edges of a cell are rounded, so neighbouring cells meet without gaps or overlaps.
    const int x0 = static_cast<int>(std::nearbyint(col * FItemWidth));
    // Example: item width 300.5 under nearbyint's default round-to-even gives column 0 the edges
    // 0..300 and column 1 the edges 300..601, so the cells are 300 and 301 pixels wide.
    const int x1 = static_cast<int>(std::nearbyint((col + 1) * FItemWidth));
    const int y0 = static_cast<int>(std::nearbyint(row * FItemHeight));
    const int y1 = static_cast<int>(std::nearbyint((row + 1) * FItemHeight));
    return QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

void TGridLayout::Relayout()
{
    // Deleted items are removed first, so the survivors close up and each index i is the item's
    // cell number.
    FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [](const auto& p) { return p.isNull(); }),
                 FItems.end());
    for (size_t i = 0; i < FItems.size(); ++i)
        FItems[i]->setGeometry(CellRect(static_cast<int>(i)));
}

void TGridLayout::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Relayout();
}

void TGridLayout::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (event->removed()) {
        // On removal the child may already be partly destroyed, so it is only compared by address
        // and never dereferenced.
        QObject* gone = event->child();
        FItems.erase(std::remove_if(FItems.begin(), FItems.end(),
                                    [gone](const auto& p) { return p.isNull() || p.data() == gone; }),
                     FItems.end());
    }
}

}  // namespace vorn
