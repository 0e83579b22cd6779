#pragma once

#include <QList>
#include <QVariantList>

#include <variant>

#include "OVError.h"
#include "OrvaneLoginServiceMessages.h"
#include "OrvaneRuntime.h"

namespace orvane {

// One part of a reply's Body: the typed reply element, or a SOAP fault.
using OrvaneBodyPart = std::variant<tns1_GetAuthenticationRequirementsResponse, tns1_OVAuthenticateResponse, OVSOAPFault>;

// The outcome of one login-service call. A transport, HTTP or XML failure sets `error` and leaves no
// body parts; a SOAP fault is not an error but a body part.
struct BasicHttpBinding_OrvaneLoginService01BindingResponse {
    // Reply header elements; the login service sends none, so this stays empty.
    QVariantList headers;
    QList<OrvaneBodyPart> bodyParts;
    OVError error;
};

} // namespace orvane
