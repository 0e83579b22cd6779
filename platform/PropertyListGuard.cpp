#include "PropertyListGuard.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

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

Error tooManyKeyPairs()
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The dictionaries of the property list hold more than %1 pairs of keys.")
                     .arg(PropertyList::kKeyPairs));
}

Error tooManyKeyBytes()
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The dictionaries of the property list would have more than %1 bytes of keys compared.")
                     .arg(PropertyList::kKeyBytes));
}

// Adds to the pairs of keys a dictionary holds, and to their bytes, what one more key of `length` bytes
// brings when the dictionary already holds `entries` keys of `lengths` bytes between them: a pair with
// each of them, each pair counting both its keys (see PropertyList::kKeyBytes). None, or the reason.
// The product is checked before it could overflow; `lengths` is at most one key's length more than
// the bytes counted before, which are within the bound.
std::optional<Error> addKeyPairs(quint64 entries, quint64 lengths, quint64 length, quint64* pairs, quint64* bytes)
{
    *pairs += entries;
    if (*pairs > quint64(PropertyList::kKeyPairs))
        return tooManyKeyPairs();
    const quint64 bound = quint64(PropertyList::kKeyBytes);
    if (length > 0 && entries > bound / length)
        return tooManyKeyBytes();
    *bytes += entries * length + lengths;
    if (*bytes > bound)
        return tooManyKeyBytes();
    return std::nullopt;
}

Error tooManyEntityBytes()
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("Replacing the entities in the strings and keys of the property list would move more than %1 bytes.")
                     .arg(PropertyList::kEntityBytes));
}

Error notBinaryPlist()
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The data is not a binary property list."));
}

