// Layout references cut from agent messages: the parts of a text, the plain
// text for copying, and the checks of a marker's body.
#include <gtest/gtest.h>

#include "ui/content/content_visualization.h"

namespace nolt::ui {
namespace {

// Wraps a body in the markers without checking or escaping it, so malformed bodies can be built as
// well.
std::string marker(std::string_view body) {
  return std::string(kVisualizationOpen) + std::string(body) + std::string(kVisualizationClose);
}

// An expected reference. An empty path stands for a refused one, and an empty mode is the ordinary
// layout.
Visualization ref(std::string path, std::string title, std::string mode = "") {
  return Visualization{std::move(path), std::move(title), std::move(mode)};
}

TEST(VisualizationMarkers, PartsOfAText) {
  const std::string ok = marker(R"({"path":"/srv/a.html","title":"Схема"})");
  // Key names are matched without regard to case, and an absent title or mode stays empty.
  const std::string other = marker(R"({"PATH":"/srv/b.html","Mode":"wide"})");
  // A part holds either text or a reference; the last flag marks a layout whose closing marker has
  // not arrived yet. A complete marker with an unreadable body still gives a part with an empty
  // reference, so the body does not leak into the text.
  const struct {
    std::string text;
    std::vector<VisualizationPart> want;
  } cases[] = {
      {"", {}},
      {"просто текст", {{"просто текст", std::nullopt, false}}},
      {ok, {{"", ref("/srv/a.html", "Схема"), false}}},
      {"до " + ok + " после",
       {{"до ", std::nullopt, false}, {"", ref("/srv/a.html", "Схема"), false}, {" после", std::nullopt, false}}},
      {ok + other, {{"", ref("/srv/a.html", "Схема"), false}, {"", ref("/srv/b.html", "", "wide"), false}}},
      // Still streaming: what follows the opening marker is not shown.
      {"текст " + std::string(kVisualizationOpen) + R"({"path":"/srv/a.html")",
       {{"текст ", std::nullopt, false}, {"", std::nullopt, true}}},
      {std::string(kVisualizationOpen), {{"", std::nullopt, true}}},
      // A closing marker alone is text; the body ends at the first one.
      {std::string(kVisualizationClose) + "x", {{std::string(kVisualizationClose) + "x", std::nullopt, false}}},
      {marker("не json") + "хвост", {{"", ref("", ""), false}, {"хвост", std::nullopt, false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(VisualizationParts(c.text), c.want) << c.text;
}

TEST(VisualizationMarkers, PlainText) {
  // For copying, a marker is replaced by its title, or by a generic word if it has none. The title
  // is used even when the path is refused, as with the relative "a.html". An unfinished marker
  // becomes the "in preparation" phrase, joined to the text before it without a space.
  const struct {
    std::string text, want;
  } cases[] = {
      {"без макета", "без макета"},
      {"Вот: " + marker(R"({"path":"/a.html","title":"Доска"})") + ".", "Вот: Доска."},
      {marker(R"({"path":"/a.html"})"), "Макет"},
      {marker(R"({"path":"a.html","title":"Кривой"})"), "Кривой"},
      {"Текст" + std::string(kVisualizationOpen) + "{", "ТекстМакет готовится…"},
  };
  for (const auto& c : cases) EXPECT_EQ(VisualizationText(c.text), c.want) << c.text;
}

TEST(VisualizationMarkers, BodyChecks) {
  const std::string title120(120, 'x');
  // 120 Cyrillic letters take 240 bytes in UTF-8. This title is accepted, so the limit counts
  // characters and not bytes.
  std::string cyr120;
  for (int i = 0; i < 120; ++i) cyr120 += "ж";
  const std::string title121(121, 'x');
  std::string big = R"({"path":"/a.html","pad":")";
  // Pads the body to exactly 8192 bytes; the 2 taken off leave room for the closing quote and
  // brace.
  big += std::string(8192 - big.size() - 2, ' ') + "\"}";
  ASSERT_EQ(big.size(), 8192u);
  std::string bigger = big;
  // The extra space goes before the closing quote, so the body remains valid JSON and only its
  // 8193 bytes can cause the refusal.
  bigger.insert(bigger.size() - 2, " ");
  // Failures differ in how much they discard. An unknown mode or a bad path clears the path but
  // leaves a valid title, and a title that is too long is dropped while the path stays. A title of
  // the wrong type, invalid UTF-8, data after the object or an oversized body refuses everything.
  // The path must be absolute, end in ".html" in any letter case, and hold no backslash, newline
  // or NUL.
  const struct {
    std::string body;
    Visualization want;
  } cases[] = {
      {R"({"path":"/srv/a.html","title":"T","mode":""})", ref("/srv/a.html", "T")},
      {R"({"path":"/srv/A.HTML","mode":"wide"})", ref("/srv/A.HTML", "", "wide")},
      {R"({"Path":"/srv/a.html","TITLE":"T","extra":[1]})", ref("/srv/a.html", "T")},
      {R"({"path":"/srv/a.html","mode":"Wide","title":"T"})", ref("", "T")},
      {R"({"path":"/srv/a.htm"})", ref("", "")},
      {R"({"path":"/srv/page.html/"})", ref("", "")},
      {R"({"path":"/srv.html/page"})", ref("", "")},
      {R"({"path":"srv/a.html"})", ref("", "")},
      {R"({"path":"/srv/a\\b.html"})", ref("", "")},
      {R"({"path":"/srv/a\nb.html"})", ref("", "")},
      {R"({"path":"/srv/a\u0000.html"})", ref("", "")},
      {R"({"path":"/a.html","title":")" + title120 + "\"}", ref("/a.html", title120)},
      {R"({"path":"/a.html","title":")" + cyr120 + "\"}", ref("/a.html", cyr120)},
      {R"({"path":"/a.html","title":")" + title121 + "\"}", ref("/a.html", "")},
      {R"({"path":"/a.html","title":5})", ref("", "")},
      {R"(["/a.html"])", ref("", "")},
      {"{\"path\":\"/a.html\",\"title\":\"\xff\"}", ref("", "")},
      {R"({"path":"/a.html"} x)", ref("", "")},
      {big, ref("/a.html", "")},
      {bigger, ref("", "")},
      {"/" + std::string(4090, 'a') + ".html", ref("", "")},
  };
  // Only the start of the body is printed on failure, since some bodies run to thousands of bytes.
  for (const auto& c : cases) EXPECT_EQ(parseVisualization(c.body), c.want) << c.body.substr(0, 80);
  // One slash, 4090 letters and the 5 characters of ".html" make 4096 bytes, the longest path
  // accepted. One more letter gives 4097, and the path comes back empty.
  const std::string longest = "/" + std::string(4090, 'a') + ".html";
  ASSERT_EQ(longest.size(), 4096u);
  EXPECT_EQ(parseVisualization(R"({"path":")" + longest + "\"}").Path, longest);
  EXPECT_EQ(parseVisualization(R"({"path":"/)" + std::string(4091, 'a') + ".html\"}").Path, "");
}

}  // namespace
}  // namespace nolt::ui

