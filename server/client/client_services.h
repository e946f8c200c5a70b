// ClientServices: the components that request handlers reach besides their connection. The
// Server fills it in; every pointer may be null (a component not built, or a test without it),
// and a handler then answers as if that component had failed.
#pragma once

#include "runtime/string.h"

namespace corvane {

class AccountStore;
class ActivityLog;
class Broadcaster;
class KeepAliveMonitor;
class OnlineDirectory;
class ServiceOptions;
class UserInfoRecorder;

struct ClientServices {
  // Not owned: the components outlive every request (the Listener stops first).
  ServiceOptions* options = nullptr;
  ActivityLog* activity_log = nullptr;
  OnlineDirectory* directory = nullptr;
  AccountStore* accounts = nullptr;
  KeepAliveMonitor* keep_alive = nullptr;
  Broadcaster* broadcaster = nullptr;
  UserInfoRecorder* user_info = nullptr;
  // The server's own address (dotted text) and host name, filled by the Server before any
  // component starts; null when unknown.
  const String* local_address = nullptr;
  const String* local_host_name = nullptr;
};

}  // namespace corvane
