/*
 * Runs the three cvclient commands against a server and turns each outcome into output and an exit
 * code. Each command builds a ServerEndpoint from the Invocation and makes one request through the
 * protocol client. Any outcome that stopped before the reply goes through ReportEarlyEnd. A reply
 * with a failing status gives kExitRefused, and success prints to out and gives kExitOk. RunSignOn
 * alone keeps its connection open afterwards, answering keep-alives until the caller's stop flag
 * is set.
 */
#include "tools/cvclient/cvclient_commands.h"

#include "tools/protocol_client/address_requests.h"
#include "tools/protocol_client/sign_on_session.h"

namespace corvane::cvclient {
namespace {

// How often the keep-alive loop looks at the stop flag, in milliseconds.
constexpr int kStopCheckMs = 250;

// The read time-out is not set here, so it stays at ServerEndpoint's default.
ServerEndpoint EndpointOf(const Invocation& invocation) {
  ServerEndpoint server;
  server.host = invocation.server;
  server.port = invocation.port;
  server.local_address = invocation.bind;
  return server;
}

std::string Where(const Invocation& invocation) {
  return invocation.server + ":" + std::to_string(invocation.port);
}

// The exit code and message of a request that ended before its final reply.
int ReportEarlyEnd(const Invocation& invocation, const RequestOutcome& outcome, std::ostream& err) {
  // A refusal at the acknowledgement maps to exit 1, like a refused sign-on; every other stage
  // that ends early maps to exit 3.
  err << "cvclient: " << DescribeStage(outcome.stage) << " at " << Where(invocation);
  if (outcome.stage == RequestOutcome::Stage::kRefused && !outcome.text.empty()) err << ": " << outcome.text;
  err << '\n';
  return outcome.stage == RequestOutcome::Stage::kRefused ? kExitRefused : kExitConnection;
}

}  // namespace

int RunSignOn(const Invocation& invocation, const std::string& password, const volatile sig_atomic_t* stop,
              std::ostream& out, std::ostream& err) {
  SignOnSession session(EndpointOf(invocation));
  SignOnResult result = session.SignOn(invocation.name, password);
  const RequestOutcome& outcome = result.outcome;
  // The stage is checked before Succeeded(), so a request that never got its reply reports as a
  // connection problem, not as a refusal.
  if (outcome.stage != RequestOutcome::Stage::kReplied) return ReportEarlyEnd(invocation, outcome, err);
  if (!outcome.Succeeded()) {
    err << "cvclient: sign-on refused";
    if (!outcome.text.empty()) err << ": " << outcome.text;
    err << '\n';
    return kExitRefused;
  }
  out << "Signed on as " << invocation.name << " at " << Where(invocation) << " (the server sees this client as "
      << result.seen_address << ").\n";
  // Any welcome text in the reply is printed on its own line.
  if (!outcome.text.empty()) out << outcome.text << '\n';
  out << "Answering keep-alives; press Ctrl+C to sign off." << std::endl;

  // Each pass waits at most kStopCheckMs for keep-alives, so a set stop flag is seen within about
  // a quarter second even when the server is silent. A negative result means the server closed the
  // connection.
  while (*stop == 0) {
    if (session.AnswerKeepAlives(kStopCheckMs) < 0) {
      err << "cvclient: the server closed the sign-on connection\n";
      return kExitConnection;
    }
  }
  // There is no sign-off request: closing the connection signs the user off.
  session.Close();
  out << "Signed off." << std::endl;
  return kExitOk;
}

int RunQuery(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  RequestOutcome outcome = QueryUserAddress(EndpointOf(invocation), invocation.name);
  if (outcome.stage != RequestOutcome::Stage::kReplied) return ReportEarlyEnd(invocation, outcome, err);
  if (!outcome.Succeeded()) {
    // An empty failure text is the server's answer for nobody of that name being signed on, so a
    // message is composed here; otherwise the server's own text is shown.
    if (outcome.text.empty())
      err << "cvclient: " << invocation.name << " is not signed on at " << Where(invocation) << '\n';
    else
      err << "cvclient: " << outcome.text << '\n';
    return kExitRefused;
  }
  out << outcome.text << std::endl;
  return kExitOk;
}

int RunWhoAmI(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  RequestOutcome outcome = QueryOwnAddress(EndpointOf(invocation));
  if (outcome.stage != RequestOutcome::Stage::kReplied) return ReportEarlyEnd(invocation, outcome, err);
  if (!outcome.Succeeded()) {
    err << "cvclient: the server did not say" << (outcome.text.empty() ? "" : ": ") << outcome.text << '\n';
    return kExitRefused;
  }
  out << outcome.text << std::endl;
  return kExitOk;
}

}  // namespace corvane::cvclient
