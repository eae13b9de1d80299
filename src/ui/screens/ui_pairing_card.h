// The pairing card of the servers screen: the name and link fields, paste
// from the clipboard, the check of the link and the pairing task with its
// step list. UI thread; the frame holds Core::Mu for reading.
#pragma once

#include <string>

#include "ui/kit/kit_layout.h"

namespace nolt::ui {

class App;

// Handles the card's input, then draws it. Called while pairOpen is set.
Dims pairCard(App& a, Ctx& ctx);

// Empties both fields after a successful pairing; every frame of the
// servers screen, whether the card is open or not.
void takePairingOutcome(App& a);

// The servers screen's header button: flips pairOpen, clears the step and
// the error, and focuses the name field when the card opens.
void togglePairCard(App& a, Ctx& ctx);

// The pairing task's body: Pair with a 90 s deadline; steps and the outcome
// are written under App's lock, each followed by a redraw.
void runPairing(App& a, const std::string& link, const std::string& name);

}  // namespace nolt::ui
