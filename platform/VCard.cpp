/*
 * Reads one vCard from bytes into a Contact and writes a Contact back as vCard 3.0 text. Reading
 * splits the bytes into physical lines, then joins folded and quoted-printable continuations into
 * logical lines. It finds the BEGIN:VCARD marker and parses each line into a Property (group,
 * name, merged parameters, decoded text). mapProperties then fills the Contact's fields and keeps
 * every property it does not map in otherProperties. Labels travel either as TYPE tokens or as a
 * grouped X-ABLabel line: labelFromTypes and labelFromABLabel read them, and typesForLabel with
 * ListWriter writes them. CardWriter encodes parameters and folds every written line.
 */
#include "VCard.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace {

// ---------------------------------------------------------------------------------------------
// Labels

const QString kHome = QStringLiteral("home");
const QString kWork = QStringLiteral("work");
const QString kOther = QStringLiteral("other");
const QString kMobile = QStringLiteral("mobile");
const QString kIPhone = QStringLiteral("iPhone");
const QString kMain = QStringLiteral("main");
const QString kPager = QStringLiteral("pager");
const QString kHomeFax = QStringLiteral("home fax");
const QString kWorkFax = QStringLiteral("work fax");
const QString kHomePage = QStringLiteral("home page");

enum class ListKind { Phone, Email, Url, Address, Message };

// The tests run in a fixed order, so the first match wins. A phone with FAX is "home fax" only
// when HOME is there without WORK; FAX with both or with neither gives "work fax". TYPE=CELL,HOME
// gives "mobile", not "home", because the phone tokens are checked before HOME. When HOME and WORK
// are both present, HOME wins.
QString labelFromTypes(ListKind kind, const QSet<QString>& types)
{
    const bool home = types.contains(QStringLiteral("HOME"));
    const bool work = types.contains(QStringLiteral("WORK"));
    switch (kind) {
    case ListKind::Phone:
        if (types.contains(QStringLiteral("FAX")))
            return home && !work ? kHomeFax : kWorkFax;
        if (types.contains(QStringLiteral("IPHONE")))
            return kIPhone;
        if (types.contains(QStringLiteral("CELL")) || types.contains(QStringLiteral("MOBILE")))
            return kMobile;
        if (types.contains(QStringLiteral("MAIN")))
            return kMain;
        if (types.contains(QStringLiteral("PAGER")))
            return kPager;
        break;
    case ListKind::Url:
        if (types.contains(QStringLiteral("HOMEPAGE")) && !home && !work)
            return kHomePage;
        break;
    default:
        break;
    }
    if (home)
        return kHome;
    if (work)
        return kWork;
    return kOther;
}

// TYPE tokens a label is written as; nothing when the label needs an X-ABLabel of its own.
std::optional<QStringList> typesForLabel(ListKind kind, const QString& label)
{
    // Each label here reads back as itself through labelFromTypes. "iPhone" writes
    // IPHONE,CELL,VOICE, and IPHONE is tested before CELL. A phone's "other" writes only VOICE,
    // which carries neither HOME nor WORK and so reads back as "other".
    switch (kind) {
    case ListKind::Phone:
        if (label == kHome) return QStringList{"HOME", "VOICE"};
        if (label == kWork) return QStringList{"WORK", "VOICE"};
        if (label == kMobile) return QStringList{"CELL", "VOICE"};
        if (label == kIPhone) return QStringList{"IPHONE", "CELL", "VOICE"};
        if (label == kMain) return QStringList{"MAIN"};
        if (label == kPager) return QStringList{"PAGER"};
        if (label == kHomeFax) return QStringList{"HOME", "FAX"};
        if (label == kWorkFax) return QStringList{"WORK", "FAX"};
        if (label == kOther) return QStringList{"VOICE"};
        return std::nullopt;
    case ListKind::Email:
        if (label == kHome) return QStringList{"INTERNET", "HOME"};
        if (label == kWork) return QStringList{"INTERNET", "WORK"};
        if (label == kOther) return QStringList{"INTERNET"};
        return std::nullopt;
    case ListKind::Url:
        if (label == kHomePage) return QStringList{"HOMEPAGE"};
        // The URL labels home, work and other share the address tokens; "home page" is the only
        // URL-specific label.
        [[fallthrough]];
    case ListKind::Address:
    case ListKind::Message:
        if (label == kHome) return QStringList{"HOME"};
        if (label == kWork) return QStringList{"WORK"};
        // "other" needs no token at all: with neither HOME nor WORK, labelFromTypes already falls
        // back to "other".
        if (label == kOther) return QStringList{};
        return std::nullopt;
    }
    // Reached only for a kind value outside the enum.
    return std::nullopt;
}

// The address book's own label texts, "_$!<Mobile>!$_", and plain labels.
QString labelFromABLabel(const QString& text)
{
    // Only text wrapped in the address book's markers is unwrapped. "_$!<HomeFax>!$_" gives the
    // inner text "HomeFax", looked up as "homefax", which maps to "home fax". An unknown inner
    // text such as "_$!<Custom>!$_" gives "Custom", and unwrapped text such as "Gym" is returned
    // unchanged.
    if (!text.startsWith(QStringLiteral("_$!<")) || !text.endsWith(QStringLiteral(">!$_")) || text.size() < 8)
        return text;
    const QString inner = text.mid(4, text.size() - 8);
    static const QHash<QString, QString> known{
        {"home", kHome}, {"work", kWork}, {"other", kOther}, {"mobile", kMobile}, {"iphone", kIPhone},
        {"main", kMain}, {"pager", kPager}, {"homefax", kHomeFax}, {"workfax", kWorkFax},
        {"homepage", kHomePage}};
    return known.value(inner.toLower(), inner);
}

// ---------------------------------------------------------------------------------------------
// Text helpers

