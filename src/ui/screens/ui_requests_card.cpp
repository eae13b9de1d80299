// Request cards: approvals of commands and file changes with their three
// decisions, and question cards whose answers go back as the reply or as the
// agent's call; plus the queue screen that lists them all.
//
// Index
// [SECTION] Card state and tasks
// [SECTION] Question card
// [SECTION] Approval card
// [SECTION] Card
// [SECTION] Queue screen
#include "ui/chat/chat_approvals.h"
#include "ui/chat/chat_gui_session.h"
#include "ui/screens/ui_requests_card.h"

#include <mutex>

#include "base/task.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/kit_text.h"
#include "ui/kit/kit_widgets.h"
#include "ui/screens/ui_requests_model.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/screens/ui_screens_kit.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/claude/claude_chat.h"

namespace nolt::ui {
namespace {

// Draws the cards of pending requests and the queue that gathers them with GUI sessions, executor
// approvals and Claude requests. Each card's clickables, editors, flags and error live in a shared
// record in a.reqBtns, found by the request's key and made on first use. A click starts a task
// that calls one of the screen hooks; the task writes any error into that record under the app's
// mutex and asks for a redraw, and the next frame shows it. The drawing code reads the core's
// servers and threads without locking, so the frame must hold the core's lock throughout.
constexpr float kCardMaxWidth = 640;
// A command box shows at most this many lines.
constexpr int kCommandLines = 6;
// An approval's headline (its reason) shows at most this many lines, so the
// decisions stay in view under a reason of any length.
constexpr int kHeadlineLines = 12;
// The secret answer's stand-in for every character.
constexpr char32_t kSecretBullet = U'\u2022';

// An id that matches no configured server gives an empty name rather than an error.
std::string serverName(const core::Core& c, const std::string& id) {
  for (const core::Server& s : c.state.Servers) {
    if (s.ID == id) return s.Name;
  }
  return "";
}

// Writes an error into a card's line (made when missing), then redraws.
void setCardError(App& a, const std::string& key, const std::string& text) {
  {
    std::lock_guard lock(a.mu);
    requestButtonsLocked(a, key).err = text;
  }
  a.Invalidate();
}

// Stands in for the result of a hook that isn't set, so that case reaches the card as an ordinary
// error line.
Status noConnection() { return Fail(Error::New("нет соединения с сервером")); }

}  // namespace

// [SECTION] Card state and tasks

reqButtons& requestButtonsLocked(App& a, const std::string& key) {
  auto& slot = a.reqBtns[key];
  if (!slot) slot = std::make_shared<reqButtons>();
  return *slot;
}

// Calls the hook directly and waits for its result, which is why requestCard runs it inside a task
// and not on the frame.
void decide(App& a, const core::Request& request, const std::string& decision) {
  const Json result{{"decision", decision}};
  Status st = a.screenHooks.Answer ? a.screenHooks.Answer(request, result) : noConnection();
  if (!st) {
    setCardError(a, request.Key(), st.error().Message());
    return;
  }
  a.Invalidate();
}

namespace {

// [SECTION] Question card

Dims questionBlock(App& a, Ctx& ctx, reqButtons& b, const Question& q) {
  const Palette& p = ctx.kit->p;
  // Editors are kept by question id, so typed text survives from frame to frame and also while the
  // card is folded.
  auto& slot = b.inputs[q.id];
  if (!slot) {
    slot = std::make_unique<Editor>();
    slot->SingleLine = true;
  }
  Editor& ed = *slot;
  // Set on every frame, since the editor outlives the question object it was made for; 0 turns
  // masking off.
  ed.Mask = q.secret ? kSecretBullet : 0;
  RadioGroup& group = b.options[q.id];
  std::vector<Widget> parts;
  parts.push_back([&](Ctx& c) { return text(c, q.text).Layout(c); });
  if (!q.options.empty()) {
    // The group shows the option whose label is the typed text; choosing an
    // option puts its label into the field. The field's text is the answer.
    group.value = ed.Text();
    for (const QuestionOption& o : q.options) {
      // The order matters: the group first takes the field's text, then a click may replace it,
      // and only then is the field updated. With "A" typed and option "B" clicked, the group
      // becomes "B" and the field follows. Text that matches no label leaves every option
      // unselected.
      if (group.buttons[o.label].Clicked(ctx)) group.value = o.label;
    }
    // The field is rewritten only when a click changed the value, so ordinary typing never passes
    // through SetText.
    if (ed.Text() != group.value) ed.SetText(group.value);
    parts.push_back([&](Ctx& c) {
      std::vector<Widget> opts;
      for (const QuestionOption& o : q.options) {
        opts.push_back([&](Ctx& x) {
          std::vector<Widget> lines;
          lines.push_back([&](Ctx& y) { return radioButton(y, group.buttons[o.label], group.value == o.label, o.label); });
          if (!o.description.empty()) {
            lines.push_back([&](Ctx& y) {
              return Inset(y, Edges{0, 0, 36, 0}, [&](Ctx& z) { return muted(z, o.description).Layout(z); });
            });
          }
          return column(x, 2, lines);
        });
      }
      return column(c, 4, opts);
    });
  }
  // The field is added even when there are options, so the user can still type an answer of their
  // own.
  parts.push_back([&](Ctx& c) {
    Ctx wide = c;
    wide.cs.min.w = wide.cs.max.w;
    return surface(wide, p.Bg, 8, Edges{8, 8, 10, 10}, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      LabelStyle style = label(in, "", p.Fg, 13);
      LabelStyle hint = label(in, kAnswerHint, p.Muted, 13);
      const Widget lay = [&](Ctx& x) { return ed.Layout(x, style, hint, 0); };
      const Dims d = in.kit->editorWithMenu ? in.kit->editorWithMenu(in, ed, lay) : lay(in);
      focusIfRequested(in, ed);
      // A question without text borrows the field's hint as its name for assistive technology, so
      // the field is never announced without one.
      describe(in, &ed, d.size, editorSemantics(ed, q.text.empty() ? std::string(kAnswerHint) : q.text));
      return d;
    });
  });
  (void)a;
  // The column is laid out before this function returns, which is what makes the captures by
  // reference above valid.
  return column(ctx, 4, parts);
}

std::vector<Widget> questionBody(App& a, reqButtons& b, const core::Request& r, const std::vector<Question>& qs,
                                 bool inQueue, bool sending) {
  // These widgets run after this function has returned, unlike those of questionBlock. They may
  // refer only to what the caller keeps alive, the record and the questions; the flags are
  // therefore captured by value.
  std::vector<Widget> out;
  for (const Question& q : qs) {
    out.push_back([&a, &b, &q](Ctx& c) { return questionBlock(a, c, b, q); });
  }
  out.push_back([&b, inQueue, sending](Ctx& c) {
    std::vector<Widget> buttons;
    buttons.push_back([&b, sending](Ctx& x) {
      const Widget w = [&b](Ctx& y) { return button(y, b.answer, kAnswerButton, true, false); };
      return sending ? disabledWidget(x, w) : w(x);
    });
    // The button that opens the dialogue is offered only in the queue.
    if (inQueue) buttons.push_back([&b](Ctx& x) { return button(x, b.open, kOpenDialogueButton, false, false); });
    return row(c, 8, buttons);
  });
  (void)r;
  return out;
}

// [SECTION] Approval card

std::vector<Widget> approvalBody(reqButtons& b, const core::Request& r, const std::string& server,
                                 const core::FileChangeTarget& target, bool inQueue) {
  std::vector<Widget> out;
  // The text is bounded before it is formatted for display. A request without a command yields an
  // empty string and gets no box. The widget keeps its own copy, because it is laid out after this
  // function returns.
  const std::string command = core::DisplayCommand(boundedText(StrViewAt(r.Params, "command")));
  if (!command.empty()) {
    out.push_back([command](Ctx& c) {
      const Palette& p = c.kit->p;
      Ctx wide = c;
      wide.cs.min.w = wide.cs.max.w;
      return surface(wide, p.Panel, 8, Edges{6, 6, 10, 10}, [&](Ctx& in) {
        LabelStyle m = mono(in, command, p.Fg);
        m.maxLines = kCommandLines;
        return m.Layout(in);
      });
    });
  }
  // For a file change the paths and the folder come from the target resolved by the caller; for
  // other approvals the folder is read from the request's own parameters.
  const bool file_change = RequestKindOf(r.Method) == RequestKind::kFileChangeApproval;
  if (file_change) {
    const std::vector<std::string>& paths = target.paths;
    if (!paths.empty()) {
      std::string joined;
      // The line break goes before every path but the first, so "a" and "b" become two lines with
      // no empty one at the end.
      for (size_t i = 0; i < paths.size(); ++i) joined += (i ? "\n" : "") + paths[i];
      out.push_back([joined](Ctx& c) { return mono(c, joined, c.kit->p.Fg).Layout(c); });
    }
  }
  const std::string place = PlaceLine(server, file_change ? target.cwd : StrAt(r.Params, "cwd"));
  out.push_back([place](Ctx& c) { return muted(c, place).Layout(c); });
  out.push_back([](Ctx& c) {
    const Palette& p = c.kit->p;
    Ctx wide = c;
    wide.cs.min.w = wide.cs.max.w;
    return surface(wide, p.Amber.WithAlpha(34), 8, Edges{8, 8, 10, 10}, [&](Ctx& in) {
      in.cs.min.w = in.cs.max.w;
      return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
          in, {Rigid([&](Ctx& x) { return Exact(x, {x.Dp(14), x.Dp(14)}, [&](Ctx& y) { return icon(y, iconPadlock, p.Amber); }); }),
               Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
               Flexed(1, [&](Ctx& x) { return label(x, kSandboxNote, p.Fg, 12).Layout(x); })});
    });
  });
  // Only the record is captured by reference; requestCard holds it until the layout is done.
  out.push_back([&b, inQueue](Ctx& c) {
    const Palette& p = c.kit->p;
    Ctx wide = c;
    wide.cs.min.w = wide.cs.max.w;
    // The empty flexed child takes up the spare width, which pushes the open icon to the right
    // edge while the three decisions stay together on the left.
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        wide, {Rigid([&](Ctx& x) { return button(x, b.accept, kAcceptButton, true, false); }),
               Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
               Rigid([&](Ctx& x) { return button(x, b.acceptDialogue, kAcceptDialogueButton, false, false); }),
               Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
               Rigid([&](Ctx& x) { return button(x, b.decline, kDeclineButton, false, true); }),
               Flexed(1, [](Ctx& x) { return Dims{{x.cs.max.w, 0}}; }),
               Rigid([&](Ctx& x) { return inQueue ? iconBtn(x, b.open, iconBoxArrowOut, p.Fg, "Открыть диалог") : Dims{}; })});
  });
  return out;
}

}  // namespace

