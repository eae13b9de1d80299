// The right-click menus of editors and chat messages. At most one menu is
// open in the window: both share one position, one dismissal rule and one
// drawing routine, and opening either closes the other. The frame calls
// updateEditorPointer before the layout and editorContextMenu after
// everything else; the wrappers attach the menu to what they draw.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/kit/kit_selection_clipboard.h"

namespace nolt::ui {

class Editor;
class SelectableText;

// Menu sizes (dp).
inline constexpr float kMenuWidthDp = 190;
inline constexpr float kMenuHeightDp = 152;       // four items
inline constexpr float kShortMenuHeightDp = 116;  // three items

// Whole window pixels.
struct IntPoint {
  int x = 0, y = 0;
  friend constexpr bool operator==(const IntPoint&, const IntPoint&) = default;
};

// UI thread only; everything runs inside the frame.
struct ContextMenus {
  ContextMenus();
  ~ContextMenus();
  ContextMenus(const ContextMenus&) = delete;
  ContextMenus& operator=(const ContextMenus&) = delete;

  // Selectable texts of messages and of their text blocks, by message key.
  std::map<std::string, std::unique_ptr<SelectableText>> messageSelections;
  std::string messageSelectionKey;  // the message text that took the focus last
  std::map<std::string, bool> messageSelectMode;  // agent message shown as plain text
  std::map<const Editor*, selectionClipboardState> editorMenuTags;
  Editor* editorMenu = nullptr;  // the editor whose menu is open
  IntPoint editorMenuPos;        // the last secondary press in the window
  int editorPointer = 0;         // its address tags the window-wide area
  Clickable editorCopy, editorCut, editorPaste, editorSelectAll;
  std::map<std::string, selectionClipboardState> messageMenuTags;
  std::string messageMenuKey;
  std::string messageMenuText;  // not empty exactly while the message menu is open
  std::string messageMenuFullText;
  Clickable messageMenuCopy, messageMenuSelectAll, messageMenuCopyFull, messageMenuSelectText;

  // The plain rendered text of an agent message (the message cache's
  // selectionText); empty hook or result: the raw text stands.
  std::function<std::string(std::string_view text)> selectionText;

  // Lays out an editor with the menu, copy-on-select and middle-click paste.
  Dims editorWithMenu(Ctx& ctx, Editor& ed, const Widget& draw);
  // Lays out a message with the menu; text is the message's whole text.
  Dims messageWithMenu(Ctx& ctx, const std::string& key, const std::string& text, const Widget& draw);
  // Before the layout: follows secondary presses and closes the menu on a
  // primary press outside it.
  void updateEditorPointer(Ctx& ctx);
  // Last in the frame: the window-wide area, the chosen item, the open menu.
  void editorContextMenu(Ctx& ctx);

  // Top-left corner of a menu of h dp in window pixels, kept inside the window.
  IntPoint editorMenuOrigin(Ctx& ctx, float h_dp) const;
  // Puts the editor's selection on the clipboard; false when there is none.
  bool copyEditorSelection(Ctx& ctx, Editor& ed);
  // Selects the whole text of the message whose menu is open.
  void selectAllMessageText();
  // 152 for an agent message (four items), else 116.
  float messageMenuHeight() const;
  // One row of a menu.
  Dims editorMenuItem(Ctx& ctx, Clickable& click, std::string_view label);

  bool messageMenuOpen() const { return !messageMenuText.empty(); }
  bool editorMenuOpen() const { return editorMenu != nullptr; }
  void closeMenus() {
    editorMenu = nullptr;
    messageMenuText.clear();
  }

 private:
  // The message menu's fourth item: plain text or formatting.
  void toggleSelectMode();
  // The selected text of a message's selectable, empty when there is none.
  std::string messageSelection(const std::string& key) const;
  void drawMenu(Ctx& ctx, float h_dp, bool message);
  Size window_{};
};

// Whether a message key names an agent message.
bool isAgentMessageKey(std::string_view key);

}  // namespace nolt::ui
