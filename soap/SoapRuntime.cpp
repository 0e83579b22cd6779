#include "SoapRuntime.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <QStringDecoder>

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

SOAP_RUNTIME_BEGIN_NAMESPACE

// Debug lines (parser traces, libxml2 warnings) are off unless a logging rule enables them.
#ifdef ORVANE_RUNTIME
Q_LOGGING_CATEGORY(lcSoapRuntime, "orvane.soap.runtime", QtInfoMsg)
#else
Q_LOGGING_CATEGORY(lcSoapRuntime, "velmora.soap.runtime", QtInfoMsg)
#endif

namespace {

void logStructuredError(void*, xmlErrorPtr error)
{
    if (!error)
        return;
    const QString message = QString::fromUtf8(error->message ? error->message : "").trimmed();
    if (error->level == XML_ERR_WARNING)
        qCDebug(lcSoapRuntime, "libxml2 warning at %d:%d: %s", error->line, error->int2,
                qUtf8Printable(message));
    else
        qCWarning(lcSoapRuntime, "libxml2 error %d at %d:%d: %s", error->code, error->line,
                  error->int2, qUtf8Printable(message));
}

// SOAP messages must not carry a document type declaration; stopping at it keeps the parser away from
// entity declarations altogether.
void refuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* parserContext = static_cast<xmlParserCtxtPtr>(context);
    qCWarning(lcSoapRuntime, "Refusing an XML document with a document type declaration");
    xmlStopParser(parserContext);
}

std::optional<QString> decodeUtf8(const char* bytes, qsizetype length)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, length));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Hands libxml2 a document held in memory, in the pieces libxml2 asks for.
struct MemoryReader {
    const char* next;
    qsizetype left;

    static int read(void* context, char* buffer, int length)
    {
        auto* reader = static_cast<MemoryReader*>(context);
        const qsizetype count = qMin<qsizetype>(qMax(length, 0), reader->left);
        memcpy(buffer, reader->next, size_t(count));
        reader->next += count;
        reader->left -= count;
        return int(count);
    }
    static int close(void*) { return 0; }
};

// The tree builder's callbacks, wrapped to tell an observer (the parser context's _private).
struct ObservedParse {
    SoapParseObserver* observer;
    startElementNsSAX2Func startElement;
    endElementNsSAX2Func endElement;
    charactersSAXFunc characters;
    cdataBlockSAXFunc cdataBlock;
    bool huge;
    // The run of text taken for the open element since anything else happened in it; libxml2 would
    // have made one text node of it.
    xmlNodePtr runElement = nullptr;
    xmlNodePtr runLast = nullptr;
    qsizetype runLength = 0;

    static ObservedParse* of(void* context)
    {
        return static_cast<ObservedParse*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }

