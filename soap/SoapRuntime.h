#pragma once

#include "SoapRuntimeNamespace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>
#include <QString>

#include <libxml/tree.h>

#include <memory>
#include <optional>

SOAP_RUNTIME_BEGIN_NAMESPACE

Q_DECLARE_LOGGING_CATEGORY(lcSoapRuntime)

// Namespace URIs that the SOAP layer names.
namespace SoapNamespaces {
inline constexpr char xmlSchema[] = "http://www.w3.org/2001/XMLSchema";
inline constexpr char xmlSchemaInstance[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char xslt[] = "http://www.w3.org/1999/XSL/Transform";
inline constexpr char soap11Envelope[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char soap12Envelope[] = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr char dataContractArrays[] = "http://schemas.microsoft.com/2003/10/Serialization/Arrays";
inline constexpr char dataContractSerialization[] = "http://schemas.microsoft.com/2003/10/Serialization/";
} // namespace SoapNamespaces

struct SoapXmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
// An owned libxml2 document.
using SoapXmlDoc = std::unique_ptr<xmlDoc, SoapXmlDocFree>;

// Follows a parse as it builds the tree (see SoapRuntime::soapRuntimeParse), so that a reader can take
// what it needs from each element as soon as it is complete and free the element's content, instead
// of holding the whole tree of a long reply. Nothing it sees counts until the parse has succeeded.
class SoapParseObserver {
public:
    virtual ~SoapParseObserver();
    // `element` has just been opened: its attributes and namespace declarations are in place and it
    // hangs in the tree under its parent; it has no content yet.
    virtual void elementStarted(xmlNodePtr element) = 0;
    // `element` is complete. The observer may read it and free its children (not the element).
    virtual void elementEnded(xmlNodePtr element) = 0;
    // Text (or CDATA) content for the currently open `element`: true takes it, and it is then not
    // added to the tree; false leaves it to the tree as usual.
    virtual bool takesText(xmlNodePtr element, const char* text, qsizetype length) = 0;
    // The document's own bytes that follow, where the parser stands inside the open `element` between
    // two pieces of its content: everything up to the next "<" (or the end of the document), not yet
    // seen by the parser. True takes them as text of the element, exactly as takesText() would take
    // the parsed text, and the parser never sees them; that is only right when every byte is one that
    // XML text carries as it is (no "&", no "]", only characters XML allows; the observer checks).
    // False (the default) leaves them to the parser.
    virtual bool takesPlainText(xmlNodePtr element, const char* text, qsizetype length);
};

// Shared XML plumbing of the SOAP layer. All functions are thread-safe and hold no state besides the
// per-thread libxml2 error handler.
class SoapRuntime {
public:
    // Routes libxml2's error output of the calling thread into lcSoapRuntime instead of stderr.
    // libxml2 keeps its error handler per thread; soapRuntimeParse() calls this itself, other XML work
    // on a new thread (serialising, XPath) should call it first. Cheap and idempotent.
    static void soapRuntimeInit();

    // Parses a reply or request document from memory. `options` are libxml2 XML_PARSE_* flags; the
    // network, DTD loading, entity substitution and XInclude are always switched off, and a document
    // that carries a document type declaration is refused (SOAP messages must not have one).
    // XML_PARSE_HUGE is left to the caller (without it libxml2 refuses text nodes over 10 MB).
    // Returns nullptr for bytes that are not a well-formed document; errors go to the log.
    static SoapXmlDoc soapRuntimeParse(const QByteArray& bytes, int options = 0);
    // The same, telling `observer` of every element as the tree grows. Text that the observer takes
    // is held to libxml2's limit for one text node (10 MB without XML_PARSE_HUGE) as if it were in
    // the tree. The parser is given the document in pieces of about `pieceSize` bytes, each ending
    // after a ">" where there is one; between pieces the observer may take the plain text that
    // follows (takesPlainText()). The piece size changes nothing but the speed (tests vary it). A
    // document in another encoding than UTF-8 (by its byte order mark, first characters or XML
    // declaration: UTF-16, ISO-8859-1...) is read as the overload above reads it, the observer told
    // all the same but never asked for plain text; either way a document is judged as the overload
    // above judges it.
    static constexpr qsizetype kParsePieceSize = 64 * 1024;
    static SoapXmlDoc soapRuntimeParse(const QByteArray& bytes, int options, SoapParseObserver* observer,
                                       qsizetype pieceSize = kParsePieceSize);

    // The text of an element: its text and CDATA children joined, as libxml2 has decoded them
    // (character and predefined entity references resolved); element children contribute nothing.
    // std::nullopt when the node is null, has no text child, or its bytes are not valid UTF-8.
    static std::optional<QString> elementText(const xmlNode* node);
    // The same text as the UTF-8 bytes that libxml2 holds, neither decoded nor checked; std::nullopt
    // when the node is null or has no text child. With one text child (the usual case, and the one of
    // megabyte document parts) the bytes are not copied: they stay valid only while the node lives.
    static std::optional<QByteArray> elementUtf8(const xmlNode* node);

    // Whether every byte is below 0x80 (such text is the same in Latin-1, UTF-8 and UTF-16 units).
    static bool isAscii(QByteArrayView bytes);

    // All text inside the node, nested elements included (libxml2 xmlNodeGetContent).
    static std::optional<QString> allText(const xmlNode* node);

    // `text` without the characters that XML 1.0 cannot carry (C0 controls other than tab, LF and CR,
    // U+FFFE, U+FFFF and unpaired surrogates).
    static QString xmlSafeText(const QString& text);

    // "prefix:name" when `prefix` is a non-empty string, else `name`.
    static QString qualifiedName(const QString& name, const QString& prefix);

    // A new element of `doc`, not attached anywhere, named qualifiedName(name, prefix) as plain text
    // (no namespace object is bound; the prefixes are declared on the envelope root). When `text` has a
    // value it becomes the element's content after xmlSafeText(); the serialiser escapes it.
    // The caller attaches or frees the node.
    static xmlNodePtr newElement(xmlDocPtr doc, const QString& name, const QString& prefix,
                                 const std::optional<QString>& text = std::nullopt);

    // Sets the xsi:type attribute of `node` to `value`, bound to the namespace that the prefix "xsi"
    // names on the document's root element (or written literally as "xsi:type" when the root declares
    // no such prefix).
    static void setXsiType(xmlDocPtr doc, xmlNodePtr node, const QString& value);

    // The local name of an element as a string (empty for a null node).
    static QString localName(const xmlNode* node);

    // The serialised form of one node (no formatting), for logs and tests.
    static QByteArray nodeBytes(xmlDocPtr doc, xmlNodePtr node);

    // The whole document as libxml2 writes it with formatting on (XML declaration, one element per
    // line where there is no mixed content).
    static QString formattedDocumentText(xmlDocPtr doc);
};

SOAP_RUNTIME_END_NAMESPACE
