#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

// Binary property lists ("bplist00") made object by object, for tests that need files no writer of
// ours makes: nested beyond any bound, containers that refer to themselves, or a few kilobytes of
// containers that refer to the same containers many times. Objects are numbered in the order they
// are added; a container may refer to any number, its own and later ones included.
class BinaryPlist {
public:
    using Ref = quint64;

    // The number the next object gets.
    Ref next() const { return Ref(m_objects.size()); }

    Ref string(const QByteArray& ascii);
    Ref array(const QList<Ref>& items);
    Ref dict(const QList<std::pair<Ref, Ref>>& entries);

    // The file, with `top` as its top object.
    QByteArray bytes(Ref top) const;

    // Arrays nested `depth` deep, the innermost empty.
    static QByteArray nested(int depth);
    // {"Sites": A} where A is `levels` levels of arrays, each level's array holding `width` references
    // to the one array of the level below, the lowest one empty: width^levels values from a file of a
    // few kilobytes.
    static QByteArray swelling(int levels, int width);

private:
    Ref add(uchar kind, quint64 count, const QList<Ref>& refs, const QByteArray& content = {});

    struct Object {
        uchar kind;
        quint64 count;
        QList<Ref> refs;
        QByteArray content;
    };
    QList<Object> m_objects;
};
