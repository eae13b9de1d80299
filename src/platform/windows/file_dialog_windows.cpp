// The system's open and save dialogs (common dialogs, explorer style) on the
// calling thread; when the context ends first, the dialogs of that thread are
// cancelled.
#include <windows.h>
// After windows.h, which they need.
#include <commdlg.h>

#include <vector>

#include "platform/file_dialog.h"
#include "platform/windows/wide_windows.h"

namespace nolt::platform {
namespace {

// Longest answer of a dialog, in UTF-16 units: a folder and many file names.
constexpr size_t kAnswerUnits = 1 << 16;

BOOL CALLBACK cancelDialog(HWND window, LPARAM) {
  wchar_t cls[16] = {};
  if (GetClassNameW(window, cls, 16) > 0 && std::wstring_view(cls) == L"#32770") {
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  }
  return TRUE;
}

// A context that ended while the dialog was being made cancels it as soon as
// it exists.
UINT_PTR CALLBACK hook(HWND child, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    const auto* ofn = reinterpret_cast<const OPENFILENAMEW*>(lparam);
    if (reinterpret_cast<const Context*>(ofn->lCustData)->Done()) {
      PostMessageW(GetParent(child), WM_COMMAND, IDCANCEL, 0);
    }
  }
  return 0;
}

// Runs a dialog; ctx's end cancels it. The answer buffer, or nullopt when the
// user closed it without a choice.
Result<std::optional<std::vector<wchar_t>>> runDialog(const Context& ctx, OPENFILENAMEW& ofn, bool save) {
  std::vector<wchar_t> answer(kAnswerUnits, L'\0');
  if (ofn.lpstrFile != nullptr) std::copy(ofn.lpstrFile, ofn.lpstrFile + wcslen(ofn.lpstrFile), answer.begin());
  ofn.lpstrFile = answer.data();
  ofn.nMaxFile = static_cast<DWORD>(answer.size());
  if (ctx.Done()) return Fail(ctx.Err());
  ofn.Flags |= OFN_ENABLEHOOK;
  ofn.lpfnHook = hook;
  ofn.lCustData = reinterpret_cast<LPARAM>(&ctx);
  const DWORD thread = GetCurrentThreadId();
  auto watch = ctx.OnDone([thread] { EnumThreadWindows(thread, cancelDialog, 0); });
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (ctx.Done()) return Fail(ctx.Err());
  if (!chosen) {
    const DWORD err = CommDlgExtendedError();
    if (err == 0) return std::optional<std::vector<wchar_t>>();
    return Fail(Error::New("системный диалог выбора файла: ошибка " + std::to_string(err)));
  }
  return std::optional<std::vector<wchar_t>>(std::move(answer));
}

}  // namespace

Result<std::optional<std::vector<std::string>>> ChooseFiles(const Context& ctx, std::string_view title) {
  const std::wstring wtitle = Wide(title);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = L"*.*\0*.*\0";
  ofn.lpstrTitle = wtitle.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
              OFN_HIDEREADONLY;
  auto answer = runDialog(ctx, ofn, false);
  if (!answer) return Fail(answer.error());
  if (!*answer) return std::optional<std::vector<std::string>>();
  // One path, or the folder and then each name, each ending in NUL, with an
  // empty one after the last.
  std::vector<std::wstring> parts;
  for (const wchar_t* p = (*answer)->data(); *p != L'\0'; p += wcslen(p) + 1) parts.emplace_back(p);
  std::vector<std::string> paths;
  if (parts.size() == 1) {
    paths.push_back(Narrow(parts[0]));
  } else {
    std::wstring folder = parts[0];
    if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
    for (size_t i = 1; i < parts.size(); ++i) paths.push_back(Narrow(folder + parts[i]));
  }
  return std::optional<std::vector<std::string>>(std::move(paths));
}

Result<std::optional<std::string>> ChooseSaveFile(const Context& ctx, std::string_view title,
                                                  std::string_view proposed) {
  const std::wstring wtitle = Wide(title);
  std::wstring name = Wide(proposed);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = L"*.*\0*.*\0";
  ofn.lpstrTitle = wtitle.c_str();
  ofn.lpstrFile = name.data();
  ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  auto answer = runDialog(ctx, ofn, true);
  if (!answer) return Fail(answer.error());
  if (!*answer) return std::optional<std::string>();
  return std::optional<std::string>(Narrow((*answer)->data()));
}

}  // namespace nolt::platform
