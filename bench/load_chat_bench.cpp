// The command load_chat through the command handler (arguments read, the chat rows of one
// conversation read, the reply written) for a conversation of 500 messages in a store of
// 100,000, beside the bare SQL query of the same rows on a plain sqlite3 connection, and the
// first call on a store opened afresh; and the pages of a long conversation (10,000 messages and
// 1,000 tool calls) as the page asks for them: the newest 100 rows, one older page of 400 from
// its middle, and the whole climb from the newest page to the first row. Message texts mix
// generated chat with paragraphs of the text files under /usr/share/common-licenses and
// /usr/share/doc (real prose of this machine).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/worker_pool.h"
#include "ipc/app_handle.h"
#include "ipc/call.h"
#include "main/dispatcher.h"
#include "program/app_state.h"
#include "store/conversations.h"
#include "store/db.h"
#include "store_corpus.h"
#include "util/sync.h"

namespace {

namespace fs = std::filesystem;
namespace store = zor_core::store;
namespace infra = tarn_agent::infra;
namespace app = tarn_agent::app;
namespace program = tarn_agent::program;
namespace ipc = tarn_agent::ipc;
namespace main_cmd = tarn_agent::main;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100'000;
constexpr int kPerConversation = 500;
constexpr int kLongMessages = 10'000;
constexpr unsigned kFirstPageRows = 100;
constexpr unsigned kOlderPageRows = 400;
constexpr const char* kChatRowsSql =
    "SELECT id, kind, role, text, model FROM chat_view WHERE conversation_id = ?1 ORDER BY "
    "created_at, id";

// Paragraphs (blank-line separated, 40 to 2000 bytes) of the machine's licence and copyright
// texts.
std::vector<std::string> real_paragraphs() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/share/common-licenses", ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  for (const auto& entry : fs::directory_iterator("/usr/share/doc", ec)) {
    fs::path copyright = entry.path() / "copyright";
    if (fs::is_regular_file(copyright, ec)) files.push_back(copyright);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\n\n", start);
      if (end == std::string::npos) end = text.size();
      if (end - start >= 40 && end - start <= 2000) out.push_back(text.substr(start, end - start));
      start = end + 2;
    }
  }
  return out;
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<store::Store> db;
  std::unique_ptr<program::AppState> state;
  std::shared_ptr<ipc::RecordingAppHandle> app;
  infra::WorkerPool pool{1};
  std::string target;  // a conversation in the middle of the file
  std::string long_chat;
  std::vector<std::string> long_ids;  // its chat rows, oldest first
  size_t real_texts = 0;
  double first_call_ms = 0;
};

Fixture* built = nullptr;

std::shared_ptr<infra::logging::LogSink> quiet_sink() {
  static auto lines = zor_core::sync::unbounded<std::string>();
  return std::make_shared<infra::logging::LogSink>(lines.first);
}

// One load_chat through the handler, waited for (it runs on the worker pool); the reply's
// length (0 for a rejection).
size_t load_chat(Fixture& f, nlohmann::json args) {
  std::promise<size_t> length;
  ipc::Call call{
      "load_chat", std::move(args), f.app, ipc::ReplySender([&length](ipc::CallReply reply) {
        length.set_value(reply.kind == ipc::CallReply::Kind::kValue ? reply.text.size() : 0);
      })};
  if (!main_cmd::invoke_handler(call, f.pool, *f.state)) return 0;
  return length.get_future().get();
}

size_t load_chat(Fixture& f) { return load_chat(f, nlohmann::json{{"convId", f.target}}); }

void fill(store::Store& db, std::string& target) {
  const std::vector<std::string> real = real_paragraphs();
  zor_bench::MessageGenerator gen;
  auto conn = db.lock_connection();
  (void)conn->execute_batch("BEGIN");
  std::string conv;
  for (int i = 0; i < kMessages; ++i) {
    const std::string stamp = store::now_rfc3339(db);
    if (i % kPerConversation == 0) {
      conv = store::new_id(db);
      (void)conn->execute(
          "INSERT INTO conversations(id, title, created_at, updated_at) VALUES (?1, NULL, ?2, ?2)",
          conv, stamp);
      if (i == kMessages / 2) target = conv;
    }
    const bool assistant = i % 2;
    const std::string text = !real.empty() && i % 3 == 0 ? real[(i / 3) % real.size()] : gen.next();
    (void)conn->execute(
        "INSERT INTO messages(id, conversation_id, author, text, created_at, model) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6)",
        store::new_id(db), conv, assistant ? "assistant" : "user", text, stamp,
        assistant ? std::optional<std::string>("glm-5.2") : std::nullopt);
    if (i % 10 == 9) {  // a tool call now and then, as in a real session
      (void)conn->execute(
          "INSERT INTO tool_events(id, conversation_id, name, created_at) VALUES (?1, ?2, "
          "'read_file', ?3)",
          store::new_id(db), conv, stamp);
    }
  }
  (void)conn->execute_batch("COMMIT");
}

