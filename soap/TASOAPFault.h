#pragma once

#include "SoapRuntimeNamespace.h"

#include <QString>

#include <libxml/tree.h>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The record of a SOAP Fault element of a reply Body (SOAP 1.1 or 1.2 shape). A null QString means
// the field is unset.
class TASOAPFault {
public:
    // Never fails: a Fault in an unknown envelope namespace (or a null node) gives an empty record.
    static TASOAPFault deserializeNode(const xmlNode* node);

    const QString& faultcode() const { return m_faultcode; }
    void setFaultcode(const QString& value) { m_faultcode = value; }
    const QString& faultstring() const { return m_faultstring; }
    void setFaultstring(const QString& value) { m_faultstring = value; }
    const QString& faultactor() const { return m_faultactor; }
    void setFaultactor(const QString& value) { m_faultactor = value; }
    const QString& detail() const { return m_detail; }
    void setDetail(const QString& value) { m_detail = value; }

    // faultstring without "System.Web.Services.Protocols.SoapException: " and cut before the server's
    // stack trace (a line break followed by three blanks and "at ").
    QString simpleFaultString() const;

private:
    QString m_faultcode;
    QString m_faultstring;
    QString m_faultactor;
    QString m_detail;
};

SOAP_RUNTIME_END_NAMESPACE
