// Readable labels of model ids and efforts for the model selector and its
// menu. Pure functions: they read nothing but their arguments.
#pragma once

#include <string>
#include <string_view>

namespace nolt::ui {

// A readable form of a model id: the part after its last "/", words split at
// "-", "_" and white space, "gpt" and "o" upper-cased, other words
// capitalised, small numbers joined with dots (4 5 gives 4.5), "GPT" joined to
// a following number, an eight-digit date shown last as (DD.MM.YYYY). An id
// with no words comes back unchanged.
std::string readableModelID(std::string_view id);
// The selector's label of a model: the display name (trimmed) unless it is
// empty or repeats the id, else readableModelID; an "api" or "oauth" account
// tag, from the id's prefix or the name's own " · " part, goes first.
std::string dialogueModelLabel(std::string_view id, std::string_view display_name);
// The Russian label of a reasoning effort; empty for none.
std::string effortLabel(std::string_view effort);
// The sentence that explains an effort; empty for none.
std::string effortDescription(std::string_view effort);
// The note under the effort list: the chosen effort explained, then what
// "Как у модели" means for the model (model_name is its display name).
std::string effortNote(std::string_view model_name, std::string_view effort, std::string_view default_effort);

}  // namespace nolt::ui