// Whether an XML property list nests arrays and dictionaries deeper than the limit, holds more values
// than `maxValues` (each element but <plist> counts) or more pairs of keys in its dictionaries than
// PropertyList::kKeyPairs, or pairs of more bytes than PropertyList::kKeyBytes, judged before libplist
// builds (and later frees, recursively) a tree of it, or whose strings and keys hold entities that
// would move more than PropertyList::kEntityBytes to replace. A key's bytes are those of its text as
// the reader holds it, entities replaced (each numeric one counted as the four bytes it may stand for).
// The scan reads the bytes as libplist 2.2's XML reader does: the same tokens, whitespace, quoting and
// ends of comments, processing instructions, DOCTYPE and CDATA, the same tags by the same names, the
// same elements with text, and it stops where that reader stops, so that what it counts is what the
// reader builds. Wherever the reader would refuse the file, or the scan cannot follow it, the file is
// refused here; a NUL byte in what the reader reads is refused too, as the reader's string functions
// would read the bytes around it otherwise.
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

    // The bytes the reader holds of a run of text [from, to) between comments and CDATA, where it
    // replaces each entity ("&...;") by the character it names: five names stand for one byte, a
    // number for at most four. The reader refuses any other entity, or an '&' without a ';' after it;
    // those are counted whole. Each replacement moves the rest of the run, from the ';' to its end, to
    // close the gap: those bytes go to `moved`.
    static qsizetype textLength(const char* from, const char* to, quint64* moved)
    {
        qsizetype length = to - from;
        while (const void* found = std::memchr(from, '&', size_t(to - from))) {
            const char* const amp = static_cast<const char*>(found);
            const void* end = std::memchr(amp, ';', size_t(to - amp));
            if (!end)
                break;
            const std::string_view name(amp + 1, size_t(static_cast<const char*>(end) - amp - 1));
            const bool named = name.starts_with("amp") || name.starts_with("apos") || name.starts_with("quot")
                || name.starts_with("lt") || name.starts_with("gt");
            if (named || name.starts_with('#'))
                length -= qsizetype(name.size()) + 2 - std::min<qsizetype>(named ? 1 : 4, qsizetype(name.size()) + 2);
            *moved += quint64(to - static_cast<const char*>(end));
            from = static_cast<const char*>(end) + 1;
        }
        return length;
    }

    // Past the text of element `tag` and its end tag; comments and CDATA in the text are skipped. The
    // length of the text as the reader holds it goes to `length`, when given. When the reader replaces
    // the entities of the text (`unescaped`: strings and keys), the bytes that moves go to m_entityBytes.
    bool skipText(std::string_view tag, bool unescaped, qsizetype* length = nullptr)
    {
        qsizetype held = 0;
        for (;;) {
            const char* const text = m_at;
            toChar('<');
            if (length || unescaped) {
                quint64 moved = 0;
                held += textLength(text, m_at, &moved);
                if (unescaped)
                    m_entityBytes += moved;
            }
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
                const char* const data = m_at;
                if (!skipPast("]]>", false))
                    return false;
                held += m_at - 3 - data;
            } else {
                return false;
            }
        }
        if (length)
            *length = held;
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
        // The containers that take values, the innermost (the one that takes the next value) last:
        // none before the first or after it closed. An empty first container takes what follows it
        // as the reader does, so there may be one more than the containers open.
        struct Parent {
            bool dict;
            quint64 entries; // the values a dictionary took so far
            quint64 keyLengths; // the bytes of their keys
        };
        std::vector<Parent> parents;
        qint64 values = 0;
        // Whether a <key> named the next value of a dictionary, its length, and the pairs of keys so
        // far and their bytes: the reader takes a <key> with text as the name of the next value when
        // none is pending, and puts every other element in a dictionary under the name pending (or
        // refuses it without).
        bool named = false;
        qsizetype keyLength = 0;
        quint64 keyPairs = 0;
        quint64 keyBytes = 0;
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
                named = false;
                parents.pop_back();
                if (parents.empty())
                    return std::nullopt; // the first container is closed: the reader stops
                continue;
            }
            if (++values > m_maxValues)
                return tooMany(m_maxValues);
            const bool inDict = !parents.empty() && parents.back().dict;
            const bool namesNext = inDict && tag == "key" && !empty && !named;
            if (inDict && !namesNext) {
                Parent& dict = parents.back();
                if (std::optional<Error> refused = addKeyPairs(dict.entries, dict.keyLengths, quint64(keyLength), &keyPairs, &keyBytes))
                    return refused;
                ++dict.entries;
                dict.keyLengths += quint64(keyLength);
            }
            named = namesNext;
            const bool container = tag == "dict" || tag == "array";
            if (container) {
                if (values == 1 || !empty) {
                    if (parents.size() == size_t(PropertyList::kMaxDepth))
                        return PropertyListGuard::tooDeep();
                    parents.push_back(Parent { tag == "dict", 0, 0 });
                }
                if (!empty)
                    open.push_back(tag == "dict" ? Open::Dict : Open::Array);
                continue;
            }
            if (tag != "key" && tag != "string" && tag != "integer" && tag != "real" && tag != "true"
                && tag != "false" && tag != "data" && tag != "date")
                return notXmlPlist();
            if (!empty && !skipText(tag, tag == "string" || tag == "key", namesNext ? &keyLength : nullptr))
                return notXmlPlist();
            if (m_entityBytes > quint64(PropertyList::kEntityBytes))
                return tooManyEntityBytes();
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
    // The bytes the reader would move to replace the entities of the strings and keys read so far.
    quint64 m_entityBytes = 0;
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

    // The most bytes the object `key` takes as a string in UTF-8 (up to three for each UTF-16 unit);
    // none for what is not a string (or lies outside the file, which the walk refuses).
    quint64 keyLength(quint64 key) const
    {
        if (key >= objects)
            return 0;
        const quint64 offset = offsetOf(key);
        if (offset < 8 || offset >= table)
            return 0;
        const int kind = bytes[offset] >> 4;
        if (kind < 0x5 || kind > 0x7)
            return 0;
        const std::optional<Extent> extent = extentOf(offset, table);
        return extent ? std::min(extent->count, table) * (kind == 0x6 ? 3 : 1) : 0;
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

// Whether a binary property list nests deeper than kMaxDepth or expands beyond `bounds`,
// PropertyList::kKeyPairs or kKeyBytes, judged from its object table before libplist builds the tree: libplist
// follows references recursively (a file nested 200,000 deep overflows its stack) and copies an object
// for each reference to it. The values count as PropertyList::Bounds says, the bytes as the strings'
// and data's contents would take written out once per reference, the pairs of keys of a dictionary and
// their bytes once per reference too, a key's bytes as many as it takes in UTF-8 at most. The objects reachable from the top are walked once each, without recursion, the
// walk's stack never deeper than the limit; what a container expands to is kept, so a container many
// others refer to costs a look-up per reference. A container that refers to itself, directly or not, is
// infinitely deep. Whatever the walk cannot follow (a broken trailer, an object or a reference outside
// the file) is refused here, as libplist would refuse it, so that nothing unchecked reaches it.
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

    const quint64 maxKeyPairs = quint64(PropertyList::kKeyPairs);
    const quint64 maxKeyBytes = quint64(PropertyList::kKeyBytes);
    // What an object expands to, each figure capped just beyond its bound.
    struct Expansion {
        quint64 values = 0;
        quint64 bytes = 0;
        int depth = 0;
        quint64 keyPairs = 0;
        quint64 keyBytes = 0;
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
        parent.keyPairs = std::min(parent.keyPairs + child.keyPairs, maxKeyPairs + 1);
        parent.keyBytes = std::min(parent.keyBytes + child.keyBytes, maxKeyBytes + 1);
        if (parent.values > maxValues)
            return tooMany(bounds.values);
        if (parent.bytes > maxBytes)
            return tooLarge(bounds.bytes);
        if (parent.keyPairs > maxKeyPairs)
            return tooManyKeyPairs();
        if (parent.keyBytes > maxKeyBytes)
            return tooManyKeyBytes();
        if (nesting() + size_t(child.depth) > size_t(PropertyList::kMaxDepth))
            return PropertyListGuard::tooDeep();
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
            return PropertyListGuard::tooDeep();
        const uchar* const refs = layout.bytes + extent->start;
        Expansion own { 1, 0, 0, 0, 0 };
        if (kind == 0xD) {
            quint64 lengths = 0;
            for (quint64 entry = 0; entry < extent->count; ++entry) {
                const quint64 length = layout.keyLength(bigEndian(refs + entry * quint64(layout.refSize), layout.refSize));
                if (std::optional<Error> refused = addKeyPairs(entry, lengths, length, &own.keyPairs, &own.keyBytes))
                    return refused;
                lengths += length;
            }
        }
        state[object] = Open;
        stack.push_back(Frame { object, refs, extent->count * perEntry, 0, own });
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
        std::optional<Error> refused = state[child] == Open ? PropertyListGuard::tooDeep()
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

} // namespace

Error PropertyListGuard::nulInString()
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The property list holds a string or key with a NUL character."));
}

Error PropertyListGuard::tooDeep()
{
    return Error(QString::fromLatin1(PropertyList::kErrorDomain), PropertyList::ParseFailed,
                 QStringLiteral("The property list nests arrays and dictionaries deeper than %1 levels.")
                     .arg(PropertyList::kMaxDepth));
}

std::optional<Error> PropertyListGuard::refusal(const QByteArray& data, const PropertyList::Bounds& bounds)
{
    if (!data.startsWith("bplist00"))
        return XmlScan(data, bounds.values).run();
    if (std::optional<Error> refused = binaryBeyondBounds(data, bounds))
        return refused;
    if (binaryHoldsNulString(data))
        return nulInString();
    return std::nullopt;
}
