#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

// The bounded undo and redo stacks of one editor. It stores snapshots only; taking and restoring
// them is the editor's work.
template <typename Snapshot>
class UndoHistory {
public:
    static constexpr std::size_t maximumSnapshots = 50;

    const std::vector<Snapshot>& undoSnapshots() const { return m_undo; }
    const std::vector<Snapshot>& redoSnapshots() const { return m_redo; }

    // Set while a snapshot is being restored, so that the edits the restore makes record nothing.
    bool isRestoring() const { return m_restoring; }
    void setRestoring(bool restoring) { m_restoring = restoring; }

    // Set from the start to the end of a gesture, which recorded its one step when it began.
    bool isGestureOpen() const { return m_gestureOpen; }
    void setGestureOpen(bool open) { m_gestureOpen = open; }

    // A new step: the oldest falls off past the bound, and the redos are forgotten.
    void record(Snapshot snapshot)
    {
        m_undo.push_back(std::move(snapshot));
        while (m_undo.size() > maximumSnapshots)
            m_undo.erase(m_undo.begin());
        m_redo.clear();
    }

    // The step to go back to, with `current` kept for redo; nothing when there is none.
    template <typename TakeCurrent>
    std::optional<Snapshot> stepBack(TakeCurrent&& current)
    {
        return step(m_undo, m_redo, current);
    }
    template <typename TakeCurrent>
    std::optional<Snapshot> stepForward(TakeCurrent&& current)
    {
        return step(m_redo, m_undo, current);
    }

    // Runs `change` on every stored snapshot of both stacks.
    template <typename Change>
    void forEachSnapshot(Change&& change)
    {
        for (auto& snapshot : m_undo)
            change(snapshot);
        for (auto& snapshot : m_redo)
            change(snapshot);
    }

private:
    template <typename TakeCurrent>
    static std::optional<Snapshot> step(std::vector<Snapshot>& from, std::vector<Snapshot>& to, TakeCurrent& current)
    {
        if (from.empty())
            return std::nullopt;
        Snapshot snapshot = std::move(from.back());
        from.pop_back();
        to.push_back(current());
        return snapshot;
    }

    std::vector<Snapshot> m_undo;
    std::vector<Snapshot> m_redo;
    bool m_restoring = false;
    bool m_gestureOpen = false;
};

} // namespace kelvara
