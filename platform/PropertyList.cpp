#include "PropertyList.h"

#include "AppPaths.h"
#include "Clock.h"
#include "Log.h"
#include "VdirFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// libplist counts dates in seconds from 2001-01-01T00:00:00Z.
const QDateTime& plistEpoch()
{
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return epoch;
}

// The whole seconds from that epoch to a valid `date`, as a property list holds them; none when they
// do not fit its 32 bits.
std::optional<int32_t> plistSeconds(const QDateTime& date)
{
    const qint64 seconds = plistEpoch().secsTo(date.toUTC());
    if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(seconds);
}

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Error unsupported(const QString& what)
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::UnsupportedValue, what);
}

Error nulInString()
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The property list holds a string or key with a NUL character."));
}

Error tooDeep()
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The property list nests arrays and dictionaries deeper than %1 levels.")
                     .arg(PropertyList::kMaxDepth));
}

Error tooMany(qint64 values)
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The property list holds more than %1 values.").arg(values));
}

Error tooLarge(qint64 bytes)
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The property list is larger than %1 bytes.").arg(bytes));
}

Error notBinaryPlist()
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The data is not a binary property list."));
}

// Whether an XML property list nests arrays and dictionaries deeper than the limit or holds more
// values than `maxValues` (each element but <plist> counts), judged before libplist builds (and
// later frees, recursively) a tree of it. The scan reads the bytes as libplist 2.2's XML reader
// does: the same tokens, whitespace, quoting and ends of comments, processing instructions, DOCTYPE
// and CDATA, the same tags by the same names, the same elements with text, and it stops where that
// reader stops, so that what it counts is what the reader builds. Wherever the reader would refuse
// the file, or the scan cannot follow it, the file is refused here; a NUL byte in what the reader
// reads is refused too, as the reader's string functions would read the bytes around it otherwise.
class XmlScan {
public:
    XmlScan(const QByteArray& data, qint64 maxValues)
        : m_begin(data.constData())
        , m_at(data.constData())
        , m_end(data.constData() + data.size())
        , m_maxValues(maxValues)
    {
    }

    std::optional<Error> run()
    {
        std::optional<Error> refused = scan();
        if (!refused && std::memchr(m_begin, 0, size_t(m_at - m_begin)))
            refused = nulByte();
        return refused;
    }

private:
    enum class Open : uchar { Plist, Dict, Array };

