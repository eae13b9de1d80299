#!/usr/bin/python3
"""What a screen reader reads of a Claude dialogue and two management screens.

The Claude dialogue's transcript as a list named by the dialogue, each
message an item naming its author and time and giving its text; its
command reference, where a command the session has not declared is a
disabled button described by why; the
executors screen's executors as a list of items named by the computer and
described by its state; the reminders screen's reminders as a list of items
named by their text and described by when they are due, under two tabs of
which the shown one is selected. Every wait is for a condition, with a
deadline.

Usage: app_atspi_screens_test.py NOLT_BINARY PEER_BINARY
"""

import sys
from collections import Counter

from atspi_harness import Failure, Reader, eventually, run

CLAUDE_DIALOGUE = "Разбор логов оплаты"
REMINDER = "Проверить выкат оплаты на 10 % пользователей"
NOT_DECLARED = "Не объявлена текущей сессией"


def census(r, what):
    """The screen's nodes by role, printed for the log."""
    counts = Counter(n.getRoleName() for n in r.walk())
    print("%s: %s, all %d" % (what, ", ".join("%s %d" % kv for kv in sorted(counts.items())), sum(counts.values())))


def check(app, address, env):
    r = Reader(app)
    pyatspi = r.pyatspi

    def role(n):
        return n.getRole()

    children = r.children

    def items(lst):
        return [n for n in children(lst) if role(n) == pyatspi.ROLE_LIST_ITEM]

    def press(name):
        button = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name == name),
                            "the button %r" % name)
        button.queryAction().doAction(0)

    # The Claude dialogue, found through the sidebar's search as a reader writes to it.
    chats = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST and n.name == "Чаты"), "the sidebar list")
    press("Поиск")
    field = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_ENTRY and n.name == "Поиск чата или проекта"),
                       "the search field")
    if not field.queryEditableText().setTextContents("Разбор логов"):
        raise Failure("the search field refused its text")
    row = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST_ITEM and n.name == CLAUDE_DIALOGUE, chats),
                     "the Claude dialogue's row")
    row.queryAction().doAction(0)
    transcript = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST and n.name == CLAUDE_DIALOGUE),
                            "the Claude transcript as a list")
    messages = eventually(lambda: len(items(transcript)) >= 2 and items(transcript), "the transcript's messages")
    read = [(m.name, r.text(m)) for m in messages[:2]]
    if read != [("Вы", "Найди ошибки оплаты в логах за вчера"),
                ("Claude", "Нашёл 3 ошибки таймаута банка; подробности в отчёте.")]:
        raise Failure("the transcript reads %r" % read)
    if not all(m.description for m in messages[:2]):
        raise Failure("messages without their time: %r" % [(m.name, m.description) for m in messages[:2]])
    census(r, "Claude dialogue")

    # A disabled button with its reason: the command reference lists the
    # commands this session has not declared as buttons that take no action
    # and say why; the declared one stays enabled.
    composer = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_ENTRY and
                                         n.name == "Сообщение · / — команды и навыки"), "the Claude composer")
    if not composer.queryEditableText().setTextContents("/"):
        raise Failure("the composer refused its text")
    press("Справочник")
    undeclared = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_PUSH_BUTTON and
                                           n.name.endswith(" · Claude") and NOT_DECLARED in n.description),
                            "an undeclared command in the reference")
    st = undeclared.getState()
    if st.contains(pyatspi.STATE_ENABLED) or st.contains(pyatspi.STATE_SENSITIVE) or st.contains(pyatspi.STATE_FOCUSABLE):
        raise Failure("the undeclared command %r is not disabled" % undeclared.name)
    declared = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name == "/compact · Claude"),
                          "the declared command")
    if not declared.getState().contains(pyatspi.STATE_ENABLED) or NOT_DECLARED in declared.description:
        raise Failure("the declared command reads %r, %r" % (declared.name, declared.description))
    if not composer.queryEditableText().setTextContents(""):
        raise Failure("the composer refused to be emptied")

    # The executors screen: its executors as a list of named items with their state.
    press("Исполнители")
    executors = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST and n.name == "Исполнители"),
                           "the executors list")
    work = eventually(lambda: next((n for n in items(executors) if n.name == "Рабочий ПК"), None),
                      "the executor «Рабочий ПК»")
    if not work.description.startswith("В сети"):
        raise Failure("the executor is described as %r" % work.description)
    buttons = [n.name for n in r.walk(work) if role(n) == pyatspi.ROLE_PUSH_BUTTON]
    if "Открыть «Рабочий ПК»" not in buttons:
        raise Failure("the executor holds %r" % buttons)
    census(r, "Исполнители")

    # The reminders screen (its sidebar button, shown again once the search is
    # emptied, counts the upcoming ones): the shown tab selected, the reminder
    # an item with its time.
    if not field.queryEditableText().setTextContents(""):
        raise Failure("the search field refused to be emptied")
    nav = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name.startswith("Напоминания")),
                     "the reminders button")
    nav.queryAction().doAction(0)
    reminders = eventually(lambda: r.find(lambda n: role(n) == pyatspi.ROLE_LIST and n.name == "Напоминания"),
                           "the reminders list")
    reminder = eventually(lambda: next((n for n in r.walk(reminders) if role(n) == pyatspi.ROLE_LIST_ITEM and
                                        n.name == REMINDER), None), "the reminder's item")
    if " · UTC+3" not in reminder.description:
        raise Failure("the reminder is described as %r" % reminder.description)
    tabs = [(n.name, n.getState().contains(pyatspi.STATE_SELECTED))
            for n in r.walk(reminders) if role(n) == pyatspi.ROLE_PAGE_TAB]
    if tabs != [("Предстоящие · 1", True), ("Сработавшие", False)]:
        raise Failure("the tabs read %r" % tabs)
    census(r, "Напоминания")


if __name__ == "__main__":
    sys.exit(run(check, __doc__))
