#pragma once

// The application: arguments, the one running instance, the editor controller and quitting.

namespace kelvara {

int runApplication(int argc, char** argv);

} // namespace kelvara
