#pragma once

// The pointer shapes of a cursor theme, to name a shape that a screen-cast stream sends only as a
// picture: the desktop draws its pointers from the theme's Xcursor files, so a picture that
// matches one of a file's images is that file's cursor ("left_ptr", "xterm", "hand2", …, or the
// freedesktop names of themes that use them).

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kelvara {

// The running desktop's cursor theme as its settings portal tells it (org.gnome.desktop.interface
// cursor-theme), "Adwaita" when it does not. Blocking for up to a second.
QString runningCursorTheme();

class CursorTheme {
public:
    // The theme's cursors and those of the themes it inherits, from the icon folders (XDG data
    // folders and ~/.icons); `folders` replaces those. Files that are not Xcursor files are left out.
    static CursorTheme load(const QString& name, const QStringList& folders = {});

    // The name of the cursor whose image `shape` (ARGB32, straight or premultiplied alpha) is, at
    // its size or scaled to it; empty when none matches.
    QByteArray nameOf(const QImage& shape, QPoint hotSpot) const;
    bool isEmpty() const { return m_cursors.empty(); }

    struct Image {
        QImage pixels;  // premultiplied ARGB32
        QPoint hotSpot;
    };
    struct Cursor {
        QByteArray name;
        std::vector<Image> images;
    };
    // The images of one Xcursor file; empty when it is not one. Sizes and counts are bounded.
    static std::vector<Image> readXcursor(const QByteArray& bytes);

private:
    std::vector<Cursor> m_cursors;
};

} // namespace kelvara
