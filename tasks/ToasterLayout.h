#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// Where the toasters go on screen: a stack in the bottom-right corner of the available area, the
// newest at the bottom, older ones above it, kGap pixels apart. Pure geometry; the toaster presenter
// feeds it the primary screen's available area and applies the frames.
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

// The frames when the last entry is a new toaster: it goes to the bottom-right corner, every older
// toaster is pushed above it, each aligned to the area's right edge by its own width. Nothing when
// the new toaster has no size. Newest first.
QList<Placement> place(const QRect& area, const QList<Entry>& entries);

// The frames after a toaster went away: from the newest at the bottom upwards, each toaster aligned
// to the area's right edge by its own width. Newest first.
QList<Placement> restack(const QRect& area, const QList<Entry>& entries);

} // namespace ToasterLayout
