#pragma once

// The message and data classes of the identity login service (contract OrvaneLoginService01). Each
// writes itself as one element (xmlNodeForDoc) and reads itself from one (deserializeNode); fields are
// optional and written, in declaration order, only when set. Element children are read by local name
// (prefix and namespace are not compared); an element that occurs twice counts the last time.

#include <QHash>
#include <QList>
#include <QString>

#include <libxml/tree.h>

#include <optional>

#include "OrvaneRuntime.h"

namespace orvane {

// Registers the message classes below in the runtime's type registry, so that an xsi:type attribute
// may name them. Called once by OrvaneLoginServiceSvc::initialize().
void registerOrvaneLoginServiceMessageClasses();

// The shape every message class shares.
class OrvaneMessage {
public:
    virtual ~OrvaneMessage() = default;

    // The class's own namespace prefix ("tns1" or "tns2").
    virtual QString nsPrefix() const = 0;

    // A new element of `doc`, not attached anywhere, named "<prefix>:<elementName>" where the prefix
    // is `elementNSPrefix` when non-empty, else nsPrefix(); its children are the set fields. The
    // caller attaches or frees it.
    xmlNodePtr xmlNodeForDoc(xmlDocPtr doc, const QString& elementName,
                             const QString& elementNSPrefix = QString()) const;
    // Writes no attribute.
    virtual void addAttributesToNode(xmlNodePtr node) const;
    // Appends one child element per set field.
    virtual void addElementsToNode(xmlNodePtr node) const = 0;
    // The message's attributes: always empty.
    QHash<QString, QString> attributes() const { return {}; }
    // Reads no attribute.
    virtual void deserializeAttributesFromNode(const xmlNode* node);
    // Sets the fields from the element children of `node`.
    virtual void deserializeElementsFromNode(const xmlNode* node) = 0;

protected:
    OrvaneMessage() = default;
    OrvaneMessage(const OrvaneMessage&) = default;
    OrvaneMessage& operator=(const OrvaneMessage&) = default;

    // A new message of type T read from `node`: its attributes, then its element children.
    template <typename T>
    static T deserializeInto(const xmlNode* node)
    {
        T message;
        message.deserializeAttributesFromNode(node);
        message.deserializeElementsFromNode(node);
        return message;
    }
};

// Body of the GetAuthenticationRequirements request: an empty element.
class tns1_GetAuthenticationRequirementsRequest final : public OrvaneMessage {
public:
    QString nsPrefix() const override { return QStringLiteral("tns1"); }
    void addElementsToNode(xmlNodePtr node) const override;
    void deserializeElementsFromNode(const xmlNode* node) override;
    static tns1_GetAuthenticationRequirementsRequest deserializeNode(const xmlNode* node);
};

// Reply of GetAuthenticationRequirements.
class tns1_GetAuthenticationRequirementsResponse final : public OrvaneMessage {
public:
    QString nsPrefix() const override { return QStringLiteral("tns1"); }
    void addElementsToNode(xmlNodePtr node) const override;
    void deserializeElementsFromNode(const xmlNode* node) override;
    static tns1_GetAuthenticationRequirementsResponse deserializeNode(const xmlNode* node);

    const std::optional<OVBoolean>& IsFederatedLoginRequired() const { return m_IsFederatedLoginRequired; }
    void setIsFederatedLoginRequired(std::optional<OVBoolean> value) { m_IsFederatedLoginRequired = value; }
    const std::optional<OVBoolean>& Success() const { return m_Success; }
    void setSuccess(std::optional<OVBoolean> value) { m_Success = value; }
    const std::optional<QString>& ErrorMessage() const { return m_ErrorMessage; }
    void setErrorMessage(std::optional<QString> value) { m_ErrorMessage = std::move(value); }
    const std::optional<QString>& OrvaneLoginUrl() const { return m_OrvaneLoginUrl; }
    void setOrvaneLoginUrl(std::optional<QString> value) { m_OrvaneLoginUrl = std::move(value); }
    const std::optional<QString>& CustomerContext() const { return m_CustomerContext; }
    void setCustomerContext(std::optional<QString> value) { m_CustomerContext = std::move(value); }

private:
    std::optional<OVBoolean> m_IsFederatedLoginRequired;
    std::optional<OVBoolean> m_Success;
    std::optional<QString> m_ErrorMessage;
    std::optional<QString> m_OrvaneLoginUrl;
    std::optional<QString> m_CustomerContext;
};

// One claim of an Authenticate reply.
class tns2_Claim final : public OrvaneMessage {
public:
    QString nsPrefix() const override { return QStringLiteral("tns2"); }
    void addElementsToNode(xmlNodePtr node) const override;
    void deserializeElementsFromNode(const xmlNode* node) override;
    static tns2_Claim deserializeNode(const xmlNode* node);

