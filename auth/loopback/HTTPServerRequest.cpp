/*
 * Pairs a parsed request with its eventual response, and prompts the connection to write once the
 * response arrives.
 */
#include "HTTPServerRequest.h"

#include "HTTPConnection.h"

#include <QIODevice>

HTTPServerRequest::HTTPServerRequest(HTTPRequestMessage request, HTTPConnection* connection)
    : m_connection(connection)
    , m_request(std::move(request))
{
}

HTTPServerRequest::~HTTPServerRequest() = default;

void HTTPServerRequest::setResponse(HTTPResponseMessage response)
{
    // A second response is dropped, and the write is only triggered while the connection still
    // exists.
    if (m_response)
        return;
    m_response = std::move(response);
    if (m_connection)
        m_connection->processOutgoingBytes();
}

void HTTPServerRequest::setResponseBodyStream(std::unique_ptr<QIODevice> stream)
{
    m_responseBodyStream = std::move(stream);
}
