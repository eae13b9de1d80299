// Dialogue lists, filter and titles: the helpers that need no core.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "core/tray/tray_model.h"

namespace nolt::core {

// "thread/name/set" must be answered within this.
inline constexpr Duration kRenameTimeout = std::chrono::seconds(20);
// The title of a project folder that holds the dialogues without a project.
inline constexpr std::string_view kGeneralProjectTitle = "Без проекта";

// The first line of a message with its runs of white space made one space.
std::string initialThreadTitle(std::string_view text);
// The title of a dialogue started by a voice message: the first line of the
// typed text beside it, else of the transcript; empty without a transcript.
std::string initialVoiceThreadTitle(const std::vector<Json>& items);

// The MIME type of a file name by its extension (the uploads define it).
std::string FileMime(std::string_view name);

class Core;

// The tray's view of the core: servers with their connection states, the
// sorted dialogues, the pending count, pins, unread marks and project
// titles. Caller holds Mu for reading while the model is built and used.
TrayModel TrayModelLocked(const Core& core);

}  // namespace nolt::core
