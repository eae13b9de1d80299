// The model and effort a message is sent with: the efforts a catalog model
// offers, the default choice for new tasks, and the server's own default
// model read from its Codex configuration ("config/read").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "core/core_state.h"

namespace nolt::core {

// The effort ids a catalog row offers, in catalog order: the "reasoningEffort"
// texts of its "supportedReasoningEfforts" objects, else its plain texts.
std::vector<std::string> TaskModelEfforts(const Json* row);
// The default model and effort of a new task: the settings' model when the
// catalog lists it, with the settings' effort when the model offers it, else
// the model's default effort; (empty, empty) otherwise.
std::pair<std::string, std::string> TaskModelChoice(const std::vector<Json>& rows, const Settings& s);
// The first catalog row with that "model", or null.
const Json* CatalogRow(const std::vector<Json>& rows, std::string_view model);

}  // namespace nolt::core
