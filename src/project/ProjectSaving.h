#pragma once

// Saving the editor model as "project.json" in its project folder. The snapshot is taken on the
// main thread; encoding and the atomic write run on a worker. Writes for one document run one at a
// time, and a save requested while another is running replaces the one still waiting, so the
// newest snapshot is the one that lands and an older one never overwrites it.

#include "core/Result.h"
#include "project/Project.h"
#include "project/ProjectSnapshot.h"

#include <QString>
#include <QUrl>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

class EditorState;

// The whole edit as a document record, read through the model's accessors; changes nothing.
ProjectSnapshot makeProjectSnapshot(const QString& name, const EditorState& state);

// Media paths inside the project folder become "./" + the rest (plain text comparison).
void relativizeProjectMediaPaths(ProjectSnapshot& snapshot, const QUrl& folderURL);

// Encodes and writes atomically (temporary file in the same folder, then rename). A failure leaves
// the previous file as it was; a missing folder is not created again. A link, FIFO or device in the
// document's place is replaced itself, never written through.
Status writeProjectDocument(ProjectSnapshot snapshot, const QString& targetPath);

using SaveCompletion = std::function<void(Status)>;

// Snapshot now, write in the background; `completion` runs on the main thread once the write that
// carries this snapshot (or a newer one that replaced it) has ended, with its result.
void saveProject(const Project& project, const EditorState& state, SaveCompletion completion = {});

class ProjectDocumentWriter {
public:
    static ProjectDocumentWriter& shared();

    void write(const QString& targetPath, ProjectSnapshot snapshot, SaveCompletion completion);
    // Blocks until no write is running or waiting (application quit, tests).
    void waitForIdle();

private:
    struct Pending {
        ProjectSnapshot snapshot;
        std::vector<SaveCompletion> completions;
    };
    struct Queue {
        bool running = false;
        std::optional<Pending> pending;
    };

    void drain(const QString& targetPath);

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::map<QString, Queue> m_queues;
};

} // namespace kelvara