// [SECTION] Card

Dims requestCard(App& a, Ctx& ctx, const core::Request& request, bool inQueue) {
  const std::string key = request.Key();
  const RequestKind kind = RequestKindOf(request.Method);
  const bool questions = IsQuestionKind(kind);
  // 1. The card's state.
  std::shared_ptr<reqButtons> held;
  {
    std::lock_guard lock(a.mu);
    requestButtonsLocked(a, key);
    // The frame holds its own share of the record, so it stays valid until the end of this
    // function even if the map drops its entry.
    held = a.reqBtns[key];
  }
  reqButtons& b = *held;
  const std::string thread_id = StrAt(request.Params, "threadId");
  // 2. Folding of question cards.
  if (questions) {
    // The same clickable serves the cross on the open card and the folded line, so one toggle
    // works in both directions.
    if (b.collapse.Clicked(ctx)) b.collapsed = !b.collapsed;
    if (b.collapsed) {
      Ctx c = ctx;
      c.cs.max.w = std::min(c.cs.max.w, c.Dp(kCardMaxWidth));
      // A folded card returns before the answer and open clicks are handled. Its record is
      // untouched, so unfolding brings back the typed answers.
      return nav(a, c, b.collapse, iconTwoBubbles, kFoldedQuestion, "", false);
    }
  }
  // 3 to 6. Decisions and opening, for every kind.
  if (b.accept.Clicked(ctx)) a.Go([&a, request] { decide(a, request, "accept"); });
  if (b.decline.Clicked(ctx)) a.Go([&a, request] { decide(a, request, "decline"); });
  if (b.acceptDialogue.Clicked(ctx)) {
    a.Go([&a, request, key, thread_id] {
      Status st = a.screenHooks.AllowDialogue ? a.screenHooks.AllowDialogue(request) : noConnection();
      if (!st) {
        // The lock covers only this branch, so markApprovalsUncertain below runs without the
        // mutex. It runs whether the hook succeeded or failed.
        std::lock_guard lock(a.mu);
        requestButtonsLocked(a, key).err = st.error().Message();
      }
      const std::string dialogue = core::ThreadKey(request.ServerID, thread_id);
      markApprovalsUncertain(a, dialogue);
      a.Invalidate();
    });
  }
  if (b.open.Clicked(ctx)) a.openThread(a.core.dialogueKeyLocked(request.ServerID, thread_id));
  // 7. Sending the answers.
  bool sending;
  {
    std::lock_guard lock(a.mu);
    // The task clears this flag from another thread, hence the lock. The rest of the frame uses
    // the local copy, so the click check and the drawn button agree.
    sending = b.sending;
  }
  if (b.answer.Clicked(ctx) && !sending) {
    const CollectedAnswers got = CollectAnswers(request.Params, [&](const std::string& id) -> std::optional<std::string> {
      // A question whose editor doesn't exist yet reports no value at all, which is distinct from
      // the empty text of a field left blank.
      auto it = b.inputs.find(id);
      if (it == b.inputs.end() || !it->second) return std::nullopt;
      return it->second->Text();
    });
    // The lock is held until the end of this branch. The task takes the same mutex before it
    // clears sending, so it can't do so before the flag has been set and the branch left.
    std::lock_guard lock(a.mu);
    if (got.missing) {
      b.err = std::string(kAnswerAllQuestions);
    } else {
      // Setting the local copy too disables the button in this very frame instead of the next one.
      b.sending = sending = true;
      a.Go([&a, request, key, answers = got.answers] {
        Status st = a.screenHooks.AnswerQuestion ? a.screenHooks.AnswerQuestion(request, answers) : noConnection();
        {
          std::lock_guard task_lock(a.mu);
          // The record is looked up again by key, so the task doesn't depend on the one the frame
          // held.
          reqButtons& rb = requestButtonsLocked(a, key);
          rb.sending = false;
          if (!st) rb.err = st.error().Message();
        }
        a.Invalidate();
      });
    }
  }
  std::string err;
  {
    std::lock_guard lock(a.mu);
    // Read after the clicks are handled, so a message about missing answers shows in the same
    // frame as the click.
    err = b.err;
  }
  // 8. Layout.
  const Palette& p = ctx.kit->p;
  const std::string server = serverName(a.core, request.ServerID);
  std::optional<std::string> title;
  if (inQueue) {
    // A dialogue the core doesn't know leaves the title unset, and the context line is built from
    // the server with no title.
    auto it = a.core.Threads.find(a.core.dialogueKeyLocked(request.ServerID, thread_id));
    if (it != a.core.Threads.end()) title = it->second.Title();
  }
  // The body's widgets refer to the elements of this vector, so it must live, unchanged, until the
  // card is laid out at the end.
  const std::vector<Question> qs = questions ? RequestQuestions(request.Params) : std::vector<Question>{};
  const std::string headline = questions ? std::string(kQuestionHeadline) : request.Headline();

  std::vector<Widget> rows;
  rows.push_back([&](Ctx& c) {
    Ctx wide = c;
    wide.cs.min.w = wide.cs.max.w;
    return Flex{Axis::kHorizontal, Align::kMiddle}.Layout(
        wide, {Rigid([&](Ctx& x) {
                 return Exact(x, {x.Dp(16), x.Dp(16)},
                              [&](Ctx& y) { return icon(y, questions ? iconTwoBubbles : iconShieldCheck, p.Amber); });
               }),
               Rigid([](Ctx& x) { return Spacer(x, 8, 0); }),
               Flexed(1,
                      [&](Ctx& x) {
                        x.cs.min.w = x.cs.max.w;
                        LabelStyle h = medium(x, headline, p.Fg, 14);
                        // Only the drawn headline is cut; the group below gets the full text as
                        // its name.
                        h.maxLines = kHeadlineLines;
                        return h.Layout(x);
                      }),
               Rigid([&](Ctx& x) {
                 return questions ? iconBtn(x, b.collapse, iconCross, p.Muted, "Свернуть вопрос")
                                  : iconBtn(x, b.copy, iconTwoSheets, p.Muted, kCopyRequestButton);
               })});
  });
  if (inQueue) {
    const std::string context = ContextLine(server, title);
    rows.push_back([context](Ctx& c) { return label(c, context, c.kit->p.Muted, 11).Layout(c); });
  }
  // Resolved once for the frame, so the drawn paths, the copied text and the spoken description
  // all use the same target.
  const core::FileChangeTarget target = kind == RequestKind::kFileChangeApproval
                                            ? a.core.FileChangeTargetLocked(request)
                                            : core::FileChangeTarget{};
  // The card shows its texts cut; the copy takes them whole.
  if (!questions && b.copy.Clicked(ctx) && !ctx.disabled) {
    CurrentClipboard().Write(kTypeText, ApprovalCopyText(request, target.paths));
  }
  std::vector<Widget> body = questions ? questionBody(a, b, request, qs, inQueue, sending)
                                       : approvalBody(b, request, server, target, inQueue);
  rows.insert(rows.end(), body.begin(), body.end());
  if (!err.empty()) rows.push_back([&err](Ctx& c) { return label(c, err, c.kit->p.Red, 12).Layout(c); });

  // The card reads its headline and what is asked before its buttons.
  std::string detail;
  // Joins the non-empty parts with line breaks: "ls", an empty text and "why" give two lines, not
  // three.
  auto add = [&detail](std::string_view part) {
    if (part.empty()) return;
    if (!detail.empty()) detail += "\n";
    detail += part;
  };
  if (questions) {
    for (const Question& q : qs) add(q.text);
  } else {
    add(core::DisplayCommand(boundedText(StrViewAt(request.Params, "command"))));
    if (kind == RequestKind::kFileChangeApproval) {
      for (const std::string& path : target.paths) add(path);
    }
    add(boundedText(StrViewAt(request.Params, "reason")));
  }
  Ctx c = ctx;
  c.cs.max.w = std::min(c.cs.max.w, c.Dp(kCardMaxWidth));
  // The minimum equals the maximum, so cards are equally wide whatever they contain. At a scale of
  // 1, 900 available units become 640, while 500 stay 500.
  c.cs.min.w = c.cs.max.w;
  // The address of the collapsed flag serves as the group's identity; it is stable because the
  // record outlives the frame.
  return group(c, &b.collapsed, {.role = Role::kPanel, .name = headline, .description = detail},
               [&](Ctx& g) { return card(g, [&](Ctx& in) { return column(in, 10, rows); }); });
}