#include "core/core.h"
#include "ui/content/content_document_panel.h"
#include "ui/content/content_markdown.h"
#include "ui/content/content_preview.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

// A message with layout cards drawn in a frame of its own, and the panel
// the card's button opens.
class VisualizationCards : public ::testing::Test {
 protected:
  // Core and app share the fake clock, and one pixel per dp lets the tests use the same numbers
  // for pixels and layout units.
  void SetUp() override {
    core_ = core::Core::NewDetached({}, nullptr, &clock_);
    app_ = App::New(*core_, EmbeddedAssets(), AppOptions{.clock = &clock_, .pixelsPerDp = 1});
    WireMarkdown(*app_);
    app_->hooks.mainWithDocument = [this](Ctx& c) {
      // The text is split again on each call, so a test changes the message just by setting text_
      // before the next frame.
      return visualizationMessage(*app_, c, "m1", VisualizationParts(text_), 0);
    };
    WireDocuments(*app_);
  }
  // Stops an open preview before waiting for the tasks, so the wait does not depend on a load
  // finishing by itself. The null checks cover a test or a setup that ended early.
  void TearDown() override {
    if (app_ && app_->document && app_->document->preview) app_->document->preview->stop();
    if (app_) app_->WaitTasks();
  }
  void Frame(std::vector<PointerEvent> e = {}) { app_->RunFrame(Size{1400, 800}, 1, std::move(e), {}); }
  bool Shows(std::string_view s) { return testing::Shows(*app_, s); }
  // Joins the drawn texts without separators, so a phrase drawn in several pieces can still be
  // found.
  std::string joined() {
    std::string all;
    for (const std::string& t : testing::Texts(*app_)) all += t;
    return all;
  }

  // The clock is declared first and therefore destroyed last, because the core and the app hold
  // pointers to it. The app is declared after the core it was built on, so it goes before it.
  FakeClock clock_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::string text_;
};

