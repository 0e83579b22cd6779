#pragma once

#include "SoapRuntimeNamespace.h"

#include <QByteArray>
#include <QString>

#include <memory>

SOAP_RUNTIME_BEGIN_NAMESPACE

// Supplies the cryptography of a SOAPSigner.
class SOAPSignerDelegate {
public:
    virtual ~SOAPSignerDelegate() = default;
    virtual QByteArray digestData(const QByteArray& data) = 0;
    virtual QByteArray signData(const QByteArray& data) = 0;
    virtual QString base64Encode(const QByteArray& data) = 0;
};

// An optional WS-Security signer of request envelopes (an XML-Signature over the Body's children).
// The binding can hold one; nothing in the system creates one.
class SOAPSigner {
public:
    explicit SOAPSigner(std::shared_ptr<SOAPSignerDelegate> delegate); // initWithDelegate

    const std::shared_ptr<SOAPSignerDelegate>& delegate() const { return m_delegate; }
    void setDelegate(std::shared_ptr<SOAPSignerDelegate> delegate) { m_delegate = std::move(delegate); }

    // The wsse:Security element (with an empty ds:DigestValue and ds:SignatureValue) as XML text.
    static QString securityHeaderTemplate();

    // The envelope with the security header added to soap:Header, the digest of the canonical Body
    // children and the signature of the canonical SignedInfo filled in. A null QString when the text
    // does not parse, has no soap:Body, or no delegate is set.
    QString signRequest(const QString& envelope) const;

private:
    std::shared_ptr<SOAPSignerDelegate> m_delegate;
};

SOAP_RUNTIME_END_NAMESPACE