QString sanitize(QString text)
{
    // Lone surrogates (from odd charsets) would not survive a UTF-8 round trip.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate directly followed by a low one is a valid pair, so both are skipped.
        // Any other surrogate becomes U+FFFD, for example a low surrogate standing first or a high
        // surrogate at the very end.
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            text[i] = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

// UTF-8 with invalid sequences as U+FFFD. Unlike QString::fromUtf8, a byte-order mark that starts
// a value stays: it is part of the text, and writing must give it back.
QString utf8Text(const QByteArray& bytes)
{
    // Stateless: each call decodes its bytes alone, with no state carried over from an earlier
    // value.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

QString normalizeNewlines(QString text)
{
    // CRLF must be replaced before lone CR; otherwise "\r\n" would turn into two newlines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Raw values (URIs, kept properties) hold no line break; one becomes the escape "\n".
QString rawValue(const QString& text)
{
    QString value = normalizeNewlines(text);
    // Example: "a\r\nb" becomes "a" followed by a backslash, "n" and "b".
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return value;
}

QString unescapeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if (next == QLatin1Char('n') || next == QLatin1Char('N')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (next == QLatin1Char(',') || next == QLatin1Char(';') || next == QLatin1Char('\\')) {
                out += next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Newlines are normalised first, so "\r\n" gives a single "\n" escape. A colon is not escaped,
// because values are taken after the first colon outside quotes.
QString escapeText(const QString& text)
{
    const QString plain = normalizeNewlines(text);
    QString out;
    out.reserve(plain.size() + 8);
    for (const QChar c : plain) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case ',': out += QStringLiteral("\\,"); break;
        case ';': out += QStringLiteral("\\;"); break;
        default: out += c;
        }
    }
    return out;
}

enum class Shield { Escapes, Quotes };

// Splits on `separator` where it is not escaped (values) or not inside double quotes (parameters); the
// parts keep their escapes and quotes.
QStringList splitOn(const QString& text, QChar separator, Shield shield)
{
    // In Escapes mode, a backslash and the character after it are copied together and never split.
    // For example, "a\;b;c" gives "a\;b" and "c". In Quotes mode the quote characters toggle the
    // state and are copied too. The result always has at least one part: empty text gives one
    // empty part.
    QStringList parts;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (shield == Shield::Escapes && c == QLatin1Char('\\') && i + 1 < text.size()) {
            current += c;
            current += text.at(++i);
            continue;
        }
        if (shield == Shield::Quotes && c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;
    return parts;
}

QStringList splitUnescaped(const QString& text, QChar separator)
{
    return splitOn(text, separator, Shield::Escapes);
}

QStringList splitOutsideQuotes(const QString& text, QChar separator)
{
    return splitOn(text, separator, Shield::Quotes);
}

// Letters, digits, '-' and '_' in ASCII only. Empty text passes only when allowEmpty is set, which
// is used for a missing group.
bool isNameToken(const QString& text, bool allowEmpty)
{
    if (text.isEmpty())
        return allowEmpty;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
    });
}

QString decodeParameterValue(const QString& text)
{
    // RFC 6868: ^n newline, ^^ caret, ^' double quote; other carets stay.
    QString out;
    // A caret followed by any other character, or a caret at the end, is kept as it is.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('^') && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if (next == QLatin1Char('n') || next == QLatin1Char('N')) { out += QLatin1Char('\n'); ++i; continue; }
            if (next == QLatin1Char('^')) { out += QLatin1Char('^'); ++i; continue; }
            if (next == QLatin1Char('\'')) { out += QLatin1Char('"'); ++i; continue; }
        }
        out += c;
    }
    return out;
}

// This is the inverse of decodeParameterValue. A double quote inside the value has already become
// ^' by the time the value is wrapped, so the wrapping quotes cannot be confused with the content.
// A value holding ':', ';' or ',' is quoted so that reading does not split there; "a,b" is written
// as "a,b" in double quotes.
QString encodeParameterValue(const QString& value)
{
    QString out;
    for (const QChar c : normalizeNewlines(value)) {
        switch (c.unicode()) {
        case '^': out += QStringLiteral("^^"); break;
        case '\n': out += QStringLiteral("^n"); break;
        case '"': out += QStringLiteral("^'"); break;
        default: out += c;
        }
    }
    if (out.contains(QLatin1Char(':')) || out.contains(QLatin1Char(';')) || out.contains(QLatin1Char(',')))
        return QLatin1Char('"') + out + QLatin1Char('"');
    return out;
}

// Removes every double quote in the text, not only the pair around it.
QString withoutQuotes(QString text)
{
    text.remove(QLatin1Char('"'));
    return text;
}

