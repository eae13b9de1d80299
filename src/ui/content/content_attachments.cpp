// Attachment cards and their opening.
#include "ui/content/content_attachments.h"

#include "ui/chat/chat_view.h"
#include "ui/content/content_document_path.h"
#include "ui/kit/kit_links.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/ui_app.h"
#include "ui/ui_edit_kit.h"
#include "ui/ui_icons.h"

namespace nolt::ui {
namespace {

// The extension from the last "." on, lower-cased; empty without one or
// when a "/" follows it.
std::string extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // "a.tar.gz" gives ".gz", while "v1.2/readme" gives nothing because its last dot belongs to a
  // folder.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string out(name.substr(dot));
  // Only A to Z are folded, so the bytes of a Cyrillic UTF-8 name pass through unchanged.
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

Dims iconBox(Ctx& ctx, const Icon& icon, float dp, Color c) {
  const int side = ctx.Dp(dp);
  Ctx x = ctx.With(Constraints::Exact({side, side}));
  DrawIcon(x, icon, side, c);
  return Dims{{side, side}};
}

}  // namespace

// An item without a "content" array gives an empty list, and elements that are not text are passed
// over. Each text goes through ParseUserMessage first, and the attachments are split from its
// result, not from the raw text.
std::vector<core::MessageAttachment> userAttachments(const Json& item) {
  std::vector<core::MessageAttachment> out;
  const Json* content = ArrAt(item, "content");
  if (content == nullptr) return out;
  for (const Json& el : *content) {
    if (!el.is_object() || StrAt(el, "type") != "text") continue;
    const core::ParsedUserMessage msg = core::ParseUserMessage(StrAt(el, "text"));
    // Binding the loop to a member of the returned temporary keeps that temporary alive for the
    // whole loop, so its elements can be moved out.
    for (core::MessageAttachment& att : core::SplitMessageAttachments(msg.text).attachments) {
      out.push_back(std::move(att));
    }
  }
  return out;
}

// The list is lower case, as extension() returns it, so "Note.M4A" matches; a name without an
// extension yields an empty string that matches no entry.
bool attachmentAudio(std::string_view name) {
  const std::string ext = extension(name);
  for (std::string_view e : {".aac", ".mp3", ".m4a", ".wav", ".ogg", ".flac", ".opus"}) {
    if (ext == e) return true;
  }
  return false;
}

// "Голосовое 1:05.wav" loses its prefix and ".wav", leaving "1:05", and becomes "Голосовое ·
// 1:05". A name that misses any part of the pattern is returned unchanged, including one with an
// upper-case ".WAV".
std::string attachmentTitle(std::string_view name) {
  // "Голосовое <минуты>:<секунды>.wav" or ".m4a".
  constexpr std::string_view kVoice = "Голосовое ";
  if (!name.starts_with(kVoice)) return std::string(name);
  std::string_view rest = name.substr(kVoice.size());
  std::string_view ext;
  if (rest.ends_with(".wav")) ext = ".wav";
  if (rest.ends_with(".m4a")) ext = ".m4a";
  if (ext.empty()) return std::string(name);
  const std::string_view dur = rest.substr(0, rest.size() - ext.size());
  const size_t colon = dur.find(':');
  auto digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  // The first colon must leave exactly two digits after it: for "1:02:03" that is 7 - 1 - 1 = 5,
  // so the name stays as it is. digits() refuses an empty string, which rules out ":05".
  if (colon == std::string_view::npos || !digits(dur.substr(0, colon)) || dur.size() - colon - 1 != 2 ||
      !digits(dur.substr(colon + 1))) {
    return std::string(name);
  }
  return "Голосовое · " + std::string(dur);
}

Dims messageAttachmentCard(App& a, Ctx& ctx, const std::string& server, const std::string& folder,
                           const core::MessageAttachment& att) {
  ChatView& v = chatView(a);
  // The NUL separators keep server "ab" with folder "c" apart from server "a" with folder "bc".
  // Cards with the same key share one button and one opening flag.
  std::string key = server;
  key += '\0';
  key += folder;
  key += '\0';
  key += att.Path;
  std::shared_ptr<messageAttachmentState>& slot = v.messageAttachments[key];
  if (!slot) slot = std::make_shared<messageAttachmentState>();
  // The background task captures this shared pointer, so the state it writes to stays alive even
  // if the map entry goes.
  std::shared_ptr<messageAttachmentState> st = slot;
  bool opening;
  {
    std::lock_guard lock(a.mu);
    opening = st->opening;
  }
  const int clicks = st->button.Clicks(ctx);
  if (clicks > 0 && !opening) {
    const std::string link = serverPathLink(att.Path);
    // A PDF link is handed over right here in the frame and does not use the opening flag, unlike
    // the background download below.
    if (extension(att.Path) == ".pdf") {
      openContextLink(a, server, link, folder);
    } else {
      {
        std::lock_guard lock(a.mu);
        // Set before the task starts, so the next frame already ignores clicks on this card; the
        // task clears it on success and on failure alike.
        st->opening = true;
      }
      opening = true;
      App* app = &a;
      LinkServices& links = appLinks(a);
      a.Go([app, st, links, server, link, folder] {
        const Status done = openLink(links, server, link, folder);
        {
          std::lock_guard lock(app->mu);
          st->opening = false;
        }
        if (!done && links.setSendErr) links.setSendErr("Не удалось открыть вложение: " + done.error().Message());
        app->Invalidate();
      });
    }
  }
  const Palette& p = ctx.kit->p;
  const bool audio = attachmentAudio(att.Name);
  Color bg = p.Card;
  if (st->button.Hovered(ctx)) {
    // One eighth foreground over seven eighths card: channels 240 and 40 give (240 + 7 * 40) / 8 =
    // 65. The int casts keep the sum from wrapping at 255.
    bg = Color{uint8_t((int(p.Fg.r) + 7 * int(p.Card.r)) / 8), uint8_t((int(p.Fg.g) + 7 * int(p.Card.g)) / 8),
               uint8_t((int(p.Fg.b) + 7 * int(p.Card.b)) / 8), p.Card.a};
  }
  const std::string second = opening ? std::string("Открываем…") : (audio ? "Аудио · " : "") + att.SizeLabel;
  return clickable(ctx, st->button, [&](Ctx& c) {
    return surface(c, bg, 10, Edges::All(10), [&](Ctx& x) {
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          x, {Rigid([&](Ctx& y) { return iconBox(y, audio ? iconSpeaker : iconPaperclip, 24, p.Link); }),
              Rigid([&](Ctx& y) { return Spacer(y, 10, 0); }),
              Flexed(1,
                     [&](Ctx& y) {
                       return column(y, 3,
                                     {[&](Ctx& z) {
                                        LabelStyle l = medium(z, attachmentTitle(att.Name), p.Fg, 13);
                                        l.maxLines = 2;
                                        return l.Layout(z);
                                      },
                                      [&](Ctx& z) { return label(z, second, p.Muted, 12).Layout(z); }});
                     }),
              Rigid([&](Ctx& y) { return Spacer(y, 8, 0); }),
              Rigid([&](Ctx& y) { return iconBox(y, iconBoxArrowOut, 16, p.Muted); })});
    });
  });
}

}  // namespace nolt::ui
