// Clipboard images and file lists beside text. A read hands over exactly one
// data event: a file list, else a PNG image, else text. A write takes a PNG
// image (offered as PNG and as a bitmap) or text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt {
namespace clipboard {

// Types of the data events.
inline constexpr std::string_view kTypeURIList = "text/uri-list";  // file list
inline constexpr std::string_view kTypePNG = "image/png";          // PNG bytes
inline constexpr std::string_view kTypeText = "application/text";  // UTF-8 text
// The file list type of some Linux desktops: a first line "copy" or "cut",
// then one URI per line. Read like a file list.
inline constexpr std::string_view kTypeGnomeFiles = "x-special/gnome-copied-files";

// Largest clipboard block read (PNG, bitmap, file list or text).
inline constexpr size_t kMaxBlock = size_t{64} << 20;
// Most pixels of an image written to the clipboard.
inline constexpr int64_t kMaxWritePixels = 50'000'000;
// Largest side of a bitmap read from the clipboard.
inline constexpr int kMaxBitmapSide = 16384;
// Most files in a file list; a longer list gives no list at all.
inline constexpr size_t kMaxFiles = 4096;
// Longest path in a file list, in UTF-16 units; longer ones are skipped.
inline constexpr size_t kMaxPathUnits = 32767;

// Size of the bitmap header written and required.
inline constexpr size_t kBitmapHeaderSize = 40;

// One clipboard data event: its type and its content, already copied.
struct Data {
  std::string Type;
  std::string Content;
};

// Non-premultiplied 8-bit RGBA pixels, top row first.
struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> RGBA;
};

// Most bytes that one byte of deflate data inflates to (a 258-byte match
// coded in two bits): a PNG whose data is shorter than its declared rows
// need at this ratio is damaged, whatever its header says.
inline constexpr uint64_t kMaxInflateRatio = 1032;

// Width and height of an image, in pixels.
struct ImageSize {
  int Width = 0;
  int Height = 0;
};

// The size a PNG declares, checked before anything is decoded: fails when
// bytes are not a PNG or have no header, with "image too large" when a side
// is below 1 or width × height is above max_pixels, and with
// "повреждённое изображение: …" when a chunk claims more bytes than the file
// holds or the image data is too short to hold the rows the header declares
// (so a tiny file cannot make the decoder set aside memory for a huge
// picture or a huge chunk).
Result<ImageSize> CheckPNG(std::string_view png, int64_t max_pixels = kMaxWritePixels);

// The RGBA pixels of a PNG, decoded only after CheckPNG accepts it; the
// decoder's own failure otherwise. Every decode of outside PNG bytes goes
// through here.
Result<Image> DecodePNG(std::string_view png, int64_t max_pixels = kMaxWritePixels);

// A device-independent bitmap of the PNG: the 40-byte header, then 24-bit
// rows bottom row first, alpha flattened over white. Fails as DecodePNG
// does with kMaxWritePixels.
Result<std::string> PNGToDIB(std::string_view png);

// The image of a bitmap block (header and pixels, 24 or 32 bits,
// uncompressed or bit fields), or none when it is outside the limits.
std::optional<Image> dibImage(std::string_view dib);

// PNG bytes of img with the encoder's default settings.
Result<std::string> EncodePNG(const Image& img);

// Whether bytes look like a PNG file: more than 8 bytes and the signature.
bool LooksLikePNG(std::string_view bytes);

// A BMP file (the 14-byte file header, then dib), as other programs take a
// bitmap from the clipboard.
std::string BMPFile(std::string_view dib);
// The bitmap block inside a BMP file, or none when bytes is not one.
std::optional<std::string_view> BMPFileDIB(std::string_view bmp);

// The file URI of a local path: "file://", a leading "/" where the path has
// none, then the path with every byte outside letters, digits and
// -_.~$&+,/:;=@ written as %XX.
std::string FileURI(std::string_view path);

// The local path of a file URI ("file:///p", "file://localhost/p",
// "file:/p"), percent-decoded; none for another scheme or a remote host.
std::optional<std::string> FilePathOfURI(std::string_view uri);

// The file list of a "text/uri-list" block (gnome: of an
// "x-special/gnome-copied-files" block) as file URIs joined by CR LF, or
// empty text: more than kMaxFiles entries give none; entries that are not
// local files, or whose path is empty or longer than kMaxPathUnits, are
// skipped.
std::string FileURIList(std::string_view block, bool gnome);

}  // namespace clipboard

// The clipboard of the window layer. Every method may be called from any
// thread; the clipboard serves requests of other programs on its own thread
// for as long as it lives, whether or not a window shows.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Reads the clipboard and calls deliver exactly once, on the clipboard's
  // thread: a "text/uri-list" event, else "image/png", else
  // "application/text" (empty when the clipboard holds nothing usable or
  // cannot be read). Returns at once.
  virtual void Read(std::function<void(clipboard::Data)> deliver) = 0;

  // Puts bytes on the clipboard: type "image/png" as that PNG and as a
  // bitmap (a PNG too large or not valid leaves the clipboard as it was),
  // any other type as UTF-8 text. done, when given, gets the outcome on the
  // clipboard's thread; nobody else hears of a failure. Returns at once.
  virtual void Write(std::string type, std::string bytes,
                     std::function<void(Status)> done = {}) = 0;
};

// The X11 clipboard, on a connection of its own to display (empty: $DISPLAY)
// with a hidden window that never shows; on Windows the system clipboard
// through a message-only window (display unused).
Result<std::unique_ptr<Clipboard>> OpenClipboard(const std::string& display = "");

}  // namespace nolt
