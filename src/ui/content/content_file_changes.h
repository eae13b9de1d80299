// The file-change card: the number of changed files, opening into one row
// per file, each opening to its diff as monospaced text with a copy button.
#pragma once

#include <string>

#include "base/json/json.h"
#include "ui/chat/chat_rows.h"
#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

// The card of a "fileChange" item (row.item) in its turn (row.turn).
Dims fileChangeCard(App& a, Ctx& ctx, const chatRow& row);
// One file of the card under its file key.
Dims fileDiffRow(App& a, Ctx& ctx, const std::string& fileKey, const Json& change);

}  // namespace nolt::ui