// The long conversation, written after the others: a tool call after every tenth message.
void fill_long(store::Store& db, Fixture& f) {
  zor_bench::MessageGenerator gen;
  auto conn = db.lock_connection();
  (void)conn->execute_batch("BEGIN");
  f.long_chat = store::new_id(db);
  const std::string created = store::now_rfc3339(db);
  (void)conn->execute(
      "INSERT INTO conversations(id, title, created_at, updated_at) VALUES (?1, NULL, ?2, ?2)",
      f.long_chat, created);
  for (int i = 0; i < kLongMessages; ++i) {
    const std::string stamp = store::now_rfc3339(db);
    const bool assistant = i % 2;
    (void)conn->execute(
        "INSERT INTO messages(id, conversation_id, author, text, created_at, model) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6)",
        store::new_id(db), f.long_chat, assistant ? "assistant" : "user", gen.next(), stamp,
        assistant ? std::optional<std::string>("glm-5.2") : std::nullopt);
    if (i % 10 == 9) {
      (void)conn->execute(
          "INSERT INTO tool_events(id, conversation_id, name, created_at) VALUES (?1, ?2, "
          "'read_file', ?3)",
          store::new_id(db), f.long_chat, stamp);
    }
  }
  (void)conn->execute_batch("COMMIT");
  f.long_ids =
      conn->query_rows(
              "SELECT id FROM chat_view WHERE conversation_id = ?1 ORDER BY created_at, id",
              [](store::Row& r) { return r.text(0); }, f.long_chat)
          .value();
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->dir = zor_bench::make_temp_dir("zor-load-chat-bench");
    {
      store::Store db = store::open_store(fx->dir / "zor.db").value();
      fill(db, fx->target);
      fill_long(db, *fx);
    }
    fx->real_texts = real_paragraphs().size();
    // The first call of a freshly opened store: nothing prepared, nothing cached.
    fx->db = std::make_shared<store::Store>(store::open_store(fx->dir / "zor.db").value());
    fx->state = std::make_unique<program::AppState>(
        infra::DataPaths::in(fx->dir), fx->db, quiet_sink(),
        std::make_shared<infra::secrets::MemoryCredentialStore>());
    fx->app = std::make_shared<ipc::RecordingAppHandle>();
    const auto start = Clock::now();
    (void)load_chat(*fx);
    fx->first_call_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    built = fx;
    return fx;
  }();
  return *f;
}

void BM_LoadChat(benchmark::State& state) {
  Fixture& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = load_chat(f);
    if (bytes == 0) state.SkipWithError("load_chat was rejected");
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["first_call_ms"] = f.first_call_ms;
  state.counters["real_texts"] = static_cast<double>(f.real_texts);
}

// The first screen's page of the long conversation: its newest rows.
void BM_LongChatNewestPage(benchmark::State& state) {
  Fixture& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = load_chat(f, {{"convId", f.long_chat}, {"limit", kFirstPageRows}});
    if (bytes == 0) state.SkipWithError("load_chat was rejected");
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// One older page from the middle of the long conversation.
void BM_LongChatOlderPage(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string before = f.long_ids[f.long_ids.size() / 2];
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = load_chat(f, {{"convId", f.long_chat}, {"before", before}, {"limit", kOlderPageRows}});
    if (bytes == 0) state.SkipWithError("load_chat was rejected");
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// Every page of the long conversation, newest first, each before the oldest row of the last,
// as the list climbs to its top (the row ids are known here; the page learns them from each
// reply).
void BM_LongChatClimb(benchmark::State& state) {
  Fixture& f = fixture();
  size_t pages = 0;
  for (auto _ : state) {
    pages = 1;
    (void)load_chat(f, {{"convId", f.long_chat}, {"limit", kFirstPageRows}});
    for (size_t oldest = f.long_ids.size() - kFirstPageRows; oldest > 0;
         oldest -= std::min<size_t>(oldest, kOlderPageRows)) {
      if (load_chat(f, {{"convId", f.long_chat},
                        {"before", f.long_ids[oldest]},
                        {"limit", kOlderPageRows}}) == 0) {
        state.SkipWithError("load_chat was rejected");
      }
      ++pages;
    }
  }
  state.counters["pages"] = static_cast<double>(pages);
}

// The same rows read with the sqlite3 C interface alone: prepared once, each column's text
// touched, nothing built from it.
void BM_BareQuery(benchmark::State& state) {
  Fixture& f = fixture();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((f.dir / "zor.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kChatRowsSql, -1, &stmt, nullptr);
  size_t rows = 0;
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, f.target.data(), static_cast<int>(f.target.size()), SQLITE_STATIC);
    rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < 5; ++c) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
        bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
      }
    }
    benchmark::DoNotOptimize(bytes);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (rows != kPerConversation * 11 / 10) state.SkipWithError("wrong row count");
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_BareQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadChat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongChatNewestPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongChatOlderPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongChatClimb)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (built != nullptr) {  // the store closes before its folder goes
    built->state.reset();
    built->db.reset();
    fs::remove_all(built->dir);
  }
  return 0;
}
