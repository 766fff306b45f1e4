#pragma once

// Writing a saved edit back into a freshly built editor model, as the last step of opening a
// project. Values are checked on the way in: records with negative times or durations are left
// out, lanes, speeds and cuts are brought into the ranges the editor works with, and both webcam
// slots exist. Clips, library entries and media items whose file is missing, or whose path opening
// refused, are kept offline (never read), so saving again writes them back unchanged.

#include <QString>

namespace kelvara {

class EditorState;
struct ProjectSnapshot;

void applyProjectSnapshot(const ProjectSnapshot& snapshot, EditorState& state);

// A regular file that can be read now; an empty path names none.
bool isReadableFile(const QString& path);

// Stored keyboard-kit identifiers of every age, mapped onto the current three kits.
QString normalizedKeyboardKitID(const QString& stored);

} // namespace kelvara
