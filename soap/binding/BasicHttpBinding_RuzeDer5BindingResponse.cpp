/*
 * Finds the first SOAP fault among a response's body parts.
 */
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"

std::optional<TASOAPFault> BasicHttpBinding_RuzeDer5BindingResponse::fault() const
{
    // A reply without a Body has no fault.
    if (!m_bodyParts)
        return std::nullopt;
    for (const BasicHttpBinding_RuzeDer5BindingBodyPart& part : *m_bodyParts) {
        if (const auto* fault = std::get_if<TASOAPFault>(&part))
            return *fault;
    }
    return std::nullopt;
}
