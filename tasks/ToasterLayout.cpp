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
    QList<Placement> frames;
    if (entries.isEmpty() || !entries.last().size)
        return frames;
    const QSize newest = *entries.last().size;
    const QRect newFrame(rightEdge(area) - newest.width(), bottomEdge(area) - newest.height(), newest.width(),
                         newest.height());
    frames.append({entries.last().key, newFrame});
    int top = newFrame.y();
    for (qsizetype i = entries.size() - 2; i >= 0; --i) {
        const Entry& entry = entries.at(i);
        if (!entry.size)
            continue;
        const QRect frame(newFrame.x(), top - kGap - entry.size->height(), entry.size->width(), entry.size->height());
        frames.append({entry.key, frame});
        top = frame.y();
    }
    return frames;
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
