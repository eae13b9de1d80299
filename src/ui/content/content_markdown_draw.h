// The drawing half of the Markdown renderer: selectable text of rendered
// blocks. Its unit includes the styled-text header, so it is reached only
// through these declarations (the interface object's header includes the
// label family's).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/content/content_markdown.h"

namespace nolt::ui {

struct ContextMenus;

// The selectable spans of an entry's spans (same order).
std::shared_ptr<mdStyles> markdownStyles(const std::vector<mdSpan>& spans);

// What drawing one block needs of the interface.
struct mdDrawEnv {
  ContextMenus& menus;
  Shaper* shaper = nullptr;  // null: the kit's fonts
  std::function<void(const std::string&)> open;  // opens a clicked link
};

// One table cell as a selectable label in one face, size and colour,
// aligned within the width it is given.
Dims drawMarkdownCell(Ctx& ctx, const mdDrawEnv& env, const std::string& key, Face face, float sp, Color c,
                      const std::string& text, mdAlign align);
// The width in px of text as a label in that face and size, wrapped at max_w px.
int measureMarkdownLabel(Ctx& ctx, Shaper* shaper, Face face, float sp, const std::string& text, int max_w);
// One block (styled, or uniform as one span) with its clickable links under the key.
Dims drawMarkdownStyled(Ctx& ctx, const mdDrawEnv& env, const std::string& key, mdEntry& e);
// Records the paragraphs and headings of the entry drawn under key, over the
// lines they were laid out on, for assistive technology, with the links'
// pointer areas (link_flags) and nodes inside the paragraphs holding them.
void describeMarkdownText(Ctx& ctx, const mdDrawEnv& env, const std::string& key, mdEntry& e, Size box,
                          uint8_t link_flags);

}  // namespace nolt::ui
