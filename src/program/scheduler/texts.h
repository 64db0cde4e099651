// The scheduler's own texts: the outputs of failed tool tasks and the log messages, all under
// the log target below.
#pragma once

#include <string_view>

namespace tarn_agent::program::scheduler {

inline constexpr std::string_view kSchedulerLogTarget = "tarn_agent::infra::scheduler";

inline constexpr std::string_view kToolSpecUnreadable = "ツール指定を JSON として読めません: {}";
inline constexpr std::string_view kToolNameBlank = "ツール名が空です";
// The failed call's output, then its reason, in full-width parentheses.
inline constexpr std::string_view kToolFailureForm = "{}（{}）";

inline constexpr std::string_view kTaskListUnreadable =
    "タスク一覧を読めないので、この tick は見送る";
inline constexpr std::string_view kFiringNotRecorded = "発火の記録に失敗したので実行しない";
inline constexpr std::string_view kRunNotOpened = "実行記録を作れない";
inline constexpr std::string_view kRunNotClosed = "実行記録を閉じられない";
inline constexpr std::string_view kPromptFiringFailed = "タスクの発火に失敗: {}";
inline constexpr std::string_view kToolTaskFailed = "タスクの実行に失敗: {}";

}  // namespace tarn_agent::program::scheduler