    static Error notXmlPlist()
    {
        return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                     QStringLiteral("The data is not an XML property list."));
    }
    static Error nulByte()
    {
        return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                     QStringLiteral("The XML property list holds a NUL byte."));
    }

    qsizetype left() const { return m_end - m_at; }
    bool at(std::string_view text) const
    {
        return left() >= qsizetype(text.size()) && std::memcmp(m_at, text.data(), text.size()) == 0;
    }

    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\r' || *m_at == '\n'))
            ++m_at;
    }

    // Moves to the next `c`, or to the end.
    void toChar(char c)
    {
        const void* found = std::memchr(m_at, c, size_t(left()));
        m_at = found ? static_cast<const char*>(found) : m_end;
    }

    // Moves to the next `text`, past quoted runs when `quotes`; whether it was found.
    bool toText(std::string_view text, bool quotes)
    {
        if (!quotes) {
            const auto found = std::search(m_at, m_end, text.begin(), text.end());
            m_at = found;
            return found != m_end;
        }
        while (left() > qsizetype(text.size())) {
            if (std::memcmp(m_at, text.data(), text.size()) == 0)
                break;
            if (*m_at == '"') {
                ++m_at;
                toChar('"');
                if (m_at >= m_end)
                    return false;
            }
            ++m_at;
        }
        return at(text);
    }

    // Past the next `text` (see toText); whether it was found.
    bool skipPast(std::string_view text, bool quotes)
    {
        if (!toText(text, quotes))
            return false;
        m_at += text.size();
        return true;
    }

    // Moves to the next of `stops` (none of them a quote), past quoted runs when `quotes`, or to the end.
    void toOneOf(std::string_view stops, bool quotes)
    {
        while (m_at < m_end) {
            if (quotes && *m_at == '"') {
                ++m_at;
                toChar('"');
                if (m_at >= m_end)
                    return;
            }
            if (stops.find(*m_at) != std::string_view::npos)
                return;
            ++m_at;
        }
    }

    // Past the text of element `tag` and its end tag; comments and CDATA in the text are skipped.
    bool skipText(std::string_view tag)
    {
        for (;;) {
            toChar('<');
            if (m_at >= m_end || ++m_at >= m_end)
                return false;
            if (*m_at == '/')
                break;
            if (*m_at != '!' || ++m_at >= m_end - 1)
                return false;
            if (at("--")) {
                m_at += 2;
                if (!skipPast("-->", false))
                    return false;
            } else if (*m_at == '[' && ++m_at < m_end - 8 && at("CDATA[")) {
                m_at += 6;
                if (!skipPast("]]>", false))
                    return false;
            } else {
                return false;
            }
        }
        ++m_at;
        if (left() <= qsizetype(tag.size()) || !at(tag))
            return false;
        m_at += tag.size();
        skipSpace();
        if (m_at >= m_end || *m_at != '>')
            return false;
        ++m_at;
        return true;
    }

    // Past "<?...?>", "<!--...-->" or "<!DOCTYPE...>" (with an internal subset ending in "]>"), the
    // '<' already behind.
    bool skipSpecial()
    {
        if (*m_at == '?')
            return skipPast("?>", true);
        if (left() > 3 && at("!--")) {
            m_at += 3;
            return skipPast("-->", false);
        }
        if (left() <= 8 || !at("!DOCTYPE"))
            return false;
        m_at += 8;
        for (;;) {
            toOneOf(" \t\r\n[>", true);
            if (m_at >= m_end)
                return false;
            if (*m_at == '>') {
                ++m_at;
                return true;
            }
            if (*m_at == '[')
                break;
            skipSpace();
            if (m_at >= m_end)
                return false;
        }
        return skipPast("]>", true);
    }

    std::optional<Error> scan()
    {
        std::vector<Open> open;
        // How deep the container that takes the next value is (0: none yet, or none left); an empty
        // first container takes what follows it as the reader does, so this may be one more than
        // the containers open.
        int parents = 0;
        qint64 values = 0;
        bool hasContent = false;
        while (m_at < m_end) {
            skipSpace();
            if (m_at >= m_end)
                break;
            if (*m_at != '<' || ++m_at >= m_end)
                return notXmlPlist();
            if (*m_at == '?' || *m_at == '!') {
                if (!skipSpecial())
                    return notXmlPlist();
                continue;
            }
            const char* const name = m_at;
            toOneOf(" \r\n\t<>", false);
            if (m_at >= m_end)
                return notXmlPlist();
            const qsizetype nameLength = m_at - name;
            if (*m_at != '>')
                toOneOf("<>", true);
            if (m_at >= m_end || *m_at != '>')
                return notXmlPlist();
            const bool empty = m_at[-1] == '/';
            std::string_view tag(name, size_t(empty ? std::min<qsizetype>(nameLength, m_at - name - 1) : nameLength));
            ++m_at;

            if (tag == "plist") {
                hasContent = false;
                if (open.empty() && values > 0)
                    return std::nullopt; // the reader stops at a second <plist>
                if (empty || !open.empty())
                    return notXmlPlist();
                open.push_back(Open::Plist);
                continue;
            }
            if (tag == "/plist") {
                if (!hasContent || open.empty() || open.back() != Open::Plist)
                    return notXmlPlist();
                open.pop_back();
                continue;
            }
            hasContent = true;
            if (tag.empty())
                return notXmlPlist();
            if (tag.front() == '/') {
                const Open closed = tag == "/dict" ? Open::Dict : Open::Array;
                if (open.empty() || open.back() != closed || (closed == Open::Array && tag != "/array"))
                    return notXmlPlist();
                open.pop_back();
                if (--parents == 0)
                    return std::nullopt; // the first container is closed: the reader stops
                continue;
            }
            if (++values > m_maxValues)
                return tooMany(m_maxValues);
            const bool container = tag == "dict" || tag == "array";
            if (container) {
                if (values == 1 || !empty) {
                    if (++parents > PropertyList::kMaxDepth)
                        return tooDeep();
                }
                if (!empty)
                    open.push_back(tag == "dict" ? Open::Dict : Open::Array);
                continue;
            }
            if (tag != "key" && tag != "string" && tag != "integer" && tag != "real" && tag != "true"
                && tag != "false" && tag != "data" && tag != "date")
                return notXmlPlist();
            if (!empty && !skipText(tag))
                return notXmlPlist();
            if (values == 1)
                return std::nullopt; // a single value: the reader stops after it
        }
        if (!open.empty())
            return notXmlPlist();
        return std::nullopt;
    }

    const char* const m_begin;
    const char* m_at;
    const char* const m_end;
    const qint64 m_maxValues;
};

