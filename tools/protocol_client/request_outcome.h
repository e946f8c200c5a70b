// RequestOutcome: how far a client request got and what the server answered, for the client
// library's requests and the command-line client's messages.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

struct RequestOutcome {
  enum class Stage {
    kNoConnection,       // the server could not be reached
    kNoAcknowledgement,  // connected, but the handshake got no answer (closed or timed out)
    kRefused,            // the acknowledgement said 0; `text` is its refusal text
    kNoReply,            // acknowledged, but the reply did not come (closed or timed out)
    kReplied,            // `status` and `text` are the final reply's
  };

  Stage stage = Stage::kNoConnection;
  uint32_t status = 0;
  std::string text;

  bool Succeeded() const { return stage == Stage::kReplied && status == 1; }
};

// A short English description of a stage that ended a request early ("" for kReplied).
const char* DescribeStage(RequestOutcome::Stage stage);

}  // namespace corvane
