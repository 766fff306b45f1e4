#include "ui/shell/AcknowledgmentsWindow.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvara {
namespace {

// The list the build wrote when it linked the program: what the program really loads, each named
// by an entry of the acknowledgments.
TEST(LinkedLibrariesTest, theAcknowledgmentsNameEveryLibraryTheProgramLoads)
{
    const QString programDocs = QFileInfo(QStringLiteral(KELVARA_BINARY)).absolutePath() + QStringLiteral("/../share/doc/kelvara");
    const std::vector<LinkedLibrary> linked = readLinkedLibraries(programDocs);
    ASSERT_FALSE(linked.empty()) << "no list at " << programDocs.toStdString();

    const auto loads = [&](const char* prefix) {
        return std::any_of(linked.begin(), linked.end(),
                           [&](const LinkedLibrary& l) { return l.soname.startsWith(QLatin1String(prefix)); });
    };
    // The program decodes HEIC pictures and matches telephone numbers; FFmpeg encodes its movies.
    for (const char* library : {"libheif.so", "libphonenumber.so", "libavcodec.so", "libQt6Core.so"})
        EXPECT_TRUE(loads(library)) << library;

    const auto sources = standardAcknowledgmentSources(QStringLiteral("/usr/share/doc"), programDocs, linked);
    for (const LinkedLibrary& library : linked) {
        const auto named = std::find_if(sources.begin(), sources.end(),
                                        [&](const AcknowledgmentSource& s) { return s.libraries.contains(library.soname); });
        ASSERT_NE(named, sources.end()) << library.soname.toStdString();
        EXPECT_FALSE(named->title.isEmpty());
        // The credited libraries keep their own entry, not one made from the package name.
        if (library.soname.startsWith(QLatin1String("libx265.so"))) {
            EXPECT_EQ(named->id, "x265");
        }
        if (library.soname.startsWith(QLatin1String("libheif.so"))) {
            EXPECT_EQ(named->id, "libheif");
        }
    }
    const std::vector<Acknowledgment> entries = loadInstalledAcknowledgments(programDocs);
    EXPECT_GT(entries.size(), 10u);
}

} // namespace
} // namespace kelvara