quint64 bigEndian(const uchar* bytes, int count)
{
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The layout of a binary property list as its 32-byte trailer gives it; none when the trailer makes
// no sense (libplist refuses such a file too).
struct BinaryLayout {
    const uchar* bytes = nullptr;
    quint64 end = 0; // where the trailer starts
    int offsetSize = 0;
    int refSize = 0;
    quint64 objects = 0;
    quint64 top = 0;
    quint64 table = 0;

    quint64 offsetOf(quint64 object) const { return bigEndian(bytes + table + object * quint64(offsetSize), offsetSize); }

    // The count in the marker of the object at `offset` (its low four bits, or for 15 the integer
    // object right after it) and where the object's content starts; none when either lies at or
    // beyond `limit`.
    struct Extent {
        quint64 count;
        quint64 start;
    };
    std::optional<Extent> extentOf(quint64 offset, quint64 limit) const
    {
        Extent extent { quint64(bytes[offset] & 0x0F), offset + 1 };
        if (extent.count == 0x0F) {
            if (extent.start >= limit || (bytes[extent.start] >> 4) != 0x1 || (bytes[extent.start] & 0x0F) > 3)
                return std::nullopt;
            const int width = 1 << (bytes[extent.start] & 0x0F);
            if (extent.start + 1 + quint64(width) > limit)
                return std::nullopt;
            extent.count = bigEndian(bytes + extent.start + 1, width);
            extent.start += 1 + quint64(width);
        }
        return extent;
    }
};

std::optional<BinaryLayout> binaryLayout(const QByteArray& data)
{
    constexpr qsizetype kHeaderSize = 8;
    constexpr qsizetype kTrailerSize = 32;
    if (data.size() < kHeaderSize + kTrailerSize)
        return std::nullopt;
    BinaryLayout layout;
    layout.bytes = reinterpret_cast<const uchar*>(data.constData());
    layout.end = quint64(data.size() - kTrailerSize);
    const uchar* trailer = layout.bytes + layout.end;
    layout.offsetSize = trailer[6];
    layout.refSize = trailer[7];
    layout.objects = bigEndian(trailer + 8, 8);
    layout.top = bigEndian(trailer + 16, 8);
    layout.table = bigEndian(trailer + 24, 8);
    if (layout.offsetSize < 1 || layout.offsetSize > 8 || layout.refSize < 1 || layout.refSize > 8
        || layout.table < quint64(kHeaderSize) || layout.table >= layout.end || layout.objects == 0
        || layout.objects > (layout.end - layout.table) / quint64(layout.offsetSize) || layout.top >= layout.objects)
        return std::nullopt;
    return layout;
}

// Whether a binary property list nests deeper than kMaxDepth or expands beyond `bounds`, judged from
// its object table before libplist builds the tree: libplist follows references recursively (a file
// nested 200,000 deep overflows its stack) and copies an object for each reference to it. The values
// count as PropertyList::Bounds says, the bytes as the strings' and data's contents would take written
// out once per reference. The objects reachable from the top are walked once each, without recursion,
// the walk's stack never deeper than the limit; what a container expands to is kept, so a container
// many others refer to costs a look-up per reference. A container that refers to itself, directly or
// not, is infinitely deep. Whatever the walk cannot follow (a broken trailer, an object or a
// reference outside the file) is refused here, as libplist would refuse it, so that nothing unchecked
// reaches it.
std::optional<Error> binaryBeyondBounds(const QByteArray& data, const PropertyList::Bounds& bounds)
{
    const std::optional<BinaryLayout> found = binaryLayout(data);
    if (!found)
        return notBinaryPlist();
    const BinaryLayout& layout = *found;
    const quint64 maxValues = quint64(std::max<qint64>(bounds.values, 0));
    const quint64 maxBytes = quint64(std::max<qint64>(bounds.bytes, 0));
    // Writers store only the objects the top reaches, and each of them is a value at least once.
    if (layout.objects > maxValues)
        return tooMany(bounds.values);

    // What an object expands to, each figure capped just beyond its bound.
    struct Expansion {
        quint64 values = 0;
        quint64 bytes = 0;
        int depth = 0;
    };
    enum : uchar { Unseen, Open, Done };
    std::vector<uchar> state(layout.objects, Unseen);
    std::vector<Expansion> done(layout.objects);

    struct Frame {
        quint64 object;
        const uchar* refs;
        quint64 refCount;
        quint64 next;
        Expansion expansion;
    };
    // The bottom frame stands for a container of no weight that holds only the top object.
    std::vector<Frame> stack { Frame { layout.objects, nullptr, 0, 0, Expansion {} } };
    stack.reserve(PropertyList::kMaxDepth + 1);
    // How many containers are open above the bottom frame.
    const auto nesting = [&stack] { return stack.size() - 1; };

    // Adds what a child expands to to the container on top of the stack.
    const auto add = [&](const Expansion& child) -> std::optional<Error> {
        Expansion& parent = stack.back().expansion;
        parent.values = std::min(parent.values + child.values, maxValues + 1);
        parent.bytes = std::min(parent.bytes + child.bytes, maxBytes + 1);
        parent.depth = std::max(parent.depth, child.depth);
        if (parent.values > maxValues)
            return tooMany(bounds.values);
        if (parent.bytes > maxBytes)
            return tooLarge(bounds.bytes);
        if (nesting() + size_t(child.depth) > size_t(PropertyList::kMaxDepth))
            return tooDeep();
        return std::nullopt;
    };
    // Opens a container on the stack, or adds a leaf to the container on top at once.
    const auto visit = [&](quint64 object) -> std::optional<Error> {
        const quint64 offset = layout.offsetOf(object);
        if (offset < 8 || offset >= layout.table)
            return notBinaryPlist();
        const int kind = layout.bytes[offset] >> 4;
        const std::optional<BinaryLayout::Extent> extent = layout.extentOf(offset, layout.table);
        // Data (0x4), ASCII (0x5), UTF-16 (0x6) and UTF-8 (0x7) strings weigh their contents.
        if (kind >= 0x4 && kind <= 0x7)
            return add(Expansion { 1, extent ? extent->count * (kind == 0x6 ? 2 : 1) : 0, 0 });
        // Arrays (0xA), sets (0xC, read as arrays) and dictionaries (0xD: keys, then values).
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return add(Expansion { 1, 0, 0 });
        const quint64 perEntry = kind == 0xD ? 2 : 1;
        if (!extent || extent->count > (layout.table - extent->start) / quint64(layout.refSize) / perEntry)
            return notBinaryPlist();
        if (nesting() + 1 > size_t(PropertyList::kMaxDepth))
            return tooDeep();
        state[object] = Open;
        stack.push_back(Frame { object, layout.bytes + extent->start, extent->count * perEntry, 0, Expansion { 1, 0, 0 } });
        return std::nullopt;
    };

    if (std::optional<Error> refused = visit(layout.top))
        return refused;
    while (stack.size() > 1) {
        Frame& frame = stack.back();
        if (frame.next == frame.refCount) {
            Expansion finished = frame.expansion;
            ++finished.depth;
            state[frame.object] = Done;
            done[frame.object] = finished;
            stack.pop_back();
            if (std::optional<Error> refused = add(finished))
                return refused;
            continue;
        }
        const quint64 child = bigEndian(frame.refs + frame.next * quint64(layout.refSize), layout.refSize);
        ++frame.next;
        if (child >= layout.objects)
            return notBinaryPlist();
        std::optional<Error> refused = state[child] == Open ? tooDeep()
            : state[child] == Done                          ? add(done[child])
                                                            : visit(child);
        if (refused)
            return refused;
    }
    return std::nullopt;
}

// Whether a binary property list holds a string or a dictionary key with a NUL character in it.
// libplist ends the process (an assertion) when such a value is asked for, so these files are refused
// before it parses them. Every object the offset table lists is looked at; a string object is ASCII
// (marker 0x5n), UTF-16 (0x6n) or UTF-8 (0x7n), its length in the marker or, for 15 and more, in an
// integer object right after it. What does not make sense to this scan is left to the parser, which
// refuses it. Each object is judged against sorted lists of where NULs are, so that many objects
// pointing into one long string cost no more than a look-up each.
bool binaryHoldsNulString(const QByteArray& data)
{
    const std::optional<BinaryLayout> layout = binaryLayout(data);
    if (!layout)
        return false;
    const uchar* bytes = layout->bytes;
    const quint64 end = layout->end;

    // Where a NUL byte is, and where a NUL UTF-16 unit could start (even and odd positions apart).
    std::vector<quint64> nulBytes;
    std::vector<quint64> nulUnits[2];
    for (quint64 at = 0; at < end; ++at) {
        if (bytes[at] != 0)
            continue;
        nulBytes.push_back(at);
        if (at + 1 < end && bytes[at + 1] == 0)
            nulUnits[at % 2].push_back(at);
    }
    const auto holdsOne = [](const std::vector<quint64>& positions, quint64 from, quint64 to) {
        const auto found = std::lower_bound(positions.begin(), positions.end(), from);
        return found != positions.end() && *found < to;
    };

    for (quint64 i = 0; i < layout->objects; ++i) {
        const quint64 offset = layout->offsetOf(i);
        if (offset >= end)
            continue;
        const int kind = bytes[offset] >> 4;
        if (kind != 0x5 && kind != 0x6 && kind != 0x7)
            continue;
        const std::optional<BinaryLayout::Extent> extent = layout->extentOf(offset, end);
        if (!extent)
            continue;
        const quint64 count = extent->count;
        const quint64 start = extent->start;
        const quint64 unit = kind == 0x6 ? 2 : 1;
        if (count > (end - start) / unit)
            continue;
        const quint64 stop = start + count * unit;
        if (unit == 1 ? holdsOne(nulBytes, start, stop) : holdsOne(nulUnits[start % 2], start, stop))
            return true;
    }
    return false;
}

std::optional<QVariant> toVariant(plist_t node, Error* error, int depth = 0)
{
    if (depth > PropertyList::kMaxDepth) {
        setError(error, tooDeep());
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer in an unsigned 64-bit field; negative numbers are stored in
        // two's complement, so the cast gives them back.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        // Read through the pointer: libplist's copying getter asserts on a NUL inside the string.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (text && std::memchr(text, 0, size_t(length))) {
            setError(error, nulInString());
            return std::nullopt;
        }
        return QVariant(QString::fromUtf8(text ? text : "", text ? qsizetype(length) : 0));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray value(bytes ? bytes : "", static_cast<qsizetype>(bytes ? length : 0));
        free(bytes);
        return QVariant(value);
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return QVariant(plistEpoch().addSecs(seconds));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        list.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            auto item = toVariant(plist_array_get_item(node, i), error, depth + 1);
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            auto item = toVariant(value, error, depth + 1);
            const QString name = QString::fromUtf8(key ? key : "");
            free(key);
            if (!item) {
                free(iter);
                return std::nullopt;
            }
            map.insert(name, *item);
        }
        free(iter);
        return QVariant(map);
    }
    default:
        setError(error, Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                              QStringLiteral("The property list holds a value of an unsupported kind.")));
        return std::nullopt;
    }
}

