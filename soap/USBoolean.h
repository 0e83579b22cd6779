#pragma once

#include "SoapRuntimeNamespace.h"

#include <QString>

#include <libxml/tree.h>

#include <optional>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The boolean value of SOAP messages and of the appointment records: written "true" or "false", read
// only from exactly those two texts.
class USBoolean {
public:
    USBoolean() = default;
    explicit USBoolean(bool value) : m_boolValue(value) {} // initWithBool

    bool boolValue() const { return m_boolValue; }
    void setBoolValue(bool value) { m_boolValue = value; }
    // "true" or "false".
    QString stringValue() const;

    // A new element with the text stringValue(), not attached (see USAdditions.h for naming).
    xmlNodePtr xmlNodeForDoc(xmlDocPtr doc, const QString& elementName,
                             const QString& elementNSPrefix = QString()) const;
    // "true" gives true, "false" gives false; any other text (also "1", "0", "True") or no text gives
    // std::nullopt.
    static std::optional<USBoolean> deserializeNode(const xmlNode* node);

    bool operator==(const USBoolean&) const = default;

private:
    bool m_boolValue = false;
};

SOAP_RUNTIME_END_NAMESPACE
