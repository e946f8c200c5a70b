// OnlineUser: the directory's record of one signed-on user, and StatusRecord: the notice of a
// sign-on or sign-off that the directory hands to its listeners.
#pragma once

#include <cstdint>

#include "runtime/byte_block.h"
#include "runtime/string.h"

namespace corvane {

class Socket;

// A Record of five fields: name, address, sign-on time, connection, link task.
class OnlineUser : public Record {
 public:
  enum Field : uint32_t { kName = 0, kAddress = 1, kSignOnTime = 2, kConnection = 3, kLinkTask = 4, kFieldCount = 5 };
  // The address of a user behind a proxy or firewall, reachable only through the proxy link.
  static constexpr const char* kBehindProxyAddress = "0.0.0.0";

  OnlineUser() : Record(kFieldCount) {}
  // A copy of a record taken from the directory (empty when `record` is empty).
  explicit OnlineUser(const Record& record) : Record(record) {}
  OnlineUser(const String& name, const String& address, const String& sign_on_time, Socket* connection,
             uint32_t link_task)
      : Record(kFieldCount) {
    SetName(name);
    SetAddress(address);
    SetSignOnTime(sign_on_time);
    SetConnection(connection);
    SetLinkTask(link_task);
  }

  // The name exactly as the client sent it; compared case-sensitively.
  String Name() const { return GetString(kName); }
  uint32_t SetName(const String& name) { return SetString(kName, name); }
  // Dotted text; kBehindProxyAddress for a user behind a proxy or firewall.
  String Address() const { return GetString(kAddress); }
  uint32_t SetAddress(const String& address) { return SetString(kAddress, address); }
  // The Clock::Now text of the completed sign-on.
  String SignOnTime() const { return GetString(kSignOnTime); }
  uint32_t SetSignOnTime(const String& time) { return SetString(kSignOnTime, time); }
  // The sign-on connection, held as the bytes of the Socket's address. Owned by the directory
  // from a successful AddUser on.
  Socket* Connection() const { return Get(kConnection).AsValue<Socket*>(); }
  uint32_t SetConnection(Socket* connection) { return Set(kConnection, ConnectionKey(connection)); }
  // The thread id of the task serving the user's proxy link; 0 without one.
  uint32_t LinkTask() const { return GetNumber(kLinkTask); }
  uint32_t SetLinkTask(uint32_t task) { return SetNumber(kLinkTask, task); }

  // The key under which the table finds a record by its connection.
  static ByteBlock ConnectionKey(Socket* connection) { return ByteBlock::FromValue(connection); }
};

// The change a StatusRecord reports.
enum StatusChange : uint32_t { USER_SIGNED_ON = 0, USER_SIGNED_OFF = 1 };

// A Record of four fields: user name, address, sign-on time, change type (4-byte word).
class StatusRecord : public Record {
 public:
  enum Field : uint32_t { kName = 0, kAddress = 1, kSignOnTime = 2, kChange = 3, kFieldCount = 4 };

  StatusRecord() : Record(kFieldCount) {}
  explicit StatusRecord(const Record& record) : Record(record) {}
  StatusRecord(const OnlineUser& user, StatusChange change) : Record(kFieldCount) {
    SetString(kName, user.Name());
    SetString(kAddress, user.Address());
    SetString(kSignOnTime, user.SignOnTime());
    SetNumber(kChange, change);
  }

  String Name() const { return GetString(kName); }
  String Address() const { return GetString(kAddress); }
  String SignOnTime() const { return GetString(kSignOnTime); }
  uint32_t Change() const { return GetNumber(kChange); }
};

}  // namespace corvane
