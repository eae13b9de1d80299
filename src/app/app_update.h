// The update hand-over: a new version asks the running instance for its
// state, tells it to quit and prints the state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::app {

// What "update-state" answers and prepare-update prints.
struct UpdateState {
  bool running = false;
  bool visible = false;
  int64_t pid = 0;
};

// Decodes an answer of "update-state"; nullopt when it is not such a record.
std::optional<UpdateState> DecodeUpdateState(std::string_view text);
// The record as one JSON line (without the line feed).
std::string EncodeUpdateState(const UpdateState& state);

// Asks the instance of data_dir for its state, tells it to quit for the
// update and returns the state line to print. The error is the text to end
// the process with.
Result<std::string> PrepareUpdate(const std::string& data_dir);

}  // namespace nolt::app
