// Core: the controller of the program. It owns the persisted document, one
// runtime entry per paired server and the live model, all guarded by Mu.
// Every mutation holds Mu for writing and ends with changed(), which asks for
// a debounced save of the state file and runs the change callback on a new
// task.
//
// Lock order: per-server mutexes and saveMu before Mu; Mu before the
// interface's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/rwmutex.h"
#include "base/task.h"
#include "base/timer.h"
#include "core/claude/claude_runtime.h"
#include "core/claude/runtime_handoff.h"
#include "core/link/link_connection.h"
#include "core/live/live_events.h"
#include "core/drafts/drafts.h"
#include "core/drafts/drafts_host_link.h"
#include "core/core_keys.h"
#include "core/limits/limits.h"
#include "core/core_model.h"
#include "core/thread_store.h"
#include "core/reminders/reminders.h"
#include "core/executor/executor.h"
#include "core/send/send.h"
#include "core/core_state.h"
#include "core/drafts/drafts_upload.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "core/macros/macros.h"
#include "core/tasks/tasks.h"
#include "core/workspace/workspace.h"
#include "core/subagents/subagents.h"
#include "platform/notifications.h"

namespace nolt::rpc {
struct Message;
}

namespace nolt::core {

// Debounce of saves: a save follows the latest change that asks for one by this much.
inline constexpr Duration kSaveDelay = std::chrono::milliseconds(400);
// Lines kept in Core::Log.
inline constexpr size_t kLogRingSize = 200;
// Turn identifiers kept per dialogue in "readTurnIds" (and "unreadTurnIds").
inline constexpr size_t kMaxReadTurnIDs = 2000;
// Entries kept in "incomingMessageTimes".
inline constexpr size_t kMaxIncomingTimes = 4096;

struct OpenOptions {
  Clock* clock = nullptr;  // null: the real clock
  std::string data_dir;    // empty: DataDir()
};

struct EventPrep;  // live/live_turns.h

class Core {
 public:
  using ChangeFn = std::function<void()>;

  // Reads the state file and the vault of the data directory and builds the
  // model; starts no task. Errors are those of DataDir and loadState.
  static Result<std::unique_ptr<Core>> Open(ChangeFn on_change, std::shared_ptr<Notifier> notifier,
                                            OpenOptions options = {});
  // A core without a state file (nothing is ever written), for tests of the
  // model.
  static std::unique_ptr<Core> NewDetached(State state, ChangeFn on_change = nullptr, Clock* clock = nullptr);

  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Any thread, without Mu.

  // Starts the background grace period, the connection task and the Claude
  // runtime of every enabled server, and the limits monitor.
  void Start();
  // Stops everything and writes the final state file. Called once, at quit.
  void Shutdown();
  // Writes the state file now (snapshot and save) unless stopped.
  void flush();
  // The settings change under Mu, then a save is asked for.
  void UpdateSettings(const std::function<void(core::Settings&)>& change);
  // This device's identifier for a server (64 hexadecimal digits), or empty
  // text for an unknown server or a seed that makes no identity.
  std::string DeviceID(const std::string& server_id);

  // [SECTION] Connection life (link/link_connection.cpp)

  // Replaces how relay channels are opened (tests); before Start.
  void SetDialer(Dialer dial);
  // The current message client and connection generation of a server that
  // is online, else "нет соединения с сервером". Takes Mu for reading.
  Result<HostClient> client(const std::string& server_id) const;
  // A toast on a new task; nothing without a notifier. Never blocks.
  void notify(std::string title, std::string body);

  // [SECTION] Window visibility and background mode (link/link_background.cpp)

  // The window was shown (true) or hidden, minimised or closed (false):
  // arms or cancels the 300 s background grace period; a show resumes
  // connections.
  void SetWindowVisible(bool visible);
  // Ends the back-off wait of every connection task.
  void WakeAll();

  // [SECTION] Pairing and server management (link/link_pairing.cpp)

  // Pairs with the server of an invitation link: stores the server with a
  // new device identity (vault written before the dial), opens the first
  // channel with the claim and hands it to the connection task.
  Result<Server> Pair(const Context& ctx, std::string_view link, std::string_view name, const DialStep& step);
  // Enables a server and starts or wakes its connection.
  void Connect(const std::string& server_id);
  // Disables a server and stops its connection.
  void Disconnect(const std::string& server_id);
  // Disconnects a server and forgets it with what is kept for it.
  void Remove(const std::string& server_id);
  // Sets the display name; a blank name changes nothing.
  void RenameServer(const std::string& server_id, std::string_view name);
  // The next archive pass of the server runs without its usual spacing.
  void RefreshArchive(const std::string& server_id);

  // [SECTION] Dialogue lists and titles (live/live_threads.cpp); take Mu themselves.

  // Pins or unpins a dialogue, then exchanges the server's pins.
  void TogglePin(const std::string& key);
  // Sets or clears (blank, or the folder's own name) a project's name, then
  // exchanges the server's project names.
  void RenameProject(const std::string& server_id, const std::string& path, std::string_view name);
  // Renames a dialogue on its server ("thread/name/set") while the scopes hold.
  Status renameThreadScoped(const std::string& key, std::string_view name, const std::vector<SlashScope>& scopes);
  // The preview of a dialogue that has neither name nor preview yet.
  void SetInitialThreadPreview(const std::string& key, std::string_view text);
  // Names a still unnamed dialogue after the first line of its first message.
  Status EnsureInitialThreadTitle(const std::string& key, std::string_view text);

  // [SECTION] Voice: the speech key, recognition, synthesis and voice messages (voice/)

  // The stored speech service key, trimmed; empty when none or unreadable. A
  // key left in the plain legacy file is moved into the vault first.
  std::string YandexKey();
  // Stores the key (blank: deletes it and the legacy file). Holds saveMu, so
  // a state save never writes back the vault it read before the change.
  Status SetYandexKey(std::string_view key);
  // A spoken sample (WAV) with the key, or the stored key when it is blank.
  Result<std::string> CheckYandexKey(std::string_view key);
  // The transcript made on this PC; handled is false when local recognition
  // is not chosen or no key is stored (the agent is asked instead).
  struct LocalTranscript {
    std::string text;
    bool handled = false;
  };
  LocalTranscript transcribeLocally(std::string_view wav, const StatusFn& status);
  // Turns one piece of text into WAV bytes.
  using Synthesizer = std::function<Result<std::string>(std::string_view text)>;
  // The synthesiser of the chosen read-aloud engine for an answer of the
  // dialogue behind button_key; an empty one for the system synthesiser.
  Result<Synthesizer> AnswerSynth(const std::string& button_key);
  // The folder of voice recordings: "voice" in the data directory.
  std::string VoiceDir() const;
  // Uploads a recording and sends it with the captured draft as one turn.
  Status SendDraftVoiceSnapshot(const std::string& key, const std::string& wav_path, const std::string& model,
                                const std::string& effort, core::Draft snapshot, const StatusFn& status);
  // The common worker: with a draft it sends through the draft send, else
  // text, files and images directly. The recording is deleted once sent.
  Status sendVoiceFiles(const std::string& key, const std::string& wav_path, const std::string& text,
                        const std::string& model, const std::vector<std::string>& paths,
                        const std::vector<std::string>& images, const std::string& effort, const StatusFn& status,
                        std::optional<core::Draft> snapshot);

  // [SECTION] Drafts and uploads (drafts/); take Mu themselves.

