// Opening links that the user clicks: images the chat can show go to the
// image viewer, paths and server documents to the document panel, and
// everything else to the desktop's default application, server documents
// after a download into a temporary folder of their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::ui {

// Opens an address or a local path outside the program; replaceable (tests),
// launchLink unless set.
using LinkLauncher = std::function<Status(const std::string& address)>;
// Any thread (read by the tasks that open links); set it before the window opens.
LinkLauncher& linkLauncher();

// Asks the desktop to open an address or a local path and waits for it.
// Errors: "пустой адрес", "системное приложение не открыло ссылку: …".
Status launchLink(const std::string& address);

// The parts of a link that the routing looks at, parsed as a URL with the
// rules of Go's net/url.
struct ParsedLink {
  std::string scheme;  // lower case; empty for a relative reference
  bool userinfo = false;  // a name (with or without a password) before the host
  std::string path;    // unescaped; empty for an opaque link such as mailto:
};
Result<ParsedLink> parseLink(std::string_view link);

// Whether the chat shows the link as an image: a "data:image/" address, or
// an http, https, file, sandbox or relative address whose path ends in .png,
// .jpg, .jpeg, .webp, .gif or .bmp (any case).
bool isChatImageLink(std::string_view link);

// What link routing needs of the interface and the core.
struct LinkServices {
  // Downloads a server document into dir; returns its local path.
  std::function<Result<std::string>(const std::string& server, const std::string& link,
                                    const std::string& folder, const std::string& dir)>
      downloadRemoteDocument;
  // The image viewer and the document panel.
  std::function<void(const std::string& server, const std::string& link, const std::string& folder)> openImage;
  std::function<void(const std::string& server, const std::string& link, const std::string& folder)> openDocument;
  // The send error shown above the composer (any thread).
  std::function<void(const std::string& text)> setSendErr;
  // Starts a background task; empty: the shared pool.
  std::function<void(std::function<void()>)> go;
  // Asks the user whether to open a downloaded file that may run as a
  // program, naming it; exactly one of open and cancel runs afterwards.
  // Empty: such files are not opened.
  std::function<void(const std::string& name, std::function<void()> open, std::function<void()> cancel)>
      askOpenRunnable;
};

// Whether the system's application may run a file of this name as a program:
// executables, scripts, installers and shortcuts by extension (any case).
bool runnableFileName(std::string_view name);

// Opens a link outside the program; may take seconds (a download), so it
// runs on a background task. A failed download or launch leaves no folder.
// A downloaded file that may run as a program opens only after the user
// agrees (askOpenRunnable); until then Ok is returned and the folder kept.
Status openLink(const LinkServices& s, const std::string& server, const std::string& link,
                const std::string& folder);

// Opens a clicked link in the context of a server and dialogue folder; runs
// in a frame and only starts the task; failures become the send error.
void openContextLink(const LinkServices& s, const std::string& server, const std::string& link,
                     const std::string& folder);

// The folder a conversation link resolves against: the dialogue's "cwd", "/"
// when that is missing or empty.
inline std::string dialogueFolder(std::string_view cwd) { return cwd.empty() ? "/" : std::string(cwd); }

}  // namespace nolt::ui
