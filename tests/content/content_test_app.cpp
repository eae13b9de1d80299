/*
 * Builds an interface object over a detached core, both on one fake clock, and hands out
 * references into it. Those references are valid only as long as the ContentApp that owns
 * everything.
 */
#include "content/content_test_app.h"

#include "base/clock.h"
#include "core/core.h"
#include "ui/content/content_markdown.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"

namespace nolt::ui::test {

// Members are destroyed in reverse order, so the app goes before the core and clock it was given
// pointers or references to.
struct ContentApp::Impl {
  FakeClock clock;
  std::unique_ptr<core::Core> core;
  std::unique_ptr<App> app;
};

ContentApp::ContentApp() : impl_(std::make_unique<Impl>()) {
  impl_->core = core::Core::NewDetached({}, nullptr, &impl_->clock);
  AppOptions options;
  options.clock = &impl_->clock;
  options.pixelsPerDp = 1;
  impl_->app = App::New(*impl_->core, EmbeddedAssets(), std::move(options));
  WireMarkdown(*impl_->app);
}

ContentApp::~ContentApp() = default;

App& ContentApp::app() { return *impl_->app; }
ContextMenus& ContentApp::menus() { return impl_->app->menus; }
mdCache& ContentApp::md() { return *impl_->app->md; }
Kit& ContentApp::kit() { return impl_->app->th; }

void ContentApp::switchPalette(const Palette& p) {
  App& a = *impl_->app;
  // The app and its kit each hold a palette copy; both must change before the Markdown cache is
  // reset, so that nothing is rebuilt in old colours.
  a.p = p;
  a.th.p = p;
  if (a.hooks.resetMarkdown) a.hooks.resetMarkdown();
}

}  // namespace nolt::ui::test
