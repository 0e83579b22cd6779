#include "PropertyList.h"

#include "AppPaths.h"
#include "Clock.h"
#include "Log.h"
#include "PropertyListGuard.h"
#include "VdirFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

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


std::optional<QVariant> toVariant(plist_t node, Error* error, int depth = 0)
{
    if (depth > PropertyList::kMaxDepth) {
        setError(error, PropertyListGuard::tooDeep());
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
            setError(error, PropertyListGuard::nulInString());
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
    // Arrays and dictionaries are walked with the library's iterators, item after item: what libplist
    // reads from a binary file keeps its items in a list without an index, so that looking items up
    // by position would walk the list from its start each time.
    case PLIST_ARRAY: {
        QVariantList list;
        list.reserve(plist_array_get_size(node));
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        const std::unique_ptr<void, decltype(&free)> iterOwner(iter, &free);
        for (;;) {
            plist_t value = nullptr;
            plist_array_next_item(node, iter, &value);
            if (!value)
                break;
            auto item = toVariant(value, error, depth + 1);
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
        const std::unique_ptr<void, decltype(&free)> iterOwner(iter, &free);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            const std::unique_ptr<char, decltype(&free)> keyOwner(key, &free);
            if (!value)
                break;
            auto item = toVariant(value, error, depth + 1);
            if (!item)
                return std::nullopt;
            map.insert(QString::fromUtf8(key ? key : ""), *item);
        }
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
    const qint64 size = data.size();
    const Bounds within { std::min(bounds.bytes, size * kTextPerByte), std::min(bounds.values, size * kValuesPerByte) };
    if (const std::optional<Error> refused = PropertyListGuard::refusal(data, within)) {
        setError(error, *refused);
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

namespace {

// The reader replaces each entity of a text by moving the rest of the text up to close the gap, so a
// long text full of "&amp;", "&lt;" or "&gt;" (a name of many '&' or '>' characters) costs it the square
// of its length, and a file the program wrote could be beyond what it reads again. A comment, which
// the reader skips, ends the text it moves: one before every kEntitiesPerRun-th entity keeps the
// bytes moved within kEntitiesPerRun times the size of the file.
constexpr int kEntitiesPerRun = 16;

QByteArray withShortEntityRuns(QByteArray xml)
{
    if (xml.count('&') <= kEntitiesPerRun)
        return xml;
    QByteArray out;
    out.reserve(xml.size() + xml.size() / 8);
    int inRun = 0;
    // An '&' of the written XML only ever starts an entity in a text: tags and the head hold none.
    for (const char c : std::as_const(xml)) {
        if (c == '<') {
            inRun = 0;
        } else if (c == '&' && ++inRun > kEntitiesPerRun) {
            out.append("<!---->");
            inRun = 1;
        }
        out.append(c);
    }
    return out;
}

} // namespace

std::optional<QByteArray> PropertyList::toXml(const QVariant& value, Error* error)
{
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\">\n");
    if (XmlWriter(xml).write(value, 0)) {
        xml.append("</plist>\n");
        return withShortEntityRuns(std::move(xml));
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
    return withShortEntityRuns(std::move(result));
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
