/*
 * Turns each stage that ended a request early into a short English message, with an empty string
 * for kReplied and for any value outside the enum.
 */
#include "tools/protocol_client/request_outcome.h"

namespace corvane {

const char* DescribeStage(RequestOutcome::Stage stage) {
  switch (stage) {
    case RequestOutcome::Stage::kNoConnection:
      return "cannot connect to the server";
    case RequestOutcome::Stage::kNoAcknowledgement:
      return "the server did not answer the request";
    case RequestOutcome::Stage::kRefused:
      return "the server refused the request";
    case RequestOutcome::Stage::kNoReply:
      return "the server closed the connection without a reply";
    case RequestOutcome::Stage::kReplied:
      return "";
  }
  return "";
}

}  // namespace corvane
