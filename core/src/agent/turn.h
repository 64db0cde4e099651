// The turn loop: one user message answered in rounds. Each round renders the request afresh
// (system prompt, the turn's messages, round status), streams the reply (text pieces go to the
// token callback at once), and runs the reply's tool calls through the tool round, until a reply
// comes without tool calls. A turn whose tool use is stopped (round limit, loop guard) still
// ends with text: one tool-less request asks for a summary, and that is the answer. Reaching the
// round limit is no error. Exactly one round statistic is written per answered turn, none when
// the turn fails.
//
// Cancellation: every wait (request, stream item, tool round) takes the stop token. Once it is
// stopped the turn returns the Llm error "transport: request cancelled" (the caller discards it)
// and records nothing more; what was done before (streamed text, reasoning traces, finished tool
// calls) stays done.
//
// The loop runs on its caller's thread and borrows the agent and the turn state; the tools of
// the turn change the state, which the caller reads back afterwards (also after an error). The
// callbacks are called from that thread (the tool event callback also from the tool round's
// threads).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_error.h"
#include "agent/core.h"
#include "agent/tool_event.h"
#include "llm/types.h"

namespace zor_core::agent {

inline constexpr std::string_view kRoundLimitStopText =
    "ツールの往復上限（max_rounds）に達しました。このリクエストではツールを使用できません。"
    "テキストの要約だけを返してください。\n\nこれまでの経緯を以下の3点にまとめてユーザーに報告"
    "してください。\n1. 何をしようとしたか\n2. どこまで進展したか\n3. 何が障害となっているか\n"
    "簡潔に、箇条書きで書いてください。";
inline constexpr std::string_view kLoopGuardStopText =
    "同じツールを同じ引数で繰り返し呼んでいたため、ツールの往復を打ち切りました。このリクエスト"
    "ではツールを使用できません。テキストの要約だけを返してください。\n\nこれまでの経緯を以下の"
    "4点にまとめてユーザーに報告してください。\n1. 何をしようとしたか\n2. どこまで進展したか\n"
    "3. 何が障害となっているか\n4. 同じ呼び出しを繰り返すことになった原因\n簡潔に、箇条書きで書い"
    "てください。";

struct TurnOutcome {
  std::string text;                       // the answer
  std::optional<llm::Usage> first_usage;  // the first usage any request of the turn reported
  std::optional<llm::Usage> last_usage;   // the usage of the turn's final request
  bool operator==(const TurnOutcome&) const = default;
};

// The tool rounds of one turn; one object per turn, so it can hold the turn's loop guard.
// run_tool_round answers every call of one reply: it appends the assistant message (the reply
// text, possibly empty, and the calls) and then one tool message per call, in call order, to
// `messages`. A returned notice means the loop guard stopped tool use (every call was answered
// with it). When `stop` is requested it returns promptly; the turn then ends.
class ToolRounds {
 public:
  virtual ~ToolRounds() = default;
  virtual std::optional<std::string> run_tool_round(const AgentCore& agent, TurnState& state,
                                                    std::string_view reply_text,
                                                    const std::vector<llm::ToolCall>& calls,
                                                    std::vector<llm::ChatMessage>& messages,
                                                    const ToolEventCallback& on_tool_event,
                                                    std::stop_token stop) = 0;
};
using ToolRoundsFactory = std::function<std::unique_ptr<ToolRounds>()>;

// The program's tool rounds (agent/tool_round.h), holding the turn's loop guard.
std::unique_ptr<ToolRounds> new_tool_rounds();

// Answers `user_text` after `history` (copied, not changed). An empty `tool_rounds` means
// new_tool_rounds(). Errors: Llm (request or stream failure, a reply with neither text nor tool
// calls, cancellation), EmptyResponse (final reply blank after trimming), Truncated (final reply
// cut at the token limit).
AgentResult<TurnOutcome> run_turn(const AgentCore& agent, TurnState& state,
                                  const std::vector<llm::ChatMessage>& history,
                                  std::string_view user_text, const TokenCallback& on_token,
                                  const ToolEventCallback& on_tool_event, std::stop_token stop,
                                  const ToolRoundsFactory& tool_rounds = {});

// The whole-reply form of run_turn, for turns outside a session (the handover summary): each
// round's request goes out through the client's chat and its reply is taken whole; nothing is
// streamed and no token or tool event is produced. Rounds, tool rounds, the closing request of
// a round limit or loop-guard stop (summary_turn), the round statistic and the errors are those
// of run_turn. No usage is reported (both usage fields are absent).
AgentResult<TurnOutcome> run_turn_whole(const AgentCore& agent, TurnState& state,
                                        const std::vector<llm::ChatMessage>& history,
                                        std::string_view user_text, std::stop_token stop,
                                        const ToolRoundsFactory& tool_rounds = {});

// One streamed request without tools that asks for a summary: the request messages followed by
// the stop text with the plan hint. Tool calls of the reply are ignored, its text (even white
// space only) is the answer; one round statistic with `round`.
AgentResult<TurnOutcome> stop_summary_turn(const AgentCore& agent, const TurnState& state,
                                           std::optional<llm::Usage> first_usage,
                                           const std::vector<llm::ChatMessage>& request_messages,
                                           std::string_view stop_text,
                                           const TokenCallback& on_token, uint32_t round,
                                           std::stop_token stop);

// One whole (not streamed) request without tools: the messages followed by the prompt with the
// plan hint. Returns the reply's content unchanged, possibly empty; one round statistic.
AgentResult<std::string> summary_turn(const AgentCore& agent, const TurnState& state,
                                      const std::vector<llm::ChatMessage>& messages,
                                      std::string_view prompt_text, uint32_t round,
                                      std::stop_token stop);

}  // namespace zor_core::agent