// "=" followed by two hex digits becomes that byte; "=41" gives 'A'. An "=" followed by anything
// else, such as "=ZZ", or one near the end without two digits after it is kept. Soft line breaks
// were already removed in logicalLines.
QByteArray decodeQuotedPrintable(const QByteArray& input)
{
    QByteArray out;
    out.reserve(input.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (input[i] == '=' && i + 2 < input.size() && hex(input[i + 1]) >= 0 && hex(input[i + 2]) >= 0) {
            out += char(hex(input[i + 1]) * 16 + hex(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

// Base64 that was folded across lines can carry spaces or line breaks; fromBase64 needs them gone.
QByteArray withoutWhitespace(const QByteArray& input)
{
    QByteArray out;
    out.reserve(input.size());
    for (const char c : input)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            out += c;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

struct LogicalLine {
    // The bytes after unfolding, and the number of the first physical line (counted from 1), which
    // error messages cite.
    QByteArray bytes;
    int lineNumber = 0;
};

struct Property {
    QString group;
    QString name;
    // Parameters keep the order of their first appearance, with keys in upper case. A key that
    // appears again adds its values to the earlier entry.
    QList<QPair<QString, QStringList>> parameters;
    QString text;       // decoded value (escapes intact)
    bool binary = false; // BASE64 / b: `text` holds the base64 characters
    int lineNumber = 0;

    QStringList parameter(const QString& name) const
    {
        for (const auto& [key, values] : parameters)
            if (key == name)
                return values;
        return {};
    }
    bool hasParameter(const QString& name) const
    {
        return std::any_of(parameters.begin(), parameters.end(), [&](const auto& p) { return p.first == name; });
    }
    // parseHead splits a parameter only on commas outside quotes, so TYPE="home,work" arrives as
    // one value. The values are split on commas again here and upper-cased, so type=home matches
    // HOME.
    QSet<QString> types() const
    {
        QSet<QString> set;
        for (const QString& value : parameter(QStringLiteral("TYPE")))
            for (const QString& token : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                set.insert(token.trimmed().toUpper());
        return set;
    }
    // 1 for TYPE=pref, n for PREF=n, 0 when not preferred.
    int preference() const
    {
        // TYPE=PREF ranks 1, whatever PREF=n also says. A PREF value of 0, a negative one or one
        // that is not a number counts as not preferred.
        if (types().contains(QStringLiteral("PREF")))
            return 1;
        const QStringList pref = parameter(QStringLiteral("PREF"));
        if (!pref.isEmpty()) {
            bool ok = false;
            const int rank = pref.first().toInt(&ok);
            if (ok && rank > 0)
                return rank;
        }
        return 0;
    }
};

// Returns the first colon outside double quotes, so a parameter such as X-A="b:c" does not end the
// head. Returns -1 when there is none.
qsizetype headEnd(const QByteArray& line)
{
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return -1;
}

// Declared early because isQuotedPrintableHead needs it before its definition.
std::optional<Property> parseHead(const QByteArray& line, qsizetype end);

bool isQuotedPrintableHead(const QByteArray& line)
{
    // The cheap substring test skips the full parse for most lines. Only the first ENCODING value
    // counts, so X-FOO=QUOTED-PRINTABLE does not make a line quoted-printable, while a bare
    // QUOTED-PRINTABLE does.
    const qsizetype end = headEnd(line);
    if (end <= 0 || !line.left(end).toUpper().contains("QUOTED-PRINTABLE"))
        return false;
    const std::optional<Property> head = parseHead(line, end);
    return head && head->parameter(QStringLiteral("ENCODING")).value(0).toUpper() == QLatin1String("QUOTED-PRINTABLE");
}

QList<LogicalLine> logicalLines(const QByteArray& data)
{
    QList<QPair<QByteArray, int>> physical;
    qsizetype start = 0;
    int number = 1;
    // The loop runs up to i == size, so a last line without a line break is taken as well. CR, LF
    // and CRLF each end one physical line, and numbering starts at 1.
    for (qsizetype i = 0; i <= data.size(); ++i) {
        if (i == data.size() || data[i] == '\r' || data[i] == '\n') {
            physical.append({data.mid(start, i - start), number++});
            if (i < data.size() && data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }

    QList<LogicalLine> lines;
    bool quotedPrintable = false;
    for (const auto& [bytes, lineNumber] : physical) {
        // After a quoted-printable head, a trailing "=" is a soft break: the '=' is dropped and
        // the next physical line is appended unchanged. "NOTE;ENCODING=QUOTED-PRINTABLE:a="
        // followed by "b" gives "...:ab". The flag stays set while continuations are joined.
        if (!lines.isEmpty() && quotedPrintable && lines.last().bytes.endsWith('=')) {
            lines.last().bytes.chop(1);
            lines.last().bytes += bytes;
            continue;
        }
        // A line that starts with a space or tab continues the previous one, minus that single
        // character: " rest" appends "rest". A leading space of the very first line does not
        // count.
        if (!lines.isEmpty() && !bytes.isEmpty() && (bytes[0] == ' ' || bytes[0] == '\t')) {
            lines.last().bytes += bytes.mid(1);
            continue;
        }
        if (bytes.isEmpty())
            continue;
        // A byte-order mark also starts the cards of files joined together.
        lines.append({bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes, lineNumber});
        // Whether a logical line is quoted-printable is decided from its first physical line
        // alone.
        quotedPrintable = isQuotedPrintableHead(bytes);
    }
    return lines;
}

bool isMarker(const LogicalLine& line, const char* name)
{
    // Only a line whose value is VCARD can be one; most lines are told apart here without a copy.
    const QByteArray& bytes = line.bytes;
    qsizetype last = bytes.size();
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };  // as QByteArray::trimmed
    while (last > 0 && isSpace(bytes.at(last - 1)))
        --last;
    if (last < 5 || qstrnicmp(bytes.constData() + last - 5, "VCARD", 5) != 0)
        return false;
    const qsizetype end = headEnd(line.bytes);
    if (end < 0)
        return false;
    // The parameters are dropped and the name is upper-cased without its group, so
    // "item1.begin;x=y: vcard" counts as a BEGIN marker. Both the name and the trimmed value must
    // match.
    QByteArray head = line.bytes.left(end);
    if (const qsizetype semicolon = head.indexOf(';'); semicolon >= 0)
        head.truncate(semicolon);
    head = head.trimmed().toUpper();
    const qsizetype dot = head.indexOf('.');
    if (dot >= 0)
        head = head.mid(dot + 1);
    return head == name && line.bytes.mid(end + 1).trimmed().toUpper() == "VCARD";
}

std::optional<Property> parseHead(const QByteArray& line, qsizetype end)
{
    // The head is decoded as UTF-8, and its first piece (split on ';' outside quotes) is
    // "[group.]name". The group is what comes before the first dot and keeps its case; the name is
    // upper-cased.
    const QString head = sanitize(utf8Text(line.left(end)));
    const QStringList pieces = splitOutsideQuotes(head, QLatin1Char(';'));

    Property property;
    QString name = pieces.first().trimmed();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        property.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    property.name = name.toUpper();
    // A name that is empty or has a character outside isNameToken, such as "X FOO", makes the
    // whole line unparsable. An empty group is allowed.
    if (!isNameToken(property.name, false) || !isNameToken(property.group, true))
        return std::nullopt;

    for (qsizetype i = 1; i < pieces.size(); ++i) {
        // Only the name is trimmed: white space inside a value belongs to it.
        const QString piece = pieces.at(i);
        // Empty pieces, as in "TEL;;TYPE=HOME", are skipped.
        if (piece.trimmed().isEmpty())
            continue;
        QString key;
        QStringList values;
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0) {
            // A bare vCard 2.1 parameter: an encoding or a type.
            const QString bare = withoutQuotes(piece.trimmed());
            static const QSet<QString> encodings{"BASE64", "QUOTED-PRINTABLE", "8BIT", "7BIT", "B"};
            // For example, "TEL;CELL;QUOTED-PRINTABLE" gives TYPE=[CELL] and
            // ENCODING=[QUOTED-PRINTABLE]. The bare value keeps its case; comparisons upper-case
            // it later.
            key = encodings.contains(bare.toUpper()) ? QStringLiteral("ENCODING") : QStringLiteral("TYPE");
            values << decodeParameterValue(bare);
        } else {
            key = piece.left(equals).trimmed().toUpper();
            // Values are split on commas outside quotes, then the quotes are removed and caret
            // escapes are decoded.
            for (const QString& value : splitOutsideQuotes(piece.mid(equals + 1), QLatin1Char(',')))
                values << decodeParameterValue(withoutQuotes(value));
        }
        // A parameter with an empty or odd key, such as "=x", is dropped on its own; the rest of
        // the line still parses.
        if (!isNameToken(key, false))
            continue;
        auto existing = std::find_if(property.parameters.begin(), property.parameters.end(),
                                     [&](const auto& p) { return p.first == key; });
        // Repeated keys merge: "TEL;TYPE=HOME;TYPE=FAX" gives TYPE=[HOME, FAX].
        if (existing != property.parameters.end())
            existing->second += values;
        else
            property.parameters.append({key, values});
    }
    return property;
}

// Whether the line surely holds none of `names`: its name (before any parameter or the value, without
// its group) is made of plain name characters and is none of them. A less plain line is parsed.
bool namesNoneOf(const QByteArray& line, const QList<QByteArray>& names)
{
    // The scan stops at the first ';' or ':' without regard to quotes. A '_' or any other
    // character outside letters, digits, '-' and '.' sends the line to the full parse. The name is
    // upper-cased before the lookup, so only upper-case entries in `names` can match. With names
    // ["FN"], "item1.fn;x=y:Ann" is parsed, while "TEL:1" is skipped.
    qsizetype end = 0;
    while (end < line.size() && line.at(end) != ';' && line.at(end) != ':')
        ++end;
    const QByteArray head = line.left(end).trimmed();
    for (const char c : head)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    const qsizetype dot = head.indexOf('.');
    return !names.contains((dot >= 0 ? head.mid(dot + 1) : head).toUpper());
}

std::optional<Property> parseLine(const LogicalLine& line)
{
    const qsizetype end = headEnd(line.bytes);
    // A line with no colon outside quotes, or one that starts with a colon, has no name and is
    // dropped.
    if (end <= 0)
        return std::nullopt;
    std::optional<Property> parsed = parseHead(line.bytes, end);
    if (!parsed)
        return std::nullopt;
    Property& property = *parsed;
    property.lineNumber = line.lineNumber;
    QByteArray value = line.bytes.mid(end + 1);
    const QString encoding = property.parameter(QStringLiteral("ENCODING")).value(0).toUpper();
    // Quoted-printable is undone first; only then is the text decoded from base64 or from a
    // charset.
    if (encoding == QLatin1String("QUOTED-PRINTABLE"))
        value = decodeQuotedPrintable(value);
    if (encoding == QLatin1String("BASE64") || encoding == QLatin1String("B")) {
        property.binary = true;
        property.text = sanitize(utf8Text(withoutWhitespace(value)));
    } else {
        const QString charset = property.parameter(QStringLiteral("CHARSET")).value(0);
        QString text;
        if (charset.isEmpty()) {
            text = utf8Text(value);
        } else {
            // A charset name the decoder does not know falls back to reading the bytes as Latin-1.
            QStringDecoder decoder(charset.toLatin1().constData(), QStringDecoder::Flag::Stateless);
            text = decoder.isValid() ? decoder.decode(value) : QString::fromLatin1(value);
        }
        // rawValue turns newline characters, such as those decoded from "=0D=0A", into "\n"
        // escapes. The text then keeps the same escaped form as the other values.
        property.text = rawValue(sanitize(text));
    }
    // The text is no longer in the declared encoding or charset, so those parameters go. A binary
    // value gets ENCODING=b back, so a kept property is written again as base64.
    property.parameters.removeIf([](const auto& p) {
        return p.first == QLatin1String("ENCODING") || p.first == QLatin1String("CHARSET");
    });
    if (property.binary)
        property.parameters.append({QStringLiteral("ENCODING"), {QStringLiteral("b")}});
    return property;
}

bool parseBirthday(const Property& property, Contact* contact)
{
    // The time after 'T' is ignored. The accepted forms are "--MMDD", "--MM-DD" (every '-' after
    // the leading "--" is removed), "YYYYMMDD" and "YYYY-MM-DD", in ASCII digits only. "--12-3"
    // fails, because four digits are needed.
    QString text = property.text.trimmed();
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    if (t >= 0)
        text = text.left(t);
    int year = 0, month = 0, day = 0;
    auto digits = [](const QString& s) { return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }); };
    if (text.startsWith(QStringLiteral("--"))) {
        QString rest = text.mid(2);
        rest.remove(QLatin1Char('-'));
        if (rest.size() != 4 || !digits(rest))
            return false;
        month = rest.left(2).toInt();
        day = rest.mid(2).toInt();
    } else {
        QString compact = text;
        if (compact.size() == 10 && compact.at(4) == QLatin1Char('-') && compact.at(7) == QLatin1Char('-'))
            compact.remove(QLatin1Char('-'));
        if (compact.size() != 8 || !digits(compact))
            return false;
        year = compact.left(4).toInt();
        month = compact.mid(4, 2).toInt();
        day = compact.mid(6, 2).toInt();
        // Year 0000 is rejected; year 0 means "no year" in the Contact.
        if (year < 1)
            return false;
        // When X-APPLE-OMIT-YEAR equals the year, the year is unknown. "1604-02-29" with
        // X-APPLE-OMIT-YEAR=1604 gives year 0, month 2, day 29.
        const QString omitted = property.parameter(QStringLiteral("X-APPLE-OMIT-YEAR")).value(0);
        if (!omitted.isEmpty() && omitted.toInt() == year)
            year = 0;
    }
    // A date without a year is checked against 2000, a leap year, so February 29 is accepted.
    if (!QDate(year ? year : 2000, month, day).isValid())
        return false;
    contact->birthYear = year;
    contact->birthMonth = month;
    contact->birthDay = day;
    return true;
}

bool parsePhoto(const Property& property, Contact* contact)
{
    // Binary, data: URIs (base64 or percent-encoded) and any other non-empty text are accepted;
    // the last is kept untrimmed as photoUri. A decode that yields no bytes fails, so a later
    // PHOTO line can still be taken.
    if (property.binary) {
        const QByteArray bytes = QByteArray::fromBase64(property.text.toLatin1());
        if (bytes.isEmpty())
            return false;
        contact->photo = bytes;
        return true;
    }
    const QString text = property.text.trimmed();
    if (text.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = text.indexOf(QLatin1Char(','));
        if (comma < 0)
            return false;
        const QString meta = text.mid(5, comma - 5);
        const QByteArray payload = text.mid(comma + 1).toUtf8();
        const QByteArray bytes = meta.endsWith(QStringLiteral(";base64"), Qt::CaseInsensitive)
            ? QByteArray::fromBase64(withoutWhitespace(payload))
            : QByteArray::fromPercentEncoding(payload);
        if (bytes.isEmpty())
            return false;
        contact->photo = bytes;
        return true;
    }
    if (text.isEmpty())
        return false;
    contact->photoUri = property.text;
    return true;
}

template <typename Entry>
void markPrimary(QList<Entry>* list, const QList<int>& preferences)
{
    // The lowest positive preference wins, and ties go to the earliest entry. Preferences [0, 2,
    // 1, 1] mark index 2. With no positive preference, no entry is primary. `preferences` has to
    // run parallel to `list`.
    int best = -1;
    for (int i = 0; i < list->size(); ++i)
        if (preferences.at(i) > 0 && (best < 0 || preferences.at(i) < preferences.at(best)))
            best = i;
    for (int i = 0; i < list->size(); ++i)
        (*list)[i].primary = i == best;
}

const QHash<QString, QString>& instantMessageProperties()
{
    // Maps the per-service property names to service names; both Skype properties map to "Skype".
    static const QHash<QString, QString> names{
        {"X-AIM", "AIM"}, {"X-JABBER", "Jabber"}, {"X-ICQ", "ICQ"}, {"X-MSN", "MSN"},
        {"X-YAHOO", "Yahoo"}, {"X-SKYPE", "Skype"}, {"X-SKYPE-USERNAME", "Skype"},
        {"X-GADUGADU", "GaduGadu"}, {"X-GOOGLE-TALK", "GoogleTalk"}, {"X-QQ", "QQ"}};
    return names;
}

QString schemeForService(const QString& service)
{
    // The lookup ignores case and unknown services get "x-apple": "ICQ" gives "aim" and "Matrix"
    // gives "x-apple".
    static const QHash<QString, QString> schemes{
        {"aim", "aim"}, {"icq", "aim"}, {"jabber", "xmpp"}, {"googletalk", "xmpp"},
        {"facebook", "xmpp"}, {"msn", "msnim"}, {"yahoo", "ymsgr"}, {"skype", "skype"}};
    return schemes.value(service.toLower(), QStringLiteral("x-apple"));
}

Error readError(int code, int line, const QString& what)
{
    // The message is prefixed "line N: " in the VCard error domain.
    return Error(QString::fromLatin1(VCard::kErrorDomain), code, QStringLiteral("line %1: %2").arg(line).arg(what));
}

Contact mapProperties(const QList<Property>& properties)
{
    // There are three passes. The first collects the groups (in lower case) that hold a list
    // property. The second takes the first non-empty X-ABLabel of each such group. The third maps
    // every property in order. Single-valued fields take their first non-empty line, and later
    // lines of the same name fall through to otherProperties, so they are kept rather than lost.
    Contact contact;
    QSet<QString> mappedGroups;
    static const QSet<QString> listNames{"TEL", "EMAIL", "URL", "ADR", "IMPP"};
    for (const Property& p : properties)
        if (!p.group.isEmpty() && (listNames.contains(p.name) || instantMessageProperties().contains(p.name)))
            mappedGroups.insert(p.group.toLower());
    QHash<QString, QString> groupLabels;
    QList<int> phonePrefs, emailPrefs, urlPrefs, addressPrefs, messagePrefs;
    bool kindSet = false, nameSet = false, orgSet = false, photoSet = false, birthdaySet = false;
    bool uidSet = false, fnSet = false, titleSet = false, noteSet = false;

    // Labels come first: an X-ABLabel may follow the line it names.
    for (const Property& p : properties) {
        // Only labels of groups that hold a list property count. A label in another group stays a
        // kept property.
        if (p.name != QLatin1String("X-ABLABEL") || p.group.isEmpty() || !mappedGroups.contains(p.group.toLower()))
            continue;
        const QString label = labelFromABLabel(unescapeText(p.text));
        if (!label.isEmpty() && !groupLabels.contains(p.group.toLower()))
            groupLabels.insert(p.group.toLower(), label);
    }
    // One X-ABLabel line per labelled group is swallowed in the main loop, because its text
    // already lives on as the entry's label.
    QSet<QString> consumedLabelGroups;

    // A group label beats the TYPE tokens. item1.TEL;TYPE=CELL with item1.X-ABLabel:_$!<Main>!$_
    // gives "main".
    auto labelFor = [&](const Property& p, ListKind kind) {
        const QString grouped = p.group.isEmpty() ? QString() : groupLabels.value(p.group.toLower());
        return grouped.isEmpty() ? labelFromTypes(kind, p.types()) : grouped;
    };
    // Returns false when the field is already set, so a second UID, FN, TITLE or NOTE falls
    // through and is kept. An empty value is consumed and dropped.
    auto singleText = [](const Property& p, bool* done, QString* field) {
        if (*done)
            return false;
        const QString text = unescapeText(p.text);
        if (text.isEmpty())
            return true; // an empty value says nothing; dropped
        *field = text;
        *done = true;
        return true;
    };

    for (const Property& p : properties) {
        const QString& n = p.name;
        // Dropped, because write produces these itself.
        if (n == QLatin1String("VERSION") || n == QLatin1String("PRODID") || n == QLatin1String("REV"))
            continue;
        // The first recognised value sets the kind, and later recognised ones are dropped. A value
        // not listed here, for example X-ABShowAs:PERSONAL, falls through and is kept.
        if (n == QLatin1String("KIND") || n == QLatin1String("X-ABSHOWAS") || n == QLatin1String("X-ADDRESSBOOKSERVER-KIND")) {
            const QString value = unescapeText(p.text).trimmed().toLower();
            std::optional<Contact::Kind> kind;
            if (value == QLatin1String("org") || value == QLatin1String("organization") || value == QLatin1String("company"))
                kind = Contact::Kind::Company;
            else if (value == QLatin1String("group"))
                kind = Contact::Kind::Group;
            else if (value == QLatin1String("location"))
                kind = Contact::Kind::Location;
            else if (value == QLatin1String("individual") || value == QLatin1String("person"))
                kind = Contact::Kind::Person;
            if (kind) {
                if (!kindSet)
                    contact.kind = *kind;
                kindSet = true;
                continue;
            }
        }
        if (n == QLatin1String("X-ABLABEL") && groupLabels.contains(p.group.toLower())
            && !consumedLabelGroups.contains(p.group.toLower())) {
            consumedLabelGroups.insert(p.group.toLower());
            continue;
        }
        // An empty label in a list group is dropped instead of kept.
        if (n == QLatin1String("X-ABLABEL") && mappedGroups.contains(p.group.toLower()) && unescapeText(p.text).isEmpty())
            continue;
        if (n == QLatin1String("UID") && singleText(p, &uidSet, &contact.uid))
            continue;
        if (n == QLatin1String("FN") && singleText(p, &fnSet, &contact.formattedName))
            continue;
        if (n == QLatin1String("TITLE") && singleText(p, &titleSet, &contact.jobTitle))
            continue;
        if (n == QLatin1String("NOTE") && singleText(p, &noteSet, &contact.note))
            continue;
        // The value is split into five parts on unescaped ';', and missing parts stay empty. A
        // second N line, or an empty one, is not mapped: a second one is kept and an empty one is
        // dropped.
        if (n == QLatin1String("N") && !nameSet) {
            if (p.text.isEmpty())
                continue;
            const QStringList parts = splitUnescaped(p.text, QLatin1Char(';'));
            contact.familyName = unescapeText(parts.value(0));
            contact.givenName = unescapeText(parts.value(1));
            contact.middleName = unescapeText(parts.value(2));
            contact.prefix = unescapeText(parts.value(3));
            contact.suffix = unescapeText(parts.value(4));
            nameSet = true;
            continue;
        }
        // The first part is the organisation; the remaining units are joined with ';' into the
        // department. write escapes that ';', so "A;B" reads back as the same department.
        if (n == QLatin1String("ORG") && !orgSet) {
            if (p.text.isEmpty())
                continue;
            QStringList parts = splitUnescaped(p.text, QLatin1Char(';'));
            const QString organization = unescapeText(parts.takeFirst());
            QStringList units;
            for (const QString& unit : parts)
                units << unescapeText(unit);
            const QString department = units.join(QLatin1Char(';'));
            // An ORG of empty parts says nothing; it is dropped like an empty value.
            if (organization.isEmpty() && std::all_of(units.begin(), units.end(), [](const QString& u) { return u.isEmpty(); }))
                continue;
            contact.organization = organization;
            contact.department = department;
            orgSet = true;
            continue;
        }
        // The first value that parses is mapped; one that does not is kept as it is.
        auto firstParsed = [&](const char* name, bool* done, bool (*parse)(const Property&, Contact*)) {
            if (n != QLatin1String(name) || *done)
                return false;
            if (p.text.isEmpty())
                return true;
            *done = parse(p, &contact);
            return *done;
        };
        if (firstParsed("BDAY", &birthdaySet, parseBirthday) || firstParsed("PHOTO", &photoSet, parsePhoto))
            continue;
        // Every CATEGORIES line adds to the list; items are split on unescaped commas, and empty
        // items are dropped.
        if (n == QLatin1String("CATEGORIES")) {
            for (const QString& item : splitUnescaped(p.text, QLatin1Char(','))) {
                const QString category = unescapeText(item);
                if (!category.isEmpty())
                    contact.categories << category;
            }
            continue;
        }
        if (n == QLatin1String("TEL") || n == QLatin1String("EMAIL") || n == QLatin1String("URL")) {
            QString value;
            // A URL keeps its raw text, because write puts URLs out without escaping. A TEL with
            // VALUE=uri loses its scheme: "tel:+1-555" gives "+1-555".
            if (n == QLatin1String("URL")) {
                value = p.text;
            } else {
                value = unescapeText(p.text);
                if (n == QLatin1String("TEL") && p.parameter(QStringLiteral("VALUE")).value(0).toLower() == QLatin1String("uri")
                    && value.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive))
                    value = value.mid(4);
            }
            // An empty value adds neither an entry nor a preference, which keeps each list
            // parallel to its preferences.
            if (value.isEmpty())
                continue;
            const ListKind kind = n == QLatin1String("TEL") ? ListKind::Phone
                : n == QLatin1String("EMAIL") ? ListKind::Email : ListKind::Url;
            QList<LabeledValue>& list = kind == ListKind::Phone ? contact.phones
                : kind == ListKind::Email ? contact.emails : contact.urls;
            QList<int>& prefs = kind == ListKind::Phone ? phonePrefs : kind == ListKind::Email ? emailPrefs : urlPrefs;
            // primary starts false; markPrimary sets it once all lines are seen.
            list.append({labelFor(p, kind), value, false});
            prefs << p.preference();
            continue;
        }
        if (n == QLatin1String("ADR")) {
            // There are seven parts in the order PO box, extended, street, city, region, postal
            // code and country, the same order write uses. An address whose parts are all empty is
            // dropped.
            const QStringList parts = splitUnescaped(p.text, QLatin1Char(';'));
            PostalAddress address{labelFor(p, ListKind::Address), unescapeText(parts.value(0)),
                                  unescapeText(parts.value(1)), unescapeText(parts.value(2)),
                                  unescapeText(parts.value(3)), unescapeText(parts.value(4)),
                                  unescapeText(parts.value(5)), unescapeText(parts.value(6)), false};
            if (address == PostalAddress{address.label, {}, {}, {}, {}, {}, {}, {}, false})
                continue;
            contact.addresses.append(address);
            addressPrefs << p.preference();
            continue;
        }
        if (n == QLatin1String("IMPP") || instantMessageProperties().contains(n)) {
            if (p.text.isEmpty())
                continue;
            InstantMessage message{labelFor(p, ListKind::Message), {}, {}, false};
            // "xmpp:a@b" gives user "a@b". The service comes from X-SERVICE-TYPE (all its values
            // joined with commas), or else from the scheme "xmpp"; text without a colon gives an
            // empty service.
            if (n == QLatin1String("IMPP")) {
                const qsizetype colon = p.text.indexOf(QLatin1Char(':'));
                message.user = colon >= 0 ? p.text.mid(colon + 1) : p.text;
                message.service = p.hasParameter(QStringLiteral("X-SERVICE-TYPE"))
                    ? p.parameter(QStringLiteral("X-SERVICE-TYPE")).join(QLatin1Char(','))
                    : (colon >= 0 ? p.text.left(colon) : QString());
            } else {
                // Older per-service lines take the whole text as the user: X-JABBER:a@b gives
                // service "Jabber" and user "a@b".
                message.service = instantMessageProperties().value(n);
                message.user = p.text;
            }
            contact.instantMessages.append(message);
            messagePrefs << p.preference();
            continue;
        }
        // Everything else is kept with its group, upper-cased name, parameters and escaped text,
        // and write puts it back.
        VCardProperty kept{p.group, p.name, p.parameters, p.text};
        contact.otherProperties.append(kept);
    }
    markPrimary(&contact.phones, phonePrefs);
    markPrimary(&contact.emails, emailPrefs);
    markPrimary(&contact.urls, urlPrefs);
    markPrimary(&contact.addresses, addressPrefs);
    markPrimary(&contact.instantMessages, messagePrefs);
    // Every contact read ends up with a display name, found through the fallbackDisplayName chain
    // when FN is missing or empty.
    if (contact.formattedName.isEmpty())
        contact.formattedName = contact.fallbackDisplayName();
    return contact;
}

// ---------------------------------------------------------------------------------------------
// Writing

class CardWriter {
public:
    // Parameter values are encoded here, but `value` is written exactly as given, so callers
    // escape it. The whole line is then folded.
    void line(const QString& group, const QString& name, const QList<QPair<QString, QStringList>>& parameters,
              const QString& value)
    {
        QString text = group.isEmpty() ? name : group + QLatin1Char('.') + name;
        for (const auto& [key, values] : parameters) {
            text += QLatin1Char(';') + key + QLatin1Char('=');
            QStringList encoded;
            for (const QString& v : values)
                encoded << encodeParameterValue(v);
            text += encoded.join(QLatin1Char(','));
        }
        text += QLatin1Char(':') + value;
        fold(text.toUtf8());
    }
    void line(const QString& name, const QString& value) { line({}, name, {}, value); }

    QByteArray bytes;

private:
    void fold(const QByteArray& utf8)
    {
        // The first line holds at most 75 octets; each continuation starts with a space and
        // carries 74, so every physical line stays at 75 octets. A cut is moved back past UTF-8
        // continuation bytes (10xxxxxx) so that no character is split. 80 ASCII octets give 75
        // octets, then " " and 5.
        qsizetype at = 0;
        qsizetype limit = 75;
        while (utf8.size() - at > limit) {
            qsizetype cut = at + limit;
            while (cut > at && (uchar(utf8[cut]) & 0xC0) == 0x80)
                --cut;
            bytes += utf8.mid(at, cut - at);
            bytes += "\r\n ";
            at = cut;
            limit = 74;
        }
        bytes += utf8.mid(at);
        bytes += "\r\n";
    }
};

// Fresh groups are item1, item2 and so on, skipping any that kept properties already use (compared
// in lower case). A new X-ABLabel therefore never attaches to a kept line. nextGroup keeps
// counting across all entries of a card.
struct ListWriter {
    CardWriter* writer;
    QSet<QString> usedGroups;
    int nextGroup = 1;

    QString freshGroup()
    {
        QString group;
        do {
            group = QStringLiteral("item%1").arg(nextGroup++);
        } while (usedGroups.contains(group.toLower()));
        return group;
    }

    void entry(const QString& name, ListKind kind, const QString& label, bool primary, const QString& value,
               QList<QPair<QString, QStringList>> extra = {})
    {
        // A label with a TYPE form is written as tokens. Any other label gets a fresh group and an
        // X-ABLabel line with the escaped label, which labelFromABLabel reads back unchanged. Such
        // an email still carries INTERNET. A primary entry adds PREF: phone "Gym" gives
        // "itemN.TEL;TYPE=PREF:…" and "itemN.X-ABLabel:Gym". With no tokens at all, as for an
        // address labelled "other", there is no TYPE parameter.
        const std::optional<QStringList> types = typesForLabel(kind, label);
        QStringList tokens = types.value_or(kind == ListKind::Email ? QStringList{"INTERNET"} : QStringList{});
        if (primary)
            tokens << QStringLiteral("PREF");
        if (!tokens.isEmpty())
            extra.append({QStringLiteral("TYPE"), tokens});
        if (types) {
            writer->line({}, name, extra, value);
        } else {
            const QString group = freshGroup();
            writer->line(group, name, extra, value);
            writer->line(group, QStringLiteral("X-ABLabel"), {}, escapeText(label));
        }
    }
};

QString formatTwo(int value)
{
    // Pads to two digits: 3 gives "03".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString Contact::composedName() const
{
    // The order is prefix, given, middle, family, suffix. Each part is trimmed, blank parts are
    // skipped, and single spaces join the rest.
    QStringList parts;
    for (const QString* part : {&prefix, &givenName, &middleName, &familyName, &suffix})
        if (!part->trimmed().isEmpty())
            parts << part->trimmed();
    return parts.join(QLatin1Char(' '));
}

QString Contact::fallbackDisplayName() const
{
    // The fallbacks are composed name, then organisation, first email, first phone, and finally
    // "Unnamed". Each candidate is trimmed and must be non-empty.
    const QString name = composedName();
    if (!name.isEmpty())
        return name;
    if (!organization.trimmed().isEmpty())
        return organization.trimmed();
    if (!emails.isEmpty() && !emails.first().value.trimmed().isEmpty())
        return emails.first().value.trimmed();
    if (!phones.isEmpty() && !phones.first().value.trimmed().isEmpty())
        return phones.first().value.trimmed();
    return QStringLiteral("Unnamed");
}

std::optional<Contact> VCard::read(const QByteArray& input, Error* error, bool* moreCards)
{
    // Parses every property of the first card.
    return readCard(input, nullptr, error, moreCards);
}

std::optional<Contact> VCard::readOnly(const QByteArray& input, const QList<QByteArray>& names, Error* error, bool* moreCards)
{
    // Like read, but lines that namesNoneOf shows are none of `names` are skipped unparsed.
    return readCard(input, &names, error, moreCards);
}

std::optional<Contact> VCard::readCard(const QByteArray& input, const QList<QByteArray>* names, Error* error, bool* moreCards)
{
    // moreCards is reset first, so it is false on every error path.
    if (moreCards)
        *moreCards = false;
    if (input.size() > kMaximumSize) {
        setError(error, readError(TooLarge, 1, QStringLiteral("the card is larger than 16 MiB")));
        return std::nullopt;
    }
    QByteArray data = input;
    // A leading byte-order mark is removed before splitting; logicalLines strips those that start
    // later cards.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QList<LogicalLine> lines = logicalLines(data);

    qsizetype index = 0;
    // Lines before the first BEGIN:VCARD are ignored.
    while (index < lines.size() && !isMarker(lines.at(index), "BEGIN"))
        ++index;
    if (index == lines.size()) {
        setError(error, readError(NoCard, lines.isEmpty() ? 1 : lines.last().lineNumber, QStringLiteral("no BEGIN:VCARD")));
        return std::nullopt;
    }
    const int beginLine = lines.at(index).lineNumber;
    ++index;

    QList<Property> properties;
    bool ended = false;
    for (; index < lines.size(); ++index) {
        const LogicalLine& line = lines.at(index);
        if (isMarker(line, "END")) {
            ended = true;
            // moreCards is true when any BEGIN marker follows this card's END.
            if (moreCards)
                *moreCards = std::any_of(lines.begin() + index + 1, lines.end(),
                                         [](const LogicalLine& next) { return isMarker(next, "BEGIN"); });
            break;
        }
        if (isMarker(line, "BEGIN")) {
            // A nested card (vCard 2.1 AGENT): kept whole as the text of the AGENT property.
            int depth = 2;
            // depth starts at 2, because the outer card is depth 1 and this BEGIN opens depth 2.
            // The loop stops after the END that brings depth back to 1. Each inner BEGIN is
            // checked against kMaximumDepth, so an AGENT card holding a card of its own reaches
            // depth 3.
            QStringList nested{utf8Text(line.bytes)};
            qsizetype j = index + 1;
            for (; j < lines.size() && depth > 1; ++j) {
                if (isMarker(lines.at(j), "BEGIN") && ++depth > kMaximumDepth) {
                    setError(error, readError(TooDeep, lines.at(j).lineNumber, QStringLiteral("cards nested too deeply")));
                    return std::nullopt;
                }
                if (isMarker(lines.at(j), "END"))
                    --depth;
                nested << utf8Text(lines.at(j).bytes);
            }
            // A nested card without its END leaves the loop, and the missing END of the outer card
            // is then reported.
            if (depth > 1)
                break;
            // The for loop's increment resumes at the line after the nested END.
            index = j - 1;
            // The nested card's lines are joined with newlines and escaped into a single text
            // value.
            const QString text = rawValue(sanitize(escapeText(nested.join(QLatin1Char('\n')))));
            // An empty AGENT line just before the nested card (the vCard 2.1 form) receives the
            // card as its text; otherwise a new AGENT property is made.
            if (!properties.isEmpty() && properties.last().name == QLatin1String("AGENT") && properties.last().text.isEmpty())
                properties.last().text = text;
            else
                properties.append(Property{{}, QStringLiteral("AGENT"), {}, text, false, line.lineNumber});
            continue;
        }
        if (names && namesNoneOf(line.bytes, *names))
            continue;
        // A line that does not parse is skipped without an error.
        if (std::optional<Property> property = parseLine(line))
            properties.append(*property);
    }
    if (!ended) {
        // The error cites the begin line in its text and points at the last line read.
        setError(error, readError(MissingEnd, lines.isEmpty() ? beginLine : lines.last().lineNumber,
                                  QStringLiteral("no END:VCARD for the card begun on line %1").arg(beginLine)));
        return std::nullopt;
    }
    return mapProperties(properties);
}

QString VCard::imageType(const QByteArray& image)
{
    // The image type is judged from its leading bytes. An unknown type gives an empty string, and
    // the PHOTO line then carries no TYPE.
    if (image.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("JPEG");
    if (image.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("PNG");
    if (image.startsWith("GIF87a") || image.startsWith("GIF89a"))
        return QStringLiteral("GIF");
    return {};
}

QByteArray VCard::write(const Contact& c, const QDateTime& revision)
{
    // The groups of kept properties are reserved first, so fresh label groups never clash with
    // them. The lines go out as BEGIN, VERSION, PRODID, the mapped fields, REV, the kept
    // properties and END.
    CardWriter writer;
    ListWriter lists{&writer, {}, 1};
    for (const VCardProperty& p : c.otherProperties)
        if (!p.group.isEmpty())
            lists.usedGroups.insert(p.group.toLower());

    writer.line(QStringLiteral("BEGIN"), QStringLiteral("VCARD"));
    writer.line(QStringLiteral("VERSION"), QStringLiteral("3.0"));
    writer.line(QStringLiteral("PRODID"), QString::fromLatin1(kProductId));
    if (!c.uid.isEmpty())
        writer.line(QStringLiteral("UID"), escapeText(c.uid));
    // FN and N are always written; N with no parts gives ";;;;".
    writer.line(QStringLiteral("FN"), escapeText(c.formattedName.isEmpty() ? c.fallbackDisplayName() : c.formattedName));
    writer.line(QStringLiteral("N"), QStringList{escapeText(c.familyName), escapeText(c.givenName),
                                                 escapeText(c.middleName), escapeText(c.prefix),
                                                 escapeText(c.suffix)}.join(QLatin1Char(';')));
    // ORG is written when either part is set. Only one ';' separates the department, and any ';'
    // inside it is escaped.
    if (!c.organization.isEmpty() || !c.department.isEmpty()) {
        QString value = escapeText(c.organization);
        if (!c.department.isEmpty())
            value += QLatin1Char(';') + escapeText(c.department);
        writer.line(QStringLiteral("ORG"), value);
    }
    if (!c.jobTitle.isEmpty())
        writer.line(QStringLiteral("TITLE"), escapeText(c.jobTitle));
    for (const LabeledValue& phone : c.phones)
        lists.entry(QStringLiteral("TEL"), ListKind::Phone, phone.label, phone.primary, escapeText(phone.value));
    for (const LabeledValue& email : c.emails)
        lists.entry(QStringLiteral("EMAIL"), ListKind::Email, email.label, email.primary, escapeText(email.value));
    // URLs go out raw, matching the read side, which does not unescape them.
    for (const LabeledValue& url : c.urls)
        lists.entry(QStringLiteral("URL"), ListKind::Url, url.label, url.primary, rawValue(url.value));
    for (const PostalAddress& a : c.addresses) {
        const QString value = QStringList{escapeText(a.poBox), escapeText(a.extended), escapeText(a.street),
                                          escapeText(a.city), escapeText(a.region), escapeText(a.postalCode),
                                          escapeText(a.country)}.join(QLatin1Char(';'));
        lists.entry(QStringLiteral("ADR"), ListKind::Address, a.label, a.primary, value);
    }
    // X-SERVICE-TYPE carries the exact service name, so reading gives it back. Service "Jabber"
    // and user "a@b" are written as "xmpp:a@b" with X-SERVICE-TYPE=Jabber.
    for (const InstantMessage& m : c.instantMessages)
        lists.entry(QStringLiteral("IMPP"), ListKind::Message, m.label, m.primary,
                    rawValue(schemeForService(m.service) + QLatin1Char(':') + m.user),
                    {{QStringLiteral("X-SERVICE-TYPE"), {m.service}}});
    // Photo bytes take precedence over photoUri. The base64 text is one long value that fold
    // splits.
    if (!c.photo.isEmpty()) {
        QList<QPair<QString, QStringList>> parameters{{QStringLiteral("ENCODING"), {QStringLiteral("b")}}};
        const QString type = imageType(c.photo);
        if (!type.isEmpty())
            parameters.append({QStringLiteral("TYPE"), {type}});
        writer.line({}, QStringLiteral("PHOTO"), parameters, QString::fromLatin1(c.photo.toBase64()));
    } else if (!c.photoUri.isEmpty()) {
        writer.line({}, QStringLiteral("PHOTO"), {{QStringLiteral("VALUE"), {QStringLiteral("uri")}}}, rawValue(c.photoUri));
    }
    if (!c.categories.isEmpty()) {
        QStringList items;
        for (const QString& category : c.categories)
            items << escapeText(category);
        writer.line(QStringLiteral("CATEGORIES"), items.join(QLatin1Char(',')));
    }
    switch (c.kind) {
    // Person writes no kind line.
    case Contact::Kind::Person: break;
    case Contact::Kind::Company: writer.line(QStringLiteral("X-ABShowAs"), QStringLiteral("COMPANY")); break;
    case Contact::Kind::Group: writer.line(QStringLiteral("X-ADDRESSBOOKSERVER-KIND"), QStringLiteral("group")); break;
    case Contact::Kind::Location: writer.line(QStringLiteral("X-ADDRESSBOOKSERVER-KIND"), QStringLiteral("location")); break;
    }
    if (!c.note.isEmpty())
        writer.line(QStringLiteral("NOTE"), escapeText(c.note));
    // A known year is padded to four digits: 985 is written as "0985". A birthday without a year
    // is written with year 1604 and X-APPLE-OMIT-YEAR=1604, which parseBirthday turns back into
    // year 0.
    if (c.hasBirthday()) {
        if (c.birthYear > 0)
            writer.line(QStringLiteral("BDAY"), QStringLiteral("%1-%2-%3").arg(c.birthYear, 4, 10, QLatin1Char('0'))
                                                    .arg(formatTwo(c.birthMonth), formatTwo(c.birthDay)));
        else
            writer.line({}, QStringLiteral("BDAY"), {{QStringLiteral("X-APPLE-OMIT-YEAR"), {QStringLiteral("1604")}}},
                        QStringLiteral("1604-%1-%2").arg(formatTwo(c.birthMonth), formatTwo(c.birthDay)));
    }
    // REV is always written in UTC, in the form yyyy-MM-ddTHH:mm:ssZ.
    writer.line(QStringLiteral("REV"), revision.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    // Kept values are already escaped text; rawValue only turns any newline character into "\n".
    for (const VCardProperty& p : c.otherProperties)
        writer.line(p.group, p.name, p.parameters, rawValue(p.value));
    writer.line(QStringLiteral("END"), QStringLiteral("VCARD"));
    return writer.bytes;
}
