#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

class RuzeDerMessage;

// Writes the SOAP 1.1 envelope of a request. One process-wide instance; it holds no state.
class BasicHttpBinding_RuzeDer5Binding_envelope {
public:
    static BasicHttpBinding_RuzeDer5Binding_envelope& sharedInstance();

    // The envelope text: the root declares the service's namespaces; a soap:Header (declaring the prefix
    // "h") carries one h:<name> element per header entry, in the given order, and is left out when there
    // are none; a soap:Body carries, for each name of `bodyKeys` in order, the element that the message
    // under that name writes (tns1:Hello, tns1:CheckinDocumentRequest, ...), and is left out when there is
    // no body element. Indented, with an XML declaration for version 1.0 without an encoding. The empty
    // string when the document cannot be made.
    QString serializedFormUsingHeaderElements(const QList<std::pair<QString, QString>>& headerElements,
                                              const QHash<QString, std::shared_ptr<RuzeDerMessage>>& bodyElements,
                                              const QStringList& bodyKeys) const;
    // The same envelope as UTF-8 bytes, as it goes on the wire.
    QByteArray serializedBytesUsingHeaderElements(const QList<std::pair<QString, QString>>& headerElements,
                                                  const QHash<QString, std::shared_ptr<RuzeDerMessage>>& bodyElements,
                                                  const QStringList& bodyKeys) const;

private:
    BasicHttpBinding_RuzeDer5Binding_envelope() = default;
};