// The integer a property list holds for a value of an integer type; none for any other type. An
// unsigned value above the largest signed 64-bit integer cannot be held (`tooLarge`).
std::optional<qint64> plistInteger(const QVariant& value, bool* tooLarge)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
            *tooLarge = true;
            return std::nullopt;
        }
        return qint64(value.toULongLong());
    default:
        return std::nullopt;
    }
}

plist_t fromVariant(const QVariant& value, Error* error)
{
    bool tooLarge = false;
    if (const std::optional<qint64> number = plistInteger(value, &tooLarge))
        return plist_new_uint(static_cast<uint64_t>(*number));
    if (tooLarge) {
        setError(error, unsupported(QStringLiteral("An integer is too large for a property list.")));
        return nullptr;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) {
            setError(error, unsupported(QStringLiteral("An invalid date cannot be written.")));
            return nullptr;
        }
        const std::optional<int32_t> seconds = plistSeconds(date);
        if (!seconds) {
            setError(error, unsupported(QStringLiteral("The date %1 is out of the range a property list can hold.")
                                            .arg(date.toString(Qt::ISODate))));
            return nullptr;
        }
        return plist_new_date(*seconds, 0);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_t child = fromVariant(item, error);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = fromVariant(it.value(), error);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        setError(error, unsupported(QStringLiteral("A value of type %1 cannot be written to a property list.")
                                        .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "null"))));
        return nullptr;
    }
}