TEST_F(VisualizationCards, CardsOpenTheLayoutInThePanel) {
  // Four parts in one message: plain text, a valid wide layout, one with an unsupported extension,
  // and a marker still being received.
  text_ = "Готово." + marker(R"({"path":"/srv/board.html","title":"Доска задач","mode":"wide"})") +
          marker(R"({"path":"/srv/x.htm"})") + std::string(kVisualizationOpen) + "{";
  Frame();
  EXPECT_TRUE(Shows("Открыть макет"));
  EXPECT_TRUE(Shows("Формат макета не поддерживается"));
  const std::string all = joined();
  EXPECT_NE(all.find("Доска"), std::string::npos) << all;
  EXPECT_NE(all.find("Макет готовится"), std::string::npos) << all;
  // The marker's body never shows as text.
  EXPECT_EQ(all.find("board.html"), std::string::npos) << all;
  // The button's key is the message id plus the index of the part: the text is part 0, so the
  // first layout is part 1. This check also keeps the operator[] below from inserting a new button
  // that was never drawn.
  ASSERT_TRUE(app_->visualizationBtns.contains("m1#visualize:1"));
  Frame();
  ASSERT_TRUE(testing::ClickTag(*app_, &app_->visualizationBtns["m1#visualize:1"],
                                [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }));
  ASSERT_TRUE(app_->document);
  ASSERT_TRUE(app_->document->preview);
  EXPECT_EQ(app_->document->preview->reference, ref("/srv/board.html", "Доска задач", "wide"));
  Frame();
  EXPECT_TRUE(Shows("Доска задач"));
  EXPECT_TRUE(Shows("Интерактивный макет"));
  // A wide layout takes 65 percent of the area: 1400 * 65 / 100 = 910.
  EXPECT_EQ(app_->document->width, 1400 * 65 / 100) << "a wide layout opens wider";
  // Without a server the read fails; the pane offers a retry.
  ASSERT_TRUE(testing::FramesUntil([&] { return !app_->document->preview->err.empty(); },
                                   [this](std::vector<PointerEvent> e) { Frame(std::move(e)); }, std::chrono::seconds(30)));
  // The error is set between frames, so one more frame has to draw the retry button.
  Frame();
  EXPECT_TRUE(Shows("Повторить"));
}

TEST_F(VisualizationCards, UnsavedEditsRefuseALayoutAndPdfLinksOpenPreviews) {
  auto panel = std::make_shared<DocumentPanel>();
  panel->doc = Document{"/srv/notes.txt", "текст\n", ""};
  app_->document = panel;
  Frame();
  // The first frame prepares the editor; the edit below counts as a change only after that.
  ASSERT_TRUE(panel->ready);
  // The editor's text now differs from the document's, which is what makes the edits unsaved.
  panel->editor.SetText("правка\n");
  openVisualization(*app_, "s", "/srv/a.html", "", "");
  // The refusal leaves the same panel open and puts its reason in the panel's error, read under
  // the app's mutex.
  EXPECT_EQ(app_->document, panel);
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(panel->err, "Сохраните изменения или нажмите «Отменить» перед открытием макета.");
  }
  // Putting the original text back is enough to allow another document; nothing has to be saved.
  panel->editor.SetText("текст\n");
  // The PDF extension is recognised in upper case. The relative path is joined to the working
  // directory, and the file name becomes the title.
  openDocument(*app_, "s", "docs/Report.PDF", "/srv");
  ASSERT_TRUE(app_->document->preview);
  EXPECT_TRUE(app_->document->preview->pdf);
  EXPECT_EQ(app_->document->preview->reference, ref("/srv/docs/Report.PDF", "Report.PDF"));
  Frame();
  EXPECT_TRUE(Shows("Report.PDF"));
  EXPECT_TRUE(Shows("/srv/docs/Report.PDF"));
  EXPECT_FALSE(Shows("Редактировать"));
  // Expanded, the panel takes the whole main area; Escape stops and drops it.
  app_->document->preview->expanded = true;
  Frame();
  EXPECT_FALSE(Shows("Открыть макет"));
  // Holds the view beyond its panel, so its cancelled context can still be inspected after Escape
  // has dropped the document.
  std::shared_ptr<visualizationView> view = app_->document->preview;
  app_->RunFrame(Size{1400, 800}, 1, {}, {testing::EscapePress()});
  EXPECT_FALSE(app_->document);
  EXPECT_TRUE(view->ctx.Done());
}

