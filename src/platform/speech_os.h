// What each platform's body gives the speaker: its current call's work.
#pragma once

#include <memory>

#include "platform/speech.h"

namespace nolt::speech {

// A new current call, with no work started yet.
std::shared_ptr<Speaker::Job> newJob();
// Marks the job stopped and ends its process or sound at once. Called under
// the speaker's mutex.
void stopJob(Speaker::Job& job);

}  // namespace nolt::speech
