// The Windows clipboard on a thread of its own with a message-only window:
// file lists (CF_HDROP), images (the registered "PNG" format, else CF_DIB)
// and text (CF_UNICODETEXT).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/task.h"
#include "platform/clipboard.h"
#include "platform/windows/wide_windows.h"

namespace nolt {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;

UINT pngFormat() {
  static const UINT format = RegisterClipboardFormatW(L"PNG");
  return format;
}

// A copy of a clipboard block: none when absent, empty or over kMaxBlock.
std::optional<std::string> clipboardBytes(UINT format) {
  if (format == 0 || !IsClipboardFormatAvailable(format)) return std::nullopt;
  HANDLE h = GetClipboardData(format);
  if (h == nullptr) return std::nullopt;
  const SIZE_T size = GlobalSize(h);
  if (size == 0 || size > clipboard::kMaxBlock) return std::nullopt;
  const void* p = GlobalLock(h);
  if (p == nullptr) return std::nullopt;
  std::string copy(static_cast<const char*>(p), size);
  GlobalUnlock(h);
  return copy;
}

Status setClipboardBytes(UINT format, std::string_view bytes) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size());
  if (mem == nullptr) return Fail(platform::LastError("буфер обмена"));
  void* p = GlobalLock(mem);
  if (p == nullptr) {
    Error e = platform::LastError("буфер обмена");
    GlobalFree(mem);
    return Fail(std::move(e));
  }
  std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(mem);
  if (SetClipboardData(format, mem) == nullptr) {
    Error e = platform::LastError("буфер обмена");
    GlobalFree(mem);
    return Fail(std::move(e));
  }
  return Ok();  // the clipboard owns the memory now
}

// The files of CF_HDROP as file URIs joined by CR LF; empty when there are
// none or too many. Network paths and paths outside the limits are left out.
std::string clipboardFileURIs() {
  if (!IsClipboardFormatAvailable(CF_HDROP)) return {};
  HANDLE h = GetClipboardData(CF_HDROP);
  if (h == nullptr) return {};
  HDROP drop = static_cast<HDROP>(h);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  if (count > clipboard::kMaxFiles) return {};
  std::string out;
  for (UINT i = 0; i < count; ++i) {
    const UINT units = DragQueryFileW(drop, i, nullptr, 0);
    if (units == 0 || units > clipboard::kMaxPathUnits) continue;
    std::wstring path(units + 1, L'\0');
    const UINT got = DragQueryFileW(drop, i, path.data(), units + 1);
    path.resize(std::min(got, units));
    std::string utf8 = platform::Narrow(path.c_str());
    for (char& c : utf8) {
      if (c == '\\') c = '/';
    }
    if (utf8.empty() || utf8.starts_with("//")) continue;
    if (!out.empty()) out += "\r\n";
    out += clipboard::FileURI(utf8);
  }
  return out;
}

std::optional<std::string> clipboardImagePNG() {
  if (auto png = clipboardBytes(pngFormat()); png && clipboard::LooksLikePNG(*png)) return png;
  if (auto dib = clipboardBytes(CF_DIB)) {
    if (auto img = clipboard::dibImage(*dib)) {
      if (auto png = clipboard::EncodePNG(*img)) return std::move(*png);
    }
  }
  return std::nullopt;
}

Status setClipboardImagePNG(std::string_view png) {
  auto dib = clipboard::PNGToDIB(png);
  if (!dib) return Fail(dib.error());
  if (!EmptyClipboard()) return Fail(platform::LastError("буфер обмена"));
  if (auto st = setClipboardBytes(pngFormat(), png); !st) return st;
  return setClipboardBytes(CF_DIB, *dib);
}

Status setClipboardText(std::string_view text) {
  std::wstring wide = platform::Wide(text);
  if (!EmptyClipboard()) return Fail(platform::LastError("буфер обмена"));
  return setClipboardBytes(CF_UNICODETEXT, std::string_view(reinterpret_cast<const char*>(wide.c_str()),
                                                            (wide.size() + 1) * sizeof(wchar_t)));
}

class WindowsClipboard final : public Clipboard {
 public:
  WindowsClipboard() {
    thread_ = std::thread([this] {
      SetThreadName("clipboard");
      run();
    });
    std::unique_lock lock(mu_);
    ready_cv_.wait(lock, [&] { return started_; });
  }

  ~WindowsClipboard() override {
    post([] { PostQuitMessage(0); });
    thread_.join();
  }

  Status started() const { return start_; }

  void Read(std::function<void(clipboard::Data)> deliver) override {
    post([this, deliver = std::move(deliver)] {
      clipboard::Data data{std::string(clipboard::kTypeText), {}};
      if (::OpenClipboard(window_)) {
        if (std::string files = clipboardFileURIs(); !files.empty()) {
          data = {std::string(clipboard::kTypeURIList), std::move(files)};
        } else if (auto png = clipboardImagePNG()) {
          data = {std::string(clipboard::kTypePNG), std::move(*png)};
        } else if (auto text = clipboardBytes(CF_UNICODETEXT); text && text->size() >= sizeof(wchar_t)) {
          const std::wstring_view wide(reinterpret_cast<const wchar_t*>(text->data()), text->size() / sizeof(wchar_t));
          data.Content = platform::Narrow(wide.substr(0, wide.find(L'\0')));
        }
        CloseClipboard();
      }
      deliver(std::move(data));
    });
  }

  void Write(std::string type, std::string bytes, std::function<void(Status)> done) override {
    post([this, type = std::move(type), bytes = std::move(bytes), done = std::move(done)] {
      Status st = Ok();
      if (!::OpenClipboard(window_)) {
        st = Fail(platform::LastError("буфер обмена"));
      } else {
        st = type == clipboard::kTypePNG ? setClipboardImagePNG(bytes) : setClipboardText(bytes);
        CloseClipboard();
      }
      if (done) done(std::move(st));
    });
  }

 private:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    PostThreadMessageW(thread_id_, kRunTasks, 0, 0);
  }

  void run() {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists from here
    window_ = CreateWindowExW(0, L"STATIC", L"nolt-clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr);
    {
      std::lock_guard lock(mu_);
      thread_id_ = GetCurrentThreadId();
      if (window_ == nullptr) start_ = Fail(platform::LastError("буфер обмена"));
      started_ = true;
    }
    ready_cv_.notify_all();
    if (window_ == nullptr) return;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == kRunTasks) {
        runTasks();
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    runTasks();
    DestroyWindow(window_);
  }

  void runTasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_cv_;
  bool started_ = false;                     // guarded by mu_
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  DWORD thread_id_ = 0;
  Status start_ = Ok();
  HWND window_ = nullptr;  // the clipboard thread's
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<Clipboard>> OpenClipboard(const std::string& /*display*/) {
  auto c = std::make_unique<WindowsClipboard>();
  if (Status st = c->started(); !st) return Fail(st.error());
  return std::unique_ptr<Clipboard>(std::move(c));
}

}  // namespace nolt
