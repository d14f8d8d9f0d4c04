#pragma once
// The built-in demo console ("demo" or "mock" as the mixer address): sixteen named channels and
// a fixed input routing, so the mixer page and the gain panel work without hardware. No thread
// and no network: the gain panel acts on this state directly and its meter moves by itself.
#include "mixer/mixer_state.h"

namespace zx::mixer {

// Host "demo", model "X32 Producer", firmware "V4.06", connected, the sixteen channels.
MixerStatus demo_console();

// Mode Demo with the demo console's content, channel 3 selected and its input resolved.
MixerState demo_mixer();

// The selected channel's input on the demo console (state locked by the caller): its source is
// its own number (0 for channels 13 and 14), the routing blocks 0, 4, 10 and 16; a head amplifier
// starts at 24 dB, a trim at 0 dB.
void resolve_demo_input(MixerState& state);

}  // namespace zx::mixer
