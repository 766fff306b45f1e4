#pragma once

// HEIC pictures made at test time with libheif's HEVC encoder, from a picture given as a QImage.
// Free of the test framework: the screenshot program makes its HEIC picture with it too.

#include <QByteArray>
#include <QImage>

namespace kelvara::test {

struct HeifFixtureSpec {
    QImage picture;           // stored as it is, before the orientation is applied
    int bitDepth = 8;         // 8 or 10
    bool alpha = false;       // keeps the picture's alpha as the file's alpha plane
    int orientation = 1;      // as EXIF counts it: 1 upright, 6 turned a quarter clockwise, …
};

// The bytes of a HEIC file; nothing (and a warning saying why) when libheif cannot write one.
QByteArray makeHeifPicture(const HeifFixtureSpec& spec);

} // namespace kelvara::test
