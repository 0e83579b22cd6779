#include "USAdditions.h"

#include "ISO8601Parsing.h"
#include "ISO8601Unparsing.h"
#include "MBBase64.h"
#include "SoapRuntime.h"

#include <libxml/parserInternals.h>

#include <charconv>
#include <clocale>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <locale.h>

SOAP_RUNTIME_BEGIN_NAMESPACE

namespace {

#ifndef ORVANE_RUNTIME
bool isAsciiSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// The parts of a leading decimal number "[sign] digits [. digits] [(e|E) [sign] digits]".
struct DecimalPrefix {
    bool negative = false;
    QString integerDigits;
    QString fractionDigits;
    qint64 exponent = 0;
    qsizetype end = 0; // index after the number in the scanned text
    bool found = false;
};

DecimalPrefix scanDecimal(const QString& text)
{
    DecimalPrefix number;
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size && isAsciiSpace(text.at(i)))
        ++i;
    if (i < size && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        number.negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    while (i < size && isAsciiDigit(text.at(i)))
        number.integerDigits.append(text.at(i++));
    if (i < size && text.at(i) == QLatin1Char('.')) {
        qsizetype j = i + 1;
        while (j < size && isAsciiDigit(text.at(j)))
            number.fractionDigits.append(text.at(j++));
        if (!number.integerDigits.isEmpty() || !number.fractionDigits.isEmpty())
            i = j;
    }
    if (number.integerDigits.isEmpty() && number.fractionDigits.isEmpty())
        return number;
    number.found = true;
    if (i < size && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        bool negativeExponent = false;
        if (j < size && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-'))) {
            negativeExponent = text.at(j) == QLatin1Char('-');
            ++j;
        }
        if (j < size && isAsciiDigit(text.at(j))) {
            qint64 exponent = 0;
            while (j < size && isAsciiDigit(text.at(j))) {
                if (exponent < 1'000'000'000)
                    exponent = exponent * 10 + (text.at(j).unicode() - '0');
                ++j;
            }
            number.exponent = negativeExponent ? -exponent : exponent;
            i = j;
        }
    }
    number.end = i;
    return number;
}

#endif

locale_t cNumericLocale()
{
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

// USString

xmlNodePtr USString::xmlNodeForDoc(xmlDocPtr doc, const QString& value, const QString& elementName,
                                   const QString& elementNSPrefix)
{
    // Handing libxml2 the raw text gives the same tree as escaping it and letting libxml2 resolve
    // the entities again: the serialiser writes "&", "<" and ">" as entities exactly once.
    return SoapRuntime::newElement(doc, elementName, elementNSPrefix, value);
}

std::optional<QString> USString::deserializeNode(const xmlNode* node)
{
    return SoapRuntime::elementText(node);
}

QString USString::stringByEscapingXML(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
#ifdef ORVANE_RUNTIME
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    escaped.replace(QLatin1Char('\''), QLatin1String("&apos;"));
#endif
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}

QString USString::stringByUnescapingXML(const QString& text)
{
    QString unescaped = text;
    unescaped.replace(QLatin1String("&amp;"), QLatin1String("&"));
    unescaped.replace(QLatin1String("&quot;"), QLatin1String("\""));
    unescaped.replace(QLatin1String("&apos;"), QLatin1String("'"));
    unescaped.replace(QLatin1String("&lt;"), QLatin1String("<"));
    unescaped.replace(QLatin1String("&gt;"), QLatin1String(">"));
    return unescaped;
}

QByteArray USString::xmlString(const QString& text)
{
    return stringByEscapingXML(text).toUtf8();
}

// USNumber

QString USNumber::stringValue(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == std::trunc(value) && std::fabs(value) < 9.2e18)
        return QString::number(static_cast<qint64>(value));
    // QString::number never uses the process locale.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString USNumber::stringValue(qint64 value)
{
    return QString::number(value);
}

xmlNodePtr USNumber::xmlNodeForDoc(xmlDocPtr doc, double value, const QString& elementName,
                                   const QString& elementNSPrefix)
{
    return SoapRuntime::newElement(doc, elementName, elementNSPrefix, stringValue(value));
}

xmlNodePtr USNumber::xmlNodeForDoc(xmlDocPtr doc, qint64 value, const QString& elementName,
                                   const QString& elementNSPrefix)
{
    return SoapRuntime::newElement(doc, elementName, elementNSPrefix, stringValue(value));
}

std::optional<double> USNumber::deserializeNode(const xmlNode* node)
{
    if (!node)
        return std::nullopt;
    // Straight from libxml2's bytes when they are ASCII (numbers always are); anything else takes the
    // way through the decoded text, which gives the same for ASCII.
    const std::optional<QByteArray> bytes = SoapRuntime::elementUtf8(node);
    if (bytes && SoapRuntime::isAscii(*bytes))
        return doubleValue(QByteArrayView(*bytes));
    const std::optional<QString> text = SoapRuntime::elementText(node);
    return text ? doubleValue(*text) : 0.0;
}

double USNumber::doubleValue(QByteArrayView text)
{
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    const QByteArrayView trimmed = text.sliced(begin, end - begin);
    if (trimmed == "INF" || trimmed == "+INF")
        return HUGE_VAL;
    if (trimmed == "-INF")
        return -HUGE_VAL;
    if (trimmed == "NaN")
        return std::nan("");

    // The leading decimal number "[sign] digits [. digits] [(e|E) [sign] digits]" after white space.
    qsizetype i = begin;
    const qsizetype size = text.size();
    const qsizetype start = i;
    if (i < size && (text[i] == '+' || text[i] == '-'))
        ++i;
    const qsizetype integerStart = i;
    while (i < size && isDigit(text[i]))
        ++i;
    bool found = i > integerStart;
    if (i < size && text[i] == '.') {
        qsizetype j = i + 1;
        while (j < size && isDigit(text[j]))
            ++j;
        if (found || j > i + 1) {
            found = true;
            i = j;
        }
    }
    if (!found)
        return 0.0;
    if (i < size && (text[i] == 'e' || text[i] == 'E')) {
        qsizetype j = i + 1;
        if (j < size && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < size && isDigit(text[j])) {
            while (j < size && isDigit(text[j]))
                ++j;
            i = j;
        }
    }
    // The validated number is read by std::from_chars, which rounds as strtod does and knows no
    // locale; a number out of the range of a double is left to strtod_l (infinity or zero, as before).
    const char* const first = text.data() + start + (text[start] == '+' ? 1 : 0);
    const char* const last = text.data() + i;
    double value = 0.0;
    if (const std::from_chars_result read = std::from_chars(first, last, value);
        read.ec == std::errc() && read.ptr == last)
        return value;
    // Only the validated number reaches strtod_l, with an explicit C locale: the process locale
    // (a German one writes "1,5") never changes how a number is read.
    char small[64];
    const qsizetype length = i - start;
    QByteArray large;
    char* copy = small;
    if (length >= qsizetype(sizeof small)) {
        large.resize(length + 1);
        copy = large.data();
    }
    memcpy(copy, text.data() + start, size_t(length));
    copy[length] = '\0';
    return strtod_l(copy, nullptr, cNumericLocale());
}

double USNumber::doubleValue(const QString& text)
{
    // Any white space around a special value counts, not only ASCII white space.
    const QString trimmed = text.trimmed();
    if (trimmed == QLatin1String("INF") || trimmed == QLatin1String("+INF"))
        return HUGE_VAL;
    if (trimmed == QLatin1String("-INF"))
        return -HUGE_VAL;
    if (trimmed == QLatin1String("NaN"))
        return std::nan("");
    // The number itself is ASCII; anything else ends it.
    return doubleValue(QByteArrayView(text.toUtf8()));
}

#ifndef ORVANE_RUNTIME
// USDecimalNumber

USDecimalNumber USDecimalNumber::decimalNumberWithString(const QString& text)
{
    USDecimalNumber result;
    const DecimalPrefix number = scanDecimal(text);
    if (!number.found)
        return result;

    QString digits = number.integerDigits + number.fractionDigits;
    qint64 exponent = number.exponent - number.fractionDigits.size();
    qsizetype leading = 0;
    while (leading < digits.size() && digits.at(leading) == QLatin1Char('0'))
        ++leading;
    digits.remove(0, leading);
    if (digits.isEmpty()) {
        result.m_text = QStringLiteral("0");
        return result;
    }
    while (digits.endsWith(QLatin1Char('0'))) {
        digits.chop(1);
        ++exponent;
    }
    // Decimal numbers span at most 38 digits and exponents -128..127; beyond that it is not a number.
    if (exponent > 127 || exponent < -128 - 38)
        return result;

    QString plain;
    if (exponent >= 0) {
        plain = digits + QString(exponent, QLatin1Char('0'));
    } else {
        const qsizetype pointAt = digits.size() + exponent;
        if (pointAt > 0)
            plain = digits.left(pointAt) + QLatin1Char('.') + digits.mid(pointAt);
        else
            plain = QStringLiteral("0.") + QString(-pointAt, QLatin1Char('0')) + digits;
    }
    result.m_text = number.negative ? QLatin1Char('-') + plain : plain;
    return result;
}

USDecimalNumber USDecimalNumber::deserializeString(const QString& text)
{
    QString dotted = text;
    dotted.replace(QLatin1Char(','), QLatin1Char('.'));
    return decimalNumberWithString(dotted);
}

QString USDecimalNumber::stringValue() const
{
    return isNaN() ? QStringLiteral("NaN") : m_text;
}

xmlNodePtr USDecimalNumber::xmlNodeForDoc(xmlDocPtr doc, const USDecimalNumber& value,
                                          const QString& elementName,
                                          const QString& elementNSPrefix)
{
    return SoapRuntime::newElement(doc, elementName, elementNSPrefix, value.stringValue());
}

std::optional<USDecimalNumber> USDecimalNumber::deserializeNode(const xmlNode* node)
{
    const std::optional<QString> text = SoapRuntime::elementText(node);
    if (!text)
        return std::nullopt;
    return decimalNumberWithString(*text);
}
#endif

// USDate

xmlNodePtr USDate::xmlNodeForDoc(xmlDocPtr doc, const QDateTime& value, const QString& elementName,
                                 const QString& elementNSPrefix)
{
    return SoapRuntime::newElement(doc, elementName, elementNSPrefix,
                                   ISO8601Unparsing::ISO8601DateString(value));
}

std::optional<QDateTime> USDate::deserializeNode(const xmlNode* node)
{
    const std::optional<QByteArray> bytes = SoapRuntime::elementUtf8(node);
    if (bytes && SoapRuntime::isAscii(*bytes))
        return ISO8601Parsing::dateWithAsciiString(*bytes);
    const std::optional<QString> text = SoapRuntime::elementText(node);
    if (!text)
        return std::nullopt;
    return ISO8601Parsing::dateWithString(*text);
}

// USData

xmlNodePtr USData::xmlNodeForDoc(xmlDocPtr doc, const QByteArray& value, const QString& elementName,
                                 const QString& elementNSPrefix)
{
    xmlNodePtr node = SoapRuntime::newElement(doc, elementName, elementNSPrefix);
    if (!node || value.isEmpty())
        return node;
    // Document parts make this text a megabyte long. The alphabet holds nothing that XML escapes or
    // xmlSafeText drops, so the encoder writes straight into the text node's own buffer, and the node
    // is marked to be serialised without the escaping pass: the bytes are the same either way.
    const qsizetype length = MBBase64::encodedLength(value.size());
    auto* content = static_cast<char*>(xmlMalloc(size_t(length) + 1));
    xmlNodePtr text = content ? xmlNewDocText(doc, nullptr) : nullptr;
    if (!text) {
        xmlFree(content);
        xmlFreeNode(node);
        return nullptr;
    }
    MBBase64::encode(value, content);
    content[length] = '\0';
    text->content = reinterpret_cast<xmlChar*>(content);
    text->name = xmlStringTextNoenc;
    xmlAddChild(node, text);
    return node;
}

std::optional<QByteArray> USData::deserializeNode(const xmlNode* node)
{
    // Straight from libxml2's UTF-8: a document part needs no UTF-16 copy. The result is the one of
    // decoding elementText().
    const std::optional<QByteArray> bytes = SoapRuntime::elementUtf8(node);
    if (!bytes)
        return std::nullopt;
    return MBBase64::dataWithBase64EncodedUtf8(*bytes);
}

SOAP_RUNTIME_END_NAMESPACE
