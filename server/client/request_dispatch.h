// The dispatch table: which RequestHandler operation serves a request code.
#pragma once

#include <cstdint>

#include "runtime/socket.h"
#include "server/client/frame_header.h"
#include "server/client/request_handler.h"

namespace corvane {

using RequestOperation = uint32_t (RequestHandlerBase::*)(Socket*, FrameHeader*);

// The operation for a request code, or null for a code without one (1001, 1003 to 1008, 1016,
// and every code outside 1000..1018).
RequestOperation OperationFor(uint32_t code);

// Calls the operation of header->code; 0 for a code without one (no reply is sent then).
uint32_t DispatchRequest(RequestHandlerBase& handler, Socket* connection, FrameHeader* header);

}  // namespace corvane
