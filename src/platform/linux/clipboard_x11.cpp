// The clipboard on X11: the CLIPBOARD selection read and served on a private
// connection, with a hidden window that never shows and a thread of its own.
// Every Xlib call on that connection runs on that thread; other threads post
// jobs to it. Large blocks move in INCR chunks both ways.
#include "base/task.h"
#include "base/text/utf8.h"
#include "platform/clipboard.h"

// After our headers: Xlib defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace nolt {
namespace {

using namespace clipboard;
using SteadyClock = std::chrono::steady_clock;

// How long an owner may take to answer a conversion or to hand the next
// INCR chunk before the read gives it up.
constexpr auto kReplyTimeout = std::chrono::seconds(3);
// An outgoing INCR transfer whose requestor takes no chunk for this long is
// dropped (the requestor went away or gave up).
constexpr auto kTransferIdle = std::chrono::seconds(10);
constexpr size_t kChunkMax = 256 * 1024;
// Property names that receive conversions. After an abandoned transfer the
// next name is used, so that a late chunk of the old owner cannot land in
// the next read.
constexpr int kReadProperties = 4;

constexpr const char* kAtomNames[] = {
    "CLIPBOARD",     "TARGETS",      "TIMESTAMP",     "INCR",
    "UTF8_STRING",   "TEXT",         "text/plain;charset=utf-8",
    "text/plain",    "image/png",    "image/bmp",     "text/uri-list",
    "x-special/gnome-copied-files",  "NOLT_CLIPBOARD_TIME",
    "NOLT_CLIPBOARD_0", "NOLT_CLIPBOARD_1", "NOLT_CLIPBOARD_2", "NOLT_CLIPBOARD_3",
};

struct Atoms {
  Atom clipboard, targets, timestamp, incr, utf8_string, text, text_plain_utf8, text_plain, png, bmp,
      uri_list, gnome_files, time_property;
  Atom read_property[kReadProperties];
};
static_assert(sizeof(Atoms) == sizeof(Atom) * std::size(kAtomNames));

// Errors on our connections (a requestor window that went away mid-transfer)
// are ignored; those of other connections go to the handler that was there.
std::mutex g_error_mu;
std::set<Display*> g_displays;
XErrorHandler g_previous_handler = nullptr;
bool g_handler_installed = false;

int onXError(Display* display, XErrorEvent* event) {
  XErrorHandler previous;
  {
    std::lock_guard lock(g_error_mu);
    if (g_displays.contains(display)) return 0;
    previous = g_previous_handler;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void registerDisplay(Display* display) {
  std::lock_guard lock(g_error_mu);
  g_displays.insert(display);
  if (!g_handler_installed) {
    g_previous_handler = XSetErrorHandler(onXError);
    g_handler_installed = true;
  }
}

void unregisterDisplay(Display* display) {
  std::lock_guard lock(g_error_mu);
  g_displays.erase(display);
}

// A property as read: its type, format and items (format 32 items are longs,
// as Xlib hands them).
struct Block {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::string bytes;
};

struct Offer {
  Atom type;  // the type the data is sent with
  std::shared_ptr<const std::string> bytes;
};

// One outgoing INCR transfer.
struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  std::shared_ptr<const std::string> bytes;
  size_t offset = 0;
  SteadyClock::time_point touched;
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(Display* display, Window window, const Atoms& atoms, int wake)
      : dpy_(display), win_(window), atoms_(atoms), wake_(wake) {
    const long max_request = XExtendedMaxRequestSize(dpy_) > 0 ? XExtendedMaxRequestSize(dpy_)
                                                                : XMaxRequestSize(dpy_);
    chunk_ = std::min(kChunkMax, static_cast<size_t>(max_request) * 4 / 2);
    thread_ = std::jthread([this] {
      SetThreadName("clipboard");
      run();
    });
  }

  ~X11Clipboard() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    XDestroyWindow(dpy_, win_);
    unregisterDisplay(dpy_);
    XCloseDisplay(dpy_);
    close(wake_);
  }

  void Read(std::function<void(Data)> deliver) override {
    post([this, deliver = std::move(deliver)] { (void)readClipboard(deliver); });
  }

  void Write(std::string type, std::string bytes, std::function<void(Status)> done) override {
    post([this, type = std::move(type), bytes = std::move(bytes), done = std::move(done)]() mutable {
      Status st = WriteClipboard(type, std::move(bytes));
      if (done) done(std::move(st));
    });
  }

 private:
  // [Any thread]
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    wake();
  }

