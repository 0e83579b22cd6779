#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

// Binary property lists ("bplist00") made object by object, for tests that need files no writer of
// ours makes: nested beyond any bound, containers that refer to themselves, or a few kilobytes of
// containers that refer to the same containers many times (and a few XML ones of that kind, nested
// deeper than a count of their tags shows). Objects are numbered in the order they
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
    // {"Bindings": A} where A holds `width` references to one list B, and B `width` references to one
    // string of `textLength` bytes: width^2 strings from a file of 4 * width bytes and the string.
    static QByteArray sharedText(int width, int textLength);

    // An XML property list of arrays nested `depth` deep, each opened by `open` and closed by
    // `close`, after `head`: what libplist reads as nested that deep, whatever else the tags hold.
    static QByteArray nestedXml(int depth, const QByteArray& open, const QByteArray& close = "</array>",
                                const QByteArray& head = "<?xml version=\"1.0\"?><plist version=\"1.0\">");
    // 200,000 arrays, each followed by its end tag in a comment (4.4 MB): no deeper than one to a
    // count of the tags, 200,000 deep to libplist.
    static QByteArray xmlNestedBehindComments() { return nestedXml(200000, "<array><!--</array>-->"); }

    // `count` keys of one length that libplist files in one bucket of its dictionaries' hash table:
    // "Ab" and "BA" add the same to its hash (djb2), so every string of them hashes as every other of
    // its length. Given a longer `length`, each key starts with the same run of 'k' up to it, which the
    // library's compare reads whole before it comes to where the keys differ.
    static QList<QByteArray> keysInOneBucket(int count, int length = 0);
    // An XML dictionary of `keys`, each naming <true/>; and a list of such dictionaries of
    // `perDictionary` of the keys each (the last one holding the rest).
    static QByteArray xmlDictionary(const QList<QByteArray>& keys);
    static QByteArray xmlDictionaries(const QList<QByteArray>& keys, int perDictionary);

    // Text for an XML string or key whose entities libplist moves exactly `moved` bytes to replace:
    // `count` copies of `entity` (such as "&amp;"), plain 'x's after them, then a comment and one more
    // `entity` with 'x's after it. Replacing an entity moves the rest of its run of text, from the ';'
    // on; `moved` has to be more than the `count` entities move with no 'x' after them.
    static QByteArray entityText(const QByteArray& entity, qint64 count, quint64 moved);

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
