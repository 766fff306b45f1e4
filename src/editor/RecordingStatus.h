#pragma once

// The state of a recording session, shared by the recording controller and the recording bar.

namespace kelvara {

enum class RecordingStatus { idle, recording, paused, stopping };

} // namespace kelvara