    const std::optional<QString>& Access() const { return m_Access; }
    void setAccess(std::optional<QString> value) { m_Access = std::move(value); }
    const std::optional<QString>& Name() const { return m_Name; }
    void setName(std::optional<QString> value) { m_Name = std::move(value); }
    const std::optional<QString>& Value() const { return m_Value; }
    void setValue(std::optional<QString> value) { m_Value = std::move(value); }

private:
    std::optional<QString> m_Access;
    std::optional<QString> m_Name;
    std::optional<QString> m_Value;
};

// A list of claims, written as one "tns2:Claim" element per item.
class tns2_ArrayOfClaim final : public OrvaneMessage {
public:
    QString nsPrefix() const override { return QStringLiteral("tns2"); }
    void addElementsToNode(xmlNodePtr node) const override;
    void deserializeElementsFromNode(const xmlNode* node) override;
    static tns2_ArrayOfClaim deserializeNode(const xmlNode* node);

    const QList<tns2_Claim>& Claim() const { return m_Claim; }
    void addClaim(const tns2_Claim& claim) { m_Claim.append(claim); }

private:
    QList<tns2_Claim> m_Claim;
};

// Body of the Authenticate request. Its password never appears in a log line (the binding redacts
// "Password" elements from its traces).
class tns1_OVAuthenticateRequest final : public OrvaneMessage {
public:
    QString nsPrefix() const override { return QStringLiteral("tns1"); }
    void addElementsToNode(xmlNodePtr node) const override;
    void deserializeElementsFromNode(const xmlNode* node) override;
    static tns1_OVAuthenticateRequest deserializeNode(const xmlNode* node);

    const std::optional<QString>& Username() const { return m_Username; }
    void setUsername(std::optional<QString> value) { m_Username = std::move(value); }
    const std::optional<QString>& Password() const { return m_Password; }
    void setPassword(std::optional<QString> value) { m_Password = std::move(value); }

private:
    std::optional<QString> m_Username;
    std::optional<QString> m_Password;
};

// Reply of Authenticate.
class tns1_OVAuthenticateResponse final : public OrvaneMessage {
public:
    QString nsPrefix() const override { return QStringLiteral("tns1"); }
    void addElementsToNode(xmlNodePtr node) const override;
    void deserializeElementsFromNode(const xmlNode* node) override;
    static tns1_OVAuthenticateResponse deserializeNode(const xmlNode* node);

    const std::optional<OVBoolean>& IsSuccessful() const { return m_IsSuccessful; }
    void setIsSuccessful(std::optional<OVBoolean> value) { m_IsSuccessful = value; }
    const std::optional<OVBoolean>& Success() const { return m_Success; }
    void setSuccess(std::optional<OVBoolean> value) { m_Success = value; }
    const std::optional<tns2_ArrayOfClaim>& Claims() const { return m_Claims; }
    void setClaims(std::optional<tns2_ArrayOfClaim> value) { m_Claims = std::move(value); }
    const std::optional<QString>& ErrorMessage() const { return m_ErrorMessage; }
    void setErrorMessage(std::optional<QString> value) { m_ErrorMessage = std::move(value); }

private:
    std::optional<OVBoolean> m_IsSuccessful;
    std::optional<OVBoolean> m_Success;
    std::optional<tns2_ArrayOfClaim> m_Claims;
    std::optional<QString> m_ErrorMessage;
};

} // namespace orvane
