/*
 * Plays a scripted piece of work into a session: reasoning, then a plan, then a tool call. workOf
 * builds the whole script up front, and StreamDemoWork sends it item by item as a start, its
 * pieces and an end. Item ids come from the turn id, so they differ between turns. Pacing and
 * interruption are left to the caller's two callbacks.
 */
#include "peer/peer_demo_work.h"

#include <vector>

namespace nolt::testpeer {
namespace {

// One streamed item: its start, the notifications of its pieces, its end.
struct workItem {
  Json started;
  // The ids are added at sending time, so the script itself needs only the text of each piece.
  std::vector<std::pair<std::string, Json>> pieces;  // method, params without the ids
  Json completed;
};

std::vector<workItem> workOf(const std::string& turn_id) {
  const std::string r = turn_id + "-reasoning", p = turn_id + "-plan", m = turn_id + "-mcp";
  const std::string thought = "Сначала посмотрю, где в коде это место, потом проверю тесты.";
  const std::string summary = "**Разбираю задачу**\n\nИщу нужный модуль и тесты к нему.";
  const std::string plan = "1. Найти код\n2. Поправить\n3. Прогнать тесты";
  const Json args = {{"query", "payment adapter"}, {"limit", 3}};
  std::vector<workItem> out;
  // Starts with empty lists; the text arrives through the pieces and is repeated whole in the
  // completed item.
  workItem reasoning{Json{{"id", r}, {"type", "reasoning"}, {"summary", Json::array()}, {"content", Json::array()}}};
  for (size_t at = 0; at < thought.size();) {
    // About 24 bytes a piece, moved on to the next UTF-8 character start, as a split letter would
    // make invalid JSON text. The first cut at byte 24 falls inside a two-byte letter, so that
    // piece takes 25 bytes.
    size_t end = std::min(thought.size(), at + 24);
    while (end < thought.size() && (static_cast<unsigned char>(thought[end]) & 0xC0) == 0x80) ++end;
    reasoning.pieces.push_back({"item/reasoning/textDelta", Json{{"delta", thought.substr(at, end - at)}, {"contentIndex", 0}}});
    at = end;
  }
  reasoning.pieces.push_back({"item/reasoning/summaryTextDelta", Json{{"delta", summary}, {"summaryIndex", 0}}});
  reasoning.completed = Json{{"id", r},
                             {"type", "reasoning"},
                             {"summary", Json::array({summary})},
                             {"content", Json::array({thought})}};
  out.push_back(std::move(reasoning));

  workItem planned{Json{{"id", p}, {"type", "plan"}, {"text", ""}}};
  // Joined, these lines must equal plan above, which the completed item carries.
  for (const char* line : {"1. Найти код\n", "2. Поправить\n", "3. Прогнать тесты"}) {
    planned.pieces.push_back({"item/plan/delta", Json{{"delta", line}}});
  }
  planned.completed = Json{{"id", p}, {"type", "plan"}, {"text", plan}};
  out.push_back(std::move(planned));

  workItem tool{Json{{"id", m}, {"type", "mcpToolCall"}, {"server", "docs"}, {"tool", "search"},
                     {"status", "inProgress"}, {"arguments", args}}};
  for (const char* step : {"Ищу в документации…", "Найдено 3 страницы"}) {
    tool.pieces.push_back({"item/mcpToolCall/progress", Json{{"message", step}}});
  }
  tool.completed = Json{{"id", m},
                        {"type", "mcpToolCall"},
                        {"server", "docs"},
                        {"tool", "search"},
                        {"status", "completed"},
                        {"arguments", args},
                        {"durationMs", 640},
                        {"result", {{"content", Json::array({Json{{"type", "text"},
                                                                  {"text", "docs/payments.md, docs/adapters.md, "
                                                                           "docs/testing.md"}}})}}}};
  out.push_back(std::move(tool));
  return out;
}

}  // namespace

bool StreamDemoWork(AgentSession& session, const std::string& thread_id, const std::string& turn_id,
                    const std::function<bool()>& pause, const std::function<bool()>& cut, Json& done) {
  const Json ids = {{"threadId", thread_id}, {"turnId", turn_id}};
  auto with = [&](Json params) {
    // The thread and turn ids are merged into each notification's own members; params is a copy,
    // so the caller's object is unchanged.
    params.update(ids);
    return params;
  };
  for (workItem& w : workOf(turn_id)) {
    // An interrupt is looked at only between items, so a started item is not left open by it. The
    // items finished so far are already in done.
    if (cut()) return true;
    if (!session.Notify("item/started", with(Json{{"item", w.started}}))) return false;
    for (auto& [method, params] : w.pieces) {
      // Waiting comes before each piece, which also separates the first piece from the item's
      // start. A false here ends the stream without completing the item.
      if (!pause()) return false;
      params["itemId"] = w.started["id"];
      if (!session.Notify(method, with(params))) return false;
    }
    if (!session.Notify("item/completed", with(Json{{"item", w.completed}}))) return false;
    // Moved only after the notification has been sent from it, so done holds just the items whose
    // completion went out.
    done.push_back(std::move(w.completed));
    if (!pause()) return false;
  }
  return true;
}

}  // namespace nolt::testpeer
