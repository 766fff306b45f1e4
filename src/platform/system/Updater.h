#pragma once

// The application's update-check object. For now it carries only the persisted "check for
// updates automatically" choice; the checks themselves come with the application shell.

namespace kelvara {

class UpdaterController {
public:
    // Created on first use and kept for the life of the process.
    static UpdaterController& shared();

    // Kept in the user defaults under "updater.automaticallyChecksForUpdates"; off until chosen.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool enabled);

private:
    UpdaterController() = default;
};

} // namespace kelvara
