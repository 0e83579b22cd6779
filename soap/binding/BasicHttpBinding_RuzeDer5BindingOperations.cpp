/*
 * Defines the two hand-written operations. Each constructor passes its class's one-time descriptor
 * to the base, and AuthenticateImplicit, having no typed template parent, forwards both reply
 * hooks to tns1_AuthenticateResponse itself.
 */
#include "BasicHttpBinding_RuzeDer5BindingOperations.h"

BasicHttpBinding_RuzeDer5Binding_AuthenticateImplicit::BasicHttpBinding_RuzeDer5Binding_AuthenticateImplicit(
    std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding,
    std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate> delegate)
    : BasicHttpBinding_RuzeDer5BindingOperation(staticDescriptor(), std::move(binding), std::move(delegate))
{
}

const RuzeDerOperationDescriptor& BasicHttpBinding_RuzeDer5Binding_AuthenticateImplicit::staticDescriptor()
{
    // Built once by make() on first use. The returned const reference is copied by the base
    // constructor, which takes the descriptor by value.
    static const RuzeDerOperationDescriptor descriptor
        = RuzeDerOperationDescriptor::make(QStringLiteral("AuthenticateImplicit"), QStringLiteral("RodoRod2"));
    return descriptor;
}

std::shared_ptr<RuzeDerMessage>
BasicHttpBinding_RuzeDer5Binding_AuthenticateImplicit::deserializeReply(const xmlNode* element) const
{
    // This is the same reader Authenticate gets through its RuzeDerOperation template argument.
    return tns1_AuthenticateResponse::deserializeNode(element);
}

const RuzeDerStreamKind* BasicHttpBinding_RuzeDer5Binding_AuthenticateImplicit::replyStreamChild(const char* name, size_t length) const
{
    return tns1_AuthenticateResponse::streamChild(name, length);
}

// Sets no header values, so they remain null strings and are not sent.
BasicHttpBinding_RuzeDer5Binding_Authenticate::BasicHttpBinding_RuzeDer5Binding_Authenticate(
    std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding,
    std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate> delegate,
    std::shared_ptr<tns1_Authenticate> parameters)
    : RuzeDerOperation(staticDescriptor(), std::move(binding), std::move(delegate), std::move(parameters))
{
}

const RuzeDerOperationDescriptor& BasicHttpBinding_RuzeDer5Binding_Authenticate::staticDescriptor()
{
    static const RuzeDerOperationDescriptor descriptor
        = RuzeDerOperationDescriptor::make(QStringLiteral("Authenticate"), QStringLiteral("RodoRod2"));
    return descriptor;
}