// [SECTION] Queue screen

size_t respondCount(App& a) {
  // These must be the same four sources that respondPane adds up, or this count and the title of
  // the queue would differ.
  return a.core.PendingGUISessions().size() + a.core.PendingExecutorApprovals().size() +
         a.core.PendingRequests().size() + claudeQueue(a).size();
}

Dims respondPane(App& a, Ctx& ctx) {
  // The three lists once, before anything is drawn: the count in the title
  // and the entries agree.
  const std::vector<const core::Request*> requests = a.core.PendingRequests();
  const std::vector<const core::ExecutorApproval*> approvals = a.core.PendingExecutorApprovals();
  const std::vector<std::shared_ptr<const core::GUISession>> sessions = a.core.PendingGUISessions();
  const ScreenHooks& h = a.screenHooks;
  // The counts describe the first three lists only. QueueEntryAt maps a flat index onto them, so
  // the vectors must not change before the list is laid out.
  QueueCounts counts{sessions.size(), approvals.size(), requests.size()};
  // Claude requests follow the others; each opens its dialogue.
  const auto claude = claudeQueue(a);
  const size_t total = counts.Total() + claude.size();
  const std::string title = RespondTitle(total);
  Ctx full = ctx;
  full.cs.min = full.cs.max;
  Flex{Axis::kVertical}.Layout(
      full,
      {Rigid([&](Ctx& c) {
         const Widget sub = [](Ctx& x) { return muted(x, kRespondSubtitle).Layout(x); };
         return screenHeader(c, title, sub, {}, a.sidebarCollapsed);
       }),
       Flexed(1, [&](Ctx& c) {
         c.cs.min = c.cs.max;
         if (total == 0) {
           // An empty queue gets a centred note and no list at all, so the item code below can
           // rely on total being above zero.
           return Stack(c, Direction::kCenter,
                        {Expanded([](Ctx& x) { return Dims{x.cs.min}; }),
                         Stacked([](Ctx& x) { return muted(x, kRespondEmpty).Layout(x); })});
         }
         return Inset(c, Edges{10, 0, 18, 10}, [&](Ctx& in) {
           in.cs.min = in.cs.max;
           return listView(in, a.mainList, total, [&](Ctx& x, size_t i) {
             return Inset(x, Edges{0, 12, 0, 8}, [&](Ctx& y) {
               if (i >= counts.Total()) {
                 // Indexes past the first three lists belong to Claude. With 1 session, 2
                 // approvals, 3 requests and 2 Claude entries, counts.Total() is 6, so items 6 and
                 // 7 are claude[0] and claude[1].
                 const auto& [key, r] = claude[i - counts.Total()];
                 return claudeQueueCard(a, y, key, r);
               }
               const QueueEntry e = QueueEntryAt(counts, i);
               switch (e.kind) {
                 case QueueEntryKind::kGUISession:
                   return guiSessionCard(a, y, *sessions[e.index], true);
                 case QueueEntryKind::kExecutorApproval:
                   // Without the hook the entry still takes its place in the list, so the indexes
                   // of the other entries don't shift.
                   return h.executorApprovalCard ? h.executorApprovalCard(y, *approvals[e.index], true) : Dims{};
                 default:
                   // The list holds pointers into the core's own requests, which stay valid only
                   // while the frame keeps the core from changing them.
                   return requestCard(a, y, *requests[e.index], true);
               }
             });
           });
         });
       })});
  return Dims{ctx.cs.max};
}

}  // namespace nolt::ui
