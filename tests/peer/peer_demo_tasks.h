// Codex's task methods on the test agent: the goal of a dialogue
// ("thread/goal/get", "set", "clear" with their notifications), the skills of
// a folder ("skills/list"), forks ("thread/fork", "thread/turns/list") and
// reviews ("review/start"). Forks and review turns are kept here; reads of
// other dialogues go to the handlers installed before.
#pragma once

#include "peer/peer_agent.h"

namespace nolt::testpeer {

// The skills every folder offers: one switched off.
Json DemoSkillsOf(const std::string& cwd);

// Installs the methods; wraps the "thread/read" installed before it.
void InstallTasksDemo(TestAgent& agent);

}  // namespace nolt::testpeer
