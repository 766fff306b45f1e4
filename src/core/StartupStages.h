#pragma once

// With KELVARA_STARTUP_STAGES set, each named stage of the program's start is printed on the error
// output with the milliseconds since the process started and the thread it was reached on, so a
// slow start can be taken apart stage by stage. Otherwise a mark costs one check.

namespace kelvara {

bool startupStagesWanted();
void markStartupStage(const char* stage);

} // namespace kelvara
