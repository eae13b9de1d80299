// What of an answer's Markdown is read aloud, and how it is cut into pieces
// for the network synthesisers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::core {

// The longest piece one synthesis request carries.
inline constexpr size_t kSpeechPieceChars = 600;

// The speakable text of Markdown: code blocks and tables replaced by a short
// note; links, images, emphasis, headings, list and quote marks removed.
std::string SpeechText(std::string_view markdown);
// Pieces of at most max characters, cut at a line or sentence end (else at
// a space, else hard), each trimmed.
std::vector<std::string> SpeechChunks(std::string_view text, size_t max);

}  // namespace nolt::core