  // A copy of the dialogue's draft (empty when it has none).
  core::Draft Draft(const std::string& key);
  // Stores the composer text; a change is marked, saved and flushed 1 s later.
  void SetDraftText(const std::string& key, const std::string& text);
  // The draft to send, copied under the write lock (created when missing).
  core::Draft CaptureDraft(const std::string& key);
  // Attaches local files (at most 10 in the draft) and starts their uploads.
  Status AttachDraftFiles(const std::string& key, const std::vector<std::string>& paths);
  // Writes a pasted PNG image under "draft-files" and attaches it.
  Status AttachDraftPNG(const std::string& key, std::string_view png);
  // Removes a file; a running upload is cancelled on the server.
  void RemoveDraftFile(const std::string& key, const std::string& file_id);
  // Clears the file's upload error and starts the uploads again.
  void RetryDraftFile(const std::string& key, const std::string& file_id);
  // Sends a captured draft as the next turn; on success the draft is emptied.
  Status SendDraftSnapshot(const std::string& key, const std::string& model, const std::string& effort,
                           const StatusFn& status, core::Draft snapshot);
  // The same for text that reads as a slash command but is sent literally.
  Status SendDraftSnapshotAsText(const std::string& key, const std::string& model, const std::string& effort,
                                 const StatusFn& status, core::Draft snapshot);
  // Uploads local files and sends them with the text as one turn.
  Status SendFiles(const std::string& key, const std::string& text, const std::vector<std::string>& paths,
                   const std::string& model, const std::vector<std::string>& images, const std::string& effort,
                   const StatusFn& status);
  Status SendFilesAsText(const std::string& key, const std::string& text, const std::vector<std::string>& paths,
                         const std::string& model, const std::vector<std::string>& images, const std::string& effort,
                         const StatusFn& status);
  // A sync pass for the dialogue's server, then waits (at most 15 s) until
  // no pass of that server runs.
  void FlushDraft(const std::string& key);
  // One draft sync pass with a server, on the calling task; a call while one
  // runs causes exactly one more pass afterwards.
  void syncDrafts(const std::string& server_id);
  // Finishes the uncertain drafts of a server whose message has arrived.
  void reconcileDraftDeliveries(const std::string& server_id);
  // Replaces the turn send the drafts use (tests); before Start. By default the core's own.
  void SetTurnSender(std::shared_ptr<TurnSender> sender);
  // Tests: waits until no draft task (flush, upload, cancel) is running.
  void waitDraftTasks();

  // Internal steps of the drafts, any thread without Mu.
  void startDraftUploads(const std::string& key);
  // Adds files to a draft; pasted ones are marked in the same step, so no
  // reader ever takes a pasted copy for the user's own file.
  Status attachDraftFilesAs(const std::string& key, const std::vector<std::string>& paths, bool pasted);
  void uploadDraftFile(const std::string& key, const DraftFile& file);
  Result<std::string> uploadDraftAttachment(const UploadCall& call, std::string_view thread,
                                            const ProgressFn& progress, const DraftFile& file);
  Status sendDraftSnapshot(const std::string& key, const std::string& model, const std::string& effort,
                           const StatusFn& status, core::Draft snapshot, std::vector<Json> extra);
  Status reserveDraftSend(const std::string& key, core::Draft& snapshot);
  void releaseDraftSend(const std::string& key, const std::string& token);
  Status persistDraftIntent();
  void finishDraftSend(const std::string& key, bool sent, bool uncertain, const core::Draft& snapshot);
  void syncSendingDraft(const std::string& key, core::Draft& snapshot);
  // Whether local is a copy the program made for sending: a pasted image
  // under "draft-files" or a temporary copy in a "nolt-attach-" folder.
  bool ownedCopy(const std::string& local) const;
  // Deletes the owned copies among files that no draft holds any more; while
  // the key's draft is being sent nothing goes (the send's end looks again).
  void discardCopies(const std::string& key, const std::vector<DraftFile>& files);
  // Deletes the pasted images under "draft-files" that no draft holds (left
  // by a crash); runs before anything can attach.
  void sweepDraftCopies();
  Status sendFiles(const std::string& key, const std::string& text, const std::vector<std::string>& paths,
                   const StatusFn& status, const SendOptions& options);
  Status sendFilesAsText(const std::string& key, const std::string& text, const std::vector<std::string>& paths,
                         const StatusFn& status, const SendOptions& options);

  // Drafts, caller holds Mu (reading).
  core::Draft DraftLocked(const std::string& key) const;
  // Drafts, caller holds Mu for writing.
  core::Draft& draftLocked(const std::string& key);
  void draftChangedLocked(const std::string& key, core::Draft& draft);

  // Caller holds Mu for writing.