// Writes the XML libplist writes for a value (its layout: a tab per level, "<dict/>" and "<array/>"
// when empty, '&', '<' and '>' escaped, strings and keys as UTF-8 cut at a NUL as the library's C
// strings are, integers signed, dates in whole UTC seconds), without building and freeing a tree of
// the library's nodes: the timers file holds one node per binding field, hundreds of thousands at a
// time. What it does not write itself (reals, data, a value that cannot be written, a key that could
// collide with another once converted) it leaves to the library, whole.
class XmlWriter {
public:
    explicit XmlWriter(QByteArray& out) : m_out(out) {}

    bool write(const QVariant& value, int depth)
    {
        bool tooLarge = false;
        if (const std::optional<qint64> number = plistInteger(value, &tooLarge))
            return integer(*number, depth);
        switch (value.typeId()) {
        case QMetaType::Bool:
            indent(depth);
            m_out.append(value.toBool() ? "<true/>\n" : "<false/>\n");
            return true;
        case QMetaType::QString:
            string(*static_cast<const QString*>(value.constData()), depth);
            return true;
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            const std::optional<int32_t> seconds = date.isValid() ? plistSeconds(date) : std::nullopt;
            if (!seconds)
                return false;
            indent(depth);
            m_out.append("<date>");
            m_out.append(plistEpoch().addSecs(*seconds).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1());
            m_out.append("</date>\n");
            return true;
        }
        case QMetaType::QStringList:
            return array(*static_cast<const QStringList*>(value.constData()), depth, [&](const QString& item) {
                string(item, depth + 1);
                return true;
            });
        case QMetaType::QVariantList:
            return array(*static_cast<const QVariantList*>(value.constData()), depth,
                         [&](const QVariant& item) { return write(item, depth + 1); });
        case QMetaType::QVariantMap:
            return dict(*static_cast<const QVariantMap*>(value.constData()), depth);
        case QMetaType::QVariantHash:
            return dict(value.toMap(), depth);
        default:
            return false;
        }
    }

