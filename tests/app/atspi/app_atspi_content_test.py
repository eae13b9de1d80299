#!/usr/bin/python3
"""What a screen reader reads of the running program's content, with pyatspi.

The sidebar as a list whose open row is selected; the conversation as a list
of messages, each naming its author and time and giving its text; the
composer as an entry whose text, caret and change events follow the typing;
an approval card as a panel named by its headline and described by what it
asks, before its buttons; the road of Tab from the composer, each step
announced by a focus event; and a paragraph holding its links. Every wait is for a condition, with a deadline.

Usage: app_atspi_content_test.py NOLT_BINARY PEER_BINARY
"""

import re
import subprocess
import sys

from atspi_harness import Failure, Reader, eventually, run

LONG_DIALOGUE = "Перенос оплаты на новый API банка"
LAST_ASK = "Подведи итог: что сделано и что осталось"
COMPOSER_HINT = "Работайте с Codex · Enter — отправить"
SHORT_DIALOGUE = "Починить вход по ссылке"
GUIDE_LINE = "Как собрать и запустить сервис:"


def check(app, address, env):
    r = Reader(app)
    pyatspi = r.pyatspi

    def role(n):
        return n.getRole()

    def states(n):
        return n.getState()

    children = r.children

    # The sidebar: a list of rows; opening the long dialogue selects its row alone.
    chats = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST and n.name == "Чаты"), "the sidebar list")
    row = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST_ITEM and LONG_DIALOGUE in n.name, chats),
                     "the long dialogue's row in the sidebar list")
    if n_selected := [n.name for n in children(chats) if role(n) == pyatspi.ROLE_LIST_ITEM and
                      states(n).contains(pyatspi.STATE_SELECTED)]:
        raise Failure("rows selected before any dialogue is open: %r" % n_selected)
    row.queryAction().doAction(0)
    eventually(lambda: states(row).contains(pyatspi.STATE_SELECTED), "the open dialogue's row selected")
    selected = [n.name for n in children(chats) if states(n).contains(pyatspi.STATE_SELECTED)]
    if len(selected) != 1:
        raise Failure("selected rows: %r" % selected)

    # The conversation: a list named by the dialogue, its last two messages the
    # user's last question and the agent's answer.
    convo = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST and n.name == LONG_DIALOGUE),
                       "the conversation list")

    # The dialogue's pending desktop-control cards come after its last turn:
    # the wheel brings the last messages into view (out of view, no node).
    ext = convo.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", "--sync", str(ext.x + ext.width // 2), str(ext.y + ext.height // 2)],
                   check=True)

    def last_messages():
        items = [n for n in children(convo) if role(n) == pyatspi.ROLE_LIST_ITEM]
        if len(items) < 2 or not r.text(items[-1]).startswith("Сделал. Коротко:"):
            subprocess.run(["xdotool", "click", "4"], check=True)
            return None
        return items[-2], items[-1]

    asked, answer = eventually(last_messages, "the last answer among the messages")
    if asked.name != "Вы" or r.text(asked) != LAST_ASK:
        raise Failure("the question reads %r: %r" % (asked.name, r.text(asked)))
    if answer.name != "Codex" or "HMAC-SHA256" not in r.text(answer):
        raise Failure("the answer reads %r: %r" % (answer.name, r.text(answer)))
    # A message's time is its description, as its footer shows it: the demo's
    # history carries no times, so none is said.
    for m in (asked, answer):
        if m.description and not re.fullmatch(r"\d\d:\d\d|.*\d.*", m.description):
            raise Failure("message %r has the time %r" % (m.name, m.description))
    # Its paragraphs are its children, read through Text too; nothing leaks into a button.
    paragraphs = [n for n in children(answer) if role(n) == pyatspi.ROLE_PARAGRAPH]
    if not paragraphs or r.text(paragraphs[0]) != "Сделал. Коротко:":
        raise Failure("the answer's paragraphs: %r" % [r.text(p) for p in paragraphs])

    # The composer: an entry named by its hint; typing reaches its text, caret and events.
    composer = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_ENTRY and n.name.startswith(COMPOSER_HINT)),
                          "the composer")
    if not states(composer).contains(pyatspi.STATE_MULTI_LINE) or r.text(composer) != "":
        raise Failure("the composer is not an empty multi-line entry")
    changes, focus_events = [], []
    pyatspi.Registry.registerEventListener(lambda e: changes.append(e.any_data), "object:text-changed:insert")
    pyatspi.Registry.registerEventListener(
        lambda e: focus_events.append((e.source.getRoleName(), e.source.name)) if e.detail1 else None,
        "object:state-changed:focused")
    wid = r.x_window()
    composer.queryComponent().grabFocus()
    eventually(lambda: states(composer).contains(pyatspi.STATE_FOCUSED), "the composer focused")
    subprocess.run(["xdotool", "type", "--window", wid, "--delay", "30", "hello nolt"], check=True)
    eventually(lambda: r.text(composer) == "hello nolt", "the typed text in the composer (%r)" % r.text(composer))
    eventually(lambda: composer.queryText().caretOffset == len("hello nolt"), "the caret after the typed text")
    eventually(lambda: r.pump() or "".join(changes).endswith("nolt"), "text-changed events of the typing")
    # What assistive technology writes lands as the user's typing would.
    if not composer.queryEditableText().insertText(0, "ok ", 3):
        raise Failure("the composer refused an insertion")
    eventually(lambda: r.text(composer) == "ok hello nolt", "the inserted text (%r)" % r.text(composer))

    # The road of Tab from the composer: one focused node a step, a control with
    # a name, each announced.
    road = []
    for _ in range(4):
        before = [n.name for n in r.walk() if states(n).contains(pyatspi.STATE_FOCUSED)]
        subprocess.run(["xdotool", "key", "--window", wid, "Tab"], check=True)

        def moved():
            now = [n for n in r.walk() if states(n).contains(pyatspi.STATE_FOCUSED)]
            return now if len(now) == 1 and [n.name for n in now] != before else None

        now = eventually(moved, "the focus to move on Tab after %r" % road)[0]
        step = (now.getRoleName(), now.name or now.description)
        if not step[1] or not states(now).contains(pyatspi.STATE_FOCUSABLE):
            raise Failure("Tab reached %r" % (step,))
        eventually(lambda: r.pump() or (now.getRoleName(), now.name) in focus_events, "the focus event of %r" % (step,))
        road.append(step)
    print("Tab from the composer:", road)
    if road[0][0] != "push button":
        raise Failure("the first Tab from the composer went to %r" % (road[0],))
    subprocess.run(["xdotool", "key", "--window", wid] + ["shift+Tab"] * 4, check=True)
    eventually(lambda: states(composer).contains(pyatspi.STATE_FOCUSED), "Shift+Tab back to the composer")

    # The approval card in its dialogue: a panel named by its headline (the
    # agent's reason) and described by the command, holding its buttons.
    # The dialogue's row is found through the search field, written to as assistive technology writes.
    search = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name == "Поиск"), "search")
    search.queryAction().doAction(0)
    field = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_ENTRY and n.name == "Поиск чата или проекта"),
                       "the search field")
    if not field.queryEditableText().setTextContents("Ошибка 502"):
        raise Failure("the search field refused its text")
    waiting = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST_ITEM and n.name == "Ошибка 502 на стенде",
                                        chats), "the waiting dialogue's row")
    waiting.queryAction().doAction(0)
    card = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_PANEL and
                                     n.name == "Перезапуск nginx на стенде, чтобы убрать 502"),
                      "the command approval card")
    if "sudo systemctl restart nginx" not in card.description:
        raise Failure("the card's description %r lacks the command" % card.description)
    buttons = [n.name for n in r.walk(card) if role(n) == pyatspi.ROLE_PUSH_BUTTON]
    if buttons != ["Копировать текст запроса", "Разрешить один раз", "Разрешать в этом диалоге", "Отклонить"]:
        raise Failure("the card's buttons: %r" % [(n.getRoleName(), n.name) for n in r.walk(card)])

    # Links inside their paragraph: the paragraph's Hypertext holds them at
    # their offsets in its text, each a Hyperlink child with its address.
    if not field.queryEditableText().setTextContents(SHORT_DIALOGUE):
        raise Failure("the search field refused its text")
    short = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST_ITEM and n.name == SHORT_DIALOGUE, chats),
                       "the short dialogue's row")
    short.queryAction().doAction(0)
    para = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_PARAGRAPH and r.text(n).startswith(GUIDE_LINE)),
                      "the paragraph with links")
    text = r.text(para)
    hyper = para.queryHypertext()
    # libatspi keeps one object per path: a link comes back as the child
    # itself, whose Hyperlink interface is then read.
    links = [l if hasattr(l, "startIndex") else l.queryHyperlink()
             for l in (hyper.getLink(i) for i in range(hyper.getNLinks()))]
    got = [(text[l.startIndex:l.endIndex], l.getURI(0)) for l in links]
    if got != [("docs/README.md", "/srv/shop-backend/docs/README.md"),
               ("report.pdf", "/srv/shop-backend/docs/report.pdf")]:
        raise Failure("the paragraph %r has the links %r" % (text, got))
    kids = [c for c in children(para) if role(c) == pyatspi.ROLE_LINK]
    if [c.name for c in kids] != ["docs/README.md", "report.pdf"]:
        raise Failure("the paragraph's children: %r" % [(c.getRoleName(), c.name) for c in children(para)])
    if hyper.getLinkIndex(links[1].startIndex) != 1 or hyper.getLinkIndex(0) != -1:
        raise Failure("the link at an offset is not found")


if __name__ == "__main__":
    sys.exit(run(check, __doc__))