  // Notes one change of the model: the save (when asked) is moved to 400 ms
  // from now, and the change callback runs on a task of its own. Callbacks
  // run one at a time and are coalesced: the changes made while one runs
  // owe one more run (at least 4 ms after the start of the last), so the
  // last change is always seen. Nothing once stopped.
  void changed(bool save);
  // changed() for a change that touched one dialogue only: its Thread (which
  // may enter or leave Threads), its archive entry, its History, its unread
  // mark, its requests and its pin. Readers may then update what they made
  // from the model for that dialogue alone.
  void changedDialogue(const std::string& key, bool save);
  // changedDialogue for the dialogues of keys in one change; none for a
  // change of nothing but what is waiting to be sent, the pins' order, a
  // server's last list time or its reminders.
  void changedDialogues(std::vector<SharedText> keys, bool save);
  // The revision moves, the save is moved and the callback runs, for a
  // change already noted in changeNotes.
  void announceLocked(bool save);
  // Starts the change callback's runner on a task of its own.
  void startChangeNotice();
  // Logs one line, "HH:MM:SS message", to the log file and to Log.
  void logf(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
  // Records that the user has read the dialogue now.
  void recordReadLocked(const std::string& key);
  // Records the arrival time of the agent messages an event carries; true
  // when a new time was stored.
  bool noteIncomingEvent(const std::string& key, std::string_view method, const Json& params, int64_t now);
  // Stores the arrival time of one agent message key unless a time above 0
  // is held for it (false then); past kMaxIncomingTimes the oldest goes,
  // found through incomingByTime_.
  bool storeIncomingTimeLocked(const std::string& k, int64_t at);

  // Caller holds Mu (reading or writing).

  // A copy of the settings record.
  core::Settings Settings() const;
  // The document as it is saved, sharing nothing with the model.
  State snapshotStateLocked() const;
  // When an agent message arrived (Unix seconds): the recorded time, else the
  // item's own, else 0.
  int64_t IncomingMessageTime(const std::string& key, const Json& item) const;
  // Whether connection tasks may run now (not stopped; visible, or within the
  // background grace period).
  bool connectionsAllowedLocked() const;
  // The dialogues of a server (all servers: empty), newest "updatedAt" first,
  // hidden projects left out, Claude entries added. Pointers into the model;
  // facts, when given, gets the store's facts of each (null for Claude's).
  std::vector<const Thread*> SortedThreads(const std::string& server_id,
                                           std::vector<const ThreadFacts*>* facts = nullptr) const;
  // The dialogues that the changes after revision rev touched, each noted by
  // changedDialogue(s); false when one of them was another change or is no
  // longer remembered.
  bool DialoguesChangedSince(uint64_t rev, std::vector<std::string>& keys) const;
  // The sidebar's status filter: "pending", "working", anything else for none.
  bool MatchesFilter(const Thread& thread, std::string_view filter) const;
  // Requests that wait for the user, oldest first, one per callback key.
  std::vector<const Request*> PendingRequests() const;
  // The display name of a project folder.
  std::string ProjectTitle(std::string_view server_id, const std::string& path) const;
  // Executor approvals waiting for a decision (executor requests).
  std::vector<const ExecutorApproval*> PendingExecutorApprovals() const;
  // The first pending executor approval of a dialogue, or null.
  const ExecutorApproval* HasPendingExecutorApproval(const std::string& key) const;
  // One list entry per Claude session of a server (all servers: empty).
  std::vector<const Thread*> ClaudeNavigationLocked(const std::string& server_id) const;
  // The session of a Claude dialogue key, live or stored; none when unknown.
  std::optional<ClaudeSession> ClaudeSessionLocked(const std::string& key) const;
  // The dialogue a thread of a server belongs to (a subagent's parent).
  std::string dialogueKeyLocked(const std::string& server_id, const std::string& thread_id) const;
  // Whether a request lies in a hidden project.
  bool requestHiddenLocked(const Request& request) const;
  // The files and the folder a file-change approval is about: its own
  // "changes" and "cwd", else the paths of the dialogue's "fileChange" item
  // with the request's "itemId" and the dialogue's folder.
  FileChangeTarget FileChangeTargetLocked(const Request& request) const;
  // No error while the scope still holds.
  Status ValidateSlashScopeLocked(const SlashScope& scope) const;

  // Caller holds Mu for writing (background and server stops).

  // Ends the grace period of that epoch; the caller closes the returned
  // clients after releasing Mu.
  std::vector<std::shared_ptr<rpc::Client>> expireBackgroundLocked(int64_t epoch);
  // Stops one server's connection; the caller closes the returned client
  // (may be null) after releasing Mu.
  std::shared_ptr<rpc::Client> stopHostLocked(const std::string& server_id, Host& host);
  // The other requests with the same callback key.
  std::vector<Request*> sameCallbackLocked(const Request& request);

  // Makes the next change (one revision, announced under this hold of Mu)
  // one that PromptRev names.
  void markPromptLocked();

  // Tests: waits until no save started by the debounce timer is running.
  void waitSaves();
  Clock& clock() const { return *clock_; }
  const std::string& path() const { return path_; }

  // [SECTION] Fields guarded by Mu

  mutable RWMutex Mu;
  // Changes noted by changed(); read without Mu.
  std::atomic<uint64_t> Rev{0};
  // The revision of the last change that completes what came in pieces (a
  // list read to its end): the window draws it at once, where the changes
  // of a stream wait out the pacing of quiet frames. Written under Mu
  // before the change is announced; read without Mu.
  std::atomic<uint64_t> PromptRev{0};
  // The last changes by revision: the dialogues a change touched alone
  // (dialogues false for any other change). A note covers the revisions
  // from..rev, consecutive changes of the same dialogues being one note.
  // The keys are shared: a list of thousands noted at the start stays here
  // until later changes push it out.
  struct ChangeNote {
    uint64_t from = 0;
    uint64_t rev = 0;
    bool dialogues = false;
    std::vector<SharedText> keys;
  };
  std::deque<ChangeNote> changeNotes;
  // Moves when a name exchange replaced the project names, a change noted as
  // touching no dialogue: what the names are read for looks here too.
  uint64_t ProjectNamesRev = 0;
  State state;
  std::deque<std::string> Log;  // the last 200 logf lines, oldest first
  // Why the last save of the state file failed; empty once one succeeds.
  std::string SaveError;

  std::map<std::string, std::shared_ptr<Host>, std::less<>> hosts;  // by server identifier
  ThreadStore Threads;                                 // by dialogue key, with the lists' facts
  std::map<std::string, TimePoint> localNew;           // dialogues created on this device
  std::map<std::string, Thread> Archived;
  std::map<std::string, History> Histories;
  std::map<std::string, Request> Requests;  // by request key
  std::map<std::string, bool> Unread;       // dialogues marked unread; saved as "unreadMarks"
  std::map<std::string, std::vector<Json>, std::less<>> Models;
  // Raised whenever Models or a Claude runtime's Models change, so what is
  // made from the catalogs is made again only then.
  uint64_t ModelsRev = 0;
  std::string Viewing;
  // The viewed dialogue a refresh dropped because the server no longer lists
  // it, and its title then; cleared when the server lists it again.
  struct GoneThread {
    std::string Key;
    std::string Title;
  } Gone;

  // Window visibility and background mode.
  bool WindowVisible = false;
  TimePoint backgroundDeadline{};
  std::shared_ptr<Timer> backgroundTimer;
  int64_t backgroundEpoch = 0;
  bool backgroundExpired = false;
  int64_t archiveRevision = 0;

  // Drafts: debounce timers by dialogue key.
  std::map<std::string, std::shared_ptr<Timer>> draftTimers;
  // Drafts: the token of the running send by dialogue key.
  std::map<std::string, std::string> draftSendOwners;

 private:
  // Shared with the save timer's function and the save tasks, which may
  // outlive a core in tests.
  struct SaveGate {
    std::mutex mu;
    std::condition_variable idle;
    bool closed = false;  // guarded by mu
    int running = 0;      // guarded by mu
    // The timer is armed once per pending save; a change while it is armed
    // only moves the due time, and the timer, when it fires early, re-arms
    // itself for the rest. Guarded by mu.
    bool armed = false;
    TimePoint due{};
    std::shared_ptr<Timer> timer;
  };
  // The change callback and its runner: one run at a time, and at most one
  // more owed for the changes made during it. Shared with the runner's task,
  // which may outlive the core.
  struct ChangeNotice {
    enum : int { kIdle, kRunning, kRunningAgain };
    ChangeFn fn;
    std::atomic<int> state{kIdle};
    // Runs fn until no change came during the last run.
    static void Run(const std::shared_ptr<ChangeNotice>& n);
  };


  Core(std::string path, State state, ChangeFn on_change, std::shared_ptr<Notifier> notifier, Clock& clock);
  void buildModelLocked();
  void startSave();
  // Moves the save to kSaveDelay from now; arms the timer when none is armed.
  void armSave();

  // Hooks of other subsystems (core_hooks.cpp holds their neutral forms).
  void FlushDrafts();
  void monitorLimits();
  void markReceiptChangedLocked(const std::string& key, bool unread);
  void queueLibraryLocked(const std::string& server_id);

  const std::string path_;
  Clock* const clock_;
  const std::shared_ptr<ChangeNotice> notice_;
  const std::shared_ptr<Notifier> notifier;
  Context ctx;
  CancelFunc cancel;
  std::shared_ptr<Timer> saveTimer;  // guarded by Mu
  bool stopped = false;              // guarded by Mu
  std::mutex saveMu;                 // held for the whole of one save; before Mu
  const std::shared_ptr<SaveGate> gate_ = std::make_shared<SaveGate>();
  // state.IncomingMessageTimes as a heap of (time, key), the oldest first,
  // for eviction: no node per arrival. Guarded by Mu.
  std::vector<std::pair<int64_t, std::string>> incomingByTime_;
  // The key of the message noteIncomingEvent looks up, written in place.
  // Guarded by Mu.
  std::string incomingKey_;
  // While handleEvent holds Mu, the start of the change callback's runner
  // waits for the unlock (wakeOwed_): the wake costs the lock nothing.
  // Guarded by Mu.
  bool holdWake_ = false;
  bool wakeOwed_ = false;

  // Connection life (link/link_connection.cpp).
  // Starts the server's connection task, with a channel pairing opened.
  void startHost(const std::string& server_id, std::shared_ptr<rpc::Transport> channel = nullptr);
  // A connection that ended, for the task that goes on after it.
  struct LostLink {
    std::shared_ptr<rpc::Client> client;
    int64_t generation = 0;
  };
  // Dials until online, then hands the server's events to the pool and
  // returns; the end of that connection runs it again with the loss.
  void runHost(Context run, std::string server_id, std::shared_ptr<Host> host,
               std::shared_ptr<rpc::Transport> pending, LostLink lost);
  // Mu held for writing while this task may still act on the server.
  std::unique_lock<RWMutex> lockHost(const Context& run, const std::string& server_id, const Host& host);
  // False once run has ended; true after the delay or a wake.
  bool wait(const Context& run, Host& host, Duration delay);
  void maybeNotifyLost(const Server& server, const Host& host);
  // Hands one event to the dispatch unless it belongs to an older
  // connection; true when it was handed on.
  bool handleEvent(const std::string& server_id, int64_t generation, const std::shared_ptr<rpc::Client>& client,
                   const rpc::Message& message);
  // Runs fn on a new task that Shutdown and the destructor wait for.
  void spawn(std::function<void()> fn);
  void closeClientSoon(std::shared_ptr<rpc::Client> client);
  Server* findServerLocked(std::string_view server_id);
  const Server* findServerLocked(std::string_view server_id) const;

  // Background mode (link/link_background.cpp).
  void closeBackgroundClients(std::vector<std::shared_ptr<rpc::Client>> clients);
  void resumeVisibleConnections();
  void probeVisibleConnection(const std::string& server_id, std::shared_ptr<Host> host,
                              std::shared_ptr<rpc::Client> client, int64_t generation);
  void stopBackgroundTimerLocked();

  // Pairing (link/link_pairing.cpp): the state file and vault written now.
  Status saveNow();

  // The journal (core_journal.cpp). The whole state file written now, with
  // persist_locked run under Mu first: saveMu, then Mu for the fold and the
  // copy; the file is written with saveMu alone. Fails with
  // kJournalClosing once shutdown began, else with kJournalSaveFailed and
  // the cause. The caller holds neither lock.
  Status writeJournal(const std::function<void()>& persist_locked);
  // A mark just set in memory: journal writes it, then the checks run under
  // Mu for writing; when either fails, rollback_locked runs under that lock
  // with the error
  // and, when the mark had reached the disk, journal writes its removal (a
  // failure of that write is joined to the error after "; ").
  Status prepareJournalledCall(const std::function<Status()>& journal,
                               const std::function<void(const Error&)>& rollback_locked,
                               const std::vector<std::function<Status()>>& checks);
  // Caller holds Mu: the core runs and the server is online on that very
  // client and connection generation.
  bool sameClientLocked(const std::string& server_id, const HostClient& link) const;
  // The paged catalog lists check each page against the link of the first.
  friend WorkspaceResult<std::vector<Json>> WorkspacePages(Core& core, const std::string& server,
                                                           std::string_view method, const Json& params);

  // Hooks of later subsystems used by the connection life and the lists
  // (core_hooks.cpp holds their neutral forms).
  // params: the message's params parsed (an empty object unless an object);
  // the item or turn an event stores is moved out of them. request: the
  // server request made of a message with an id (params are its Params).
  // prep: what prepareEvent made of the params before the lock; what the
  // event lets go of goes there too.
  void dispatchEventLocked(const std::string& server_id, int64_t generation,
                           const std::shared_ptr<rpc::Client>& client, const rpc::Message& message,
                           Json& params, Request* request, EventPrep& prep);
  Status refresh(const std::string& server_id, bool after_project);
  // Asks for one library exchange with the server: folded into the follow-up
  // of the one running, or into one asked for that has not started yet.
  void requestLibrarySyncLocked(const std::string& server_id);
  void syncLibrary(const std::string& server_id);
  void registerLocalAccess(const std::string& server_id, std::shared_ptr<rpc::Client> client);
  void syncPins(const std::string& server_id);
  void syncProjectNames(const std::string& server_id);
  void stopExecutorTimerLocked(Host& host);
  void clearExecutorApprovalsLocked(const std::string& server_id);
  void clearDraftUploadErrorsLocked(const std::string& server_id);

  Dialer dial_ = RelayDialer();  // guarded by Mu
  WaitGroup tasks_;              // tasks started by spawn, and the armed grace timer
  // Tests: sees every event handed on by handleEvent, and every back-off
  // wait once its timer is armed. Set before any task starts.
  std::function<void(const std::string&, int64_t, const rpc::Message&)> eventTap_;
  std::function<void(const Host&, Duration)> waitTap_;
  // Tests: journal writes begun (writeJournal calls).
  std::atomic<int> journalWrites_{0};

  // Drafts (drafts/drafts_*.cpp).
  struct DraftGate {
    std::mutex mu;
    std::condition_variable idle;
    bool closed = false;  // guarded by mu
    int running = 0;      // guarded by mu
    bool Enter();
    void Leave();
  };
  // Runs fn on a task that waitDraftTasks and the destructor wait for.
  void goDraft(std::function<void()> fn);
  // Stops the debounce timers and lets no further draft task start.
  void closeDraftTasks();
  std::shared_ptr<TurnSender> turns();
  Result<HostLink> hostLink(const std::string& server_id) const;
  Result<HostLink> hostLinkLocked(const std::string& server_id) const;
  bool sameLinkLocked(const std::string& server_id, const HostLink& link) const;
  void draftPass(const std::string& server_id);
  Result<Json> attachmentCall(const std::string& server_id, std::string_view suffix, const Json& params,
                              Duration timeout);
  Result<Json> waitingAttachmentCall(const std::string& server_id, const StatusFn& status, std::string_view suffix,
                                     const Json& params, Duration timeout);
  const std::shared_ptr<DraftGate> draftGate_ = std::make_shared<DraftGate>();
  std::mutex turnSenderMu_;
  std::shared_ptr<TurnSender> turnSender_;  // guarded by turnSenderMu_

  // [SECTION] Live dialogue model (live/live_events.cpp, live/live_turns.cpp,
  // live/live_turn_errors.cpp, live/live_refresh.cpp, live/live_history.cpp,
  // live/live_archive.cpp, live/live_requests.cpp, live/live_answers.cpp)
 public:
  // Any thread, without Mu.

  // One refresh of a server's dialogue lists; its error is dropped.
  void Refresh(const std::string& server_id);
  // While the window is visible, one refresh task per stored server.
  void RefreshAll();
  // Makes a dialogue (empty: none) the one on screen and starts its loads.
  void View(const std::string& key);
  // Loads a dialogue's history; force loads even a current one.
  void LoadHistory(const std::string& key, bool force);
  // Replies to a pending request with result (and to its repeats).
  Status Answer(const Request& request, const Json& result);
  // Answers an agent question (or a tool's input request) with the answers
  // by question identifier.
  Status AnswerQuestion(const Request& request, const std::map<std::string, std::string>& answers);
  // Sets the dialogue's approvals to "auto" and accepts its pending approvals.
  Status AllowDialogue(const Request& request);
  // Switches a dialogue's approvals mode between "auto" (allow) and "ask".
  Status SetDialogueApprovals(const std::string& server_id, const std::string& thread_id, bool allow);
  // The dialogue's approvals mode ("nolt/approvals/get").
  Result<DialogueAccessSnapshot> DialogueAccess(const std::string& server_id, const std::string& thread_id);
  // Writes a new approvals mode read back from the server.
  Result<DialogueAccessSnapshot> setDialogueAccess(const std::string& server_id, const std::string& thread_id,
                                                   const std::string& mode, const DialogueAccessSnapshot& before);
  // The user's own last message of a dialogue, newest first over the items.
  Result<OwnMessage> FindLastOwnMessage(const Context& ctx, const std::string& key);

  // Caller holds Mu for writing.

  // The error is moved out of params (which then hold the turn's former one).
  // left: in, the banner's text of a retried error (retriedErrorText); out,
  // what the error let go of, for the caller to free after the unlock.
  void turnErrorLocked(const std::string& server_id, const std::string& thread_id, History& history,
                       Json& params, History::RetryLeft& left);
  // A status that a server read returned, taken unless a newer event set one.
  void applyThreadStatus(const std::string& key, const Json& status, TimePoint at);
  // Adds a folder to the server's projects (and saves) unless known or hidden.
  void noteProject(const std::string& server_id, const std::string& folder);
  // Takes an archived dialogue out of the live model.
  void forgetArchivedLocked(const std::string& key);
  // Drops the pending requests of one dialogue.
  void clearThreadRequestsLocked(const std::string& key);
  // Any thread, no lock: the request a message with an id carries, its
  // params moved in and its callback key made (none past the size kept).
  static Request incomingRequest(const std::string& server_id, int64_t generation, const rpc::Message& message,
                                 Json params);
  void requestIntakeLocked(const std::string& server_id, const std::shared_ptr<rpc::Client>& client,
                           const rpc::Message& message, Request&& request);
  // A dialogue left the archive: reloaded at the next look (now when viewed).
  void restoredLocked(const std::string& key);
  // An alert toast on its own task.
  void notifyAlertLocked(const std::string& title, const std::string& body);

  // Caller holds Mu.

  bool historyCurrentLocked(const std::string& key, const History& history, int64_t generation) const;
  // The listed "updatedAt" of a dialogue in Unix seconds; 0 when unknown.
  int64_t listedUpdatedLocked(const std::string& key) const;
  // Whether a question form of the dialogue is open (a pending question request).
  bool hasAsyncFormLocked(const std::string& key) const;

  // Answer guards by answer digest; guarded by Mu.
  std::set<std::string> panelSending;
  std::set<std::string> panelUncertain;
  int64_t questionRevision = 0;
  // Pending agent questions (live/live_questions.cpp); guarded by Mu.
  std::map<std::string, int64_t> questionLoading;      // dialogue key -> generation of the read in flight
  std::map<std::string, bool> questionAgain;           // another read was asked for meanwhile
  std::map<std::string, int64_t> questionUnsupported;  // server -> generation whose agent cannot list
  std::map<std::string, int64_t> questionListed;       // server -> generation whose agent has listed
  // The first read of a generation finds out whether the agent lists at all;
  // reads of other dialogues asked meanwhile wait for it (server -> them).
  std::map<std::string, int64_t> questionProbe;
  std::map<std::string, std::pair<int64_t, std::set<std::string>>> questionDeferred;
  std::set<std::string> questionAnnounced;             // request keys already announced
  // Reads the viewed dialogue's questions while the window is visible.
  void LoadViewedQuestions();

 private:
  Status syncArchivedPass(const std::string& server_id, const std::shared_ptr<rpc::Client>& c, int64_t generation,
                          bool force);
  void syncGeneralPath(const std::string& server_id, const std::shared_ptr<rpc::Client>& c, int64_t generation);
  // A call that asks a method at most once per connection when the agent
  // answers that it lacks it: later calls on the same client get that
  // refusal back without asking again.
  Result<RawJson> callUnlessRefused(const std::string& server_id, const std::shared_ptr<rpc::Client>& c,
                                    std::string_view method, const RawJson& params, Duration timeout);
  void subscribeLoaded(const std::string& server_id, const std::shared_ptr<rpc::Client>& c, int64_t generation);
  // The refresh's connection check (with or without the online test).
  bool sameConnection(const std::string& server_id, const std::shared_ptr<Host>& host,
                      const std::shared_ptr<rpc::Client>& c, int64_t generation, bool online) const;
  Status refreshTail(const std::string& server_id, std::shared_ptr<Host> host, std::shared_ptr<rpc::Client> c,
                     int64_t generation, bool after_project);

  // Hooks of other subsystems called by the live model (core_hooks.cpp
  // holds their neutral forms).
  void localRequestLocked(const std::string& server_id, const std::shared_ptr<rpc::Client>& client,
                          const rpc::Message& message);
  void noteSubagentParentLocked(const Thread& thread);
  void rememberHiddenThreadLocked(const Thread& thread);
  bool ThreadProjectExcluded(const std::string& key) const;
  void loadLimits(const std::string& server_id, bool refresh);
  void markLimitsStaleLocked(const std::string& server_id);
  void loadQuestionsOnEvent(const std::string& key, std::string_view method, const Json& params);
  Status LoadQuestions(const std::string& key);
  // Chime and toast for new question requests; caller holds Mu for writing.
  void announceQuestionsLocked(const std::string& server_id, const std::vector<Request>& requests);

  // [SECTION] Sending user input, dialogue and turn actions, local access
  // (send/send.cpp, send/send_turn_actions.cpp, send/send_local_access.cpp)
 public:
  // Any thread, without Mu; each talks to the server outside Mu.

  // Plain text as the next turn (45 s); slash commands and blank text refused.
  Status Send(const std::string& key, std::string_view text, const std::string& model, const std::string& effort);
  // Text and PNG images (6 MiB together at most) as the next turn (45 s).
  Status sendWithImagesAsText(const std::string& key, std::string_view text, const std::vector<std::string>& images,
                              const std::string& model, const std::string& effort);
  // Ready input items as the next turn under a fresh client message id.
  Status sendInputWithTimeout(const std::string& key, std::vector<Json> items, const std::string& model,
                              Duration timeout, const std::string& effort);
  // The one road of every user message: "turn/steer" into the running turn,
  // else "turn/start"; a refused steer and an unloaded thread are retried as
  // a start; a lost reply is settled by the delivery check. intent (optional)
  // runs after the local checks, just before the first call. No error: the
  // server has the message; an RPC error: refused; any other: not sent or open.
  Status sendInputIdentityWithIntent(const std::string& key, std::vector<Json> items, const std::string& model,
                                     Duration timeout, const std::string& effort, const std::string& client_id,
                                     const std::function<Status()>& intent);
  // Whether the user message with this client id is in the dialogue, in the
  // local history or among the server's newest items.
  bool delivered(const std::string& key, const std::string& client_id);
  // delivered, looked up to 6 times 5 s apart; false at once on shutdown.
  bool confirmDelivery(const std::string& key, const std::string& client_id);
  // The remote look of delivered where the server cannot list items: its
  // latest turns, else the whole dialogue.
  bool deliveredInTurns(rpc::Client& c, const std::string& thread_id, const std::string& client_id);

  // Stops the dialogue's running turn and waits up to 15 s for the server to
  // confirm it.
  Status Interrupt(const std::string& key);
  // Creates a dialogue ("thread/start") in folder (empty: the agent's general
  // folder); expected_generation 0 accepts any connection. Returns its key.
  Result<std::string> NewTaskThread(const std::string& server_id, const std::string& folder, const std::string& model,
                                    int64_t expected_generation);
  Status Archive(const std::string& key);
  Status Unarchive(const std::string& key);
  // The server's visible models, loaded once per connection.
  Result<std::vector<Json>> LoadModels(const std::string& server_id);
  // The model and effort a dialogue's next message goes with: a chosen model
  // as it is; an empty one is the server's configured default.
  Result<std::pair<std::string, std::string>> ResolveModelChoice(const std::string& key, const std::string& model,
                                                                 const std::string& effort);
  // The server's configured model ("config/read" for folder, 20 s) and the
  // effort: the given one, else the configured one, else (lookup_effort) the
  // catalog row's default. Fails when the connection changed meanwhile.
  Result<std::pair<std::string, std::string>> resolveServerModel(const std::string& server_id,
                                                                 const std::string& folder, const std::string& effort,
                                                                 bool lookup_effort);
  // Caller holds Mu: the rows of the model menu for a server, each with its
  // "runtime".
  std::vector<Json> ModelChoicesLocked(const std::string& server_id) const;

  // Switches local access of a server and registers the new state with its
  // agent; every running local call of the server ends.
  void SetLocalAccess(const std::string& server_id, bool on);

  // Dialogue keys with a send under way; guarded by Mu.
  std::map<std::string, bool> skillSending;

 private:
  // Same server entry, client and generation, and still online. Takes Mu for reading.
  bool sameLink(const std::string& server_id, const std::shared_ptr<Host>& host, const HostClient& link) const;
  // Hooks of later subsystems used by the send and the actions (core_hooks.cpp
  // holds their neutral forms).
  bool unexcludeProjectLocked(const std::string& server_id, const std::string& folder);

  // [SECTION] Projects of a server and their order (projects/projects.cpp)
 public:
  // Any thread, without Mu; each talks to the server outside Mu.

  // Adds a folder of the server as a project (creating it when asked) and
  // names it; returns the cleaned path.
  Result<std::string> AddProject(const std::string& server_id, std::string_view path, std::string_view name,
                                 bool create);
  // The sub-folder names of a server folder, sorted.
  Result<std::vector<std::string>> ReadProjectDirectories(const std::string& server_id, std::string_view path);
  // Hides a project from the desktop; takes Mu for writing.
  Status ExcludeProject(const std::string& server_id, const std::string& path);
  // Sorts project keys by the stored order and appends the missing ones to it.
  std::vector<std::string> ProjectOrder(const std::vector<std::string>& keys);
  // Moves a project before target (empty: after the last shown one).
  void MoveProject(const std::string& key, const std::string& target, const std::vector<std::string>& shown);
  // One "nolt/system/load" call for the server when one is due (window
  // visible, online, none running, NextLoadAt reached); the sample and the
  // latency land in its Host.
  void LoadServerLoad(const std::string& server_id);

  // Caller holds Mu.

  // The server's listed projects without its general folder and hidden ones.
  std::vector<std::string> VisibleProjects(const std::string& server_id) const;
  // Whether the project key of the pair is hidden.
  bool ProjectExcluded(std::string_view server_id, const std::string& path) const;

  // Incremented when an add or a hide of a project starts; guarded by Mu.
  std::map<std::string, uint64_t> projectEpochs;

 private:
  // Pins and project names kept in step with the agent (projects/projects_sync.cpp).
  enum class SharedSync { kPins, kNames };
  void syncShared(const std::string& server_id, SharedSync kind);
  // A failed exchange is tried again after a while; caller holds Mu for writing.
  void armSyncRetryLocked(const std::string& server_id, SharedSync kind);
  // Stops the armed retries and lets none arm again; caller holds Mu for writing.
  void stopSyncRetriesLocked();
  // The armed retries, shared with their timers, which may fire while the
  // core goes away. Lock order: Mu before mu.
  struct SyncRetries {
    std::mutex mu;
    bool closed = false;  // guarded by mu; set before the core's tasks are awaited
    std::map<std::pair<std::string, SharedSync>, std::shared_ptr<Timer>> armed;  // guarded by mu
  };
  const std::shared_ptr<SyncRetries> syncRetries_ = std::make_shared<SyncRetries>();
  friend class SharedSyncTestPeer;

  // [SECTION] Account limits (limits/limits.cpp)
 public:
  // The limits of each server by server ID, in memory only; guarded by Mu.
  std::map<std::string, core::Limits> Limits;
  // Any thread, without Mu; each runs for seconds (start it on a task).
  // Loads the server's limits (the proxy read, or its refresh) and sends its alerts.
  void LoadLimits(const std::string& server_id);
  void RefreshLimits(const std::string& server_id);
  // Stores (or, without a value, removes) the alert rule of one limit; saves.
  void SetLimitRule(const std::string& server_id, const std::string& group_key, std::optional<int64_t> value);
  // An urgent toast (one that stays until closed) on a task of its own.
  void notifyUrgent(std::string title, std::string body);
  // Caller holds Mu.
  // The rule of a limit, else the default threshold.
  int64_t LimitThreshold(const std::string& server_id, const std::string& group_key) const;
  // Windows low right now over every server's record; 0 with alerts off.
  size_t LimitWarnings() const;
  // Caller holds Mu for writing: decides and records one server's alerts.
  std::vector<LimitAlert> limitAlertsLocked(const std::string& server_id, TimePoint now);

 private:
  friend class LimitsTestPeer;

  // [SECTION] Executor requests in dialogues (executor/*.cpp)
 public:
  // Any thread, without Mu; each blocks while it talks to the agent.

  // One executor action ("nolt/executors/" + action) on the connection
  // generation the caller saw, at most 30 s; the reply's result decoded into
  // out. The client the call went over on success. A failure's text is the
  // user's; ExecutorCallCode gives the agent's code of an error reply.
  template <class T>
  Result<std::shared_ptr<rpc::Client>> CallExecutor(const std::string& server_id, int64_t generation,
                                                    std::string_view action, const Json& params, T& out) {
    RawJson raw;
    auto c = callExecutorRaw(server_id, generation, action, params, raw);
    if (!c) return c;
    T decoded{};
    if (!DecodeJson(raw.bytes(), decoded, kGoDecode)) return Fail(std::string(kExecBadReply));
    out = std::move(decoded);
    return c;
  }
  Result<std::shared_ptr<rpc::Client>> callExecutorRaw(const std::string& server_id, int64_t generation,
                                                       std::string_view action, const Json& params, RawJson& raw);
  // Sends "approve", "approve_always" or "reject" for the approval a card
  // shows and applies the agent's answer to the store.
  DecisionStatus DecideExecutorApproval(const ExecutorApproval& approval, std::string_view decision);
  // Revokes the permanent rule an auto-run approval names.
  Status RevokeExecRule(const ExecutorApproval& approval);
  Status RevokeSystemPowerShellRule(const ExecutorApproval& approval);
  // The output of a SYSTEM PowerShell job, checked against the card's record.
  Result<SystemPowerShellResult> ExecutorSystemPowerShellResult(const ExecutorApproval& approval);
  // Loads a server's waiting approvals; returns at once while another task's
  // load loop runs (that loop loads once more).
  void LoadExecutorApprovals(const std::string& server_id);
  // Pages in a dialogue's approval history; at once while its loop runs.
  void LoadExecutorHistory(const std::string& key);
  // Reloads every history of the server with a state or a loaded dialogue.
  void refreshExecutorHistories(const std::string& server_id);
  // Takes Mu for reading: the card's record is the stored one, on the current
  // connection, exact, and (Usable) still waiting / (UsableResult) of kind
  // "system-powershell".
  bool ExecutorApprovalUsable(const ExecutorApproval& approval) const;
  bool ExecutorApprovalUsableResult(const ExecutorApproval& approval) const;

  // Caller holds Mu.
  // Every stored approval of a dialogue, oldest job first.
  std::vector<const ExecutorApproval*> ExecutorApprovalsFor(const std::string& key) const;
  // The last failed history load's text of the dialogue (or of a subagent
  // dialogue shown in it); empty when none.
  std::string ExecutorHistoryError(const std::string& key) const;

  // Desktop control sessions. Reloads a server's sessions once (waits for
  // the server's other load or decision, then up to 15 s).
  void LoadGUISessions(const std::string& server_id);
  // Sends "approve", "reject" or "revoke" for the record a card showed; no
  // error only when a fresh state from the agent confirms the decision.
  Status DecideGUISession(const std::shared_ptr<const GUISession>& session, std::string_view decision);
  // Caller holds Mu. The record is the stored one, its server online at its
  // generation and offering sessions.
  bool GUISessionCurrent(const GUISession& session) const;
  // Every session of a dialogue, oldest first.
  std::vector<std::shared_ptr<const GUISession>> GUISessionsFor(const std::string& key) const;
  // The sessions that wait for the user, by key.
  std::vector<std::shared_ptr<const GUISession>> PendingGUISessions() const;
  bool HasPendingGUISession(const std::string& key) const;

  // Guarded by Mu.
  std::map<std::string, ExecutorApproval> ExecutorApprovals;  // by approval key
  std::map<std::string, std::shared_ptr<const GUISession>> GUISessions;  // by session key
  std::map<std::string, std::string> ExecutorHistoryErrors;   // by dialogue key

 private:
  friend class ExecutorTestPeer;
  void loadExecutorApprovalsOnce(const std::string& server_id, const std::shared_ptr<Host>& host);
  bool applyExecutorApprovalViewLocked(const std::string& server_id, Host& host, int64_t generation,
                                       TimePoint start, ExecutorApprovalView view);
  void mergeExecutorCardLocked(ExecutorApproval approval, int64_t revision, bool from_history);
  void scheduleExecutorApprovalsLocked(const std::string& server_id, const std::shared_ptr<Host>& host,
                                       Duration delay);
  void removeExecutorApprovalLocked(const std::string& key);
  // The dialogues of the server's approvals and desktop sessions: the ones
  // whose status a change of them can turn.
  std::vector<SharedText> executorDialoguesLocked(const std::string& server_id) const;
  // Notes a change of the server's approvals or desktop sessions: the
  // dialogues of those before it (before) and of those now.
  void changedExecutorDialoguesLocked(const std::string& server_id, std::vector<SharedText> before);
  bool executorShownLocked(const std::string& server_id, const std::string& thread_id) const;
  bool applyExecutorDecisionView(const std::string& server_id, const std::shared_ptr<rpc::Client>& c,
                                 int64_t generation, TimePoint sent, ExecutorApprovalView view);
  std::string decidedAfter(const ExecutorApproval& approval, TimePoint since);
  bool savedRule(const ExecutorApproval& approval) const;
  void loadExecutorHistory(const std::string& key);
  std::map<std::string, int64_t> executorCardRevisions;                // by approval key
  std::map<std::string, int64_t> executorAnnounced;                    // approval key -> its expiry
  std::map<std::string, executorHistoryState> executorHistory;         // by dialogue key
  bool loadGUISessions(const std::string& server_id, const std::shared_ptr<Host>& host);
  void mergeGUISessionsLocked(const std::string& server_id, int64_t generation,
                              std::vector<executor::GUISession> sessions,
                              const std::vector<executor::Executor>& executors);
  void scheduleGUISessionsLocked(const std::string& server_id, const std::shared_ptr<Host>& host);
  void stopGUITimerLocked(Host& host);

  // [SECTION] Reminders (reminders/reminders.cpp)
 public:
  // Every visible reminder of every configured server, ordered by due time;
  // copies with ServerID set. Caller holds Mu.
  std::vector<Reminder> Reminders() const;
  // Stores the callback that opens a reminder (a toast's click). A toast
  // raised before it was given opens through it when clicked.
  void SetReminderOpener(ReminderOpener open);
  // Reloads a server's list; the error is dropped.
  void LoadReminders(const std::string& server_id);
  // Creates or changes a reminder on its server.
  Status SaveReminder(const Reminder& r);
  // One reminder method against one server, one at a time per server:
  // applies the list it returns and shows the toasts of newly fired ones.
  Status reminderCall(const std::string& server_id, std::string_view method, const Json& params);

  // Guarded by Mu.
  std::map<std::string, std::string> reminderErrors;  // server -> last failed call's text; never saved

 private:
  // The opener a toast looks up when it is clicked; toasts may outlive the core.
  struct ReminderOpenerCell {
    std::mutex mu;
    ReminderOpener open;
  };
  const std::shared_ptr<ReminderOpenerCell> reminderOpen = std::make_shared<ReminderOpenerCell>();
  // The list to announce; none when the list is older than the stored one.
  std::optional<std::vector<Reminder>> applyRemindersLocked(const std::string& server_id, int64_t revision,
                                                            std::vector<Reminder> list);
  void notifyReminders(const std::vector<Reminder>& list);
  friend class RemindersTestPeer;

  // [SECTION] Text macros and the library sync (macros/)
 public:
  // Live macros for a dialogue's scope: the global ones, and with a project
  // path (not the server's general folder) those of that project; in list
  // order. TextMacros takes Mu for reading; the Locked form runs under it.
  std::vector<TextMacro> TextMacros(const std::string& server_id, const std::string& project_path) const;
  std::vector<TextMacro> TextMacrosLocked(const std::string& server_id, const std::string& project_path) const;
  // Creates (empty ID) or changes a macro; the state file is written at once.
  // Takes saveMu, then Mu.
  Status SaveTextMacro(const TextMacro& macro);
  // Turns the macro into a tombstone; the state file is written at once.
  Status DeleteTextMacro(const std::string& id);

  // The scope of a slash action opened for a dialogue now. Caller holds Mu.
  Result<SlashScope> CaptureSlashScopeLocked(const std::string& key) const;
  // ValidateSlashScopeLocked under a read lock of its own.
  Status ValidateSlashScope(const SlashScope& scope) const;
  // Why a catalog row cannot run now; "" when it can. Caller holds Mu.
  std::string SlashActionReasonLocked(const SlashScope& scope, const SlashCommand& row) const;
  // A new task's first message sent as plain text, without the slash check.
  Status SendAsText(const std::string& key, std::string_view text, const std::string& model,
                    const std::string& effort);
  // Confirms the composer's literal send: the stored draft must still equal
  // the snapshot; the editor text is written into it; a copy is returned.
  Result<core::Draft> PrepareLiteralDraft(const std::string& key, const std::string& text,
                                          const core::Draft& expected);

  // Caller holds Mu for writing: a stamp later than every stamp held (and
  // than after, a stamp made but not stored yet).
  std::string nextLibraryVersionLocked(std::string_view after = {}) const;
  // Caller holds Mu: the library sent to a server (no reads past kMaxLibraryReads).
  LibrarySnapshot librarySnapshotLocked(const std::string& server_id) const;
  // Caller holds Mu for writing: merges a server's reply, all or nothing.
  void mergeLibraryLocked(const std::string& server_id, const LibrarySnapshot& reply);

  // Guarded by Mu: per server, the tombstones (ID, NUL, stamp) its last
  // merged reply held; a tombstone every server it goes to holds may be
  // purged when the list needs room.
  std::map<std::string, std::set<std::string>> libraryAcks;

 private:
  // Caller holds saveMu and Mu for writing.
  Status persistTextMacrosLocked(std::vector<TextMacro> list);
  // Drops acknowledged tombstones, oldest stamp first, until list has at
  // most limit records (or none is left to drop).
  void purgeTombstonesLocked(std::vector<TextMacro>& list, size_t limit) const;

 // [SECTION] Claude runtimes and sessions (claude/claude_runtime.cpp)
 public:
  // Any thread, without Mu.

  // Creates or restarts the server's runtime and its polling task; nothing
  // when the server is unknown or disabled, the core stopped, connections
  // not allowed now, or the runtime already running.
  void StartClaude(const std::string& server_id);
  // Stops the task, marks the runtime "disconnected", clears its catalogs and
  // closes its connection; sessions stay.
  void StopClaude(const std::string& server_id);
  void StopAllClaude();
  // Reloads both catalogs (20 s) and lists the sessions; the model error.
  Status RefreshClaude(const std::string& server_id);
  // Makes the key the viewed dialogue and reads that session once (20 s).
  void ViewClaude(const std::string& key);
  // The server runtime's controller; null without a runtime.
  std::shared_ptr<ClaudeSessionsController> ClaudeController(const std::string& server_id) const;
  // Stores the composer text of a Claude dialogue; saved.
  void SetClaudeDraft(const std::string& key, const std::string& text);
  // Sends the stored composer text of a Claude dialogue as its next turn.
  // The text is cleared only once the agent accepted it; any other outcome
  // leaves it, and an open one comes back in *open for a later check.
  Status SendClaudeDraft(const Context& ctx, const std::string& key, std::shared_ptr<ClaudeAction>* open = nullptr);
  // Replaces how Claude channels are opened (tests); before Start.
  void SetClaudeDialer(Dialer dial);
  // Caller holds Mu: the stored composer text of a Claude dialogue.
  std::string ClaudeDraftLocked(const std::string& key) const;

  // Runtimes by server identifier; guarded by Mu.
  std::map<std::string, std::shared_ptr<ClaudeRuntime>, std::less<>> Claude;

  // [SECTION] Runtime handoff (claude/runtime_handoff.cpp); none expects Mu.

  // The client for a source reference over the connection of its runtime.
  Result<RuntimeHandoffClient> RuntimeHandoffClientFor(const std::string& server_id, const RuntimeHandoffRef& source);
  // Makes sure the core knows the target dialogue of a switch.
  Status LoadRuntimeHandoffTarget(const Context& ctx, const std::string& server_id, const RuntimeHandoffRef& target);
  // Copies of the saved aliases and pending attempts (read lock).
  std::pair<std::map<std::string, RuntimeHandoffAlias>, std::map<std::string, RuntimeHandoffPending>>
  RuntimeHandoffState() const;
  // Records the attempt and writes the state file before returning.
  Status SaveRuntimeHandoffAttempt(const std::string& server_id, const std::string& effort,
                                   const RuntimeHandoffSwitch& attempt);
  // Records the chain's aliases and drops the attempt, in one written change.
  Status FinishRuntimeHandoffAttempt(const std::string& server_id, const RuntimeHandoffLink& link,
                                     const RuntimeHandoffSwitch& attempt);
  Status SaveRuntimeHandoffAliases(const std::string& server_id, const RuntimeHandoffLink& link);
  // Moves the composer draft from the source dialogue to the target one.
  RuntimeHandoffDraftResult CopyRuntimeHandoffDraft(const std::string& server_id, const RuntimeHandoffRef& source,
                                                    const RuntimeHandoffRef& target);

 private:
  Result<std::shared_ptr<ClaudeConnection>> dialClaude(const Context& ctx, const std::string& server_id);
  // The runtime's connection: each step runs on a task of the core and
  // arms the next on the clock; the last closes done.
  void runClaude(const Context& run, const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                 const std::shared_ptr<Chan<int>>& done);
  void pollClaude(const Context& run, const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                  const std::shared_ptr<Chan<int>>& done, int tick);
  void lostClaude(const Context& run, const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                  const std::shared_ptr<Chan<int>>& done, const Error& err);
  // Starts step on a task of the core after d, or as soon as run ends.
  void afterClaude(const Context& run, Duration d, std::function<void()> step);
  void setClaudeStatus(const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                       const std::string& status, const std::string& error);
  void setClaudeCatalogErrors(const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt,
                              const Status& models, const Status& projects);
  void syncClaude(const std::string& server_id, const std::shared_ptr<ClaudeRuntime>& rt);
  void stopClaudeLocked(ClaudeRuntime& rt);
  // The background expiry: every runtime stopped without closing (the
  // ending task closes its controller).
  void expireClaudeRuntimesLocked();
  // Removal of a server: its runtime, saved sessions, drafts and handoffs.
  void forgetClaudeServerLocked(const std::string& server_id);
  void forgetRuntimeHandoffsLocked(const std::string& server_id);
  // The sidebar entries of every known Claude session.
  void rebuildClaudeNavLocked();
  Status updateRuntimeHandoffState(const std::string& server_id,
                                   const std::function<Status(std::map<std::string, RuntimeHandoffAlias>&,
                                                              std::map<std::string, RuntimeHandoffPending>&)>& change);

  Dialer claudeDial_ = ClaudeRelayDialer();  // guarded by Mu
  std::map<std::string, Thread> claudeNav_;  // guarded by Mu

  // [SECTION] Codex tasks (tasks/)
 public:
  // Any thread, without Mu; each talks to the server outside Mu.

  // Reads the dialogue's goal ("thread/goal/get") into its record; without
  // force only until one read of the connection succeeded.
  void LoadTaskGoal(const std::string& key, bool force);
  // Sets the goal (objective and budget when with_objective, the status when
  // given) or clears it, then reads it again.
  Status ChangeTaskGoal(const std::string& key, std::string_view objective, std::optional<int64_t> budget,
                        const std::string& status, bool clear, bool with_objective,
                        const std::vector<SlashScope>& scopes);
  // The skills Codex offers for a folder of the server.
  Result<SkillCatalog> LoadCodexSkills(const std::string& server_id, const std::string& cwd, bool force_reload);
  // Stores the skills chosen for the dialogue's next message (enabled ones, once each).
  Status SelectSkills(const std::string& key, const std::vector<CodexSkill>& skills,
                      const std::vector<SlashScope>& scopes);
  // Copies the dialogue up to a completed turn into a new dialogue named
  // name; the new key is returned once recorded, also with an error.
  TaskResult ForkTask(const std::string& key, const std::string& turn_id, std::string_view name,
                      const std::vector<SlashScope>& scopes);
  // Starts a review of target in a review dialogue; its key is returned once
  // known, also with an error.
  TaskResult ReviewTask(const std::string& key, const Json& target, const std::vector<SlashScope>& scopes);
  // Whether a fork at the turn (kFork) or a review (kReview) of the dialogue
  // is held by a mark whose creating call's outcome stayed open. Caller holds
  // Mu (reading is enough).
  bool TaskAttemptStuck(const std::string& key, TaskAttemptKind kind, const std::string& turn_id = {}) const;
  // The user confirmed TaskAttemptClearQuestion: the mark goes, on disk too,
  // and the next attempt calls the server again.
  Status ClearTaskAttempt(const std::string& key, TaskAttemptKind kind, const std::string& turn_id = {});
  // Writes the whole state file now with the dialogue's record persisted.
  Status saveTaskJournal(const std::string& key);

  // The skill items of the dialogue's selection, checked against a fresh
  // catalog; called by the send before its call.
  Result<SkillInput> taskSkillInput(const std::string& key);

  // Caller holds Mu for writing.
  CodexTaskState& taskLocked(const std::string& key);
  // Applies a plan or goal notification; true when it was one of these.
  bool taskEventLocked(const std::string& key, std::string_view method, const Json& params);
  // The send's message carried selection: the dialogue's choice goes when unchanged.
  void acknowledgeSkillsLocked(const std::string& key, const std::vector<Json>& selection);
  // Task records of every dialogue under "codexTasks" (at open).
  void createLiveTasksLocked();
  // Caller holds Mu: a goal change, fork or review of the dialogue runs.
  bool taskBusyLocked(const std::string& key) const;
  void persistTasksLocked(const std::string& key);
  // A dialogue that a fork or review created, made before Mu is taken: the
  // thread object without its turns, and the turns with their side index.
  struct TaskThread {
    Json data;
    std::vector<Json> turns;
    TurnIndex index;
  };
  static TaskThread taskThreadOf(const Json& thread);
  // Puts it into the model; null when the thread object has no id.
  const Thread* registerTaskThreadLocked(const std::string& server_id, TaskThread thread, int64_t generation);

  // Task records by dialogue key; guarded by Mu.
  std::map<std::string, CodexTaskState> Tasks;

 private:
  friend class TasksTestPeer;
  // The attempt mark just set goes to disk, then the connection and checks
  // are tried; on failure rollback runs and the disk follows.
  Status prepareTaskMutation(const std::string& key, const std::string& server_id, const HostClient& link,
                             const std::function<void()>& rollback, const std::vector<std::function<Status()>>& checks);
  // Ends a Busy operation: the flag goes, the record is persisted and the
  // journal written (its failure ignored).
  void releaseTaskBusy(const std::string& key);
  Status completeTaskReview(const std::string& key, const std::string& review_id, const std::string& target);
  void forgetServerTasksLocked(const std::string& server_id);

  // [SECTION] Codex workspace (workspace/)
 public:
  // Any thread, without Mu; each talks to the server outside Mu.

  // Creates the dialogue's workspace state (restored from its snapshot) and
  // brings it to the current connection; no change signal.
  void EnsureWorkspaceState(const std::string& key);
  // The user checked the outcome of an uncertain agent mutation: the mark
  // goes, on disk first.
  Status AcknowledgeWorkspaceAgentOutcome(const std::string& key);
  // The user checked a compaction of unknown outcome: it counts as ended, on
  // disk first, and a new one may be sent.
  Status AcknowledgeWorkspaceCompaction(const std::string& key);
  // The one road to the agent's git, worktree and task-queue methods: every
  // agent mutation is journalled with its "operationId" and refused while an
  // earlier outcome is open. Blocks up to 90 s plus two journal writes.
  WorkspaceCall CallWorkspace(const std::string& key, std::string_view method, const Json& params);
  // Asks Codex to compact the dialogue's context ("thread/compact/start").
  WorkspaceStatus CompactWorkspace(const std::string& key, const std::vector<SlashScope>& scopes);
  // Chooses the service tier of the dialogue's next turns with model (a
  // model-list entry); an empty tier is the model's default. Sends nothing.
  Status SelectWorkspaceTier(const std::string& key, const Json& model, const std::string& tier,
                             const std::vector<SlashScope>& scopes);
  // Rebuilds the dialogue's subagents from its loaded history.
  void CollectWorkspaceAgents(const std::string& key);
  // One page of a subagent's dialogue, newest page first (empty cursor).
  WorkspaceResult<WorkspaceChildHistory> ReadWorkspaceChild(const std::string& key, const std::string& child,
                                                            const std::string& cursor);
  // Writes the whole state file now with the dialogue's snapshot folded in;
  // its errors are the bare journal texts.
  Status saveWorkspaceJournal(const std::string& key);
  // One Codex app-server request of the workspace (30 s): the checks run
  // under Mu for reading just before it is written; failures are sorted as
  // refused, unsupported or (for a mutating one) uncertain.
  WorkspaceResult<Json> workspaceRequest(const std::string& server_id, std::string_view method, const Json& params,
                                         bool mutating, const std::vector<std::function<Status()>>& checks);

  // Caller holds Mu for writing.

  // The dialogue's state, created (and restored) when missing, brought to
  // the host's connection generation.
  CodexWorkspaceState& workspaceLocked(const std::string& key);
  // Folds the live state's snapshot into "codexWorkspace".
  void persistWorkspaceLocked(const std::string& key);
  // Routes one server message of the current connection into the states.
  void workspaceEventLocked(const std::string& server_id, std::string_view method, const Json& params);

  // Caller holds Mu (reading suffices): the dialogue's state or null; never
  // creates one.
  const CodexWorkspaceState* WorkspaceState(const std::string& key) const;

  // Workspace states by dialogue key; guarded by Mu.
  std::map<std::string, CodexWorkspaceState> Workspace;

 private:
  friend class WorkspaceTestPeer;
  // States of every key saved under "codexWorkspace" (at open).
  void createLiveWorkspacesLocked();
  // The saved snapshots normalised, then those of every live state.
  void rebuildWorkspaceSnapshotsLocked(State& out) const;
  void forgetServerWorkspacesLocked(const std::string& server_id);
  // Caller holds Mu: the dialogue's reply is running.
  bool dialogueAnsweringLocked(const std::string& key) const;

 public:
  // [SECTION] Subagents (subagents/)

  // Any thread; take Mu themselves. Reads a subagent's own thread and stores
  // it (force: even when read less than 4 s ago or when it has ended).
  void PollSubagent(const std::string& key, bool force, TimePoint parent_last);
  // Fetches the collab tasks of the parent's calls (at most 64 at once).
  void LoadCollabTasks(const std::string& parent_key, const std::vector<std::string>& call_ids);

  // Caller holds Mu.
  // Whether a poll of the subagent thread is due at now.
  bool SubagentNeedsPoll(const std::string& key, TimePoint now, TimePoint parent_last) const;
  // The polled record of a subagent thread; null when none.
  const SubagentThread* Subagent(const std::string& key) const;
  // The calls whose collab tasks may be asked for now, in the given order.
  std::vector<std::string> MissingCollabTasks(const std::string& server_id, const std::vector<std::string>& call_ids) const;
  // The fetched task of a call; none when not fetched.
  std::optional<CollabTask> CollabTaskFor(const std::string& server_id, const std::string& call_id) const;

  // Guarded by Mu; never emptied while the program runs (a removed server's
  // parents go with it).
  std::shared_ptr<SubagentStore> subagents;
  std::map<std::string, std::string> subagentParents;  // subagent dialogue key -> parent thread id
  friend class SubagentsTestPeer;

 public:
  // [SECTION] Integration catalogs and actions (integrations/)
  // Whether the host exists, is online and has the generation. Caller holds Mu.
  bool integrationHostLocked(const std::string& server_id, int64_t generation) const {
    auto it = hosts.find(server_id);
    return it != hosts.end() && it->second->Status == HostOnline && it->second->Generation == generation;
  }

 public:
  friend class LiveTestPeer;
  friend class CoreTestPeer;
  friend class QuestionsTestPeer;
};

}  // namespace nolt::core
