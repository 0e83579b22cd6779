#include "ToasterLayout.h"

namespace ToasterLayout {

namespace {

// Qt's y grows downwards: the stack's base is the area's bottom edge, and each toaster sits kGap
// above the top of the one below it.
int bottomEdge(const QRect& area)
{
    return area.y() + area.height();
}

int rightEdge(const QRect& area)
{
    return area.x() + area.width();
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
    int bottom = bottomEdge(area);
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const Entry& entry = entries.at(i);
        if (!entry.size)
            continue;
        const QRect frame(rightEdge(area) - entry.size->width(), bottom - entry.size->height(), entry.size->width(),
                          entry.size->height());
        frames.append({entry.key, frame});
        bottom = frame.y() - kGap;
    }
    return frames;
}

} // namespace ToasterLayout