    static void onStartElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                               int namespaceCount, const xmlChar** namespaces, int attributeCount,
                               int defaultedCount, const xmlChar** attributes)
    {
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        ObservedParse* self = of(context);
        self->startElement(context, localname, prefix, uri, namespaceCount, namespaces, attributeCount,
                           defaultedCount, attributes);
        if (parser->node && !parser->disableSAX)
            self->observer->elementStarted(parser->node);
    }

    static void onEndElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri)
    {
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        ObservedParse* self = of(context);
        xmlNodePtr element = parser->node;
        self->endElement(context, localname, prefix, uri);
        self->runElement = nullptr;
        if (element && !parser->disableSAX)
            self->observer->elementEnded(element);
    }

    // Whether the observer takes the text; stops the parse where libxml2 would refuse the text node.
    bool take(xmlParserCtxtPtr parser, const xmlChar* text, int length, bool cdata)
    {
        xmlNodePtr element = parser->node;
        if (!element || !observer->takesText(element, reinterpret_cast<const char*>(text), length))
            return false;
        count(parser, element, length, cdata);
        return true;
    }

    // Counts taken text into the run of the element it belongs to.
    void count(xmlParserCtxtPtr parser, xmlNodePtr element, qsizetype length, bool cdata)
    {
        if (cdata || runElement != element || runLast != element->last) {
            runElement = cdata ? nullptr : element;
            runLast = element->last;
            runLength = 0;
            if (cdata)
                return;
        }
        runLength += length;
        if (runLength > XML_MAX_TEXT_LENGTH && !huge) {
            qCWarning(lcSoapRuntime, "libxml2 error: huge text node");
            xmlStopParser(parser);
        }
    }

    // Where the push parser has taken in every byte given to it and stands in the content of the open
    // element between two of its pieces, so that the next bytes of the document are that element's
    // content. Never where the parser converts the document from another encoding.
    static bool betweenContentPieces(xmlParserCtxtPtr parser)
    {
        const xmlParserInputPtr input = parser->input;
        return parser->instate == XML_PARSER_CONTENT && !parser->disableSAX && parser->wellFormed
            && parser->inputNr == 1 && parser->node && input && input->cur == input->end
            && (!input->buf || !input->buf->encoder);
    }

    // Offers the observer the document's bytes from `text` up to the next "<" as plain text of the
    // open element; their length when taken, else 0.
    qsizetype takePlain(xmlParserCtxtPtr parser, const char* text, qsizetype left)
    {
        if (!betweenContentPieces(parser))
            return 0;
        const void* markup = std::memchr(text, '<', size_t(left));
        const qsizetype length = markup ? static_cast<const char*>(markup) - text : left;
        if (length == 0 || !observer->takesPlainText(parser->node, text, length))
            return 0;
        count(parser, parser->node, length, false);
        return length;
    }

    static void onCharacters(void* context, const xmlChar* text, int length)
    {
        ObservedParse* self = of(context);
        if (!self->take(static_cast<xmlParserCtxtPtr>(context), text, length, false))
            self->characters(context, text, length);
    }

    static void onCdataBlock(void* context, const xmlChar* text, int length)
    {
        ObservedParse* self = of(context);
        if (!self->take(static_cast<xmlParserCtxtPtr>(context), text, length, true))
            (self->cdataBlock ? self->cdataBlock : self->characters)(context, text, length);
    }
};

// Whether libxml2 reads the document's bytes as UTF-8 as they are: neither its first bytes (a byte
// order mark, "<?xml" in UTF-16, UCS-4 or EBCDIC) nor its XML declaration name another encoding. In
// doubt the answer is no: a document read as another encoding is only read less quickly.
bool isReadAsUtf8(const QByteArray& bytes)
{
    switch (xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  int(qMin<qsizetype>(bytes.size(), 4)))) {
    case XML_CHAR_ENCODING_NONE:
    case XML_CHAR_ENCODING_UTF8:
        break;
    default:
        return false;
    }
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    if (!text.startsWith("<?xml"))
        return true;
    const qsizetype end = text.indexOf("?>");
    const QByteArrayView declaration = end < 0 ? text : text.first(end);
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return true;
    QByteArrayView value = declaration.sliced(at + qsizetype(sizeof("encoding") - 1)).trimmed();
    if (!value.startsWith('='))
        return false;
    value = value.sliced(1).trimmed();
    if (value.isEmpty() || (value.front() != '"' && value.front() != '\''))
        return false;
    const qsizetype close = value.indexOf(value.front(), 1);
    if (close < 0)
        return false;
    const QByteArrayView name = value.sliced(1, close - 1);
    return name.compare("UTF-8", Qt::CaseInsensitive) == 0 || name.compare("UTF8", Qt::CaseInsensitive) == 0;
}

bool isXmlCharacter(char32_t c)
{
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF;
}

} // namespace

void SoapRuntime::soapRuntimeInit()
{
    thread_local bool initialised = false;
    if (initialised)
        return;
    initialised = true;
    xmlInitParser();
    xmlSetStructuredErrorFunc(nullptr, logStructuredError);
}

SoapParseObserver::~SoapParseObserver() = default;

bool SoapParseObserver::takesPlainText(xmlNodePtr, const char*, qsizetype)
{
    return false;
}

SoapXmlDoc SoapRuntime::soapRuntimeParse(const QByteArray& bytes, int options)
{
    return soapRuntimeParse(bytes, options, nullptr);
}

