#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// Where the toasters go on screen: stacked in the bottom-right corner of the available area, the
// newest at the bottom, older ones above it, kGap pixels apart. A toaster that would reach above the
// area's top starts a further column to the left of the one it does not fit into, so that every
// toaster stays on screen and can be answered. Pure geometry; the toaster presenter feeds it the
// primary screen's available area and applies the frames.
namespace ToasterLayout {

inline constexpr int kGap = 10;

// One registry key in order of registration (oldest first). A key whose toaster is gone has no size
// and takes no room.
struct Entry {
    QString key;
    std::optional<QSize> size;
};

struct Placement {
    QString key;
    QRect frame;
};

// The frames when the last entry is a new toaster: it goes to the bottom-right corner and every older
// toaster is stacked above it (see restack()). Nothing when the new toaster has no size. Newest first.
QList<Placement> place(const QRect& area, const QList<Entry>& entries);

// The frames of the whole stack, from the newest at the bottom-right corner upwards, each toaster
// aligned to its column's right edge by its own width. The first column's right edge is the area's;
// each further column ends kGap left of the leftmost toaster of the column before it. Every frame
// lies inside the area as far as its size allows (a toaster larger than the area keeps its top-left
// corner inside). When even a further column would leave the area, the oldest toasters that find no
// place lie beneath the last one placed, until newer ones go and make room. Newest first.
QList<Placement> restack(const QRect& area, const QList<Entry>& entries);

} // namespace ToasterLayout
