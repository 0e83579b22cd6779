/*
 * Declares one class per service call, each a final subclass of the shared operation base that a
 * caller constructs, fills and starts. Most classes come from the macro below. It derives from
 * RuzeDerOperation<Request, Reply>, so the request accessors and the reply reading come from the
 * template, and its constructor copies the three SOAP header values into the base. Each class
 * keeps its own descriptor, built once from its operation and contract names and copied into every
 * instance. The two Authenticate classes are written out by hand because their constructors take
 * no header values, and their bodies live in the .cpp.
 */
#pragma once

// The 27 operations of the service, one class each. Contracts RodoRod2 to RuzeDer5 send the request
// under the operation's name and read "<Operation>Response"; contract RuzeDer6 sends
// "<Operation>Request". Authenticate and AuthenticateImplicit send no SOAP header; AuthenticateImplicit
// sends no request either and reads "AuthenticateResponse".

#include "BasicHttpBinding_RuzeDer5BindingOperation.h"
#include "RuzeDerMessages.h"

// An operation class with the usual constructor: binding, delegate, request and the three header values.
#define VELMORA_RUZEDER_OPERATION(ClassName, RequestClass, ReplyClass, OperationName, ContractName)         \
    class ClassName final : public RuzeDerOperation<RequestClass, ReplyClass> {                            \
    public:                                                                                                  \
        ClassName(std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding,                                \
                  std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate> delegate,               \
                  std::shared_ptr<RequestClass> parameters, const QString& AssemblyVersion,                 \
                  const QString& FileVersion, const QString& Ticket)                                        \
            : RuzeDerOperation(staticDescriptor(), std::move(binding), std::move(delegate),                 \
                               std::move(parameters))                                                        \
        {                                                                                                    \
            setAssemblyVersion(AssemblyVersion);                                                             \
            setFileVersion(FileVersion);                                                                     \
            setTicket(Ticket);                                                                               \
        }                                                                                                    \
        static const RuzeDerOperationDescriptor& staticDescriptor()                                          \
        {                                                                                                    \
            static const RuzeDerOperationDescriptor descriptor                                               \
                = RuzeDerOperationDescriptor::make(QStringLiteral(OperationName), QStringLiteral(ContractName)); \
            return descriptor;                                                                               \
        }                                                                                                    \
    };

// Derives from the untyped base rather than RuzeDerOperation because there is no request class to
// give as its Request argument, so it overrides the request hook and both reply hooks itself.
class BasicHttpBinding_RuzeDer5Binding_AuthenticateImplicit final
    : public BasicHttpBinding_RuzeDer5BindingOperation {
public:
    // Takes neither a request nor header values, so AssemblyVersion, FileVersion and Ticket stay
    // null strings, which the base does not send.
    BasicHttpBinding_RuzeDer5Binding_AuthenticateImplicit(
        std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding,
        std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate> delegate);
    // A function-local static built on the first call, which C++ makes thread-safe, and copied
    // into each instance by the base constructor.
    static const RuzeDerOperationDescriptor& staticDescriptor();
    // Always null, so this call has no request message to put in the Body.
    std::shared_ptr<RuzeDerMessage> parametersMessage() const override { return nullptr; }

protected:
    // Both hooks are defined to use tns1_AuthenticateResponse, the same reply class the
    // Authenticate operation names as its template argument.
    std::shared_ptr<RuzeDerMessage> deserializeReply(const xmlNode* element) const override;
    const RuzeDerStreamKind* replyStreamChild(const char* name, size_t length) const override;
};

// Typed by its request and reply classes like the macro's classes, but declared by hand because
// its constructor has no header-value parameters.
class BasicHttpBinding_RuzeDer5Binding_Authenticate final
    : public RuzeDerOperation<tns1_Authenticate, tns1_AuthenticateResponse> {
public:
    // Defined in the .cpp, where the request is moved into the template's m_parameters.
    BasicHttpBinding_RuzeDer5Binding_Authenticate(
        std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding,
        std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate> delegate,
        std::shared_ptr<tns1_Authenticate> parameters);
    // The same kind of one-time static as AuthenticateImplicit's, named "Authenticate" under
    // contract RodoRod2.
    static const RuzeDerOperationDescriptor& staticDescriptor();
};