private:
    void indent(int depth) { m_out.append(depth, '\t'); }

    bool empty(const char* tag, int depth)
    {
        indent(depth);
        m_out.append(tag);
        return true;
    }

    void string(const QString& text, int depth)
    {
        indent(depth);
        m_out.append("<string>");
        escaped(text);
        m_out.append("</string>\n");
    }

    template <typename List, typename WriteItem>
    bool array(const List& list, int depth, WriteItem writeItem)
    {
        if (list.isEmpty())
            return empty("<array/>\n", depth);
        indent(depth);
        m_out.append("<array>\n");
        for (const auto& item : list) {
            if (!writeItem(item))
                return false;
        }
        indent(depth);
        m_out.append("</array>\n");
        return true;
    }

    bool integer(qint64 number, int depth)
    {
        indent(depth);
        m_out.append("<integer>");
        m_out.append(QByteArray::number(number));
        m_out.append("</integer>\n");
        return true;
    }

    bool dict(const QVariantMap& map, int depth)
    {
        if (map.isEmpty())
            return empty("<dict/>\n", depth);
        indent(depth);
        m_out.append("<dict>\n");
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // The library keeps one entry per key as UTF-8 up to a NUL: keys that would meet there
            // are left to it.
            if (it.key().contains(QChar(0)) || !it.key().isValidUtf16())
                return false;
            indent(depth + 1);
            m_out.append("<key>");
            escaped(it.key());
            m_out.append("</key>\n");
            if (!write(it.value(), depth + 1))
                return false;
        }
        indent(depth);
        m_out.append("</dict>\n");
        return true;
    }

    void escaped(const QString& text)
    {
        // Most strings of a timers file are plain ASCII (ids, UIDs, site names): copied straight in,
        // without a UTF-8 copy of each. Anything else takes the general way below.
        const qsizetype start = m_out.size();
        m_out.resize(start + text.size());
        char* out = m_out.data() + start;
        bool plain = true;
        for (const QChar c : text) {
            const char16_t unit = c.unicode();
            if (unit == 0 || unit >= 0x80 || unit == '&' || unit == '<' || unit == '>') {
                plain = false;
                break;
            }
            *out++ = char(unit);
        }
        if (plain)
            return;
        m_out.truncate(start);
        const QByteArray utf8 = text.toUtf8();
        const char* p = utf8.constData();
        const char* const end = p + qstrnlen(p, size_t(utf8.size()));
        const char* run = p;
        for (; p < end; ++p) {
            const char* entity = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : nullptr;
            if (!entity)
                continue;
            m_out.append(run, p - run);
            m_out.append(entity);
            run = p + 1;
        }
        m_out.append(run, end - run);
    }

    QByteArray& m_out;
};

} // namespace

