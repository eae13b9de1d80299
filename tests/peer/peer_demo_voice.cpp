/*
 * Gives the agent fixed speech answers: one transcript for each recording, and a WAV file that is
 * computed once at installation and sent as Base64.
 */
#include "peer/peer_demo_voice.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "base/json/json.h"
#include "remote/cloud/cloud_encoding.h"

namespace nolt::testpeer {
namespace {

constexpr uint32_t kRate = 16000;

void put(std::string& out, uint32_t v, int bytes) {
  // Lowest byte first, as WAV wants it: 16000 in two bytes becomes 0x80, 0x3e.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

// Half a second of two falling tones: the demo's "voice".
std::string chimeWav() {
  std::string pcm;
  const uint32_t n = kRate / 2;
  for (uint32_t i = 0; i < n; ++i) {
    const double f = i < n / 2 ? 660 : 440;
    // The amplitude of 8000 stays well inside the 16-bit range, so the cast loses nothing.
    const auto s = static_cast<int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * f * i / kRate)));
    put(pcm, static_cast<uint16_t>(s), 2);
  }
  std::string wav = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of header plus 16000 of samples gives
  // 16036.
  put(wav, static_cast<uint32_t>(36 + pcm.size()), 4);
  wav += "WAVEfmt ";
  put(wav, 16, 4);
  put(wav, 1, 2);
  put(wav, 1, 2);
  put(wav, kRate, 4);
  // Bytes per second: one channel of two-byte samples, so 32000.
  put(wav, kRate * 2, 4);
  put(wav, 2, 2);
  put(wav, 16, 2);
  wav += "data";
  put(wav, static_cast<uint32_t>(pcm.size()), 4);
  return wav + pcm;
}

}  // namespace

void InstallDemoVoice(TestAgent& agent) {
  agent.HandleResult("nolt/attachments/capabilities", Json{{"version", 1}, {"transcription", true}});
  agent.HandleResult("nolt/attachments/transcribe", Json{{"text", std::string(kDemoTranscript)}});
  agent.HandleResult("nolt/speech/synthesize",
                     Json{{"audio", cloud::Base64Encode(chimeWav(), cloud::Base64Form::kStd)}});
}

}  // namespace nolt::testpeer