// Each line expands to one final class. The quoted names feed RuzeDerOperationDescriptor::make and
// so the SOAP action: "Hello" under "RodoRod2" gives the service namespace URI followed by
// "RodoRod2/Hello". The last three classes carry a RuzeDer6Binding prefix yet share the same base
// and binding types. The macro is undefined after the list so that it does not reach files that
// include this header.
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_Hello, tns1_Hello, tns1_HelloResponse, "Hello", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_GetDocumentInfo, tns1_GetDocumentInfo,
                          tns1_GetDocumentInfoResponse, "GetDocumentInfo", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_BeginReadStream, tns1_BeginReadStream,
                          tns1_BeginReadStreamResponse, "BeginReadStream", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_ReadStreamPart, tns1_ReadStreamPart,
                          tns1_ReadStreamPartResponse, "ReadStreamPart", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_EndReadStream, tns1_EndReadStream,
                          tns1_EndReadStreamResponse, "EndReadStream", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_BeginWriteStream, tns1_BeginWriteStream,
                          tns1_BeginWriteStreamResponse, "BeginWriteStream", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_WriteStreamPart, tns1_WriteStreamPart,
                          tns1_WriteStreamPartResponse, "WriteStreamPart", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_EndWriteStream, tns1_EndWriteStream,
                          tns1_EndWriteStreamResponse, "EndWriteStream", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_GetSystemInfo, tns1_GetSystemInfo,
                          tns1_GetSystemInfoResponse, "GetSystemInfo", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_GetAlarms, tns1_GetAlarms, tns1_GetAlarmsResponse,
                          "GetAlarms", "RodoRod2")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_GetAppointmentSyncDateRange,
                          tns1_GetAppointmentSyncDateRange, tns1_GetAppointmentSyncDateRangeResponse,
                          "GetAppointmentSyncDateRange", "RuzeDer3")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_GetAppointmentsInDateRange,
                          tns1_GetAppointmentsInDateRange, tns1_GetAppointmentsInDateRangeResponse,
                          "GetAppointmentsInDateRange", "RuzeDer3")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_GetSelections, tns1_GetSelections,
                          tns1_GetSelectionsResponse, "GetSelections", "RuzeDer3")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_GetSelectionPersonMembers,
                          tns1_GetSelectionPersonMembers, tns1_GetSelectionPersonMembersResponse,
                          "GetSelectionPersonMembers", "RuzeDer3")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_GetPersonPicture, tns1_GetPersonPicture,
                          tns1_GetPersonPictureResponse, "GetPersonPicture", "RuzeDer3")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_UploadImportData, tns1_UploadImportData,
                          tns1_UploadImportDataResponse, "UploadImportData", "RuzeDer4")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_BeginReadTemplateStream, tns1_BeginReadTemplateStream,
                          tns1_BeginReadTemplateStreamResponse, "BeginReadTemplateStream", "RuzeDer5")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_ReadTemplateStreamPart, tns1_ReadTemplateStreamPart,
                          tns1_ReadTemplateStreamPartResponse, "ReadTemplateStreamPart", "RuzeDer5")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_EndReadTemplateStream, tns1_EndReadTemplateStream,
                          tns1_EndReadTemplateStreamResponse, "EndReadTemplateStream", "RuzeDer5")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_BeginWriteTemplateStream, tns1_BeginWriteTemplateStream,
                          tns1_BeginWriteTemplateStreamResponse, "BeginWriteTemplateStream", "RuzeDer5")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_WriteTemplateStreamPart, tns1_WriteTemplateStreamPart,
                          tns1_WriteTemplateStreamPartResponse, "WriteTemplateStreamPart", "RuzeDer5")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer5Binding_EndWriteTemplateStream, tns1_EndWriteTemplateStream,
                          tns1_EndWriteTemplateStreamResponse, "EndWriteTemplateStream", "RuzeDer5")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer6Binding_GetCheckoutStatus,
                          RuzeDerServerSvc_GetCheckoutStatusRequest, RuzeDerServerSvc_GetCheckoutStatusResponse,
                          "GetCheckoutStatus", "RuzeDer6")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer6Binding_CheckoutDocument, RuzeDerServerSvc_CheckoutDocumentRequest,
                          RuzeDerServerSvc_CheckoutDocumentResponse, "CheckoutDocument", "RuzeDer6")
VELMORA_RUZEDER_OPERATION(BasicHttpBinding_RuzeDer6Binding_CheckinDocument, RuzeDerServerSvc_CheckinDocumentRequest,
                          RuzeDerServerSvc_CheckinDocumentResponse, "CheckinDocument", "RuzeDer6")

#undef VELMORA_RUZEDER_OPERATION