  void wake() {
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

  // [Clipboard thread] The loop: jobs, then X events, until stopped. Jobs
  // left at the stop still run, so every read delivers its event.
  void run() {
    for (;;) {
      std::deque<std::function<void()>> jobs;
      bool stopping;
      {
        std::lock_guard lock(mu_);
        jobs.swap(jobs_);
        stopping = stopping_;
      }
      for (auto& job : jobs) job();
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        dispatch(ev);
      }
      dropIdleTransfers();
      if (stopping && jobs.empty()) return;
      if (!jobs.empty()) continue;
      // Ending a transfer may have left requests unsent or events read into
      // Xlib's queue; the poll below sees neither.
      XFlush(dpy_);
      if (XEventsQueued(dpy_, QueuedAlready) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_, POLLIN, 0}};
      const int timeout_ms = transfers_.empty() ? -1 : 1000;
      if (poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN) != 0) {
        uint64_t n;
        (void)!read(wake_, &n, sizeof n);
      }
    }
  }

  // Runs events until done() holds or the deadline passes. Requests of other
  // programs (and of ourselves) keep being served meanwhile.
  template <class Pred>
  bool pumpUntil(Pred done, SteadyClock::time_point deadline) {
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        dispatch(ev);
        if (done()) return true;
      }
      if (done()) return true;
      const auto now = SteadyClock::now();
      if (now >= deadline) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      pollfd fd = {ConnectionNumber(dpy_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  void dispatch(const XEvent& ev) {
    switch (ev.type) {
      case SelectionRequest:
        serve(ev.xselectionrequest);
        break;
      case SelectionClear:
        // A clear may be older than a later taking of ours: ask the server.
        if (ev.xselectionclear.selection == atoms_.clipboard &&
            XGetSelectionOwner(dpy_, atoms_.clipboard) != win_) {
          offers_.clear();
        }
        break;
      case SelectionNotify:
        if (ev.xselection.requestor == win_) notify_ = ev.xselection;
        break;
      case PropertyNotify: {
        const XPropertyEvent& p = ev.xproperty;
        if (p.window == win_ && p.atom == atoms_.time_property) {
          server_time_ = p.time;
        } else if (p.window == win_ && p.atom == readProperty() && p.state == PropertyNewValue) {
          new_value_ = true;
        }
        if (p.state == PropertyDelete) continueTransfer(p.window, p.atom);
        break;
      }
      default:
        break;
    }
  }

  // [SECTION] Serving our data

  void serve(const XSelectionRequestEvent& req) {
    XEvent event{};
    XSelectionEvent& reply = event.xselection;
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    const Atom property = req.property != None ? req.property : req.target;
    if (req.selection == atoms_.clipboard && !offers_.empty()) {
      if (req.target == atoms_.targets) {
        std::vector<long> list = {static_cast<long>(atoms_.targets), static_cast<long>(atoms_.timestamp)};
        for (const auto& [target, offer] : offers_) list.push_back(static_cast<long>(target));
        XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.property = property;
      } else if (req.target == atoms_.timestamp) {
        const long t = static_cast<long>(owned_time_);
        XChangeProperty(dpy_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        reply.property = property;
      } else if (auto it = offers_.find(req.target); it != offers_.end()) {
        send(req.requestor, property, it->second);
        reply.property = property;
      }
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, &event);
    XFlush(dpy_);
  }

  void send(Window requestor, Atom property, const Offer& offer) {
    const std::string& data = *offer.bytes;
    if (data.size() <= chunk_) {
      XChangeProperty(dpy_, requestor, property, offer.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      return;
    }
    // Too large for one request: announce the size, then write a chunk each
    // time the requestor deletes the property, and an empty one at the end.
    if (requestor != win_) XSelectInput(dpy_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data.size());
    XChangeProperty(dpy_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    transfers_.push_back({requestor, property, offer.type, offer.bytes, 0, SteadyClock::now()});
  }

  void continueTransfer(Window window, Atom property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == window && t.property == property;
    });
    if (it == transfers_.end()) return;
    const size_t n = std::min(chunk_, it->bytes->size() - it->offset);
    XChangeProperty(dpy_, window, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->bytes->data() + it->offset), static_cast<int>(n));
    it->offset += n;
    it->touched = SteadyClock::now();
    if (n == 0) endTransfer(it);
    XFlush(dpy_);
  }

  void endTransfer(std::vector<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers_.erase(it);
    const bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                        [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used && requestor != win_) XSelectInput(dpy_, requestor, NoEventMask);
  }

  void dropIdleTransfers() {
    const auto now = SteadyClock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (now - it->touched > kTransferIdle) {
        endTransfer(it);
        it = transfers_.begin();
      } else {
        ++it;
      }
    }
  }

  // Takes the selection with the given offers; the old ones go.
  Status own(std::map<Atom, Offer> offers) {
    offers_.clear();
    const Time t = serverTime();
    XSetSelectionOwner(dpy_, atoms_.clipboard, win_, t);
    if (XGetSelectionOwner(dpy_, atoms_.clipboard) != win_) return Fail("буфер обмена занят другой программой");
    offers_ = std::move(offers);
    owned_time_ = t;
    return Ok();
  }

  // The server's current time, from an empty append to our own property.
  Time serverTime() {
    server_time_.reset();
    XChangeProperty(dpy_, win_, atoms_.time_property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(dpy_);
    if (!pumpUntil([&] { return server_time_.has_value(); }, SteadyClock::now() + kReplyTimeout)) {
      return CurrentTime;
    }
    return *server_time_;
  }

  Status WriteClipboard(const std::string& type, std::string bytes) {
    if (type == kTypePNG) return SetClipboardImagePNG(std::move(bytes));
    auto text = std::make_shared<const std::string>(RepairUtf8(bytes));
    std::map<Atom, Offer> offers;
    for (const Atom target : {atoms_.utf8_string, atoms_.text_plain_utf8, atoms_.text_plain, atoms_.text}) {
      offers[target] = {target == atoms_.text ? atoms_.utf8_string : target, text};
    }
    return own(std::move(offers));
  }

  Status SetClipboardImagePNG(std::string png) {
    Result<std::string> dib = PNGToDIB(png);
    if (!dib) return Fail(dib.error());
    std::map<Atom, Offer> offers;
    offers[atoms_.png] = {atoms_.png, std::make_shared<const std::string>(std::move(png))};
    offers[atoms_.bmp] = {atoms_.bmp, std::make_shared<const std::string>(BMPFile(*dib))};
    return own(std::move(offers));
  }

  // [SECTION] Reading

  Atom readProperty() const { return atoms_.read_property[property_index_ % kReadProperties]; }
  void abandonProperty() { ++property_index_; }

  // Reads and deletes our property; none when it is missing or holds more
  // than limit bytes.
  std::optional<Block> takeProperty(Atom property, size_t limit) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, win_, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success) {
      return std::nullopt;
    }
    if (data != nullptr) XFree(data);
    if (type == None) return std::nullopt;
    if (after > limit) {
      XDeleteProperty(dpy_, win_, property);
      return std::nullopt;
    }
    data = nullptr;
    if (XGetWindowProperty(dpy_, win_, property, 0, static_cast<long>((after + 3) / 4), True, AnyPropertyType,
                           &type, &format, &items, &after, &data) != Success) {
      return std::nullopt;
    }
    Block block;
    block.type = type;
    block.format = format;
    block.items = items;
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data != nullptr) {
      block.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
      XFree(data);
    }
    return block;
  }

  // The selection converted to target: a copy of the block, or none when it
  // is refused, empty, over kMaxBlock, or the owner stops answering.
  std::optional<Block> clipboardBytes(Atom target) {
    if (target == None) return std::nullopt;
    const Atom property = readProperty();
    XDeleteProperty(dpy_, win_, property);
    notify_.reset();
    XConvertSelection(dpy_, atoms_.clipboard, target, property, win_, CurrentTime);
    XFlush(dpy_);
    const bool answered = pumpUntil(
        [&] { return notify_ && notify_->target == target; }, SteadyClock::now() + kReplyTimeout);
    if (!answered) {
      abandonProperty();
      return std::nullopt;
    }
    if (notify_->property == None) return std::nullopt;
    std::optional<Block> block = takeProperty(property, kMaxBlock);
    if (!block) return std::nullopt;
    if (block->type == atoms_.incr) return readIncr(property, *block);
    if (block->bytes.empty()) return std::nullopt;
    return block;
  }

  // The chunks of an INCR transfer; taking the INCR property started it.
  std::optional<Block> readIncr(Atom property, const Block& announce) {
    if (announce.format == 32 && announce.items >= 1) {
      long announced = 0;
      std::memcpy(&announced, announce.bytes.data(), sizeof announced);
      if (static_cast<unsigned long>(announced) > kMaxBlock) {
        abandonProperty();
        return std::nullopt;
      }
    }
    Block out;
    for (;;) {
      new_value_ = false;
      if (!pumpUntil([&] { return new_value_; }, SteadyClock::now() + kReplyTimeout)) {
        abandonProperty();
        return std::nullopt;
      }
      std::optional<Block> chunk = takeProperty(property, kMaxBlock - out.bytes.size());
      if (!chunk) {
        abandonProperty();
        return std::nullopt;
      }
      if (chunk->bytes.empty()) break;
      out.type = chunk->type;
      out.format = chunk->format;
      out.bytes += chunk->bytes;
    }
    if (out.bytes.empty()) return std::nullopt;
    return out;
  }

  // What the owner offers; none when it does not say.
  std::optional<std::vector<Atom>> clipboardTargets() {
    std::optional<Block> block = clipboardBytes(atoms_.targets);
    if (!block || block->format != 32) return std::nullopt;
    std::vector<Atom> targets(block->items);
    std::memcpy(targets.data(), block->bytes.data(), block->items * sizeof(long));
    return targets;
  }

  static bool offered(const std::optional<std::vector<Atom>>& targets, Atom a) {
    return !targets || std::find(targets->begin(), targets->end(), a) != targets->end();
  }

  std::string ClipboardFileURIs(const std::optional<std::vector<Atom>>& targets) {
    if (!targets) return {};
    for (const auto& [target, gnome] : {std::pair{atoms_.uri_list, false}, std::pair{atoms_.gnome_files, true}}) {
      if (!offered(targets, target)) continue;
      if (std::optional<Block> block = clipboardBytes(target)) {
        std::string uris = FileURIList(block->bytes, gnome);
        if (!uris.empty()) return uris;
      }
    }
    return {};
  }

  std::optional<std::string> ClipboardImagePNG(const std::optional<std::vector<Atom>>& targets) {
    if (!targets) return std::nullopt;
    if (offered(targets, atoms_.png)) {
      std::optional<Block> block = clipboardBytes(atoms_.png);
      if (block && LooksLikePNG(block->bytes)) return std::move(block->bytes);
    }
    if (offered(targets, atoms_.bmp)) {
      std::optional<Block> block = clipboardBytes(atoms_.bmp);
      if (!block) return std::nullopt;
      std::optional<std::string_view> dib = BMPFileDIB(block->bytes);
      if (!dib) return std::nullopt;
      std::optional<Image> img = dibImage(*dib);
      if (!img) return std::nullopt;
      Result<std::string> png = EncodePNG(*img);
      if (!png) return std::nullopt;
      return std::move(*png);
    }
    return std::nullopt;
  }

  std::optional<std::string> clipboardText(const std::optional<std::vector<Atom>>& targets) {
    for (const Atom target : {atoms_.utf8_string, atoms_.text_plain_utf8, static_cast<Atom>(XA_STRING),
                              atoms_.text_plain}) {
      if (!offered(targets, target)) continue;
      std::optional<Block> block = clipboardBytes(target);
      if (!block || block->format != 8) continue;
      std::string_view raw = block->bytes;
      raw = raw.substr(0, raw.find('\0'));
      if (target == XA_STRING && block->type == XA_STRING) {
        std::string utf8;  // ISO 8859-1
        for (const char c : raw) AppendRune(utf8, static_cast<unsigned char>(c));
        return utf8;
      }
      return RepairUtf8(raw);
    }
    return std::nullopt;
  }

  // Delivers exactly one event: files, else an image, else text, else
  // empty text; gives the failure that led to the empty text.
  Status readClipboard(const std::function<void(Data)>& deliver) {
    if (XGetSelectionOwner(dpy_, atoms_.clipboard) == None) {
      deliver({std::string(kTypeText), {}});
      return Fail("буфер обмена пуст");
    }
    const std::optional<std::vector<Atom>> targets = clipboardTargets();
    if (std::string uris = ClipboardFileURIs(targets); !uris.empty()) {
      deliver({std::string(kTypeURIList), std::move(uris)});
      return Ok();
    }
    if (std::optional<std::string> png = ClipboardImagePNG(targets)) {
      deliver({std::string(kTypePNG), std::move(*png)});
      return Ok();
    }
    if (std::optional<std::string> text = clipboardText(targets)) {
      deliver({std::string(kTypeText), std::move(*text)});
      return Ok();
    }
    deliver({std::string(kTypeText), {}});
    return Fail("в буфере обмена нет текста");
  }

  Display* const dpy_;
  const Window win_;
  const Atoms atoms_;
  const int wake_;
  size_t chunk_ = kChunkMax;

  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_

  // Clipboard thread only.
  std::map<Atom, Offer> offers_;  // what we put on the clipboard, while we own it
  Time owned_time_ = CurrentTime;
  std::vector<Transfer> transfers_;
  std::optional<XSelectionEvent> notify_;
  std::optional<Time> server_time_;
  bool new_value_ = false;
  unsigned property_index_ = 0;

  std::jthread thread_;  // last: starts after everything above exists
};

}  // namespace

Result<std::unique_ptr<Clipboard>> OpenClipboard(const std::string& display) {
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (dpy == nullptr) return Fail("нет соединения с дисплеем X11");
  registerDisplay(dpy);
  Atoms atoms;
  if (XInternAtoms(dpy, const_cast<char**>(kAtomNames), static_cast<int>(std::size(kAtomNames)), False,
                   reinterpret_cast<Atom*>(&atoms)) == 0) {
    unregisterDisplay(dpy);
    XCloseDisplay(dpy);
    return Fail("буфер обмена X11 недоступен");
  }
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                   CopyFromParent, CWEventMask, &attrs);
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (win == None || wake < 0) {
    if (wake >= 0) close(wake);
    unregisterDisplay(dpy);
    XCloseDisplay(dpy);
    return Fail("буфер обмена X11 недоступен");
  }
  XFlush(dpy);
  return std::unique_ptr<Clipboard>(new X11Clipboard(dpy, win, atoms, wake));
}

}  // namespace nolt
