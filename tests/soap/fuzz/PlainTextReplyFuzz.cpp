// Fuzz target: the text of a document part taken straight from the reply bytes (the plain text path)
// against the same reply read through libxml2 alone. The first byte picks the size of the pieces the
// parser is given (where the plain text path may step in), the rest is the reply. Each element named
// "Response" has its text decoded as Base64, as the binding reads a document part. Three reads must
// agree: the observed parse with the plain text path, the observed parse without it (every byte
// through libxml2), and the whole tree built by libxml2 with the texts decoded afterwards. They agree
// on whether the reply is well-formed, on every decoded text, and the two observed parses on the
// whole remaining tree.
#include "MBBase64.h"
#include "SoapRuntime.h"

#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

bool isResponse(const xmlNode* node)
{
    return node->type == XML_ELEMENT_NODE && node->name && std::strcmp(reinterpret_cast<const char*>(node->name), "Response") == 0;
}

// Takes the text of "Response" elements (not of elements inside them) into a decoder, as the binding's
// reader of a document part does.
class PartReader final : public SoapParseObserver {
public:
    explicit PartReader(bool plainText)
        : m_plainText(plainText)
    {
    }

    // A "Response" inside another one has a decoder of its own: each takes only its own text.
    void elementStarted(xmlNodePtr element) override
    {
        m_open.push_back(Open { element, std::nullopt, false });
        if (isResponse(element))
            m_open.back().decoder.emplace();
    }
    void elementEnded(xmlNodePtr element) override
    {
        Open open = std::move(m_open.back());
        m_open.pop_back();
        if (isResponse(element))
            texts.push_back(open.sawText ? open.decoder->finish() : std::nullopt);
    }
    bool takesText(xmlNodePtr element, const char* text, qsizetype length) override
    {
        Open* open = reading(element);
        if (!open)
            return false;
        open->sawText = true;
        open->decoder->append(QByteArrayView(text, length));
        return true;
    }
    bool takesPlainText(xmlNodePtr element, const char* text, qsizetype length) override
    {
        Open* open = m_plainText ? reading(element) : nullptr;
        if (!open || !open->decoder->appendPlainText(QByteArrayView(text, length)))
            return false;
        open->sawText = true;
        return true;
    }

    std::vector<std::optional<QByteArray>> texts;

private:
    struct Open {
        xmlNodePtr element;
        std::optional<MBBase64::Utf8Decoder> decoder; // set for "Response" elements
        bool sawText;
    };

    // The innermost open element when it is `element` and a "Response".
    Open* reading(xmlNodePtr element)
    {
        if (m_open.empty() || m_open.back().element != element || !m_open.back().decoder)
            return nullptr;
        return &m_open.back();
    }

    const bool m_plainText;
    std::vector<Open> m_open;
};

struct Read {
    bool wellFormed = false;
    std::vector<std::optional<QByteArray>> texts;
    QByteArray tree;
};

constexpr int kOptions = XML_PARSE_NOBLANKS | XML_PARSE_COMPACT;

Read observed(const QByteArray& reply, bool plainText, qsizetype pieceSize)
{
    PartReader reader(plainText);
    const SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(reply, kOptions, &reader, pieceSize);
    Read read;
    read.wellFormed = doc != nullptr;
    if (doc) {
        read.texts = std::move(reader.texts);
        read.tree = SoapRuntime::nodeBytes(doc.get(), xmlDocGetRootElement(doc.get()));
    }
    return read;
}

void collectTexts(const xmlNode* node, std::vector<std::optional<QByteArray>>* texts)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        collectTexts(node->children, texts);
        if (isResponse(node)) {
            const std::optional<QByteArray> text = SoapRuntime::elementUtf8(node);
            texts->push_back(text ? MBBase64::dataWithBase64EncodedUtf8(*text) : std::nullopt);
        }
    }
}

Read wholeTree(const QByteArray& reply)
{
    const SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(reply, kOptions);
    Read read;
    read.wellFormed = doc != nullptr;
    if (doc)
        collectTexts(xmlDocGetRootElement(doc.get()), &read.texts);
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 256 * 1024)
        return 0;
    const qsizetype pieceSize = 1 + data[0] % 64;
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const Read fast = observed(reply, true, pieceSize);
    const Read slow = observed(reply, false, pieceSize);
    if (fast.wellFormed != slow.wellFormed || fast.texts != slow.texts || fast.tree != slow.tree)
        abort();
    const Read tree = wholeTree(reply);
    if (fast.wellFormed != tree.wellFormed)
        abort();
    // Where the tree has a text, the observed parse has read the same; a text of white space alone
    // may be dropped by one of them and not the other (libxml2 judges such text by what surrounds it).
    if (fast.wellFormed) {
        if (fast.texts.size() != tree.texts.size())
            abort();
        for (size_t i = 0; i < tree.texts.size(); ++i) {
            if (tree.texts[i] && fast.texts[i] != tree.texts[i] && !(fast.texts[i] == std::nullopt && tree.texts[i]->isEmpty()))
                abort();
        }
    }
    return 0;
}
