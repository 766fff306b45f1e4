#pragma once

// The preview's picture of a project as it opens, kept in the user's cache when the editor closes,
// so that the next opening paints it in the window's first paint: the recording's own first frame
// waits for the media libraries, the probe and the decoder, which take longer than the window.
// A picture is used only while nothing it was made from has changed: the document as last saved
// (same file, size and modification time), the files of the project folder, the program itself,
// and the time the editor opens at. Anything else the preview draws (a background image outside
// the folder, say) is drawn again with the recording's first frame, which replaces this picture.

#include "core/Result.h"
#include "project/Project.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace kelvara {

struct OpeningPicture {
    QImage image;  // the canvas as the preview drew it, in device pixels
    QSize canvas;  // the export canvas it shows, whose shape places it in the preview
    // No pixel is see-through; such a picture comes back in an opaque format.
    bool opaque = false;
};

// What the picture of `project` at `time` is made from, as the folder stands; none without a
// document (a project that has never been saved opens from its recording alone).
std::optional<QByteArray> openingPictureKey(const Project& project, double time);

// The picture kept for `project` when its key is `key`; none when there is none, it was made of
// something else or its file is damaged (never followed through a link, bounded in size).
std::optional<OpeningPicture> loadOpeningPicture(const Project& project, const QByteArray& key);

// Reads the file of the picture kept for `project` on the calling thread, so that the next
// `loadOpeningPicture` of that project (on the main thread) finds its bytes read; any thread.
// Whether a kept picture was found (of whichever edit).
bool readOpeningPictureAhead(const Project& project);

// Keeps `picture` for `project` at `time`, made of the folder as it stands now, in the user's
// private cache folder; only the newest few pictures stay.
Status storeOpeningPicture(const Project& project, double time, const OpeningPicture& picture);

// Removes the picture kept for `project` (deleted or renamed: it shows a frame of its recording).
void forgetOpeningPicture(const Project& project);

// The largest picture kept, in pixels on either side.
inline constexpr int kOpeningPictureMaxSide = 4096;

} // namespace kelvara