SoapXmlDoc SoapRuntime::soapRuntimeParse(const QByteArray& bytes, int options, SoapParseObserver* observer,
                                         qsizetype pieceSize)
{
    soapRuntimeInit();
    options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID
                 | XML_PARSE_XINCLUDE);
    options |= XML_PARSE_NONET | XML_PARSE_NOXINCNODE;

    // An observed parse is pushed in pieces, so that the observer can take plain text between them.
    // A document that libxml2 converts from another encoding is read whole, as without an observer:
    // the plain text path never reads a converted document, and the push parser converts otherwise
    // than the whole-document reader (how far ahead, where a character split between pieces ends up),
    // so that the two would judge some replies differently.
    const bool pushed = observer && isReadAsUtf8(bytes);
    xmlParserCtxtPtr context = pushed ? xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr)
                                      : xmlNewParserCtxt();
    if (!context) {
        qCWarning(lcSoapRuntime, "Could not create an XML parser context");
        return nullptr;
    }
    context->sax->internalSubset = refuseDocumentType;
    context->sax->serror = logStructuredError;

    std::optional<ObservedParse> observed;
    if (observer) {
        // The options (white space handling among them) are settled before the callbacks are wrapped,
        // so that the wrapped tree builder makes exactly the tree it would make alone.
        xmlCtxtUseOptions(context, options);
        xmlSAXHandlerPtr sax = context->sax;
        observed.emplace(ObservedParse { observer, sax->startElementNs, sax->endElementNs, sax->characters,
                                         sax->cdataBlock, (options & XML_PARSE_HUGE) != 0 });
        context->_private = &*observed;
        sax->startElementNs = ObservedParse::onStartElement;
        sax->endElementNs = ObservedParse::onEndElement;
        // Where white space goes the same way as other text, it keeps doing so.
        if (sax->ignorableWhitespace == sax->characters)
            sax->ignorableWhitespace = ObservedParse::onCharacters;
        sax->characters = ObservedParse::onCharacters;
        sax->cdataBlock = ObservedParse::onCdataBlock;
    }

    SoapXmlDoc doc;
    if (!pushed) {
        // Read through callbacks rather than from memory: libxml2 then takes the bytes in small pieces
        // instead of copying the whole document (a megabyte with a document part) into a buffer of its own.
        MemoryReader reader { bytes.constData(), bytes.size() };
        doc.reset(xmlCtxtReadIO(context, MemoryReader::read, MemoryReader::close, &reader, nullptr, nullptr, options));
    } else {
        // Each piece ends after its last ">": the parser then takes in all of it, and a long text that
        // follows a start tag starts the next piece, where the observer may take it whole.
        const char* const data = bytes.constData();
        // A whole-buffer read ends the input at the first NUL byte (NULs after the root element go
        // unnoticed); the pushed read ends there too, so that both judge a reply alike.
        const void* nul = std::memchr(data, 0, size_t(bytes.size()));
        const qsizetype size = nul ? static_cast<const char*>(nul) - data : bytes.size();
        pieceSize = qBound(qsizetype(1), pieceSize, qsizetype(std::numeric_limits<int>::max()));
        for (qsizetype at = 0; at < size && !context->disableSAX && context->instate != XML_PARSER_EOF;) {
            if (const qsizetype taken = observed->takePlain(context, data + at, size - at)) {
                at += taken;
                continue;
            }
            qsizetype end = qMin(size, at + pieceSize);
            if (end < size) {
                if (const void* close = memrchr(data + at, '>', size_t(end - at)))
                    end = static_cast<const char*>(close) - data + 1;
            }
            xmlParseChunk(context, data + at, int(end - at), 0);
            at = end;
        }
        xmlParseChunk(context, nullptr, 0, 1);
        doc.reset(std::exchange(context->myDoc, nullptr));
    }
    const bool wellFormed = context->wellFormed && !context->disableSAX;
    xmlFreeParserCtxt(context);
    if (!doc || !wellFormed || doc->intSubset || doc->extSubset)
        return nullptr;
    return doc;
}

std::optional<QString> SoapRuntime::elementText(const xmlNode* node)
{
    const std::optional<QByteArray> bytes = elementUtf8(node);
    if (!bytes)
        return std::nullopt;
    // Most texts of a reply are ASCII, which needs neither decoding nor checking.
    if (isAscii(*bytes))
        return QString::fromLatin1(*bytes);
    return decodeUtf8(bytes->constData(), bytes->size());
}

bool SoapRuntime::isAscii(QByteArrayView bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    for (; end - p >= 8; p += 8) {
        quint64 word;
        memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; p < end; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    }
    return true;
}

