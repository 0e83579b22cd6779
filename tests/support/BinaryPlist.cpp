/*
 * Builds binary property list files object by object, and XML property list text, for tests. Each
 * object added gets the next index. bytes() lays the objects out in order, then writes a table of
 * their offsets and a 32-byte trailer. The static helpers build particular shapes from these: deep
 * nesting, containers shared by many references, keys that collide, and entity runs of an exact
 * cost.
 */
#include "BinaryPlist.h"

#include <algorithm>

namespace {

// Writes the low `width` bytes of `value`, most significant first: 0x0102 at width 2 gives 0x01
// 0x02.
void appendBigEndian(QByteArray& out, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

QByteArray dictionaryElement(const QList<QByteArray>& keys)
{
    QByteArray xml("<dict>");
    for (const QByteArray& key : keys)
        xml.append("<key>" + key + "</key><true/>");
    return xml + "</dict>";
}

} // namespace

BinaryPlist::Ref BinaryPlist::add(uchar kind, quint64 count, const QList<Ref>& refs, const QByteArray& content)
{
    m_objects.append(Object { kind, count, refs, content });
    // The returned index is what refs and `top` name, so objects must never be removed or
    // reordered.
    return Ref(m_objects.size() - 1);
}

BinaryPlist::Ref BinaryPlist::string(const QByteArray& ascii)
{
    // Stores the count as the length in bytes, so only single-byte text gives a correct length.
    return add(0x5, quint64(ascii.size()), {}, ascii);
}

BinaryPlist::Ref BinaryPlist::array(const QList<Ref>& items)
{
    return add(0xA, quint64(items.size()), items);
}

BinaryPlist::Ref BinaryPlist::dict(const QList<std::pair<Ref, Ref>>& entries)
{
    // Binary dictionaries list every key reference before every value reference, so the pairs are
    // split into two passes.
    QList<Ref> refs;
    for (const auto& entry : entries)
        refs.append(entry.first);
    for (const auto& entry : entries)
        refs.append(entry.second);
    return add(0xD, quint64(entries.size()), refs);
}

QByteArray BinaryPlist::bytes(Ref top) const
{
    const quint64 objects = quint64(m_objects.size());
    // Each reference takes the fewest bytes that can number every object: 300 objects need 2.
    const int refSize = objects <= 0xFF ? 1 : objects <= 0xFFFF ? 2 : 4;
    constexpr int kOffsetSize = 8;
    QByteArray out("bplist00");
    QList<quint64> offsets;
    offsets.reserve(m_objects.size());
    for (const Object& object : m_objects) {
        offsets.append(quint64(out.size()));
        // Counts below 15 fit in the marker's low nibble. Larger ones set the nibble to 0x0F and
        // follow it with an 8-byte integer object (marker 0x13).
        if (object.count < 15) {
            out.append(char((object.kind << 4) | object.count));
        } else {
            out.append(char((object.kind << 4) | 0x0F));
            out.append(char(0x13));
            appendBigEndian(out, object.count, 8);
        }
        for (const Ref ref : object.refs)
            appendBigEndian(out, ref, refSize);
        out.append(object.content);
    }
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        appendBigEndian(out, offset, kOffsetSize);
    // The trailer is six unused bytes, the two sizes, then object count, top index and table
    // offset at 8 bytes each.
    out.append(QByteArray(6, '\0'));
    out.append(char(kOffsetSize));
    out.append(char(refSize));
    appendBigEndian(out, objects, 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table, 8);
    return out;
}

QByteArray BinaryPlist::nested(int depth)
{
    BinaryPlist plist;
    // Each array refers to the next one; the last is empty.
    for (int level = 0; level + 1 < depth; ++level)
        plist.array({ plist.next() + 1 });
    plist.array({});
    return plist.bytes(0);
}

QByteArray BinaryPlist::swelling(int levels, int width)
{
    BinaryPlist plist;
    Ref below = plist.array({});
    for (int level = 0; level < levels; ++level)
        below = plist.array(QList<Ref>(width, below));
    return plist.bytes(plist.dict({ { plist.string("Sites"), below } }));
}

QByteArray BinaryPlist::sharedText(int width, int textLength)
{
    BinaryPlist plist;
    const Ref text = plist.string(QByteArray(textLength, 'x'));
    const Ref inner = plist.array(QList<Ref>(width, text));
    const Ref outer = plist.array(QList<Ref>(width, inner));
    return plist.bytes(plist.dict({ { plist.string("Bindings"), outer } }));
}

QByteArray BinaryPlist::nestedXml(int depth, const QByteArray& open, const QByteArray& close, const QByteArray& head)
{
    return head + open.repeated(depth) + close.repeated(depth) + "</plist>";
}

QList<QByteArray> BinaryPlist::keysInOneBucket(int count, int length)
{
    int blocks = 1;
    // `blocks` is the fewest bits that number `count` keys, never fewer than 1: count 5 gives 3.
    while ((1 << blocks) < count)
        ++blocks;
    QList<QByteArray> keys;
    for (int i = 0; i < count; ++i) {
        // The 'k' run pads each key to `length` when that is longer. Otherwise keys are 2*blocks
        // long.
        QByteArray key(std::max(0, length - 2 * blocks), 'k');
        for (int b = 0; b < blocks; ++b)
            key.append((i >> b) & 1 ? "Ab" : "BA");
        keys.append(key);
    }
    return keys;
}

QByteArray BinaryPlist::xmlDictionary(const QList<QByteArray>& keys)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + dictionaryElement(keys) + "</plist>";
}

QByteArray BinaryPlist::xmlDictionaries(const QList<QByteArray>& keys, int perDictionary)
{
    QByteArray xml("<?xml version=\"1.0\"?><plist version=\"1.0\"><array>");
    // mid() returns fewer keys at the end, which gives the last dictionary the remainder.
    for (qsizetype i = 0; i < keys.size(); i += perDictionary)
        xml.append(dictionaryElement(keys.mid(i, perDictionary)));
    return xml + "</array></plist>";
}

QByteArray BinaryPlist::entityText(const QByteArray& entity, qint64 count, quint64 moved)
{
    // The k-th of n entities moves the entities after it and the 'x's, and the ';' that ends it.
    const quint64 n = quint64(count);
    const quint64 e = quint64(entity.size());
    const quint64 entities = e * n * (n - 1) / 2 + n;
    Q_ASSERT(moved > entities);
    // Choosing tail this way leaves rest at least 1, enough for the last entity's ';'. Example:
    // "&amp;", count 2, moved 20 gives entities 7, tail 6, rest 1, and 7 + 2*6 + 1 = 20.
    const quint64 tail = (moved - entities - 1) / n;
    const quint64 rest = moved - entities - n * tail;
    return entity.repeated(count) + QByteArray(qsizetype(tail), 'x') + "<!---->" + entity
        + QByteArray(qsizetype(rest - 1), 'x');
}
