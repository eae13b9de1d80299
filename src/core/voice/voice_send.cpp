// A voice message: the recording goes to the agent in 64 KiB pieces
// ("nolt/attachments/begin", "chunk", "finish", one attempt each), a transcript
// is made on this PC or by the agent, and the message is sent as one text
// item naming the uploaded file with the transcript under it. The recording
// is deleted once the message is sent; on any failure it stays for the user.
#include <cstdio>

#include "base/text/strings.h"
#include "core/core.h"
#include "core/core_files.h"
#include "core/drafts/drafts_slash_catalog.h"
#include "core/drafts/drafts_upload.h"
#include "remote/cloud/cloud_encoding.h"

namespace nolt::core {
namespace {

constexpr Duration kTranscribeTimeout = std::chrono::seconds(240);
constexpr size_t kMaxUploadIDBytes = 80;
constexpr std::string_view kVoiceUpdateAgent = "для голосовых обновите агент на сервере до 0.4.2 или новее";

// The dashes go and "pc" is put in front: an id "a1-b2" would become "pca1b2". The result is cut
// to 80 bytes.
std::string uploadID(Clock& clock) {
  std::string id = "pc" + ReplaceAll(newID(clock), "-", "");
  if (id.size() > kMaxUploadIDBytes) id.resize(kMaxUploadIDBytes);
  return id;
}

}  // namespace

// Tries the folder of the state file, then the data folder, each with "voice" under it, and last
// the temporary folder itself. Empty when none of them can be had.
std::string Core::VoiceDir() const {
  if (!path_.empty()) return JoinPath(FolderOf(path_), "voice");
  if (auto dir = DataDir()) return JoinPath(*dir, "voice");
  return TempFolder().value_or(std::string());
}

// Sends a recording together with a draft. The draft is reserved for the whole upload and send,
// and released on each way out after that, whether it succeeds or fails.
Status Core::SendDraftVoiceSnapshot(const std::string& key, const std::string& wav_path, const std::string& model,
                                    const std::string& effort, core::Draft snapshot, const StatusFn& status) {
  if (SlashInput(snapshot.Text).is_command) return Fail(SlashRefusalError());
  snapshot.Files = std::vector<DraftFile>(snapshot.Files);
  // A refused reservation returns before Release exists, so a reservation that wasn't obtained
  // here is never released here.
  if (auto st = reserveDraftSend(key, snapshot); !st) return st;
  struct Release {
    Core* core;
    const std::string& key;
    // A copy, not a reference: the snapshot is moved away in the call below, before the destructor
    // needs the token.
    const std::string token;
    ~Release() { core->releaseDraftSend(key, token); }
  } release{this, key, snapshot.sendToken};
  // Text, paths and images are left empty, as the draft's own content travels in the snapshot.
  return sendVoiceFiles(key, wav_path, "", model, {}, {}, effort, status, std::move(snapshot));
}

Status Core::sendVoiceFiles(const std::string& key, const std::string& wav_path, const std::string& text,
                            const std::string& model, const std::vector<std::string>& paths,
                            const std::vector<std::string>& images, const std::string& effort,
                            const StatusFn& status_in, std::optional<core::Draft> snapshot) {
  // An absent callback becomes one that does nothing, so the steps below can report without
  // testing it.
  const StatusFn status = status_in ? status_in : [](const std::string&) {};
  if (SlashInput(text).is_command) return Fail(SlashRefusalError());
  const auto [server_view, thread_view] = SplitKey(key);
  const std::string server_id(server_view), thread(thread_view);
  // Only a check that the server can be reached, made before the recording is read and hashed.
  if (auto link = hostLink(server_id); !link) return Fail(link.error());
  auto call = [&](std::string_view suffix, const Json& params, Duration timeout) {
    return attachmentCall(server_id, suffix, params, timeout);
  };

  auto caps = call("capabilities", Json::object(), kCapabilitiesTimeout);
  // A failed call and any version other than 1 give the same advice to update the agent.
  if (!caps || NumAt(*caps, "version") != 1) return Fail(std::string(kVoiceUpdateAgent));

  auto file = ReadWholeFile(wav_path);
  if (!file) return Fail(file.error());
  if (file->missing) return Fail("нет файла записи " + wav_path);
  const std::string& wav = file->bytes;
  const int64_t size = static_cast<int64_t>(wav.size());
  // Taken over the whole recording, announced in "begin" and compared with the agent's answer at
  // the end.
  const std::string sha = Sha256Hex(wav);
  const std::string id = uploadID(*clock_);
  const std::string name = BaseName(wav_path);

  Json begin = Json::object();
  begin["id"] = id;
  begin["threadId"] = thread;
  begin["name"] = name;
  begin["mime"] = "audio/wav";
  begin["bytes"] = size;
  begin["sha256"] = sha;
  auto held = call("begin", begin, kBeginTimeout);
  if (!held) return Fail(Error::Wrap("передача голосового", held.error()));
  Json done = *held;
  // "begin" may report the file as complete, and then no piece is sent. Otherwise its offset says
  // where to start; a negative one counts as 0, and one at or past the end goes straight to
  // "finish".
  if (!BoolAt(done, "complete")) {
    for (int64_t at = std::max<int64_t>(0, NumAt(done, "offset")); at < size;) {
      status("Передача голосового · " + std::to_string(at * 100 / size) + "%");
      // With 64 KiB pieces a recording of 150000 bytes is sent up to 65536, 131072 and 150000,
      // reported as 0%, 43% and 87%. An empty recording never enters the loop, so the percentage
      // doesn't divide by zero.
      const int64_t end = std::min<int64_t>(at + static_cast<int64_t>(kUploadChunkBytes), size);
      Json chunk = Json::object();
      chunk["id"] = id;
      chunk["threadId"] = thread;
      chunk["offset"] = at;
      chunk["data"] = cloud::Base64Encode(std::string_view(wav).substr(at, end - at), cloud::Base64Form::kStd);
      auto got = call("chunk", chunk, kChunkTimeout);
      if (!got) return Fail(Error::Wrap("передача голосового", got.error()));
      // The agent must confirm exactly the end of this piece; any other offset ends the send, as
      // the next piece would not join on.
      if (NumAt(*got, "offset") != end) return Fail("сервер не подтвердил часть записи");
      at = end;
    }
    Json finish = Json::object();
    finish["id"] = id;
    finish["threadId"] = thread;
    auto fin = call("finish", finish, kChunkTimeout);
    if (!fin) return Fail(Error::Wrap("передача голосового", fin.error()));
    done = *fin;
  }
  // done is the reply of "finish", or of "begin" when nothing had to be sent; either must be
  // complete and carry the same hash before the path is used.
  if (!BoolAt(done, "complete") || StrAt(done, "sha256") != sha) return Fail("сервер не подтвердил голосовое");
  const std::string server_path = StrAt(done, "path");

  std::string transcript;
  // handled is tested rather than the text: a recognition that failed here has no text, yet the
  // agent isn't asked in its place.
  if (auto local = transcribeLocally(wav, status); local.handled) {
    transcript = std::move(local.text);
  } else if (BoolAt(*caps, "transcription")) {
    status("Расшифровка голосового…");
    Json params = Json::object();
    params["id"] = id;
    params["threadId"] = thread;
    // A failure here isn't an error: the message is sent without a transcript.
    if (auto got = call("transcribe", params, kTranscribeTimeout)) transcript = std::string(TrimSpace(StrAt(*got, "text")));
  }

  std::string voice_text = AttachmentLine(name, size, server_path);
  if (!transcript.empty()) voice_text += "\nРасшифровка: " + transcript;
  status("Отправка…");
  // With a snapshot the draft supplies the content, and text, paths and images are not used;
  // without one they are sent along with the voice item.
  Status sent = snapshot ? sendDraftSnapshot(key, model, effort, status, std::move(*snapshot), {TextItem(voice_text)})
                         : sendFiles(key, text, paths, status, SendOptions{images, model, effort, {TextItem(voice_text)}});
  // Must come before the removal: a message that wasn't sent leaves the recording on disk.
  if (!sent) return sent;
  (void)RemoveFile(wav_path);
  return Ok();
}

}  // namespace nolt::core
