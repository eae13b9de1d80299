// Interface state of the limits and settings screens, held by App.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

struct LimitsUi {
  // Limits screen. UI thread.
  Clickable limitsRefresh;
  std::map<std::string, Clickable> limitRuleBtns;  // by limit rule key

  // Settings screen. UI thread, except settingsErr (under App::mu).
  Clickable settingsArchive, settingsVoice, settingsUpdate;
  Clickable settingsAutostart, settingsNotifyReq, settingsNotifyOK, settingsNotifyConn, settingsSound,
      settingsNotifyLimits;
  bool autostart = false, notifyReq = false, notifyOK = false, notifyConn = false, sound = false,
       notifyLimits = false;
  Clickable limitDefaultBtn, settingsTheme, quitBtn;
  Clickable scaleMinus, scalePlus, scaleReset;
  bool settingsInit = false;
  std::string settingsErr;
  std::vector<int> itemHeights;  // px of the settings list's items in the last frame

  // Cards and actions of other subsystems on the settings screen; empty:
  // the card takes no room, the action does nothing.
  std::function<void()> refreshArchives;
  std::function<void()> resetArchiveList;
};

}  // namespace nolt::ui
