// SVG documents drawn by librsvg onto a cairo canvas. Both libraries are
// loaded at the first document rather than with the program: they and
// theirs would make every start slower.
#include <librsvg/rsvg.h>

#include <cairo.h>

#include <string>

#include "base/library.h"
#include "platform/svg_render.h"

namespace nolt::platform::svg {
namespace {

// The cairo and librsvg entry points, typed from the headers so that a call is checked like a
// direct one although the address is found at run time.
struct svgLibrary {
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_error_free) freeError = nullptr;
  decltype(&rsvg_handle_new_from_data) newFromData = nullptr;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) sizeInPixels = nullptr;
  decltype(&rsvg_handle_get_intrinsic_dimensions) dimensions = nullptr;
  decltype(&rsvg_handle_render_document) render = nullptr;
  decltype(&cairo_image_surface_create) surfaceCreate = nullptr;
  decltype(&cairo_surface_status) surfaceStatus = nullptr;
  decltype(&cairo_surface_destroy) surfaceDestroy = nullptr;
  decltype(&cairo_create) create = nullptr;
  decltype(&cairo_destroy) destroy = nullptr;
  decltype(&cairo_surface_flush) flush = nullptr;
  decltype(&cairo_image_surface_get_data) data = nullptr;
  decltype(&cairo_image_surface_get_stride) stride = nullptr;
  std::string error;  // why it could not be loaded; empty once loaded
};

const svgLibrary& svgLib() {
  // The static runs this once, even when several threads arrive together. A failure is kept as
  // well, so loading isn't tried again in this process.
  static const svgLibrary lib = [] {
    svgLibrary l;
    SharedLibrary rsvg("librsvg-2.so.2");
    if (!rsvg.Error().empty()) {
      l.error = rsvg.Error();
      return l;
    }
    SharedLibrary cairo("libcairo.so.2");
    if (!cairo.Error().empty()) {
      l.error = cairo.Error();
      return l;
    }
    // This one and g_error_free belong to the GLib libraries librsvg depends on, so they are
    // looked up through it.
    rsvg.Bind(l.unref, "g_object_unref");
    rsvg.Bind(l.freeError, "g_error_free");
    rsvg.Bind(l.newFromData, "rsvg_handle_new_from_data");
    rsvg.Bind(l.sizeInPixels, "rsvg_handle_get_intrinsic_size_in_pixels");
    rsvg.Bind(l.dimensions, "rsvg_handle_get_intrinsic_dimensions");
    rsvg.Bind(l.render, "rsvg_handle_render_document");
    cairo.Bind(l.surfaceCreate, "cairo_image_surface_create");
    cairo.Bind(l.surfaceStatus, "cairo_surface_status");
    cairo.Bind(l.surfaceDestroy, "cairo_surface_destroy");
    cairo.Bind(l.create, "cairo_create");
    cairo.Bind(l.destroy, "cairo_destroy");
    cairo.Bind(l.flush, "cairo_surface_flush");
    cairo.Bind(l.data, "cairo_image_surface_get_data");
    cairo.Bind(l.stride, "cairo_image_surface_get_stride");
    // A single missing function fails the whole load, so code that has seen an empty error can
    // call any pointer without a null check.
    if (!rsvg.Found() || !cairo.Found()) l.error = "librsvg: нет нужных функций";
    return l;
  }();
  return lib;
}

// Copies the message before freeing the error that owns it, then clears the caller's pointer so it
// can't be freed twice. The fallback serves when the library gave no message.
std::string failure(GError*& gerr, std::string_view fallback) {
  std::string text = gerr != nullptr && gerr->message != nullptr ? std::string(gerr->message) : std::string(fallback);
  if (gerr != nullptr) svgLib().freeError(gerr);
  gerr = nullptr;
  return text;
}

// Owns the librsvg handle and gives it up in the destructor; copying is disabled because two
// owners would release it twice.
class rsvgDocument final : public Document {
 public:
  explicit rsvgDocument(RsvgHandle* h) : h_(h) {}
  ~rsvgDocument() override { svgLib().unref(h_); }
  rsvgDocument(const rsvgDocument&) = delete;
  rsvgDocument& operator=(const rsvgDocument&) = delete;

