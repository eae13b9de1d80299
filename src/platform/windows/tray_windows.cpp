// The notification-area icon through Shell_NotifyIcon, on a hidden window of
// Run's thread: a left click opens the window, a right click shows the menu
// built from the latest snapshot.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <map>
#include <mutex>

#include "platform/tray.h"
#include "platform/tray_os.h"
#include "platform/windows/tray_windows.h"
#include "platform/windows/wide_windows.h"

namespace nolt::tray {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;  // the notification area's calls
constexpr UINT kUpdateMessage = WM_APP + 2;
constexpr UINT kIconId = 1;
constexpr UINT kFirstCommand = 1;

void appendItems(HMENU menu, const std::vector<MenuItem>& items, std::vector<std::function<void()>>& clicks) {
  for (const MenuItem& item : items) {
    if (item.Kind == ItemKind::kSeparator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring label = platform::Wide(item.Label);
    UINT flags = MF_STRING | (item.Enabled ? MF_ENABLED : MF_GRAYED);
    if (item.Kind == ItemKind::kCheck && item.Checked) flags |= MF_CHECKED;
    if (!item.Children.empty()) {
      HMENU sub = CreatePopupMenu();
      appendItems(sub, item.Children, clicks);
      AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), label.c_str());
      continue;
    }
    clicks.push_back(item.Click);
    AppendMenuW(menu, flags, kFirstCommand + clicks.size() - 1, label.c_str());
  }
}

HICON iconOf(const Icon& icon, int size) {
  const Pixmap* best = nullptr;
  for (const Pixmap& p : icon) {
    if (best == nullptr || std::abs(p.Size - size) < std::abs(best->Size - size)) best = &p;
  }
  if (best == nullptr || best->Size <= 0 || best->ARGB.size() != static_cast<size_t>(best->Size) * best->Size * 4) {
    return nullptr;
  }
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = best->Size;
  h.bV5Height = -best->Size;  // top row first
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i + 3 < best->ARGB.size(); i += 4) {  // A R G B to B G R A
    out[i] = best->ARGB[i + 3];
    out[i + 1] = best->ARGB[i + 2];
    out[i + 2] = best->ARGB[i + 1];
    out[i + 3] = best->ARGB[i];
  }
  HBITMAP mask = CreateBitmap(best->Size, best->Size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON result = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return result;
}

}  // namespace

Result<BuiltMenu> BuildMenu(const std::vector<MenuItem>& items) {
  BuiltMenu built;
  built.menu = CreatePopupMenu();
  if (built.menu == nullptr) return Fail(platform::LastError("меню значка"));
  appendItems(static_cast<HMENU>(built.menu), items, built.clicks);
  return built;
}

BuiltMenu::~BuiltMenu() {
  if (menu != nullptr) DestroyMenu(static_cast<HMENU>(menu));
}

struct Tray::Impl : os::TrayCore {
  using TrayCore::TrayCore;

  // guarded by mu
  std::vector<MenuItem> items;
  std::wstring tooltip;
  bool alert = false;

  HWND window = nullptr;  // guarded by state_mu

  HICON idle_handle = nullptr, alert_handle = nullptr;

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* d = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (d != nullptr) {
      switch (message) {
        case kIconMessage:
          d->onIcon(window, static_cast<UINT>(lparam));
          return 0;
        case kUpdateMessage:
          d->show(window, NIM_MODIFY);
          return 0;
        case WM_CLOSE:
          DestroyWindow(window);
          return 0;
        case WM_DESTROY:
          PostQuitMessage(0);
          return 0;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void onIcon(HWND window, UINT event) {
    if (event == WM_LBUTTONUP || event == WM_LBUTTONDBLCLK) {
      if (cb.Open) cb.Open();
      return;
    }
    if (event != WM_RBUTTONUP && event != WM_CONTEXTMENU) return;
    std::vector<MenuItem> now;
    {
      std::lock_guard lock(mu);
      now = items;
    }
    auto built = BuildMenu(now);
    if (!built) return;
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(window);  // the menu closes when the user clicks elsewhere
    const UINT chosen = TrackPopupMenu(static_cast<HMENU>(built->menu), TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y,
                                       0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
    if (chosen >= kFirstCommand && chosen - kFirstCommand < built->clicks.size()) {
      if (auto& click = built->clicks[chosen - kFirstCommand]) click();
    }
  }

  // Adds or changes the icon with the latest tooltip and icon.
  void show(HWND window, DWORD what) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = kIconId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kIconMessage;
    {
      std::lock_guard lock(mu);
      nid.hIcon = alert ? alert_handle : idle_handle;
      wcsncpy(nid.szTip, tooltip.c_str(), std::size(nid.szTip) - 1);
    }
    Shell_NotifyIconW(what, &nid);
  }
};

Tray::Tray(SnapshotFn snapshot, Callbacks cb, Icon idle, Icon alert, Options options)
    : impl_(std::make_unique<Impl>(std::move(snapshot), std::move(cb), std::move(idle), std::move(alert),
                                   std::move(options), "nolt-tray-", GetCurrentProcessId())) {}

Tray::~Tray() = default;

std::string Tray::ServiceName() const { return impl_->service; }

Status Tray::Run(std::function<void()> on_exit) {
  Impl& d = *impl_;
  if (!d.startRun()) return Ok();
  const std::wstring name = platform::Wide(d.service);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Impl::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name.c_str();
  if (RegisterClassExW(&wc) == 0) return Fail(platform::LastError("значок в области уведомлений недоступен"));
  HWND window = CreateWindowExW(0, name.c_str(), name.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                                nullptr);
  if (window == nullptr) {
    Error e = platform::LastError("значок в области уведомлений недоступен");
    UnregisterClassW(name.c_str(), wc.hInstance);
    return Fail(std::move(e));
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&d));
  d.idle_handle = iconOf(d.idle, GetSystemMetrics(SM_CXSMICON));
  d.alert_handle = iconOf(d.alert_icon, GetSystemMetrics(SM_CXSMICON));
  bool quit_early = false;
  {
    std::lock_guard lock(d.state_mu);
    d.window = window;
    quit_early = d.quit;
  }
  {
    std::lock_guard lock(d.mu);
    d.ready = true;
  }
  d.show(window, NIM_ADD);
  Update();
  if (quit_early) PostMessageW(window, WM_CLOSE, 0, 0);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  {
    std::lock_guard lock(d.mu);
    d.ready = false;
  }
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window;
  nid.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &nid);
  {
    std::lock_guard lock(d.state_mu);
    d.window = nullptr;
  }
  if (IsWindow(window)) DestroyWindow(window);
  UnregisterClassW(name.c_str(), wc.hInstance);
  if (d.idle_handle != nullptr) DestroyIcon(d.idle_handle);
  if (d.alert_handle != nullptr) DestroyIcon(d.alert_handle);
  if (on_exit) on_exit();
  return Ok();
}

void Tray::Update() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    const std::optional<Snapshot> snap = d.changedSnapshot();
    if (!snap) return;
    d.items = Render(*snap, d.cb);
    d.tooltip = platform::Wide(TooltipText(*snap));
    d.alert = snap->Pending > 0;
  }
  std::lock_guard lock(d.state_mu);
  if (d.window != nullptr) PostMessageW(d.window, kUpdateMessage, 0, 0);
}

void Tray::Quit() {
  Impl& d = *impl_;
  std::lock_guard lock(d.state_mu);
  if (d.quit) return;
  d.quit = true;
  if (d.window != nullptr) PostMessageW(d.window, WM_CLOSE, 0, 0);
}

}  // namespace nolt::tray
