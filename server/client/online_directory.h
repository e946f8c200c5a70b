// OnlineDirectory: the server's table of signed-on users.
//
// A ConcurrentDaemon: every request runs in a task of its own; the table's readers-writer lock
// keeps them apart. A sign-on adds a user with the connection it left open, which the directory
// owns from then on and has the KeepAliveMonitor watch; the user leaves when a newer sign-on of
// the same name removes it or when the monitor gives the connection up. Listeners hear of every
// sign-on and sign-off, and every change of the two counts (all users, users behind a proxy or
// firewall) is written to the activity log.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/observable.h"
#include "runtime/record_table.h"
#include "server/client/online_user.h"
#include "server/core/concurrent_daemon.h"

namespace corvane {

class ActivityLog;
class KeepAliveMonitor;
class Socket;

class OnlineDirectory : public ConcurrentDaemon {
 public:
  enum Code : Word {
    kAddUser = 100,         // address of an OnlineUser (copied) -> 1 added, 0 not
    kRemoveUser = 101,      // address of the name (String) -> 1 removed and disconnected, 0 not
    kFindUser = 102,        // address of the name (String) -> new heap Record (caller deletes),
                            //   empty when nobody of that name is on; 0 when it cannot be made
    kCountUsers = 103,      // -> number of users
    kListUsers = 104,       // address of a Record* that receives a new[] array -> its length
    kAddListener = 105,     // Observer -> Observable::AddObserver on the listeners
    kRemoveListener = 106,  // Observer -> Observable::RemoveObserver on the listeners
    kConnectionLost = 107,  // monitor entry, Socket address -> 1 removed, 0 no such user
  };

  static constexpr uint32_t kBuckets = 19997;

  // Collaborators are not owned and must outlive the directory. `log` may be null (nothing is
  // logged).
  OnlineDirectory(KeepAliveMonitor* monitor, ActivityLog* log);
  // Deletes the connections of users still listed when the directory stopped (the monitor has
  // reset them by then).
  ~OnlineDirectory() override;

  // Typed wrappers, any thread.
  // On 1 the directory owns user.Connection() (it closes and deletes it when the user leaves);
  // on 0 the caller keeps it and closes it.
  uint32_t AddUser(const OnlineUser& user) { return static_cast<uint32_t>(Send({kAddUser, Addr(&user)})); }
  uint32_t RemoveUser(const String& name) { return static_cast<uint32_t>(Send({kRemoveUser, Addr(&name)})); }
  // A copy of the first user of that name: an empty record when nobody of that name is signed
  // on; null when no copy could be made or the directory is not running.
  std::unique_ptr<Record> FindUser(const String& name);
  uint32_t CountUsers() { return static_cast<uint32_t>(Send({kCountUsers})); }
  // Copies of all users in order of sign-on: the count, and in *users a new[] array that the
  // caller delete[]s (null when the count is 0).
  uint32_t ListUsers(Record** users);
  // The same as a vector; empty when none.
  std::vector<OnlineUser> ListUsers();
  // Listeners receive, as the argument of Observer::Update, the address of a StatusRecord that
  // lives only during the call (copy it to keep it). They must not call AddUser, RemoveUser or
  // the listener messages from Update.
  uint32_t AddListener(Observer* listener) { return static_cast<uint32_t>(Send({kAddListener, Addr(listener)})); }
  uint32_t RemoveListener(Observer* listener) {
    return static_cast<uint32_t>(Send({kRemoveListener, Addr(listener)}));
  }

  // The two counts as last logged (inspection).
  uint32_t Total();
  uint32_t BehindProxy();

 protected:
  Word Handle(uint32_t sender, uint32_t count, const Word* words) override;
  uint32_t OnStart() override;
  uint32_t OnStop() override;

 private:
  // Subscribed to every user's entry in the monitor: a dropped connection becomes message 107.
  class LostConnectionObserver : public Observer {
   public:
    explicit LostConnectionObserver(OnlineDirectory* directory) : directory_(directory) {}
    uint32_t Update(Observable* entry, uintptr_t connection) override;

   private:
    OnlineDirectory* const directory_;
  };

  template <typename T>
  static Word Addr(T* pointer) { return reinterpret_cast<Word>(pointer); }

  uint32_t DoAddUser(const Record* record);
  uint32_t DoRemoveUser(const String* name);
  Record* DoFindUser(const String* name);
  uint32_t DoListUsers(Record** users);
  uint32_t DoConnectionLost(Socket* connection);

  // The user has left the table: [unwatch,] close and delete the connection, end the link task,
  // tell the listeners, count and log.
  void SignOff(const OnlineUser& user, bool unwatch);
  // Takes back a refused AddUser: the record and the link task (and the watch, if made).
  void UndoAdd(const OnlineUser& user, bool watched);
  static void EndLinkTask(uint32_t task);
  void NotifyListeners(const OnlineUser& user, StatusChange change);
  // Applies a change to the counts and logs the new values; lines are written in the order of
  // the changes, each with the values that change produced.
  void ChangeCounts(int32_t total, int32_t behind_proxy);

  KeepAliveMonitor* const monitor_;  // not owned
  ActivityLog* const log_;           // not owned; may be null
  LostConnectionObserver observer_{this};

  // Created at start, destroyed at stop (no handler runs then); has its own lock.
  std::unique_ptr<RecordTable> table_;

  Observable listeners_;
  // Makes SetChanged and NotifyObservers one step, so that concurrent notices are never merged.
  std::mutex notify_mutex_;

  std::mutex counts_mutex_;
  std::condition_variable log_turn_;
  uint32_t total_ = 0;          // guarded by counts_mutex_
  uint32_t behind_proxy_ = 0;   // guarded by counts_mutex_
  uint64_t next_ticket_ = 0;    // guarded by counts_mutex_: the next change's place in the log
  uint64_t now_logging_ = 0;    // guarded by counts_mutex_: the change whose line goes next

  // Connections whose AddUser is still running, and whether their user was removed or lost
  // meanwhile: the AddUser then completes the sign-off itself, after its sign-on notice and count,
  // so that listeners and counts always see a sign-on before its sign-off.
  std::mutex pending_mutex_;
  std::unordered_map<Socket*, bool> pending_;  // guarded by pending_mutex_

  // Connections of users still listed at stop, deleted with the directory.
  std::mutex orphans_mutex_;
  std::vector<Socket*> orphans_;  // guarded by orphans_mutex_
};

}  // namespace corvane
