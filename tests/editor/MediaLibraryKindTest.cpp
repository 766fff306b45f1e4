#include "editor/MediaLibraryKind.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(MediaLibraryKind, FromFileNames)
{
    struct Case {
        const char* path;
        std::optional<MediaLibraryKind> kind;
    };
    const Case cases[] = {
        {"/m/Logo.PNG", MediaLibraryKind::image},
        {"/m/Clip.MOV", MediaLibraryKind::video},
        {"/m/clip.mov", MediaLibraryKind::video},
        {"/m/clip.final.mp4", MediaLibraryKind::video},
        {"/m/song.mp3", MediaLibraryKind::audio},
        {"/m/voice.WAV", MediaLibraryKind::audio},
        {"/m/photo.jpeg", MediaLibraryKind::image},
        {"/m/notes.txt", std::nullopt},
        {"/m/archive.zip", std::nullopt},
        {"/m/README", std::nullopt},
        {"/m/.png", std::nullopt},
        {"/m/file.nosuchextension", std::nullopt},
        // Not in the table: the MIME database knows them.
        {"/m/clip.viv", MediaLibraryKind::video},
        {"/m/picture.pcx", MediaLibraryKind::image},
        {"/m/tune.mka", MediaLibraryKind::audio},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mediaLibraryKindForFileURL(QUrl::fromLocalFile(QString::fromUtf8(c.path))), c.kind) << c.path;
}

TEST(MediaLibraryKind, RawValuesAndNames)
{
    EXPECT_EQ(fromRaw<MediaLibraryKind>(std::string_view("video")), MediaLibraryKind::video);
    EXPECT_EQ(fromRaw<MediaLibraryKind>(std::string_view("Video")), std::nullopt);
    EXPECT_EQ(fromRaw<MediaLibraryKind>(std::string_view("")), std::nullopt);
    EXPECT_EQ(toRaw(MediaLibraryKind::audio), "audio");

    EXPECT_EQ(fileNameWithoutExtension(QUrl::fromLocalFile("/a/clip.final.mov")), "clip.final");
    EXPECT_EQ(fileNameWithoutExtension(QUrl::fromLocalFile("/a/Logo.PNG")), "Logo");
    EXPECT_EQ(fileNameWithoutExtension(QUrl::fromLocalFile("/a/README")), "README");
}

} // namespace
} // namespace kelvara
