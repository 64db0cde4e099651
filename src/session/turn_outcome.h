// How the end of a turn reaches the user: chat:done or chat:error, a desktop notification (only
// when notifications are enabled), the turn-end sound, an error row in the conversation, and the
// saved token usage. Every step is best effort: a failure in one never skips the later ones.
// Runs on the turn's thread; the settings lock is held only to read one flag. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_error.h"
#include "ipc/app_handle.h"
#include "store/db.h"
#include "store/usage.h"

namespace tarn_agent::app {
class GlobalSettings;
}

namespace tarn_agent::session {

inline constexpr std::string_view kNotifyTitle = "tarn-agent";
inline constexpr std::string_view kNotifyErrorTitle = "tarn-agent エラー";
inline constexpr std::string_view kNotifyApprovalTitle = "tarn-agent 承認待ち";
inline constexpr std::string_view kTurnDoneBody = "応答が完了しました";
inline constexpr std::string_view kEmptyReplyMessage =
    "プロバイダから空の応答が返りました。再試行してください。";
inline constexpr std::string_view kErrorRowNotSaved = "error row write failed";
inline constexpr std::string_view kUsageNotSaved =
    "usage の保存に失敗（表示専用の状態なので続行する）";
inline constexpr std::string_view kHttp500Advice =
    "プロバイダでエラーが発生しました。少し待って再試行してください。\n"
    "再試行しても続く場合はコンテキストが長すぎる可能性があります。セッションを右クリック →"
    "「引き継いで新規セッション」で要約して引き継ぐか、新しい会話を始めてください。\n"
    "（http 500 Internal Server Error）";
inline constexpr std::string_view kEmptyResponseAdvice =
    "モデル側の一時的な不調です。再試行してください。";
inline constexpr std::string_view kTruncatedAdvice =
    "入力が長すぎる可能性があります。             セッションを右クリック →"
    "「引き継いで新規セッション」で畳むか、短く分けて試してください。";

// Shows the notification unless the settings turn notifications off; a failure is ignored.
void show_notification(ipc::AppHandle& app, app::GlobalSettings& settings, std::string_view title,
                       std::string_view body);
// Notification, turn-end sound (whatever the notification setting), then chat:done. The model
// that answered is not in the event: the page reads it from the stored answer.
void notify_turn_done(ipc::AppHandle& app, app::GlobalSettings& settings, std::string_view conv_id,
                      const std::optional<zor_core::store::UsageState>& usage);
// ERROR log line with the message, the error row, the notification, then chat:error. An error
// row the store refuses is logged at WARN (kErrorRowNotSaved): the page shows the error now, but
// the conversation will not have it after a restart.
void emit_chat_error(ipc::AppHandle& app, app::GlobalSettings& settings,
                     zor_core::store::Store& store, std::string_view conv_id,
                     std::string_view message);
// A failure is logged at WARN and otherwise ignored.
void store_turn_usage(zor_core::store::Store& store, std::string_view conv_id,
                      const zor_core::store::UsageState& usage);
// The advice text the user reads for a failed turn.
std::string provider_error_message(const zor_core::agent::AgentError& error);

}  // namespace tarn_agent::session
