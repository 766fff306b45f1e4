#pragma once

// How the menu commands and the settings window reach the recording bar's controller: a
// process-wide registry that holds it weakly, so it never keeps the controller alive and empties
// by itself when the controller goes. Main thread only.

#include <memory>

namespace kelvara {

class RecordingManager;

class RecordingManagerBridge {
public:
    static RecordingManagerBridge& shared();

    std::shared_ptr<RecordingManager> manager() const { return m_manager.lock(); }
    void setManager(const std::shared_ptr<RecordingManager>& manager) { m_manager = manager; }

private:
    std::weak_ptr<RecordingManager> m_manager;
};

} // namespace kelvara
