/*
 * Finds a request code by scanning a fixed table of code and member-function pairs, then calls
 * that member through the handler reference. The call is virtual, so RequestHandler's overrides
 * run and any slot it leaves alone answers the base's 0.
 */
#include "server/client/request_dispatch.h"

#include "server/client/request_codes.h"

namespace corvane {

namespace {

struct Route {
  uint32_t code;
  RequestOperation operation;
};

// OperationFor returns the first match, so if a code were listed twice, only its first entry could
// ever be reached.
constexpr Route kRoutes[] = {
    {kRequestConnect, &RequestHandlerBase::Connect},
    {kRequestIpQuery, &RequestHandlerBase::IpQuery},
    {kRequestProxyLink, &RequestHandlerBase::ProxyLink},
    {kRequestProxyIpQuery, &RequestHandlerBase::ProxyIpQuery},
    {kRequestProxyCall, &RequestHandlerBase::ProxyCall},
    {kRequestProxyAnswer, &RequestHandlerBase::ProxyAnswer},
    {kRequestPasswordChange, &RequestHandlerBase::PasswordChange},
    {kRequestNoteUpload, &RequestHandlerBase::NoteUpload},
    {kRequestNoteDownload, &RequestHandlerBase::NoteDownload},
    {kRequestClientWatch, &RequestHandlerBase::ClientWatch},
    {1018, &RequestHandlerBase::None20},
};

}  // namespace

RequestOperation OperationFor(uint32_t code) {
  for (const Route& route : kRoutes)
    if (route.code == code) return route.operation;
  return nullptr;
}

uint32_t DispatchRequest(RequestHandlerBase& handler, Socket* connection, FrameHeader* header) {
  RequestOperation operation = OperationFor(header->code);
  if (operation == nullptr) return 0;
  return (handler.*operation)(connection, header);
}

}  // namespace corvane