// The expand control is drawn only where expanding changes the layout: in a
// main area narrower than the split needs, the panel fills it already.
TEST_F(VisualizationCards, TheExpandControlOnlyWhereThePanelCanStandBeside) {
  openVisualization(*app_, "s", "/srv/a.html", "", "");
  ASSERT_TRUE(app_->document && app_->document->preview);
  std::shared_ptr<visualizationView> view = app_->document->preview;
  // The widths 850 and 849 stand on the two sides of the limit: at 850 the panel can still stand
  // beside the main area, one pixel less and it cannot.
  const struct {
    int width;
    bool drawn;
  } cases[] = {{1400, true}, {850, true}, {849, false}, {kDefaultWindowSize.w - 300, false}};
  for (const auto& c : cases) {
    auto frame = [&](std::vector<PointerEvent> e) { app_->RunFrame(Size{c.width, 800}, 1, std::move(e), {}); };
    frame({});
    frame({});
    // Resizing must keep the same view; a new one would make the expand tag below point at an
    // object no longer drawn.
    ASSERT_EQ(app_->document->preview, view);
    // ClickTag reports whether it found the control to click, so one expected value covers both
    // whether it is drawn and whether the click expanded the panel.
    EXPECT_EQ(testing::ClickTag(*app_, &view->expand, frame), c.drawn) << c.width;
    EXPECT_EQ(view->expanded, c.drawn) << c.width;
    if (!c.drawn) continue;
    // Expanded, the panel covers the area and the control folds it back.
    frame({});
    EXPECT_TRUE(testing::ClickTag(*app_, &view->expand, frame)) << c.width;
    // Folding back also returns the shared view to its starting state for the next width.
    EXPECT_FALSE(view->expanded) << c.width;
  }
}

}  // namespace
}  // namespace nolt::ui

