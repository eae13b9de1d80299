/*
 * Keeps message drafts and attachment uploads in memory and serves them to the desktop under test.
 * An upload goes through begin, chunks and finish, and a draft refers to uploads by id, with the
 * details filled in from the upload's own record. The handlers share one store, whose mutex guards
 * its state. A change to a draft raises a common revision and is announced to the live connections
 * after the mutex is released.
 */
#include "peer/peer_demo_drafts.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "remote/cloud/cloud_encoding.h"

namespace nolt::testpeer {
namespace {

std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would make the shift below index outside kHex.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

// The size of data is also the next offset expected, while bytes and sha256 hold what begin
// announced; finish checks one against the other.
struct Upload {
  std::string thread, name, mime, sha256;
  int64_t bytes = 0;
  std::string data;
  bool complete = false;
};

struct Store {
  std::mutex mu;
  int64_t revision = 0;             // guarded by mu
  std::map<std::string, Json> drafts;  // by thread, guarded by mu
  std::map<std::string, Upload> files;  // by file id, guarded by mu
  int chunks = 0;                       // chunk requests, guarded by mu

  // The caller holds mu. An unknown id gives null, and a file still being uploaded gives a record
  // with "available" false.
  Json fileRecord(const std::string& id) const {
    auto up = files.find(id);
    if (up == files.end()) return Json();
    return Json{{"id", id},
                {"name", up->second.name},
                {"mime", up->second.mime},
                {"bytes", up->second.bytes},
                {"sha256", up->second.sha256},
                {"path", DemoAttachmentPath(up->second.thread, id, up->second.name)},
                {"available", up->second.complete}};
  }
  Json storeLocked(const std::string& thread, const std::string& id, const std::string& text, Json files_in) {
    // Raised before the empty check, so a removal counts as a change too: at revision 4, storing
    // empty text without files erases the draft and leaves revision 5. Empty text with files is
    // still kept as a draft.
    revision += 1;
    if (text.empty() && files_in.empty()) {
      drafts.erase(thread);
      return Json();
    }
    Json d{{"threadId", thread}, {"id", id},           {"text", text}, {"files", std::move(files_in)},
           {"revision", revision}, {"updated", UnixNow()}};
    drafts[thread] = d;
    return d;
  }
};

// Tells every live connection that the thread's draft changed.
void announce(TestAgent& agent, const std::string& thread) {
  // Sessions are numbered from 1. The connection that made the change is not left out, and the
  // notice names only the thread, not its new content.
  const Context now = Context::Background();
  for (size_t n = 1; n <= agent.Sessions(); ++n) {
    auto s = agent.WaitSession(now, n);
    if (s && !s->ended()) (void)s->Notify("nolt/drafts/updated", Json{{"threadId", thread}});
  }
}

}  // namespace

std::string DemoAttachmentPath(const std::string& thread, const std::string& id, const std::string& name) {
  return "/home/dev/.nolt/attachments/" + thread + "/u1/" + id + "/content/" + name;
}

void InstallDemoDrafts(TestAgent& agent, DemoDraftsOptions options) {
  auto store = std::make_shared<Store>();
  auto params = [](const rpc::Message& m) {
    auto p = m.Params.Parse();
    return p && p->is_object() ? *p : Json::object();
  };
  auto on = [&](const char* method, std::function<AgentReply(Store&, const Json&)> fn) {
    // Captures copies, since the handler is called after this function and its locals are gone.
    agent.Handle(method, [store, fn, params](const rpc::Message& m) { return fn(*store, params(m)); });
  };

  on("nolt/drafts/list", [](Store& s, const Json&) {
    std::lock_guard lock(s.mu);
    Json list = Json::array();
    for (const auto& [thread, d] : s.drafts) list.push_back(d);
    return AgentReply::Result(Json{{"revision", s.revision}, {"drafts", list}});
  });
  TestAgent* a = &agent;
  agent.Handle("nolt/drafts/put", [store, a, params](const rpc::Message& m) {
    const Json p = params(m);
    const std::string thread = StrAt(p, "threadId");
    Json reply;
    {
      std::lock_guard lock(store->mu);
      // A clear must quote the id and revision of the draft it saw. If the draft went from
      // revision 7 to 8 meanwhile, a clear with 7 changes nothing, announces nothing and returns
      // the current draft as a conflict.
      if (p.contains("clearId")) {
        auto it = store->drafts.find(thread);
        if (it != store->drafts.end() && (StrAt(it->second, "id") != StrAt(p, "clearId") ||
                                          NumAt(it->second, "revision") != NumAt(p, "clearRevision"))) {
          return AgentReply::Result(Json{{"revision", store->revision}, {"draft", it->second}, {"conflict", true}});
        }
        if (it != store->drafts.end()) store->drafts.erase(it);
        // Clearing a thread that has no draft also succeeds and raises the revision.
        store->revision += 1;
        reply = Json{{"revision", store->revision}, {"draft", nullptr}, {"conflict", false}};
      } else {
        Json files = Json::array();
        if (const Json* given = ArrAt(p, "files")) {
          for (const Json& f : *given) {
            // Only the id is taken from the request; ids without an upload are dropped from the
            // draft.
            Json rec = store->fileRecord(StrAt(f, "id"));
            if (!rec.is_null()) files.push_back(std::move(rec));
          }
        }
        Json d = store->storeLocked(thread, StrAt(p, "id"), StrAt(p, "text"), std::move(files));
        reply = Json{{"revision", store->revision}, {"draft", d}};
      }
    }
    // Outside the block above, so the store is not locked while notices are sent.
    announce(*a, thread);
    return AgentReply::Result(reply);
  });

  on("nolt/attachments/capabilities",
     [](Store&, const Json&) { return AgentReply::Result(Json{{"version", 1}, {"transcription", false}}); });
  on("nolt/attachments/begin", [](Store& s, const Json& p) {
    std::lock_guard lock(s.mu);
    const std::string id = StrAt(p, "id");
    // Creates the entry for a new id. For a known id with the same digest the received data stays,
    // so an upload cut off after 400 of 1000 bytes is told to go on from offset 400.
    Upload& up = s.files[id];
    if (up.complete) {
      return AgentReply::Result(
          Json{{"complete", true}, {"sha256", up.sha256}, {"path", DemoAttachmentPath(up.thread, id, up.name)}});
    }
    if (up.sha256 != StrAt(p, "sha256")) up.data.clear();  // another content under the same id starts over
    up.thread = StrAt(p, "threadId");
    up.name = StrAt(p, "name");
    up.mime = StrAt(p, "mime");
    up.sha256 = StrAt(p, "sha256");
    up.bytes = NumAt(p, "bytes");
    return AgentReply::Result(Json{{"complete", false}, {"offset", static_cast<int64_t>(up.data.size())}});
  });
  on("nolt/attachments/chunk", [drop = options.dropChunk](Store& s, const Json& p) {
    std::lock_guard lock(s.mu);
    s.chunks += 1;
    // Counted from 1, dropped requests included. The drop comes before anything is stored, so the
    // upload's offset has not moved when the client tries again.
    if (drop && drop(s.chunks)) return AgentReply::Drop();
    auto it = s.files.find(StrAt(p, "id"));
    if (it == s.files.end()) return AgentReply::Error(-32000, "upload not begun");
    Upload& up = it->second;
    auto data = cloud::Base64Decode(StrAt(p, "data"), cloud::Base64Form::kStd);
    if (!data) return AgentReply::Error(-32602, "bad chunk data");
    // A repeated chunk is acknowledged with the same offset.
    if (NumAt(p, "offset") == static_cast<int64_t>(up.data.size()) &&
        static_cast<int64_t>(up.data.size() + data->size()) <= up.bytes) {
      // Reached only by a chunk that starts at the current end and fits the announced size. At 900
      // of 1000 bytes, a chunk of 200 is left out and the reply repeats offset 900.
      up.data += *data;
    }
    return AgentReply::Result(Json{{"offset", static_cast<int64_t>(up.data.size())}});
  });
  on("nolt/attachments/finish", [](Store& s, const Json& p) {
    std::lock_guard lock(s.mu);
    const std::string id = StrAt(p, "id");
    auto it = s.files.find(id);
    if (it == s.files.end()) return AgentReply::Error(-32000, "upload not begun");
    Upload& up = it->second;
    const std::string got = hexOf(cloud::Sha256(up.data));
    // Both digest and size must match. A mismatch is an ordinary result with "complete" false and
    // the digest found, not an error reply.
    up.complete = got == up.sha256 && static_cast<int64_t>(up.data.size()) == up.bytes;
    return AgentReply::Result(
        Json{{"complete", up.complete}, {"sha256", got}, {"path", DemoAttachmentPath(up.thread, id, up.name)}});
  });
  on("nolt/attachments/cancel", [](Store& s, const Json& p) {
    std::lock_guard lock(s.mu);
    auto it = s.files.find(StrAt(p, "id"));
    // A finished upload stays, since drafts may refer to it. An unknown id gets the same empty
    // result, so a cancel can be repeated.
    if (it != s.files.end() && !it->second.complete) s.files.erase(it);
    return AgentReply::Result(Json::object());
  });
}

}  // namespace nolt::testpeer
