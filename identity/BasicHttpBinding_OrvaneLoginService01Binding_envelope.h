#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace orvane {

class OrvaneMessage;

// Writes the SOAP 1.1 envelope of the login service's requests. One shared, stateless instance.
class BasicHttpBinding_OrvaneLoginService01Binding_envelope {
public:
    // Element name and the message written under it.
    using Elements = QList<std::pair<QString, const OrvaneMessage*>>;

    static BasicHttpBinding_OrvaneLoginService01Binding_envelope& sharedInstance();

    // The envelope as indented XML text: the root "soap:Envelope" declaring the service's prefixes
    // and xsl:version="1.0", a "soap:Header" only when `headerElements` is not empty and a
    // "soap:Body" only when `bodyElements` is not empty, each message written under its element
    // name with its own prefix. An empty string when the document cannot be made (logged).
    QString serializedFormUsingHeaderElements(const Elements& headerElements, const Elements& bodyElements) const;

private:
    BasicHttpBinding_OrvaneLoginService01Binding_envelope() = default;
};

} // namespace orvane
