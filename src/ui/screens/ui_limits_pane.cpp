/*
 * Draws the limits screen and starts the loads behind it. limitsPane picks the servers that pass
 * App::serverFilter, and each one goes through limitsServer and accountCard down to limitRule for
 * a limit and quotaBar for a usage window. Drawing reads the core's state in place, so the frame
 * must hold Core::Mu for reading throughout. Loads and rule changes go to tasks started with
 * App::Go, and their results show in a later frame. WireLimits connects the sidebar and the
 * archive actions to the functions here.
 */
#include "ui/screens/ui_limits_pane.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "base/task.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_archive_pane.h"
#include "ui/screens/ui_limits_model.h"
#include "ui/screens/ui_limits_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/sidebar/sidebar_model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/ui_app.h"

namespace nolt::ui {
namespace {

constexpr float kItemWidth = 760;  // dp
constexpr float kBarHeight = 6;    // dp
constexpr float kBarRadius = 3;    // dp

// Maps the share left, not the share used: 9.9 is red, 10 and 24.9 are amber, 25 is green.
Color shareColor(double remaining, const Palette& p) {
  switch (shareRole(remaining)) {
    case ShareRole::kRed: return p.Red;
    case ShareRole::kAmber: return p.Amber;
    default: return p.Green;
  }
}

// A widget from a label style built in the context it is laid out in.
template <class F>
Widget lab(F make) {
  return [make](Ctx& c) { return make(c).Layout(c); };
}

// Splits the hint at newlines and keeps blank lines as empty labels. A line that starts with the
// device prefix becomes two rows, the caption and then the rest of the line in monospace; so one
// plain line followed by one device line gives three rows.
Dims hintCard(Ctx& ctx, const std::string& hint) {
  const Palette& p = ctx.kit->p;
  std::vector<Widget> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = hint.find('\n', start);
    const std::string line = hint.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line.starts_with(core::kLimitsDevicePrefix)) {
      const std::string id = line.substr(core::kLimitsDevicePrefix.size());
      lines.push_back(lab([p](Ctx& c) { return label(c, kLimitsDeviceCaption, p.Muted, 12); }));
      lines.push_back(lab([p, id](Ctx& c) { return mono(c, id, p.Fg); }));
    } else {
      // The widgets run only after the loop, in column, so each takes its own copy of the text,
      // which is a local of this pass.
      lines.push_back(lab([p, line](Ctx& c) { return label(c, line, p.Fg, 14); }));
    }
    // Tested after the row is added: the last piece has no newline behind it, and a hint without
    // newlines still gives one row.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return card(ctx, [&](Ctx& c) { return column(c, 6, lines); });
}

}  // namespace

LimitsUi& limitsUi(App& a) {
  if (!a.limitsUi) a.limitsUi = std::make_shared<LimitsUi>();
  return *a.limitsUi;
}

void WireLimits(App& a) {
  limitsUi(a);
  // The sidebar's limits button loads (it already runs on a task) and takes
  // the warning colour while windows are low.
  SidebarHooks& side = sideOf(a).hooks;
  App* app = &a;
  // A hook that is already set is kept, so calling WireLimits again changes nothing. The hooks
  // hold a plain pointer, so the App must outlive them.
  if (!side.limits) side.limits = [app](const std::string& filter, bool refresh) { limitsOf(*app, filter, refresh); };
  if (!side.limitWarnings) side.limitWarnings = [app] { return app->core.LimitWarnings(); };
  // The settings screen's archive action.
  LimitsUi& st = limitsUi(a);
  if (!st.refreshArchives) st.refreshArchives = [app] { refreshArchives(*app); };
  if (!st.resetArchiveList) st.resetArchiveList = [app] { archiveState(*app).archiveList.scroll = 0; };
}

// Copies the matching IDs under the lock and releases it before starting tasks, so no task depends
// on the server list staying as it was. An empty filter matches all servers; a filter that names
// no stored server starts nothing.
void limitsOf(App& a, const std::string& filter, bool refresh) {
  std::vector<std::string> ids;
  {
    std::shared_lock lock(a.core.Mu);
    for (const core::Server& s : a.core.state.Servers) {
      if (filter.empty() || s.ID == filter) ids.push_back(s.ID);
    }
  }
  for (const std::string& id : ids) {
    a.Go([&c = a.core, id, refresh] {
      if (refresh) {
        c.RefreshLimits(id);
      } else {
        c.LoadLimits(id);
      }
    });
  }
}

