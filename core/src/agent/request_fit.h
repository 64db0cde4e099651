// Fitting every request of a turn to what the model takes, and sending it until the provider
// takes it. Each request is cut (context_fit.h) to the smallest budget known: the window of the
// configuration, the window the host learned from earlier refusals of this model (kept for the
// run), and what a refusal of this turn allowed. A provider that refuses the request for its
// length (llm/context_refusal.h) gets it again, cut further:
//   - to the window the refusal names, in the estimate's measure by what it says it counted of
//     the whole request (tools included);
//   - without a figure, to half of what was refused, step by step;
// until it is taken, or until a request with only its pinned messages is refused, or after
// kMostRefusedSends refusals. The turn then ends with a text in words (the model's window as far
// as known, what was sent, where the window is set), not the provider's body. Each refusal is
// logged and taught to the host, so the next turn is cut before it is sent.
// One RequestFit serves one turn, on the turn's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/agent_error.h"
#include "agent/context_fit.h"
#include "agent/core.h"
#include "agent/turn_state.h"
#include "llm/context_refusal.h"
#include "llm/error.h"
#include "llm/types.h"

namespace zor_core::agent {

// The fit's limits: the estimate and the reply's share are context_fit's (kMessageOverhead,
// kReplyShareDivisor, kMostReplyShare); a refusal is read within the chat client's error body
// limit (llm/limits.h). The most refusals for length one request gets before the turn ends:
// enough to halve a history of megabytes down to a window of a few thousand tokens.
inline constexpr uint32_t kMostRefusedSends = 12;

// One request to send, with where its pinned messages lie; the round status, when the request
// has one, is the first of the tail.
struct RequestPlan {
  std::vector<llm::ChatMessage> messages;
  RequestLayout layout;
  std::optional<uint32_t> round;  // the round of the status to note a cut in
  bool with_tools = false;
};

// A plan whose only pinned messages are the system prompt and the last one.
RequestPlan plain_request(std::vector<llm::ChatMessage> messages);

// What a request may take, in estimated tokens, under what a refusal taught.
uint64_t learned_budget(const LearnedWindow& learned);

// What a refusal of a request estimated at `estimate` tokens (messages and tools) teaches.
LearnedWindow learn_from_refusal(const llm::ContextRefusal& refusal, uint64_t estimate);

// The text a turn ends with when its request cannot be sent: `window` the model's window as far
// as known, `estimate` what the last refused request took by this program's estimate, `counted`
// what the provider said it counted.
std::string context_refused_text(std::optional<uint64_t> window, uint64_t estimate,
                                 std::optional<uint64_t> counted);

class RequestFit {
 public:
  // Outside a turn: only the system prompt and the last message are pinned.
  RequestFit() = default;
  // The turn whose messages build_turn_messages made from a history of `history_size`.
  RequestFit(size_t turn_messages, size_t history_size);

  // The plan of a request of the turn: the round's messages, and `closing` (a summary prompt)
  // after the round status when given.
  RequestPlan turn_request(const AgentCore& agent, const TurnState& state,
                           const std::vector<llm::ChatMessage>& turn_messages, uint32_t round,
                           bool with_tools, std::optional<std::string> closing = {}) const;

  // Sends one request; gives the provider's error, or none once it was taken.
  using SendOnce = std::function<std::optional<llm::LlmError>(llm::ChatRequest request)>;
  // Sends the plan, cut and sent again as above. None once a send was taken; else the error
  // that ends the turn (the cancelled one once `stop` is requested).
  std::optional<AgentError> send(const AgentCore& agent, const TurnState& state,
                                 const RequestPlan& plan, const SendOnce& send_once,
                                 std::stop_token stop);

 private:
  struct Built {
    llm::ChatRequest request;
    uint64_t estimate = 0;           // messages and tools
    std::optional<uint64_t> window;  // the window of the budget cut to
    std::optional<uint64_t> known;   // the window configured or named by a refusal
  };
  Built build(const AgentCore& agent, const TurnState& state, const RequestPlan& plan,
              std::stop_token stop);

  size_t skills_ = 0;  // injected-skills messages at the start of the turn messages
  size_t user_ = 0;    // the user's message among the turn messages
  std::optional<LearnedWindow> refused_;  // what this turn's refusals taught
  bool told_ = false;                     // the host heard of a cut this turn
  bool told_refusal_ = false;             // ... and of one after a refusal
};

}  // namespace zor_core::agent
