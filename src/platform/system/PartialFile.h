#pragma once

// A file written beside its target under a temporary name and renamed onto the target when it is
// complete, so the target is never half-written. The name, ".<target name>.kelvara.partial-<16 hex
// digits>", tells our files from the user's. The writer holds a lock (flock) on its file for as long
// as the file exists; a process killed while writing loses its lock, so a partial file whose lock
// can be taken was left behind. Each new partial file first removes such files from its folder.

#include "core/Result.h"

#include <QString>

#include <sys/types.h>

namespace kelvara {

// Whether a finished file reaches the disk before its name points at it.
enum class Durability { onDisk, cache };

class PartialFile {
public:
    // Removes stale partial files from the target's folder, then creates a new one exclusively
    // (never through a link) with `mode` (less the umask) and locks it.
    static Result<PartialFile> create(const QString& targetPath, mode_t mode = 0644);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&& other) noexcept;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    // Discards the file unless it was committed.
    ~PartialFile();

    const QString& path() const { return m_path; }
    const QString& targetPath() const { return m_target; }
    // Open for reading and writing while the file is ours; -1 after commit or discard.
    int descriptor() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

    // Flushes the file to the disk and renames it onto the target (a link at the target is
    // replaced, never written through). On failure the file is discarded and the target left as it was.
    // A cache, which loses nothing with a file cut short by a crash, is renamed without the flush.
    Status commit(Durability durability = Durability::onDisk);
    void discard();

private:
    PartialFile(QString path, QString target, int fd);
    void close();

    QString m_path;
    QString m_target;
    int m_fd = -1;
};

// Whether `fileName` (no folder) is the name of one of our partial files.
bool isPartialFileName(const QString& fileName);

// Removes the partial files in `folder` that are plain files of this user and whose lock nobody
// holds; links, other users' files and files being written stay. Returns how many went.
int removeStalePartialFiles(const QString& folder);

} // namespace kelvara