std::optional<QVariant> PropertyList::fromData(const QByteArray& data, Error* error, const Bounds& bounds)
{
    const Error parseError(QString::fromLatin1(kErrorDomain), ParseFailed,
                           QStringLiteral("The data is not a property list."));
    if (data.isEmpty() || data.size() > std::numeric_limits<int32_t>::max()) {
        setError(error, parseError);
        return std::nullopt;
    }
    // libplist reads as binary what starts so, anything else as XML.
    const bool binary = data.startsWith("bplist00");
    const qint64 size = data.size();
    const Bounds within { std::min(bounds.bytes, size * kTextPerByte), std::min(bounds.values, size * kValuesPerByte) };
    if (const std::optional<Error> refused = binary ? binaryBeyondBounds(data, within) : XmlScan(data, within.values).run()) {
        setError(error, *refused);
        return std::nullopt;
    }
    if (binary && binaryHoldsNulString(data)) {
        setError(error, nulInString());
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (!root) {
        setError(error, parseError);
        return std::nullopt;
    }
    PlistPtr owner(root);
    return toVariant(root, error);
}

std::optional<QVariant> PropertyList::read(const QString& path, Error* error, const Bounds& bounds)
{
    const auto readFailed = [&](const QString& reason) {
        setError(error, Error(QString::fromLatin1(kErrorDomain), ReadFailed,
                              QStringLiteral("The file %1 could not be read: %2").arg(path, reason)));
        return std::nullopt;
    };
    // Opened without waiting, then checked: a FIFO or device at the path must neither block the
    // caller nor be read.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            setError(error, Error(QString::fromLatin1(kErrorDomain), FileNotFound,
                                  QStringLiteral("The file %1 does not exist.").arg(path)));
            return std::nullopt;
        }
        return readFailed(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return readFailed(QStringLiteral("it is not a regular file"));
    }
    const auto tooLargeFile = [&] {
        setError(error, Error(QString::fromLatin1(kErrorDomain), ParseFailed,
                              QStringLiteral("The file %1 is larger than %2 bytes.").arg(path).arg(bounds.bytes)));
        return std::nullopt;
    };
    if (status.st_size > bounds.bytes) {
        ::close(descriptor);
        return tooLargeFile();
    }
    // The whole file, but never much more than the bound, should it have grown since it was looked at.
    const std::optional<QByteArray> data = VdirFiles::readAll(descriptor, status.st_size, bounds.bytes);
    const int readError = errno;
    ::close(descriptor);
    if (!data)
        return readFailed(QString::fromLocal8Bit(std::strerror(readError)));
    if (data->size() > bounds.bytes)
        return tooLargeFile();
    Error parseError;
    auto value = fromData(*data, &parseError, bounds);
    if (!value) {
        parseError.message = QStringLiteral("The file %1 is not a valid property list: %2").arg(path, parseError.message);
        setError(error, parseError);
    }
    return value;
}