void limits(App& a, bool refresh) { limitsOf(a, a.serverFilter, refresh); }

void loadLimits(App& a) { limits(a, false); }
void refreshLimits(App& a) { limits(a, true); }

Dims quotaBar(App&, const core::QuotaWindow& w, Ctx& ctx) {
  const Palette& p = ctx.kit->p;
  // The bar and its text show what is left: 82 % used gives r = 18, the text "18 % осталось" and
  // amber.
  const double r = 100 - w.UsedPercent;
  const Color col = shareColor(r, p);
  char pct[48];
  std::snprintf(pct, sizeof pct, "%.0f %% осталось", r);
  const std::string pct_text = pct;
  std::vector<Widget> items;
  items.push_back([&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        c, {Flexed(1, lab([&](Ctx& x) { return label(x, windowName(w), p.Fg, 14); })),
            Rigid(lab([&](Ctx& x) { return label(x, pct_text, col, 13); }))});
  });
  items.push_back([&](Ctx& c) {
    const int width = c.cs.max.w;
    const Size sz{width, c.Dp(kBarHeight)};
    const float rad = float(c.Dp(kBarRadius));
    c.ops->FillRect(Rect::Of({0, 0}, sz), p.Card2, rad);
    // With a width of 700 px and r = 18 the fill is 126 px. Usage above 100 % makes the fill
    // negative and only the track is drawn; the std::min below keeps a share above 100 inside the
    // track.
    const int fill = int(std::floor(double(width) * r / 100));
    if (fill > 0) c.ops->FillRect(Rect::Of({0, 0}, Size{std::min(fill, width), sz.h}), col, rad);
    return Dims{sz};
  });
  // A window whose ResetAt is still the default TimePoint gets no reset row.
  if (w.ResetAt != TimePoint{}) {
    const std::string reset = "Обновление " + resetLabel(w.ResetAt, ctx.now);
    items.push_back(lab([&p, reset](Ctx& x) { return label(x, reset, p.Muted, 12); }));
  }
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  return column(wide, 4, items);
}

// Finds the button and the stored rule by the same key, so the click state and the setting belong
// to the same limit. The entry in limitRuleBtns is made on first use, and std::map keeps it in
// place when other limits add theirs.
Dims limitRule(App& a, const std::string& serverID, const core::QuotaAccount& account, const core::QuotaGroup& group,
               Ctx& ctx) {
  // 1.
  const std::string group_key = core::limitGroupKey(account, group);
  Clickable& click = limitsUi(a).limitRuleBtns[core::limitRuleKey(serverID, group_key)];
  // 2.
  const core::Settings& s = a.core.state.Settings;
  std::optional<int64_t> rule;
  // Looked up with find, because the settings are only read here and a missing entry must stay
  // distinct from a stored 0: without a rule the label falls back to the default threshold.
  if (auto it = s.LimitRules.find(core::limitRuleKey(serverID, group_key)); it != s.LimitRules.end()) {
    rule = it->second;
  }
  // 3.
  if (click.Clicked(ctx)) {
    const std::optional<int64_t> next = nextLimitRule(rule);
    // The next value is worked out now and stored by a task, for example 20 becomes 30 and 50
    // becomes no rule. This frame still draws the old rule.
    a.Go([&c = a.core, serverID, group_key, next] { c.SetLimitRule(serverID, group_key, next); });
  }
  // 4, 5.
  return pill(ctx, click, ruleLabel(s.NotifyLimits, rule, s.LimitThreshold), rule.has_value());
}

