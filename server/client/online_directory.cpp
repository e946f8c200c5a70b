#include "server/client/online_directory.h"

#include <cstdio>
#include <new>

#include "runtime/socket.h"
#include "runtime/thread_lib.h"
#include "server/client/keep_alive_monitor.h"
#include "server/logging/activity_log.h"

namespace corvane {

OnlineDirectory::OnlineDirectory(KeepAliveMonitor* monitor, ActivityLog* log) : monitor_(monitor), log_(log) {}

OnlineDirectory::~OnlineDirectory() {
  std::lock_guard<std::mutex> lock(orphans_mutex_);
  for (Socket* connection : orphans_) delete connection;
  orphans_.clear();
}

uint32_t OnlineDirectory::LostConnectionObserver::Update(Observable* entry, uintptr_t connection) {
  return static_cast<uint32_t>(directory_->Send({kConnectionLost, Addr(entry), connection}));
}

std::unique_ptr<Record> OnlineDirectory::FindUser(const String& name) {
  // The copy is the caller's from here on.
  return std::unique_ptr<Record>(reinterpret_cast<Record*>(Send({kFindUser, Addr(&name)})));
}

uint32_t OnlineDirectory::ListUsers(Record** users) {
  *users = nullptr;
  uint32_t count = static_cast<uint32_t>(Send({kListUsers, Addr(users)}));
  if (count == 0 && *users) {  // answered 0 after all (a stop): the array is still ours to free
    delete[] *users;
    *users = nullptr;
  }
  return count;
}

std::vector<OnlineUser> OnlineDirectory::ListUsers() {
  Record* users = nullptr;  // receives a new[] array, which is ours
  uint32_t count = ListUsers(&users);
  std::vector<OnlineUser> list;
  if (users && count) {
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.emplace_back(users[i]);
  }
  delete[] users;
  return list;
}

uint32_t OnlineDirectory::Total() {
  std::lock_guard<std::mutex> lock(counts_mutex_);
  return total_;
}

uint32_t OnlineDirectory::BehindProxy() {
  std::lock_guard<std::mutex> lock(counts_mutex_);
  return behind_proxy_;
}

// ---- Handlers, each on a worker of its own ----------------------------------------------------

Word OnlineDirectory::Handle(uint32_t sender, uint32_t count, const Word* words) {
  Word result = 0;
  switch (words[0]) {
    case kAddUser:
      if (count >= 2) result = DoAddUser(reinterpret_cast<const Record*>(words[1]));
      break;
    case kRemoveUser:
      if (count >= 2) result = DoRemoveUser(reinterpret_cast<const String*>(words[1]));
      break;
    case kFindUser:
      if (count >= 2) {
        Record* copy = DoFindUser(reinterpret_cast<const String*>(words[1]));
        // A sender that is no longer waiting cannot take the copy.
        if (!Reply(sender, reinterpret_cast<Word>(copy))) delete copy;
        return reinterpret_cast<Word>(copy);
      }
      break;
    case kCountUsers:
      result = table_->Count();
      break;
    case kListUsers:
      if (count >= 2) result = DoListUsers(reinterpret_cast<Record**>(words[1]));
      break;
    case kAddListener:
      if (count >= 2) result = listeners_.AddObserver(reinterpret_cast<Observer*>(words[1]));
      break;
    case kRemoveListener:
      if (count >= 2) result = listeners_.RemoveObserver(reinterpret_cast<Observer*>(words[1]));
      break;
    case kConnectionLost:
      if (count >= 3) result = DoConnectionLost(reinterpret_cast<Socket*>(words[2]));
      break;
    default:
      break;
  }
  Reply(sender, result);
  return result;
}

uint32_t OnlineDirectory::OnStart() {
  table_.reset(new (std::nothrow) RecordTable(OnlineUser::kFieldCount, kBuckets));
  if (!table_) return 0;
  std::lock_guard<std::mutex> lock(counts_mutex_);
  total_ = behind_proxy_ = 0;
  next_ticket_ = now_logging_ = 0;
  return 1;
}

uint32_t OnlineDirectory::OnStop() {
  // Listeners are not told, and connections stay open: the monitor, stopped after the
  // directory, resets them. The directory still owns them and deletes them when it is destroyed.
  std::vector<Record> left = table_->Drain();
  {
    std::lock_guard<std::mutex> lock(orphans_mutex_);
    for (const Record& record : left) {
      if (Socket* connection = OnlineUser(record).Connection()) orphans_.push_back(connection);
    }
  }
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_.clear();
  }
  table_.reset();
  return 1;
}