std::optional<QByteArray> PropertyList::toXml(const QVariant& value, Error* error)
{
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\">\n");
    if (XmlWriter(xml).write(value, 0)) {
        xml.append("</plist>\n");
        return xml;
    }
    return toXmlThroughLibrary(value, error);
}

std::optional<QByteArray> PropertyList::toXmlThroughLibrary(const QVariant& value, Error* error)
{
    plist_t root = fromVariant(value, error);
    if (!root)
        return std::nullopt;
    PlistPtr owner(root);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (!xml) {
        setError(error, Error(QString::fromLatin1(kErrorDomain), WriteFailed,
                              QStringLiteral("The property list could not be serialised.")));
        return std::nullopt;
    }
    QByteArray result(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    return result;
}

bool PropertyList::write(const QString& path, const QVariant& value, Error* error)
{
    Error serialiseError;
    const auto xml = toXml(value, &serialiseError);
    if (!xml) {
        qCWarning(lcPlatform).noquote() << "Writing" << path << "failed:" << serialiseError.message;
        setError(error, serialiseError);
        return false;
    }
    return writeXml(path, *xml, error);
}

bool PropertyList::writeXml(const QString& path, const QByteArray& xml, Error* error)
{
    const auto fail = [&](const QString& reason) {
        setError(error, Error(QString::fromLatin1(kErrorDomain), WriteFailed,
                              QStringLiteral("The file %1 could not be written: %2").arg(path, reason)));
        qCWarning(lcPlatform).noquote() << "Writing" << path << "failed:" << reason;
        return false;
    };

    if (!AppPaths::makePrivateFolder(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("its folder could not be created"));

    // A temporary file beside the target, synced and renamed over it, so that a crash or a full disk
    // never leaves a half-written file behind. Unlike QSaveFile, which writes into the target of a
    // link, rename(2) replaces a link at the path itself: a link there never leads the write to
    // another file.
    Error writeError;
    if (!VdirFiles::writeFile(path, xml, &writeError, QString::fromLatin1(kErrorDomain), nullptr,
                              VdirFiles::Sync::BeforeRename))
        return fail(writeError.message);
    return true;
}

QDateTime PropertyList::storableDate(const QDateTime& date)
{
    if (!date.isValid())
        return date;
    const qint64 seconds = std::clamp<qint64>(plistEpoch().secsTo(date.toUTC()), std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max());
    return plistEpoch().addSecs(seconds);
}

std::optional<QString> PropertyList::setAside(const QString& path)
{
    const QString stem = path + QStringLiteral(".unreadable-")
        + Clock::instance().now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    const auto taken = [](const QString& name) {
        const QFileInfo info(name);
        return info.exists() || info.isSymLink();
    };
    for (int n = 2; taken(aside); ++n)
        aside = stem + QStringLiteral("-%1").arg(n);
    // rename(2) moves a link itself, not what it points to.
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return std::nullopt;
    return aside;
}