Dims accountCard(App& a, const std::string& serverID, const core::QuotaAccount& account, Ctx& ctx) {
  const Palette& p = ctx.kit->p;
  const AccountChip chip = accountChip(account);
  std::vector<Widget> items;
  items.push_back([&](Ctx& c) {
    c.cs.min.w = c.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        c, {Flexed(1, lab([&](Ctx& x) { return medium(x, account.Label, p.Fg, 14); })),
            Rigid([&](Ctx& x) { return status(x, chip.warn ? p.Amber : p.Green, chip.text); })});
  });
  // Each limit adds its caption if it has one, then its rule button, then one bar per window. The
  // widgets point into account, which must stay unchanged until card has laid them out below.
  for (const core::QuotaGroup& g : account.Groups) {
    const std::string caption = groupCaption(account, g);
    if (!caption.empty()) items.push_back(lab([&, caption](Ctx& x) { return muted(x, caption); }));
    items.push_back([&, gp = &g](Ctx& x) { return limitRule(a, serverID, account, *gp, x); });
    for (const core::QuotaWindow& w : g.Windows) {
      items.push_back([&a, wp = &w](Ctx& x) { return quotaBar(a, *wp, x); });
    }
  }
  return card(ctx, [&](Ctx& c) { return column(c, 8, items); });
}

Dims limitsServer(App& a, const core::Server& server, const core::Limits* rec, Ctx& ctx) {
  const Palette& p = ctx.kit->p;
  const std::string line = limitsStatusLine(rec);
  std::vector<Widget> items;
  items.push_back(lab([&](Ctx& x) { return medium(x, server.Name, p.Fg, 16); }));
  items.push_back(lab([&](Ctx& x) { return muted(x, line); }));
  // rec is null for a server that was never loaded: then only the name and the status line are
  // shown.
  if (rec != nullptr && !rec->Hint.empty()) {
    items.push_back([&](Ctx& x) { return hintCard(x, rec->Hint); });
  }
  if (rec != nullptr) {
    for (const core::QuotaAccount& acc : rec->Accounts) {
      items.push_back([&a, &server, ap = &acc](Ctx& x) { return accountCard(a, server.ID, *ap, x); });
    }
  }
  Ctx wide = ctx;
  wide.cs.min.w = wide.cs.max.w;
  return column(wide, 10, items);
}

Dims limitsPane(App& a, Ctx& ctx) {
  // The frame already holds Core::Mu for reading and limitsOf locks it again, so the reload must
  // go to a task. The filter is copied here, on the UI thread.
  LimitsUi& st = limitsUi(a);
  // 1.
  if (st.limitsRefresh.Clicked(ctx)) a.Go([&a, filter = a.serverFilter] { limitsOf(a, filter, true); });
  // 2.
  std::vector<const core::Server*> shown;
  for (const core::Server& s : a.core.state.Servers) {
    if (a.serverFilter.empty() || s.ID == a.serverFilter) shown.push_back(&s);
  }
  // 3.
  Ctx full = ctx;
  full.cs.min = full.cs.max;
  Flex{Axis::kVertical}.Layout(
      full,
      {Rigid([&](Ctx& c) {
         const Widget sub = [](Ctx& x) { return label(x, kLimitsSubtitle, x.kit->p.Muted, 12).Layout(x); };
         const Widget action = [&](Ctx& x) { return iconBtn(x, st.limitsRefresh, iconRefresh, x.kit->p.Fg, "Обновить лимиты"); };
         return screenHeader(c, kLimitsTitle, sub, std::span<const Widget>(&action, 1), a.sidebarCollapsed);
       }),
       Flexed(1, [&](Ctx& c) {
         c.cs.min = c.cs.max;
         return Inset(c, Edges{14, 0, 22, 12}, [&](Ctx& in) {
           in.cs.min = in.cs.max;
           // An empty list still counts one item, so that the row callback runs once and draws the
           // "no servers" text.
           const size_t n = shown.empty() ? 1 : shown.size();
           return listView(in, a.mainList, n, [&](Ctx& x, size_t i) {
             return Inset(x, Edges{0, 14, 0, 10}, [&](Ctx& y) {
               // Rows stop growing at kItemWidth, and min equal to max makes narrower content fill
               // that width too.
               y.cs.max.w = std::min(y.cs.max.w, y.Dp(kItemWidth));
               y.cs.min.w = y.cs.max.w;
               if (shown.empty()) return muted(y, kLimitsNoServers).Layout(y);
               const core::Server& s = *shown[i];
               auto it = a.core.Limits.find(s.ID);
               return limitsServer(a, s, it == a.core.Limits.end() ? nullptr : &it->second, y);
             });
           });
         });
       })});
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