namespace nolt::ui {
namespace {

TEST(PreviewInput, KeysOfTheBrowser) {
  // Pairs each key with the name and numeric key code that a browser page expects. Return and the
  // keypad's Enter are the same key to the page, and a key without a code here, such as Insert, is
  // sent with 0.
  const struct {
    Key key;
    std::string name;
    int code;
  } cases[] = {
      {Key::kPageDown, "PageDown", 34}, {Key::kHome, "Home", 36},       {Key::kEnd, "End", 35},
      {Key::kTab, "Tab", 9},            {Key::kBackspace, "Backspace", 8}, {Key::kKeypadEnter, "Enter", 13},
      {Key::kDelete, "Delete", 46},     {Key::kPageUp, "PageUp", 33},   {Key::kEscape, "Escape", 27},
      {Key::kReturn, "Enter", 13},      {Key::kRight, "ArrowRight", 39}, {Key::kDown, "ArrowDown", 40},
      {Key::kLeft, "ArrowLeft", 37},    {Key::kUp, "ArrowUp", 38},      {Key::kSpace, " ", 32},
      {Key::kA, "A", 65},               {Key::kZ, "Z", 90},             {Key::kInsert, "Insert", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(browserKey(c.key), (std::pair<std::string, int>{c.name, c.code})) << c.name;
  // Keys outside the kit's set go by the toolkit's name.
  const struct {
    std::string toolkit, name;
    int code;
  } named[] = {
      {"B", "B", 66}, {"7", "7", 55}, {";", ";", 59}, {"Ж", "Ж", 0x416}, {"F5", "F5", 0}, {"Left Shift", "Left Shift", 0},
      {"", "Unidentified", 0},
  };
  for (const auto& c : named) {
    EXPECT_EQ(browserKey(Key::kOther, c.toolkit), (std::pair<std::string, int>{c.name, c.code})) << c.toolkit;
  }
  // A key the kit knows keeps its own code even when the toolkit's name is passed along; by name
  // alone it would be treated like F5 and get 0.
  EXPECT_EQ(browserKey(Key::kHome, "Home"), (std::pair<std::string, int>{"Home", 36}));
}

TEST(PreviewInput, PointerKeysAndTextBecomeCommands) {
  // One view serves the whole test, and the focus and the held buttons carry over from call to
  // call, so the order of the blocks matters.
  visualizationView v;
  // The buttons argument is a mask of everything held, one bit per button, while b is the button
  // that changed.
  auto press = [](Point at, Button b, uint8_t buttons, uint8_t mods = 0) {
    PointerEvent e;
    e.kind = PointerEvent::kPress;
    e.pos = at;
    e.button = b;
    e.buttons = buttons;
    e.mods = mods;
    return e;
  };
  auto event = [](PointerEvent::Kind kind, Point at, Button b = Button::kPrimary) {
    PointerEvent e;
    e.kind = kind;
    e.pos = at;
    e.button = b;
    return e;
  };
  // Keys before any press stay out of the page.
  EXPECT_TRUE(previewInput(v, {}, {KeyEvent{Key::kTab, true, kModShift}}, {{"x"}}, {0, 0}, 1.5f).empty());
  // 1.5 px per dp: 300 px right of the pane's edge is x = 200 on the page.
  const Point origin{100, 50};
  auto cmds = previewInput(v, {press({400, 200}, Button::kSecondary, 1 << int(Button::kSecondary))}, {}, {}, origin, 1.5f);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].first, "Input.dispatchMouseEvent");
  EXPECT_EQ(cmds[0].second, (Json{{"type", "mousePressed"}, {"x", 200.0}, {"y", 100.0}, {"modifiers", 0},
                                  {"buttons", 2}, {"button", "right"}, {"clickCount", 1}}));
  // The press gives the pane the focus, which is what lets the keys further down through.
  EXPECT_TRUE(v.focused);
  cmds = previewInput(v, {event(PointerEvent::kRelease, {400, 200}, Button::kSecondary)}, {}, {}, origin, 1.5f);
  EXPECT_EQ(cmds[0].second["type"], "mouseReleased");
  EXPECT_EQ(cmds[0].second["button"], "left");
  EXPECT_EQ(cmds[0].second["clickCount"], 1);
  // Primary and middle held while moving.
  previewInput(v, {press({110, 60}, Button::kMiddle, (1 << int(Button::kPrimary)) | (1 << int(Button::kMiddle)))}, {},
               {}, origin, 1);
  // The move event is built without a mask, so the held buttons come from the preceding press: 1
  // for primary plus 4 for middle makes 5.
  cmds = previewInput(v, {event(PointerEvent::kMove, {120, 60})}, {}, {}, origin, 1);
  EXPECT_EQ(cmds[0].second["type"], "mouseMoved");
  EXPECT_EQ(cmds[0].second["button"], "middle");
  EXPECT_EQ(cmds[0].second["buttons"], 5);
  // The wheel.
  PointerEvent wheel = event(PointerEvent::kScroll, {120, 60});
  // The vertical sign is turned round on the way to the page: -1 here becomes a positive deltaY,
  // 24 at two pixels per dp.
  wheel.scroll_y = -1;
  cmds = previewInput(v, {wheel}, {}, {}, origin, 2);
  EXPECT_EQ(cmds[0].second["type"], "mouseWheel");
  EXPECT_EQ(cmds[0].second["deltaY"], 24.0);
  // Keys and text, now that the pane has the focus.
  cmds = previewInput(v, {},
                      {KeyEvent{Key::kTab, true, kModShift}, KeyEvent{Key::kA, true, uint8_t(kModCtrl | kModSuper)},
                       KeyEvent{Key::kSpace, false, 0}, KeyEvent{Key::kOther, true, 0, "F5"}},
                      {TextEvent{"привет"}, TextEvent{"", true}, TextEvent{"ком", true}}, origin, 1);
  // Four keys and one text make five commands, keys first. The text events with the flag set,
  // empty or not, are not inserted into the page.
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(cmds[0].second, (Json{{"type", "rawKeyDown"}, {"key", "Tab"}, {"windowsVirtualKeyCode", 9}, {"modifiers", 8}}));
  // The modifiers are translated to the page's own bits: Ctrl is 2 and Super is 4, together 6,
  // while Shift above is 8.
  EXPECT_EQ(cmds[1].second, (Json{{"type", "rawKeyDown"}, {"key", "A"}, {"windowsVirtualKeyCode", 65}, {"modifiers", 6}}));
  EXPECT_EQ(cmds[2].second, (Json{{"type", "keyUp"}, {"key", " "}, {"windowsVirtualKeyCode", 32}, {"modifiers", 0}}));
  EXPECT_EQ(cmds[3].second, (Json{{"type", "rawKeyDown"}, {"key", "F5"}, {"windowsVirtualKeyCode", 0}, {"modifiers", 0}}));
  EXPECT_EQ(cmds[4].first, "Input.insertText");
  EXPECT_EQ(cmds[4].second, (Json{{"text", "привет"}}));
}

}  // namespace
}  // namespace nolt::ui