uint32_t OnlineDirectory::DoAddUser(const Record* record) {
  if (!record || record->FieldCount() != OnlineUser::kFieldCount) return 0;
  OnlineUser user(*record);
  Socket* connection = user.Connection();
  if (!connection) return 0;

  try {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_[connection] = false;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!table_->Insert(user)) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_.erase(connection);
    return 0;
  }
  if (!monitor_->Watch(connection)) {
    UndoAdd(user, false);
    return 0;
  }
  if (!monitor_->Subscribe(&observer_, connection)) {
    UndoAdd(user, true);
    return 0;
  }
  NotifyListeners(user, USER_SIGNED_ON);
  ChangeCounts(1, user.LinkTask() ? 1 : 0);

  bool left_meanwhile = false;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    auto it = pending_.find(connection);
    if (it != pending_.end()) {
      left_meanwhile = it->second;
      pending_.erase(it);
    }
  }
  if (left_meanwhile) {
    table_->Remove(OnlineUser::kConnection, OnlineUser::ConnectionKey(connection));
    SignOff(user, true);
  }
  return 1;
}

void OnlineDirectory::UndoAdd(const OnlineUser& user, bool watched) {
  Socket* connection = user.Connection();
  // By connection, not by name: an earlier record of the same name may still be listed.
  table_->Remove(OnlineUser::kConnection, OnlineUser::ConnectionKey(connection));
  // A watch left behind would outlive the connection, which the caller now closes.
  if (watched) monitor_->Unwatch(connection);
  if (user.LinkTask()) EndLinkTask(user.LinkTask());
  std::lock_guard<std::mutex> lock(pending_mutex_);
  pending_.erase(connection);
}

uint32_t OnlineDirectory::DoRemoveUser(const String* name) {
  if (!name) return 0;
  OnlineUser user(table_->Remove(OnlineUser::kName, ByteBlock::FromString(*name)));
  if (user.Empty() || !user.Connection()) return 0;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    auto it = pending_.find(user.Connection());
    if (it != pending_.end()) {
      it->second = true;  // its AddUser signs it off when done
      return 1;
    }
  }
  SignOff(user, true);
  return 1;
}

Record* OnlineDirectory::DoFindUser(const String* name) {
  if (!name) return nullptr;
  return new (std::nothrow) Record(table_->Find(OnlineUser::kName, ByteBlock::FromString(*name)));
}

uint32_t OnlineDirectory::DoListUsers(Record** users) {
  if (!users) return 0;
  *users = nullptr;
  std::vector<Record> all = table_->Snapshot();
  if (all.empty()) return 0;
  Record* array = new (std::nothrow) Record[all.size()];
  if (!array) return 0;
  for (size_t i = 0; i < all.size(); ++i) array[i] = std::move(all[i]);
  *users = array;  // the sender's variable; the array is the sender's
  return static_cast<uint32_t>(all.size());
}

uint32_t OnlineDirectory::DoConnectionLost(Socket* connection) {
  // The monitor is dropping the entry itself, so it is not told to unwatch.
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    auto it = pending_.find(connection);
    if (it != pending_.end()) {
      it->second = true;  // its AddUser signs it off when done
      return 1;
    }
  }
  OnlineUser user(table_->Remove(OnlineUser::kConnection, OnlineUser::ConnectionKey(connection)));
  if (user.Empty()) return 0;
  SignOff(user, false);
  return 1;
}

void OnlineDirectory::SignOff(const OnlineUser& user, bool unwatch) {
  Socket* connection = user.Connection();
  if (unwatch) monitor_->Unwatch(connection);
  connection->Close();
  delete connection;
  if (user.LinkTask()) EndLinkTask(user.LinkTask());
  NotifyListeners(user, USER_SIGNED_OFF);
  ChangeCounts(-1, user.LinkTask() ? -1 : 0);
}

void OnlineDirectory::EndLinkTask(uint32_t task) {
  Message end(0, 0);  // {0, 0} ends the proxy link
  MsgSend(task, &end);
}

void OnlineDirectory::NotifyListeners(const OnlineUser& user, StatusChange change) {
  StatusRecord status(user, change);  // lives for the calls below
  std::lock_guard<std::mutex> lock(notify_mutex_);
  listeners_.SetChanged();
  listeners_.NotifyObservers(reinterpret_cast<uintptr_t>(&status));
}

void OnlineDirectory::ChangeCounts(int32_t total, int32_t behind_proxy) {
  char text[128];
  std::unique_lock<std::mutex> lock(counts_mutex_);
  total_ += static_cast<uint32_t>(total);
  behind_proxy_ += static_cast<uint32_t>(behind_proxy);
  std::snprintf(text, sizeof(text), "Total Online User is %ld, Total User Behind Proxy/Firewall is %ld",
                static_cast<long>(total_), static_cast<long>(behind_proxy_));
  // The log is sent without the lock held; tickets keep the lines in the order of the changes.
  uint64_t ticket = next_ticket_++;
  log_turn_.wait(lock, [&] { return now_logging_ == ticket; });
  lock.unlock();
  if (log_) log_->Log(LogEvent::TOTALONLINEUSER, String(text));
  lock.lock();
  ++now_logging_;
  lock.unlock();
  log_turn_.notify_all();
}

}  // namespace corvane
