// A dialogue whose turn starts two subagents, the second started by the
// first: "thread/list", "thread/read", "thread/resume", "thread/items/list"
// and "thread/turns/list" answer for the dialogue and both subagent threads
// (wrapping the handlers installed before), and "nolt/collab/tasks" answers
// the task of every collab call. Where an earlier handler answers for the
// dialogue, its answer stands. Each subagent thread runs until its latest
// turn has been asked for a few times, then finishes with a message.
#pragma once

#include <memory>

#include "peer/peer_agent.h"

namespace nolt::testpeer {

inline constexpr const char* kSubagentsDialogue = "demo-subagents";
inline constexpr const char* kSubagentReviewer = "demo-sub-reviewer";
inline constexpr const char* kSubagentTests = "demo-sub-tests";

// Faults and pacing of the demo, for tests. Any thread.
class SubagentsDemo {
 public:
  virtual ~SubagentsDemo() = default;
  // The dialogue's record with its turns. An agent that serves the dialogue
  // itself (sending, steering, interrupting, renaming) holds this copy: the
  // reads of the dialogue go to its answers first.
  virtual Json Dialogue() = 0;
  // The next n "nolt/collab/tasks" requests fail with an error reply.
  virtual void FailCollabTasks(int n) = 0;
  // A subagent finishes once its latest turn was read this many times.
  virtual void FinishAfterReads(int n) = 0;
};

std::shared_ptr<SubagentsDemo> InstallSubagentsDemo(TestAgent& agent);

}  // namespace nolt::testpeer
