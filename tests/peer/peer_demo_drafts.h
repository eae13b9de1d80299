// The demo agent's drafts and attachments: drafts kept per thread with a
// revision, clears of sent drafts with their conflicts, "nolt/drafts/updated"
// to every connection after a change, and files received in checked chunks
// that a repeated "begin" resumes from the offset already held.
#pragma once

#include <functional>
#include <string>

#include "peer/peer_agent.h"

namespace nolt::testpeer {

struct DemoDraftsOptions {
  // Drops the connection instead of taking the nth chunk (counted from 1
  // over every upload) when it answers true.
  std::function<bool(int n)> dropChunk;
};

// Installs the methods on a fresh store, replacing earlier ones.
void InstallDemoDrafts(TestAgent& agent, DemoDraftsOptions options = {});

// Where the demo agent keeps an uploaded file.
std::string DemoAttachmentPath(const std::string& thread, const std::string& id, const std::string& name);

}  // namespace nolt::testpeer
