#pragma once

// The state of a recording session, shared by the recording controller and the recording bar.
// `starting`: a take was asked for and its capture is on its way; a stop asked for meanwhile ends
// it as soon as it has begun.

namespace kelvara {

enum class RecordingStatus { idle, starting, recording, paused, stopping };

} // namespace kelvara
