/*
 * Sends a chat request to a model and, when the provider refuses it for its length, cuts older
 * messages and sends again. A plan holds the full message list and a layout of what must stay;
 * each attempt builds a fresh request from that plan, so a cut never carries over into the next
 * one. Budgets are in the tokens of the local estimate, and a refusal is converted into that
 * measure before it lowers the budget. What a refusal taught stays in the RequestFit object and is
 * passed to the context observer, if there is one, so later requests start smaller.
 */
#include "agent/request_fit.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "agent/prompt/prompt.h"
#include "util/log.h"

namespace zor_core::agent {
namespace {

constexpr std::string_view kTarget = "zor_core::agent::turn";
constexpr std::string_view kUseSkillTool = "use_skill";

llm::ChatMessage user_message(std::string content) {
  llm::ChatMessage m;
  m.role = llm::Role::kUser;
  m.content = std::move(content);
  return m;
}

AgentError cancelled() {
  return AgentError::from_llm(llm::LlmError::transport(std::string(llm::kCancelledText)));
}

// The window whose prompt_budget is `budget`, near enough.
uint64_t window_for_budget(uint64_t budget) {
  constexpr uint64_t kKept = kReplyShareDivisor - 1;  // quarters of a window a request may take
  // Undoes the reply share. Up to the cap the reply takes a quarter, so a budget of 3000 comes
  // from a window of 3000 * 4 / 3 = 4000; above it the reply takes a fixed kMostReplyShare.
  return budget <= kMostReplyShare * kKept ? budget * kReplyShareDivisor / kKept
                                           : budget + kMostReplyShare;
}

// 12345 as "12,345".
std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains; i > 0 keeps "123456" from starting
    // with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// Leaves round unset, so build has no round status to rewrite when it cuts such a plan.
RequestPlan plain_request(std::vector<llm::ChatMessage> messages) {
  RequestPlan plan;
  plan.messages = std::move(messages);
  return plan;
}

uint64_t learned_budget(const LearnedWindow& learned) {
  // The window is in the provider's tokens, and dividing by scale gives estimated ones. The floor
  // keeps a zero scale from dividing by zero.
  const double scale = std::max(learned.scale, 1e-6);
  return static_cast<uint64_t>(static_cast<double>(prompt_budget(learned.window)) / scale);
}

LearnedWindow learn_from_refusal(const llm::ContextRefusal& refusal, uint64_t estimate) {
  const uint64_t half = estimate / 2;
  // With no limit named, half the refused estimate becomes the next budget. The window is then a
  // guess, marked false so it is not shown to the user as the model's own.
  if (!refusal.limit) return LearnedWindow{window_for_budget(half), 1.0, false};
  // The window it names, in the estimate's measure by the count it gives of the whole request.
  const uint64_t room = prompt_budget(*refusal.limit);
  double scale = 1.0;
  if (refusal.sent) {
    scale =
        static_cast<double>(*refusal.sent) / static_cast<double>(std::max<uint64_t>(estimate, 1));
  }
  // With room for 6000, an estimate of 5000 and a count of 10000, scale is 2 and 3000 estimated
  // tokens are allowed.
  uint64_t allowed = static_cast<uint64_t>(static_cast<double>(room) / std::max(scale, 1e-6));
  // Refused though the estimate was inside the window: the provider counts more than thought.
  if (allowed >= estimate) allowed = half;
  // The scale is recomputed from allowed so that learned_budget gives allowed back, also after
  // halving: room 6000 and allowed 2500 store 2.4, and 6000 / 2.4 is 2500.
  return LearnedWindow{
      *refusal.limit,
      static_cast<double>(room) / static_cast<double>(std::max<uint64_t>(allowed, 1)), true};
}

std::string context_refused_text(std::optional<uint64_t> window, uint64_t estimate,
                                 std::optional<uint64_t> counted) {
  std::string text =
      "依頼が長すぎるとしてプロバイダに拒否されました。古いメッセージをすべて外し、外せないもの"
      "（システムプロンプト、スキル、この質問、直近のツールの結果）だけにしても収まりません。\n";
  text += "モデルのコンテキスト窓: ";
  text += window ? grouped(*window) + " トークン" : std::string("不明");
  text += "\n送った依頼: 約 " + grouped(estimate) + " トークン（見積もり）";
  if (counted) text += "、プロバイダの数えでは " + grouped(*counted) + " トークン";
  text +=
      "\nこのモデルの窓は 設定 の「コンテキスト窓の上書き」（context_windows）で設定できます。"
      "質問を短くするか、新しい会話で続けてください。";
  return text;
}

// Must be built while the user's message is still the last of the turn, before tool rounds follow
// it. With 8 messages and a history of 5, skills_ is 2 and user_ is 7. The sizes are unsigned, so
// turn_messages must be at least history_size + 1.
RequestFit::RequestFit(size_t turn_messages, size_t history_size)
    : skills_(turn_messages - 1 - history_size), user_(turn_messages - 1) {}

RequestPlan RequestFit::turn_request(const AgentCore& agent, const TurnState& state,
                                     const std::vector<llm::ChatMessage>& turn_messages,
                                     uint32_t round, bool with_tools,
                                     std::optional<std::string> closing) const {
  RequestPlan plan;
  plan.messages = prompt::render_round_prompt(agent, state, turn_messages, round);
  // The rendered prompt has one message ahead of the turn's messages, hence the 1 added to each
  // index here and in pinned.
  plan.layout.head = 1 + skills_;
  plan.layout.user = 1 + user_;
  plan.layout.tail = 1;
  // The tool round that loaded a skill stays: the round status tells the model to follow it.
  for (size_t i = user_ + 1; i < turn_messages.size(); ++i) {
    for (const llm::ToolCall& call : turn_messages[i].tool_calls) {
      if (call.name == kUseSkillTool) plan.layout.pinned.push_back(1 + i);
    }
  }
  if (closing) {
    plan.messages.push_back(user_message(std::move(*closing)));
    // The closing message follows the round status, so both belong to the tail, and build still
    // finds the status at size minus tail.
    plan.layout.tail = 2;
  }
  plan.round = round;
  plan.with_tools = with_tools;
  return plan;
}

// The request cut to the smallest budget known; with none it goes whole. When older messages
// stay behind, the round status says how many and the host hears of it once a turn (and once
// more after a refusal).
RequestFit::Built RequestFit::build(const AgentCore& agent, const TurnState& state,
                                    const RequestPlan& plan, std::stop_token stop) {
  std::vector<llm::ToolSpec> tools;
  if (plan.with_tools && agent.config().tools_enabled) tools = tool_specs_for_request(agent);
  const uint64_t for_tools = estimate_tokens(tools);
  std::optional<uint64_t> budget;
  std::optional<uint64_t> window;
  std::optional<uint64_t> known;  // the smallest window configured or named by a refusal
  auto lower = [&](uint64_t tokens, uint64_t of_window, bool named) {
    // Runs before the early return because the smallest window need not give the smallest budget.
    // Windows of 8000 and 10000 with budgets of 6000 and 3750 leave known at 8000 but window at
    // 10000.
    if (named && (!known || of_window < *known)) known = of_window;
    if (budget && *budget <= tokens) return;
    budget = tokens;
    window = of_window;
  };
  if (const auto& configured = agent.config().context_window) {
    lower(prompt_budget(*configured), *configured, true);
  }
  const std::shared_ptr<ContextObserver>& observer = agent.context_observer();
  if (observer) {
    if (std::optional<LearnedWindow> learned = observer->learned_window()) {
      lower(learned_budget(*learned), learned->window, learned->named);
    }
  }
  // Kept here as well as told to the observer, so a retry shrinks even without one.
  if (refused_) lower(learned_budget(*refused_), refused_->window, refused_->named);
  const bool after_refusal = refused_.has_value();

  std::vector<llm::ChatMessage> messages = plan.messages;
  uint64_t estimate = estimate_tokens(messages);
  if (budget) {
    // Tool specs are never cut, so they come off the budget first; if they fill it, the messages
    // get 0.
    const uint64_t for_messages = *budget > for_tools ? *budget - for_tools : 0;
    FittedMessages fitted = fit_messages(plan.messages, for_messages, plan.layout);
    if (fitted.left_out > 0 && plan.round) {
      // The status grows by the line on the cut: room for it first, then the line itself.
      const size_t status_at = plan.messages.size() - plan.layout.tail;
      // Measured with the largest possible count and the refusal wording, since the real count is
      // known only after the second fit.
      const uint64_t line = estimate_tokens(prompt::round_status(agent, state, *plan.round,
                                                                 {plan.messages.size(), true})) -
                            estimate_tokens(plan.messages[status_at]);
      fitted =
          fit_messages(plan.messages, for_messages > line ? for_messages - line : 0, plan.layout);
      fitted.messages[fitted.messages.size() - plan.layout.tail] =
          prompt::round_status(agent, state, *plan.round, {fitted.left_out, after_refusal});
      // The fit counted the old status, so the estimate is taken again with the new one.
      fitted.estimate = estimate_tokens(fitted.messages);
    }
    if (fitted.left_out > 0) {
      log::info(
          kTarget, "older messages left out to fit the model",
          {log::display("left_out", fitted.left_out), log::display("offered", plan.messages.size()),
           log::display("estimated_tokens", fitted.estimate + for_tools),
           log::display("budget", *budget), log::display("after_refusal", after_refusal)});
      if (observer && (!told_ || (after_refusal && !told_refusal_))) {
        told_ = true;
        // A first notice that already follows a refusal uses up both, so the host is not told
        // twice.
        told_refusal_ = after_refusal;
        observer->messages_left_out(fitted.left_out, after_refusal, window, stop);
      }
    }
    messages = std::move(fitted.messages);
    estimate = fitted.estimate;
  }
  Built built;
  built.estimate = estimate + for_tools;
  built.window = window;
  built.known = known;
  built.request = llm::new_chat_request(std::move(messages));
  built.request.reasoning = agent.config().reasoning;
  built.request.tools = std::move(tools);
  return built;
}

std::optional<AgentError> RequestFit::send(const AgentCore& agent, const TurnState& state,
                                           const RequestPlan& plan, const SendOnce& send_once,
                                           std::stop_token stop) {
  for (uint32_t refused = 1;; ++refused) {
    if (stop.stop_requested()) return cancelled();
    Built built = build(agent, state, plan, stop);
    // Counted before the request is moved away, for the comparison after a refusal.
    const size_t sent_messages = built.request.messages.size();
    std::optional<llm::LlmError> error = send_once(std::move(built.request));
    // A stop during the send wins over its outcome, even a success.
    if (stop.stop_requested()) return cancelled();
    if (!error) return std::nullopt;
    const std::optional<llm::ContextRefusal> refusal = llm::context_refusal(*error);
    if (!refusal) return AgentError::from_llm(std::move(*error));
    // Nothing more to leave out: only the pinned messages went.
    const bool pinned_only =
        fit_messages(plan.messages, 0, plan.layout).messages.size() >= sent_messages;
    const LearnedWindow learned = learn_from_refusal(*refusal, built.estimate);
    log::info(kTarget, "the provider refused the request for its length",
              {log::display("refusal", refused), log::display("estimated_tokens", built.estimate),
               log::display("counted", refusal->sent.value_or(0)),
               log::display("limit", refusal->limit.value_or(0)),
               log::display("allowed", learned_budget(learned)),
               log::display("pinned_only", pinned_only)});
    // A retry could not be smaller, or the allowed number of refusals is reached. refused counts
    // the current one, so the last permitted send ends here instead of looping.
    if (pinned_only || refused >= kMostRefusedSends) {
      return AgentError::context_refused(
          context_refused_text(refusal->limit ? refusal->limit : built.known, built.estimate,
                               refusal->sent),
          std::move(*error));
    }
    // The next build reads this through lower, which can only reduce the budget.
    refused_ = learned;
    if (agent.context_observer()) agent.context_observer()->window_learned(learned);
  }
}

}  // namespace zor_core::agent
