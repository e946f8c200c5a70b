// Request codes of frames sent to a server's port, and codes of frames a server pushes to a
// client's port.
#pragma once

#include <cstdint>

namespace corvane {

inline constexpr uint32_t kRequestConnect = 1000;        // CONNECT, the sign-on
inline constexpr uint32_t kRequestIpQuery = 1002;        // IPQUERY
inline constexpr uint32_t kRequestProxyLink = 1009;      // PROXYLINK
inline constexpr uint32_t kRequestProxyIpQuery = 1010;   // PROXYIPQUERY
inline constexpr uint32_t kRequestProxyCall = 1011;      // PROXYCALL (also the call notice)
inline constexpr uint32_t kRequestProxyAnswer = 1012;    // PROXYANSWER
inline constexpr uint32_t kRequestPasswordChange = 1013; // PASSWORDCHANGE
inline constexpr uint32_t kRequestNoteUpload = 1014;     // NOTEUPLOAD
inline constexpr uint32_t kRequestNoteDownload = 1015;   // NOTEDOWNLOAD
inline constexpr uint32_t kRequestClientWatch = 1017;    // CLIENTWATCH

inline constexpr uint32_t kFrameMessageAnnounce = 101;   // MESSAGEANNOUNCE, to a client
inline constexpr uint32_t kFrameStatusAnnounce = 102;    // STATUSANNOUNCE, to a watcher's client

}  // namespace corvane