  std::optional<Size> PixelSize() const override {
    const svgLibrary& lib = svgLib();
    double w = 0, h = 0;
    // This fails when the size can't be turned into pixels, such as a width in percent. The
    // viewBox then decides: width "100%" with viewBox "0 0 24 16" gives 24 by 16.
    if (lib.sizeInPixels(h_, &w, &h) != FALSE) return Size{w, h};
    gboolean hasW = FALSE, hasH = FALSE, hasBox = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle box{};
    lib.dimensions(h_, &hasW, &lw, &hasH, &lh, &hasBox, &box);
    if (hasBox == FALSE) return std::nullopt;
    return Size{box.width, box.height};
  }

  Result<std::vector<uint8_t>> Render(int w, int hh, const Viewport& vp) const override {
    const svgLibrary& lib = svgLib();
    GError* gerr = nullptr;
    cairo_surface_t* surface = lib.surfaceCreate(CAIRO_FORMAT_ARGB32, w, hh);
    // cairo returns an error surface rather than null, for a bad size as well as for lack of
    // memory, and even that has to be destroyed.
    if (lib.surfaceStatus(surface) != CAIRO_STATUS_SUCCESS) {
      lib.surfaceDestroy(surface);
      return Fail("нет памяти для SVG");
    }
    cairo_t* cr = lib.create(surface);
    // The whole document is fitted into this rectangle, which may reach beyond the surface: x
    // -100, y 0 and size 200 by 200 on a 100 by 100 surface draw its top right quarter.
    const RsvgRectangle viewport{vp.x, vp.y, vp.width, vp.height};
    const bool ok = lib.render(h_, cr, &viewport, &gerr) != FALSE;
    lib.destroy(cr);
    // Drawing has to be flushed before the pixels are read directly.
    lib.flush(surface);
    if (!ok) {
      lib.surfaceDestroy(surface);
      return Fail(failure(gerr, "повреждённый SVG"));
    }
    std::vector<uint8_t> rgba(size_t(w) * size_t(hh) * 4);
    const unsigned char* src = lib.data(surface);
    const int stride = lib.stride(surface);
    for (int y = 0; y < hh; ++y) {
      // The stride is in bytes and may exceed w * 4, so source rows are stepped by it while the
      // output is packed.
      const auto* row = reinterpret_cast<const uint32_t*>(src + size_t(y) * size_t(stride));
      uint8_t* dst = rgba.data() + size_t(y) * size_t(w) * 4;
      for (int x = 0; x < w; ++x) {
        const uint32_t px = row[x];  // premultiplied ARGB in native order
        const uint32_t a = px >> 24;
        // Undoes the premultiplication with rounding: c 64 at alpha 128 gives (16320 + 64) / 128 =
        // 128. Alpha 0 is handled apart to avoid dividing by zero.
        auto un = [a](uint32_t c) { return a == 0 ? uint8_t(0) : uint8_t((c * 255 + a / 2) / a); };
        dst[x * 4 + 0] = un((px >> 16) & 0xFF);
        dst[x * 4 + 1] = un((px >> 8) & 0xFF);
        dst[x * 4 + 2] = un(px & 0xFF);
        dst[x * 4 + 3] = uint8_t(a);
      }
    }
    lib.surfaceDestroy(surface);
    return rgba;
  }

 private:
  RsvgHandle* h_;
};

}  // namespace

// The first call loads the libraries, so asking has the same cost as opening a document.
bool Supported() { return svgLib().error.empty(); }

Result<std::unique_ptr<Document>> Open(std::string_view bytes) {
  const svgLibrary& lib = svgLib();
  if (!lib.error.empty()) return Fail("SVG не поддерживается (" + lib.error + ")");
  GError* gerr = nullptr;
  RsvgHandle* h = lib.newFromData(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &gerr);
  if (h == nullptr) return Fail(failure(gerr, "повреждённый SVG"));
  return std::unique_ptr<Document>(std::make_unique<rsvgDocument>(h));
}

}  // namespace nolt::platform::svg
