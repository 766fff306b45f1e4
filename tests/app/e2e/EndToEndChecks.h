#pragma once

// What both end-to-end runs check of a take, its edits and its export: the recorded area shows the
// test animation (black, a white bar moving across, its frame counter as a strip of bars below).

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara {
class EditorState;
}

namespace kelvara::e2e {

// The project's edits as the editor restores them.
std::shared_ptr<EditorState> restoredEdits(const QString& folder, double duration);
// A folder on a volume with `required` bytes free: the temporary folder's, else /dev/shm.
std::optional<QString> folderWithRoom(std::int64_t required);
double movieLength(const QString& path);
// The finished movie of an export into `folder`: its one file, an ".mp4" (none while the export
// still writes its hidden partial file).
std::optional<QString> finishedExport(const QString& folder);
// The zoom regions of the project's document, in source seconds.
std::vector<std::pair<double, double>> zoomRanges(const QString& folder);
// The edits made: a second cut from 5 s, twice the speed from 0 s to 2 s, a zoom near the end.
void checkEdits(const EditorState& edits, const QString& folder);
// The exported movie against the recording in `folder` it was made from, recorded of an area of
// `area` at 30 pictures a second.
void checkMovie(const QString& movie, const QString& folder, const EditorState& edits, QSize area);

} // namespace kelvara::e2e
