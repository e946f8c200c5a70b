#include "server/client/sign_on_handler.h"

#include <vector>

#include "runtime/clock.h"
#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "server/client/frame_header.h"
#include "server/client/online_directory.h"
#include "server/client/online_user.h"
#include "server/client/payload.h"
#include "server/client/rendezvous_board.h"
#include "server/client/request_handler.h"
#include "server/client/request_log.h"
#include "server/client/sign_on_seats.h"
#include "server/client/wire_texts.h"
#include "server/core/service_options.h"
#include "server/userdata/account_store.h"

namespace corvane {
namespace {

// A VerifyResult the store never gives: the store did not answer at all.
constexpr uint32_t kNotVerified = 0xFFFFFFFFu;

// The final reply of a sign-on.
struct FinalReply {
  uint32_t status = kStatusFailure;
  String text;
};

// One CONNECT on its own task: the handler's state from the first reply to the log line.
class SignOnRequest {
 public:
  SignOnRequest(const ClientServices& services, Socket* connection, uint32_t stamp)
      : services_(services), connection_(connection), stamp_(stamp) {}

  // 1 when the user was added to the directory (which now owns the connection), else 0.
  uint32_t Run(uint32_t length);

 private:
  // Steps 2 to 10: what the final reply is. False when the connection broke first (no final
  // reply is sent then).
  bool Decide(uint32_t length, FinalReply* reply);
  // The user limit, counted with the sign-ons still under way. True when a seat was taken.
  bool TakeSeat();
  // The refusal text of a password check that did not accept.
  String RefusalFor(uint32_t verdict) const;
  // Step 9: the proxy rendezvous.
  enum class LinkOutcome { kPaired, kNoLink, kBroken };
  LinkOutcome AwaitLink();
  // A link task paired with a sign-on that then failed is told to end its link.
  void EndLink();
  uint32_t Finish(uint32_t result);
  String ClientAddress();

  const ClientServices& services_;
  Socket* const connection_;  // the Listener's until AddUser succeeds, then the directory's
  const uint32_t stamp_;

