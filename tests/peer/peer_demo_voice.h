// The demo agent's speech: transcription of uploaded voice recordings
// ("nolt/attachments/transcribe", announced by the capabilities) and a short
// spoken answer for "nolt/speech/synthesize".
#pragma once

#include <string_view>

#include "peer/peer_agent.h"

namespace nolt::testpeer {

// What the demo hears in every recording.
inline constexpr std::string_view kDemoTranscript = "Проверьте, пожалуйста, сборку ещё раз.";

// Installs the methods; the capabilities answer with transcription on.
void InstallDemoVoice(TestAgent& agent);

}  // namespace nolt::testpeer
