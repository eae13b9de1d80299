// An interface object over a detached core, reachable from test units that
// cannot include its header (the styled-text header clashes with it).
#pragma once

#include <memory>
#include <string>

namespace nolt::ui {
class App;
class Kit;
struct ContextMenus;
class mdCache;
struct Palette;
}  // namespace nolt::ui

namespace nolt::ui::test {

class ContentApp {
 public:
  ContentApp();
  ~ContentApp();
  App& app();
  ContextMenus& menus();
  mdCache& md();  // App::md
  // The kit theme the frames draw with (its palette and fonts).
  Kit& kit();
  // Sets the palette as a theme switch does, and resets the Markdown cache
  // through the theme-switch hook.
  void switchPalette(const Palette& p);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nolt::ui::test
