// The slash menu over the composer, the macro popover and the macro editor.
// Everything runs on the frame task with the core's read lock held by the
// frame, unless said otherwise.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/core_keys.h"
#include "core/core_model.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_seams.h"

namespace nolt::ui {

class App;

// Fills the composer's slash and macro hooks and the shell's form hooks.
void WireMacros(App& app);

// [SECTION] Slash menu

// Texts shown by the menu.
inline constexpr std::string_view kSlashNewTask =
    "Команды доступны в существующем диалоге. Создание нового диалога не запускается автоматически.";
inline constexpr std::string_view kSlashDialogueChanged = "Диалог изменился; откройте команду заново";
inline constexpr std::string_view kSlashHandoff = "Команды недоступны во время смены модели";
inline constexpr std::string_view kSlashSending = "Дождитесь передачи сообщения";
inline constexpr std::string_view kSlashReferenceOnly = "Команда пока доступна только в справочнике";
inline constexpr std::string_view kSlashDismissed =
    "Меню команд закрыто. Измените ввод, чтобы открыть его снова; команда не отправлена.";
inline constexpr std::string_view kSlashFormArgs =
    "Эта форма с аргументами пока не подключена. Откройте команду без аргументов и заполните форму; черновик "
    "сохранён.";
inline constexpr std::string_view kSlashUnknown =
    "Команда не найдена. Проверьте имя или отправьте строку как обычный текст.";
inline constexpr std::string_view kSlashDraftChanged = "Черновик изменился; выберите команду заново";
inline constexpr std::string_view kSlashArgs =
    "Аргументы этой команды пока не подключены. Откройте команду без аргументов; черновик сохранён.";
inline constexpr std::string_view kSlashNoDialogue = "Выберите существующий диалог";

// The composer text of a key (the dialogue's composer, empty for others).
std::string slashEditorText(App& app, const std::string& key);
void syncSlashMenu(App& app, const std::string& key);
void filterSlashRows(App& app);
std::string slashReason(App& app, const core::SlashCommand& row);
void handleSlashKeys(App& app, const std::string& key, Ctx& ctx);
bool interceptSlash(App& app, const std::string& key);
void openSlashAction(App& app, const core::SlashCommand& row);
void dismissSlash(App& app);
Dims slashComposerLayout(App& app, Ctx& ctx, const std::string& key, const Widget& composer);
// A pill-shaped tab (also the fork form's step choices).
Dims slashTab(Ctx& ctx, Clickable& click, std::string_view text, bool selected);

// The reason a form opened from the menu may not act now; "" when it may.
std::string slashFormReason(App& app, const core::SlashScope* scope);
// The same from a form's background task, with no lock held.
Status validateSlashWorker(App& app, const core::SlashScope* scope);

// [SECTION] Fork step choices and the read-only MCP list

// The fork form's choice of a completed turn: the label, then one tab per
// completed turn ("Шаг N · id"); a click while not busy chooses it.
std::vector<Widget> slashForkTurns(const core::History* history, std::string& turn, bool busy,
                                   std::map<std::string, Clickable>& clicks);

struct SlashMcpServer {
  std::string Name, AuthStatus, RuntimeStatus, Origin;
  std::vector<std::string> Tools;
  bool DiscoveryFailed = false;
};
struct SlashMcpCatalog {
  std::vector<SlashMcpServer> Items;
  bool Loading = false, Stale = false;
  std::string Error;
};
std::string_view mcpRuntimeText(std::string_view status);
std::string_view mcpAuthText(std::string_view status);
// The dialogue's MCP servers without any control; none: no workspace state yet.
std::vector<Widget> slashMcpWidgets(const std::optional<SlashMcpCatalog>& catalog);

// [SECTION] Macro popover and editor

bool textMacroEditable(App& app, const core::Thread* t);
void openTextMacros(App& app, const core::Thread& t);
bool insertTextMacro(App& app, const std::string& text, Ctx& ctx);
void editTextMacro(App& app, core::TextMacro macro);
void closeTextMacroForm(App& app, Ctx& ctx);
void saveTextMacroForm(App& app, TextMacroForm& form, bool remove, bool close_after_save);
void pollTextMacroForm(App& app, Ctx& ctx);
core::TextMacro textMacroValue(const TextMacroForm& form);
Dims textMacrosButton(App& app, Ctx& ctx, const core::Thread& t);
void layoutTextMacrosPopover(App& app, Ctx& ctx, int available);
Dims textMacroFormLayer(App& app, Ctx& ctx);
// The outlined text field and the text button of the popover and the editor.
Dims textMacroField(Ctx& ctx, Editor& editor, std::string_view hint, bool single_line);
Dims textMacroButton(Ctx& ctx, Clickable& click, std::string_view label, bool primary, bool danger);

}  // namespace nolt::ui