  String address_;
  String name_;
  String time_text_;
  bool behind_proxy_ = false;
  uint32_t link_task_ = 0;
  SignOnSeats* seats_ = nullptr;  // set when a seat is held
};

uint32_t SignOnRequest::Run(uint32_t length) {
  // 1. The address as seen here goes out before anything else is read.
  address_ = ClientAddress();
  if (!SendReply(connection_, stamp_, kStatusSuccess, address_)) return Finish(0);

  FinalReply reply;
  const bool decided = Decide(length, &reply);
  // A seat taken at the limit check is held until AddUser has answered.
  SignOnSeats::Seat seat(seats_);
  if (!decided || !SendReply(connection_, stamp_, reply.status, reply.text)) {
    EndLink();
    return Finish(0);
  }
  if (reply.status != kStatusSuccess) return Finish(0);

  // The Listener's stop hook shuts this connection down; once AddUser has it, the directory may
  // delete it at any moment, so the hook must not touch it any more. Nothing below reads or
  // writes the connection, and a stop still ends the message waits that follow.
  ThreadSetInterrupt({});

  // 12. The hand-over: on 1 the directory owns the connection and closes it when the user
  // leaves; on 0 it is still ours and the Listener closes it. A refused AddUser has ended the
  // link task already; ending it again is harmless and covers a directory that never answered.
  time_text_ = Clock::Now();
  OnlineUser user(name_, address_, time_text_, connection_, link_task_);
  const uint32_t added = services_.directory != nullptr ? services_.directory->AddUser(user) : 0;
  seat.MarkAdded(added == 1);
  if (added != 1) EndLink();
  return Finish(added == 1 ? 1 : 0);
}

bool SignOnRequest::Decide(uint32_t length, FinalReply* reply) {
  // 2. No sign-on block: status 0 without a text.
  if (length == 0) return true;

  // 3, 4. The block, read whole; nothing past it is ever read.
  Payload payload;
  switch (payload.Receive(connection_, length)) {
    case Payload::Outcome::kNoMemory:
      reply->text = kMemoryText;
      return true;
    case Payload::Outcome::kReceiveFailed:
      return false;
    case Payload::Outcome::kReceived:
      break;
  }

  // 5. Name, password, info. Length words that overrun the block are answered like a missing
  // block: status 0 without a text.
  std::vector<String> fields;
  if (!payload.Fields(3, &fields)) return true;
  name_ = fields[0];
  const String& password = fields[1];
  const String& info = fields[2];
  behind_proxy_ = info.Length() >= 4 &&
                  FrameHeader::GetWord(reinterpret_cast<const uint8_t*>(info.Text())) == 1;
  address_ = ClientAddress();

  // 6. The user limit, before the password is looked at.
  if (!TakeSeat()) {
    reply->text = kUserLimitText;
    return true;
  }

  // 7. The password. An empty name or password is refused by the store without a file access.
  VerifyResult verdict = static_cast<VerifyResult>(kNotVerified);
  const bool accepted =
      services_.accounts != nullptr && services_.accounts->VerifyPassword(name_, password, &verdict) == 1;
  if (!accepted) {
    reply->text = RefusalFor(verdict);
    return true;
  }

  // 8. Reserved for ending an earlier sign-on of the same name (the previous-connection
  //    cancel): when the directory lists this name already, that sign-on is ended here, before
  //    the proxy link is awaited and the user is added again.

  // 9. A client behind a proxy or firewall opens its proxy link now.
  if (behind_proxy_) {
    switch (AwaitLink()) {
      case LinkOutcome::kBroken:
        return false;
      case LinkOutcome::kNoLink:
        reply->text = kConnectionTimeoutText;
        return true;
      case LinkOutcome::kPaired:
        break;
    }
  }

  // 10. Accepted.
  reply->status = kStatusSuccess;
  reply->text = services_.options != nullptr ? services_.options->WelcomeMessage() : String();
  return true;
}

bool SignOnRequest::TakeSeat() {
  SignOnSeats& seats = SignOnSeats::For(services_.directory);
  const uint32_t limit = services_.options != nullptr ? services_.options->MaxUser() : 0;
  const uint64_t opening = seats.Opening();
  // A directory that does not answer counts 0; its AddUser then refuses the user.
  const uint32_t online = services_.directory != nullptr ? services_.directory->CountUsers() : 0;
  if (!seats.TakeSeat(opening, online, limit)) return false;
  seats_ = &seats;
  return true;
}

String SignOnRequest::RefusalFor(uint32_t verdict) const {
  switch (verdict) {
    case kPasswordRefused:
      return kWrongPasswordText;
    case kNoAccount:
      return String(kNoAccountPrefix) + kProductWebAddress;
    default:
      // The store did not answer: the text is the client's address, as in the first reply.
      return address_;
  }
}

SignOnRequest::LinkOutcome SignOnRequest::AwaitLink() {
  RendezvousBoard::Posting posting = RendezvousBoard::Shared().Post(RendezvousKind::kProxyLink);
  // No token could be drawn: no link can find this sign-on, as if none came.
  if (!posting) return LinkOutcome::kNoLink;
  // The token travels as a little-endian word.
  uint8_t token[4];
  FrameHeader::PutWord(token, posting.Token());
  if (!SendFrame(connection_, FrameHeader{stamp_, kStatusSuccess, 4}, token, sizeof(token))) return LinkOutcome::kBroken;

  // A stop of the server fails this wait at once (the worker is killed).
  Message link;
  const uint32_t sender = MsgReceiveTimed(&link, TimeBase::RealMs(kLinkWaitMs));
  posting.Withdraw();
  if (sender == 0) return LinkOutcome::kNoLink;
  // Only a PROXYLINK task that resolved this token sends here while the posting lives.
  Message paired(kLinkPaired, 0);
  MsgReply(sender, &paired);
  link_task_ = sender;
  address_ = OnlineUser::kBehindProxyAddress;
  return LinkOutcome::kPaired;
}

void SignOnRequest::EndLink() {
  if (link_task_ == 0) return;
  Message end(0, 0);
  MsgSend(link_task_, &end);  // fails at once when the link has ended already
  link_task_ = 0;
}

uint32_t SignOnRequest::Finish(uint32_t result) {
  // 13. Name, address, time text, outcome.
  const String time = time_text_.Empty() ? Clock::Now() : time_text_;
  LogRequest(services_.activity_log, LogEvent::CONNECT, {name_, address_, time}, result == 1);
  return result;
}

String SignOnRequest::ClientAddress() {
  String address = connection_->PeerAddressText();
  if (address.Length() > kMaxAddressText) address = String(address.Text(), kMaxAddressText);
  return address;
}

}  // namespace

uint32_t RequestHandler::Connect(Socket* connection, FrameHeader* header) {
  SignOnRequest request(services_, connection, header->stamp);
  return request.Run(header->length);
}

}  // namespace corvane
