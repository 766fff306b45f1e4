#pragma once

// The one queue through which an open project is saved: the periodic save, the save before
// closing or replacing the editor, the save before quitting and the save of a renamed project
// all pass through it, one at a time and in the order asked. Requests that arrive while a save is
// running are served together by one later save, which takes the model's state when it starts,
// so the last save to land always carries the newest state and an older one never overtakes it.
// Main thread only.

#include "core/Result.h"

#include <functional>
#include <memory>
#include <vector>

namespace kelvara {

enum class SaveReason { periodic, close, quit, rename };

class SaveQueue {
public:
    // Starts one save of the model as it is now and calls `done` (on the main thread) with its
    // result when the write has ended.
    using StartSave = std::function<void(std::function<void(Status)> done)>;
    using Completion = std::function<void(Status)>;

    explicit SaveQueue(StartSave startSave);
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // A periodic save: dropped (false) while another save is running or waiting.
    bool requestPeriodic();
    // A save whose completion someone waits for; served by a save that starts after this call.
    void request(SaveReason reason, Completion done);

    bool isBusy() const { return m_running || !m_waiting.empty(); }
    // How many saves have been started (tests, diagnostics).
    int startedSaves() const { return m_started; }

private:
    void startNext();
    void finished(Status status);

    StartSave m_startSave;
    bool m_running = false;
    std::vector<Completion> m_current;
    std::vector<Completion> m_waiting;
    bool m_waitingPeriodic = false;
    int m_started = 0;
    // A save that ends after the queue is gone finds this expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace kelvara
