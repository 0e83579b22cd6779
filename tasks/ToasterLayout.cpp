#include "ToasterLayout.h"

#include <algorithm>

namespace ToasterLayout {

namespace {

// Qt's y grows downwards: a column's base is the area's bottom edge, and each toaster sits kGap
// above the top of the one below it. Edges here are exclusive (x + width, y + height).
int bottomEdge(const QRect& area)
{
    return area.y() + area.height();
}

int rightEdge(const QRect& area)
{
    return area.x() + area.width();
}

// The frame of `size` whose right and bottom edges are at `right` and `bottom`, moved right and down
// as far as needed to keep its left and top edges inside the area.
QRect frameEndingAt(const QRect& area, int right, int bottom, const QSize& size)
{
    const int x = std::max(right - size.width(), area.x());
    const int y = std::max(bottom - size.height(), area.y());
    return QRect(x, y, size.width(), size.height());
}

} // namespace

QList<Placement> place(const QRect& area, const QList<Entry>& entries)
{
    // Every toaster is right-aligned by its own width: lining the older ones up with the new one's
    // left edge would push a narrower new toaster's wider neighbours past the screen's right edge.
    if (entries.isEmpty() || !entries.last().size)
        return {};
    return restack(area, entries);
}

QList<Placement> restack(const QRect& area, const QList<Entry>& entries)
{
    QList<Placement> frames;
    int columnRight = rightEdge(area);
    int columnLeft = columnRight; // the leftmost edge of the column's toasters so far
    int bottom = bottomEdge(area);
    bool columnEmpty = true;
    bool areaFull = false;
    QRect last;
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const Entry& entry = entries.at(i);
        if (!entry.size)
            continue;
        const QSize size = *entry.size;
        if (!areaFull && !columnEmpty && bottom - size.height() < area.y()) {
            const int nextRight = columnLeft - kGap;
            if (nextRight - size.width() < area.x()) {
                areaFull = true;
            } else {
                columnRight = nextRight;
                columnLeft = nextRight;
                bottom = bottomEdge(area);
                columnEmpty = true;
            }
        }
        if (areaFull) {
            // Lined up with the last toaster placed, so that it shows again as soon as there is room.
            frames.append({entry.key, frameEndingAt(area, last.x() + last.width(), last.y() + last.height(), size)});
            continue;
        }
        const QRect frame = frameEndingAt(area, columnRight, bottom, size);
        frames.append({entry.key, frame});
        last = frame;
        bottom = frame.y() - kGap;
        columnLeft = std::min(columnLeft, frame.x());
        columnEmpty = false;
    }
    return frames;
}

} // namespace ToasterLayout
