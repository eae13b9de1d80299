// The limits screen: per server its accounts, their limits with the alert
// rule button and a bar per usage window; and the loads it starts.
#pragma once

#include <string>

#include "core/limits/limits.h"
#include "ui/kit/kit_layout.h"

namespace nolt::core {
struct Server;
}

namespace nolt::ui {

class App;
struct LimitsUi;

// Makes the limits and settings screens' state and fills the sidebar's
// limits hooks. UI thread, before the window opens.
void WireLimits(App& a);
// The screens' state, made on first use. UI thread.
LimitsUi& limitsUi(App& a);

// Starts a load (refresh: the proxy's refresh) of every stored server, or of
// the one filter names, each on a task of its own. Takes Core::Mu for
// reading: never call it from a frame; start it on a task with the filter
// read on the UI thread.
void limitsOf(App& a, const std::string& filter, bool refresh);
// limitsOf with App::serverFilter, read on the calling thread.
void limits(App& a, bool refresh);
void loadLimits(App& a);
void refreshLimits(App& a);

// Caller holds Core::Mu for reading (frames do).
Dims limitsServer(App& a, const core::Server& server, const core::Limits* rec, Ctx& ctx);
Dims accountCard(App& a, const std::string& serverID, const core::QuotaAccount& account, Ctx& ctx);
Dims limitRule(App& a, const std::string& serverID, const core::QuotaAccount& account, const core::QuotaGroup& group,
               Ctx& ctx);
Dims quotaBar(App& a, const core::QuotaWindow& w, Ctx& ctx);

}  // namespace nolt::ui