std::optional<QByteArray> SoapRuntime::elementUtf8(const xmlNode* node)
{
    if (!node)
        return std::nullopt;
    const char* single = nullptr;
    QByteArray bytes;
    int pieces = 0;
    for (const xmlNode* child = node->children; child; child = child->next) {
        const char* piece = nullptr;
        switch (child->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            piece = child->content ? reinterpret_cast<const char*>(child->content) : "";
            break;
        case XML_ENTITY_REF_NODE:
            // Only the predefined entities are resolved; documents with declarations are refused.
            if (xmlEntityPtr entity = xmlGetPredefinedEntity(child->name))
                piece = reinterpret_cast<const char*>(entity->content);
            break;
        default:
            break;
        }
        if (!piece)
            continue;
        if (++pieces == 1) {
            single = piece;
            continue;
        }
        if (pieces == 2)
            bytes.append(single);
        bytes.append(piece);
    }
    if (pieces == 0)
        return std::nullopt;
    if (pieces == 1)
        return QByteArray::fromRawData(single, qsizetype(strlen(single)));
    return bytes;
}

std::optional<QString> SoapRuntime::allText(const xmlNode* node)
{
    if (!node)
        return std::nullopt;
    xmlChar* content = xmlNodeGetContent(node);
    if (!content)
        return std::nullopt;
    const char* bytes = reinterpret_cast<const char*>(content);
    std::optional<QString> text = decodeUtf8(bytes, qsizetype(strlen(bytes)));
    xmlFree(content);
    return text;
}

QString SoapRuntime::xmlSafeText(const QString& text)
{
    // Large Base64 parts pass through here: copy only when something has to go.
    auto isKept = [&text](qsizetype i, qsizetype* width) {
        const QChar c = text.at(i);
        *width = 1;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            *width = 2;
            return true;
        }
        return isXmlCharacter(c.unicode());
    };
    qsizetype i = 0;
    qsizetype width = 1;
    while (i < text.size() && isKept(i, &width))
        i += width;
    if (i == text.size())
        return text;

    QString safe = text.left(i);
    safe.reserve(text.size());
    while (i < text.size()) {
        if (isKept(i, &width))
            safe.append(text.mid(i, width));
        i += width;
    }
    return safe;
}

QString SoapRuntime::qualifiedName(const QString& name, const QString& prefix)
{
    if (prefix.isEmpty())
        return name;
    return prefix + QLatin1Char(':') + name;
}

xmlNodePtr SoapRuntime::newElement(xmlDocPtr doc, const QString& name, const QString& prefix,
                                   const std::optional<QString>& text)
{
    const QByteArray qname = qualifiedName(xmlSafeText(name), prefix).toUtf8();
    xmlNodePtr node = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>(qname.constData()),
                                    nullptr);
    if (node && text && !text->isEmpty()) {
        const QByteArray content = xmlSafeText(*text).toUtf8();
        xmlNodeAddContentLen(node, reinterpret_cast<const xmlChar*>(content.constData()),
                             int(content.size()));
    }
    return node;
}

void SoapRuntime::setXsiType(xmlDocPtr doc, xmlNodePtr node, const QString& value)
{
    if (!node)
        return;
    const QByteArray bytes = xmlSafeText(value).toUtf8();
    const auto* valueChars = reinterpret_cast<const xmlChar*>(bytes.constData());
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    xmlNsPtr xsi = root ? xmlSearchNs(doc, root, reinterpret_cast<const xmlChar*>("xsi")) : nullptr;
    if (xsi)
        xmlSetNsProp(node, xsi, reinterpret_cast<const xmlChar*>("type"), valueChars);
    else
        xmlSetProp(node, reinterpret_cast<const xmlChar*>("xsi:type"), valueChars);
}

QString SoapRuntime::localName(const xmlNode* node)
{
    if (!node || !node->name)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(node->name));
}

QByteArray SoapRuntime::nodeBytes(xmlDocPtr doc, xmlNodePtr node)
{
    if (!node)
        return QByteArray();
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        return QByteArray();
    xmlNodeDump(buffer, doc, node, 0, 0);
    QByteArray bytes(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return bytes;
}

QString SoapRuntime::formattedDocumentText(xmlDocPtr doc)
{
    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc, &buffer, &size, 1);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(buffer), size);
    xmlFree(buffer);
    return text;
}

SOAP_RUNTIME_END_NAMESPACE
