// A desktop paired with the test peer whose integration states live in the
// fixture, with the workspace request road as the dialogue's workspace state
// gives it: the reply counts only on the same link, and every failure is
// classified (refused, unsupported, or uncertain for a state-changing call).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "core/core.h"
#include "core/core_conn_fixture.h"
#include "core/integrations/integrations_ops.h"
#include "core/tasks/tasks_peer_fixture.h"

namespace nolt::core::testing {

// The six texts serve as identifiers too: seam_.failure recognises an error by its exact text and
// tells kUnsupported from the rest by comparing strings. A new text passed to makeFailure must
// also join the set there, or it comes back as nullopt.
inline constexpr std::string_view kNoLink = "Нет связи с сервером";
inline constexpr std::string_view kChanged = "Подключение изменилось. Обновите данные";
inline constexpr std::string_view kUnsupported = "Эта функция недоступна на сервере. Обновите Codex или агент";
inline constexpr std::string_view kRefused = "Сервер отклонил запрос. Проверьте доступ и настройки";
inline constexpr std::string_view kUnknown = "Результат неизвестен. Проверьте соединение и состояние перед повтором";
inline constexpr std::string_view kIncomplete = "Сервер вернул неполные данные";

// SetUp fills seam_ with lambdas that capture the fixture, so the code under test reads and
// changes the maps and counters below, while its requests travel over the real client link to the
// test peer.
class IntegrationsPeerTest : public TaskPeerTest {
 protected:
  void SetUp() override {
    TaskPeerTest::SetUp();
    // Creates the state on first use, so the caller needs core_->Mu exclusively. A known host's
    // Generation is passed on at every lookup, which lets the state notice a new link before the
    // caller uses it. The pointer stays valid as the map grows, because std::map does not move its
    // nodes.
    seam_.stateLocked = [this](const std::string& key) -> WorkspaceIntegrations* {
      WorkspaceIntegrations& st = states_[key];
      auto host = core_->hosts.find(std::string(SplitKey(key).first));
      if (host != core_->hosts.end()) st.ConnectionChanged(host->second->Generation);
      return &st;
    };
    // Visits the states that already exist for the server and, unlike stateLocked, does not pass
    // them the host's Generation.
    seam_.eachLocked = [this](const std::string& server,
                              const std::function<void(const std::string&, WorkspaceIntegrations&)>& fn) {
      for (auto& [k, st] : states_) {
        if (SplitKey(k).first == server) fn(k, st);
      }
    };
    // Takes core_->Mu itself after the call, so it must be called without that lock;
    // std::shared_mutex cannot be locked twice by one thread.
    seam_.request = [this](const std::string& server, std::string_view method, const Json& params,
                           bool mutating) -> Result<Json> {
      Result<HostClient> link = core_->client(server);
      // Nothing was sent yet, so the failure is certain even for a mutating call.
      if (!link) return Fail(seam_.makeFailure(std::string(kNoLink), false));
      Result<RawJson> reply = link->client->CallTimeout(method, RawJson::Of(params), std::chrono::seconds(30));
      {
        // The link is compared before the reply is looked at, so even a good reply is dropped once
        // the client has changed. A mutating call may have run by then, hence uncertain.
        std::shared_lock lock(core_->Mu);
        if (!core_->sameClientLocked(server, *link)) return Fail(seam_.makeFailure(std::string(kChanged), mutating));
      }
      if (!reply) {
        // Tested before the general RPC error, so that an error matching both keeps the narrower
        // text. In both cases the server answered with a refusal, so neither is uncertain.
        if (IsUnknownMethod(reply.error())) return Fail(seam_.makeFailure(std::string(kUnsupported), false));
        if (IsRPCError(reply.error())) return Fail(seam_.makeFailure(std::string(kRefused), false));
        return Fail(seam_.makeFailure(std::string(kUnknown), mutating));
      }
      // The server did answer, but a reply that is no JSON object does not tell what a mutating
      // call did.
      Result<Json> body = ParseJson(reply->bytes());
      if (!body || !body->is_object()) return Fail(seam_.makeFailure(std::string(kIncomplete), mutating));
      return *body;
    };
    // Reverses makeFailure: the text decides whether the error belongs to this road at all, the
    // transport kind whether its outcome is uncertain.
    seam_.failure = [](const Error& e) -> std::optional<IntegrationFailure> {
      static const std::set<std::string> texts = {
          std::string(kNoLink),  std::string(kChanged), std::string(kUnsupported), std::string(kRefused),
          std::string(kUnknown), std::string(kIncomplete), std::string(kLoginLinkChanged),
          std::string(kInstallUnconfirmed), std::string(kPluginLinkChanged), std::string(kReloadLinkChanged)};
      if (!texts.contains(e.text())) return std::nullopt;
      return IntegrationFailure{.Unsupported = e.text() == kUnsupported, .Uncertain = e.Is(ErrorKind::kTransport)};
    };
    // The uncertain mark rides on the error's kind.
    seam_.makeFailure = [](std::string message, bool uncertain) {
      return uncertain ? Error::Instead(std::move(message), Error::Transport("")) : Error::New(std::move(message));
    };
    seam_.persistLocked = [this](const std::string&) { persisted_.fetch_add(1); };
    // Counts the attempt before failJournal_ is checked, so journals_ includes the saves that
    // fail.
    seam_.saveJournal = [this](const std::string&) -> Status {
      journals_.fetch_add(1);
      if (failJournal_) return Fail(std::string("не удалось сохранить состояние операции"));
      return Ok();
    };
    // Hands out pointers into the fixture's own flags, which the callee may read and set while
    // core_->Mu is held.
    seam_.agentFlagsLocked = [this](const std::string& key) -> std::optional<IntegrationsSeam::AgentFlags> {
      AgentFlags& f = flags_[key];
      return IntegrationsSeam::AgentFlags{&f.pending, &f.acknowledging, &f.in_flight};
    };
  }
  // The tap's lambda refers to the fixture and its seam, so it is removed before the base class
  // takes the rest down.
  void TearDown() override {
    if (core_) CoreTestPeer::SetEventTap(*core_, nullptr);
    TaskPeerTest::TearDown();
  }
  // Routes the login completions of the server to the states, as the
  // workspace events do.
  void RouteCompletions() {
    CoreTestPeer::SetEventTap(*core_, [this](const std::string& server, int64_t, const rpc::Message& m) {
      if (m.Method != "mcpServer/oauthLogin/completed") return;
      auto params = m.Params.Parse();
      if (params && params->is_object()) WorkspaceLoginCompletedLocked(*core_, seam_, server, *params);
    });
  }
  // Returns a copy that can be examined after the lock is gone. The lock is exclusive because the
  // lookup may insert or update the state.
  WorkspaceIntegrations State(const std::string& key) {
    std::unique_lock lock(core_->Mu);
    return *seam_.stateLocked(key);
  }
  // fn runs under core_->Mu, so it must not call State, Flags or seam_.request, which lock the
  // same mutex.
  template <class Fn>
  void Edit(const std::string& key, Fn fn) {
    std::unique_lock lock(core_->Mu);
    fn(*seam_.stateLocked(key));
  }

  struct AgentFlags {
    bool pending = false, acknowledging = false, in_flight = false;
  };
  // Indexing inserts missing flags as all false, hence the exclusive lock for what looks like a
  // read.
  AgentFlags Flags(const std::string& key) {
    std::unique_lock lock(core_->Mu);
    return flags_[key];
  }

  IntegrationsSeam seam_;
  std::map<std::string, AgentFlags> flags_;  // guarded by core_->Mu
  std::map<std::string, WorkspaceIntegrations> states_;  // guarded by core_->Mu
  std::atomic<int> persisted_{0};
  std::atomic<int> journals_{0};
  std::atomic<bool> failJournal_{false};
};

}  // namespace nolt::core::testing
