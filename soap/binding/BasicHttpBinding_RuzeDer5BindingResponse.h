#pragma once

#include "Error.h"
#include "TASOAPFault.h"

#include <QList>
#include <QVariantList>

#include <memory>
#include <optional>
#include <variant>

class RuzeDerMessage;

// One object read from a reply Body: the operation's reply message, or a SOAP fault.
using BasicHttpBinding_RuzeDer5BindingBodyPart = std::variant<std::shared_ptr<RuzeDerMessage>, TASOAPFault>;

// The result of one web-service call, handed to the caller; it outlives the operation.
class BasicHttpBinding_RuzeDer5BindingResponse {
public:
    // The reply's SOAP header values: [ResponseCode (int), Message, Url] and, for Hello,
    // [ResponseCode, Message, Url, "", SiteUrl, VlUsername]. Empty when the Header held no ResponseCode;
    // std::nullopt when the reply had no Header.
    const std::optional<QVariantList>& headers() const { return m_headers; }
    void setHeaders(std::optional<QVariantList> headers) { m_headers = std::move(headers); }

    // The objects read from the Body, in the order of its children. Empty when the Body held neither a
    // reply element nor a fault; std::nullopt when the reply had no Body.
    const std::optional<QList<BasicHttpBinding_RuzeDer5BindingBodyPart>>& bodyParts() const { return m_bodyParts; }
    void setBodyParts(std::optional<QList<BasicHttpBinding_RuzeDer5BindingBodyPart>> parts)
    {
        m_bodyParts = std::move(parts);
    }

    // The error of a failed call (transport, HTTP status or content type, XML); unset on success.
    const Error& error() const { return m_error; }
    void setError(const Error& error) { m_error = error; }

    // The body parts of reply class T, in order.
    template <class T>
    QList<std::shared_ptr<T>> bodyPartsOfClass() const
    {
        QList<std::shared_ptr<T>> found;
        if (!m_bodyParts)
            return found;
        for (const BasicHttpBinding_RuzeDer5BindingBodyPart& part : *m_bodyParts) {
            if (const auto* message = std::get_if<std::shared_ptr<RuzeDerMessage>>(&part)) {
                if (auto typed = std::dynamic_pointer_cast<T>(*message))
                    found.append(std::move(typed));
            }
        }
        return found;
    }

    // The first SOAP fault among the body parts.
    std::optional<TASOAPFault> fault() const;

private:
    std::optional<QVariantList> m_headers;
    std::optional<QList<BasicHttpBinding_RuzeDer5BindingBodyPart>> m_bodyParts;
    Error m_error;
};
