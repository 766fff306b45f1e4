// Writes a few scripts into the folder given as the first argument: prose with every cue marker in
// several letter cases, brackets that are no markers, and text that is not UTF-8.

#include "SeedFiles.h"

#include <QString>

#include <cstdio>

using kelvara::fuzz::writeSeed;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    writeSeed(folder, "markers.txt", "Welcome. [PAUSE] Today [slow]we look[Cut] at [B-ROLL] the [EMPHASIS] result.\n\nNext paragraph.");
    writeSeed(folder, "brackets.txt", "[[PAUSE] [PAUSED] [b-roll [\xc5\xbflow] [] [C UT]");
    writeSeed(folder, "not-utf8.txt", "caf\xe9 [PAUSE]");
    return 0;
}
