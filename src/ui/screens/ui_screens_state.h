// Interface state of the management screens that App holds across frames:
// the shared list position, the per-card records of request and server
// cards, and the hooks into subsystems that are not built on yet (each
// neutral until its subsystem fills it).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "ui/kit/kit_editor.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_tooltip.h"
#include "ui/screens/ui_servers_model.h"

namespace nolt::core {
struct Request;
struct Host;
struct Server;
struct ExecutorApproval;
}  // namespace nolt::core

namespace nolt::ui {

// The scroll position of a vertical list (px from the top). Its address tags
// the list's wheel area.
struct ListState {
  float scroll = 0;
  const void* revealed = nullptr;  // the keyboard focus last brought into view
};

// A group of radio buttons; its value is the label of the chosen option.
struct RadioGroup {
  std::string value;
  std::map<std::string, Clickable> buttons;  // by option label
};

// The state of one request card, kept under the request key for the life of
// the program. sending and err are shared with the card's tasks: both are
// read and written under App's lock.
struct reqButtons {
  Clickable accept, acceptDialogue, decline, open, answer, collapse;
  Clickable copy;  // an approval's whole text to the clipboard
  bool collapsed = false;
  std::map<std::string, std::unique_ptr<Editor>> inputs;  // by question id
  std::map<std::string, RadioGroup> options;              // by question id
  bool sending = false;
  std::string err;
};

// The add-project form of a server card (the sidebar's projects own its
// behaviour; this record is the part the card makes).
struct addProjectForm {
  Editor path, name;
  bool create = true;
  Clickable save, cancel, browse, createBox;
  hoverTip browseTip;
  // Present while an add runs: its error text (empty on success).
  std::shared_ptr<Chan<std::string>> result;
  bool busy = false;
  std::string err;
};

// The controls of one server card, kept under the server identifier.
struct serverButtons {
  bool localAccess = false;
  Clickable localAccessBox;
  Clickable connect, disconnect, remove, rename, renameOK, renameX, refresh;
  bool confirmRemove = false;  // the remove button is armed: its next click removes
  Clickable projects, addProject;
  std::shared_ptr<addProjectForm> projectForm;
};

class App;

// What the screens call of subsystems built later; empty members do the
// neutral thing named beside each.
struct ScreenHooks {
  // The live model's answers and refresh (WireScreenCore fills them from the
  // core). Empty: an answer is refused with "нет соединения с сервером" and
  // a refresh does nothing.
  std::function<Status(const core::Request&, const Json& result)> Answer;
  std::function<Status(const core::Request&, const std::map<std::string, std::string>& answers)> AnswerQuestion;
  std::function<Status(const core::Request&)> AllowDialogue;
  std::function<void(const std::string& serverID)> Refresh;
  // Local access to this PC. Empty: the flag is stored in the state.
  std::function<void(const std::string& serverID, bool on)> SetLocalAccess;
  // Sidebar and projects. Empty: the stored projects without the general
  // folder and hidden ones.
  std::function<std::vector<std::string>(const std::string& serverID)> VisibleProjects;  // Core::Mu held
  // Executor requests in dialogues: the approval card of the queue. Empty:
  // a card that draws nothing.
  std::function<Dims(Ctx&, const core::ExecutorApproval& approval, bool inQueue)> executorApprovalCard;
};

}  // namespace nolt::ui
