#include "platform/system/UserDefaults.h"
#include "platform/system/SettingLabels.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/resource.h>

using namespace kelvara;

class UserDefaultsTest : public test::TempHomeTest {
protected:
    QString file() const { return tempHome.path(QStringLiteral("defaults/defaults.json")); }
};

TEST_F(UserDefaultsTest, typedValuesSurviveIntoALaterInstance)
{
    {
        UserDefaults writer(file());
        EXPECT_TRUE(writer.setBool(QStringLiteral("b"), true));
        writer.setInteger(QStringLiteral("i"), 9007199254740993LL);
        writer.setDouble(QStringLiteral("d"), 1.0);
        writer.setString(QStringLiteral("s"), QStringLiteral("Grüße"));
        writer.setData(QStringLiteral("data"), QByteArray("\x00\xff{\"", 4));
        writer.set(QStringLiteral("a"), QVariantList{1, QStringLiteral("two"), false});
        writer.set(QStringLiteral("m"), QVariantMap{{QStringLiteral("$data"), QStringLiteral("not data")},
                                                    {QStringLiteral("n"), 2.5}});
    }
    UserDefaults reader(file());
    EXPECT_TRUE(reader.loadProblem().isEmpty());
    EXPECT_EQ(reader.object(QStringLiteral("b"))->typeId(), QMetaType::Bool);
    EXPECT_TRUE(reader.boolValue(QStringLiteral("b")));
    EXPECT_EQ(reader.integerValue(QStringLiteral("i")), 9007199254740993LL);
    EXPECT_EQ(reader.object(QStringLiteral("d"))->typeId(), QMetaType::Double) << "1.0 stays a double";
    EXPECT_EQ(reader.string(QStringLiteral("s")), QStringLiteral("Grüße"));
    EXPECT_EQ(reader.data(QStringLiteral("data")), QByteArray("\x00\xff{\"", 4));
    EXPECT_EQ(reader.array(QStringLiteral("a")), (QVariantList{1LL, QStringLiteral("two"), false}));
    const auto map = reader.dictionary(QStringLiteral("m"));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->value(QStringLiteral("$data")).toString(), QStringLiteral("not data"));
    EXPECT_EQ(map->value(QStringLiteral("n")).toDouble(), 2.5);
}

TEST_F(UserDefaultsTest, gettersDoNotConvertStrings)
{
    UserDefaults defaults(file());
    defaults.setString(QStringLiteral("flag"), QStringLiteral("true"));
    defaults.setString(QStringLiteral("rate"), QStringLiteral("30"));
    defaults.setDouble(QStringLiteral("truncated"), 24.9);
    defaults.setInteger(QStringLiteral("number"), 5);

    EXPECT_FALSE(defaults.boolValue(QStringLiteral("flag")));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("rate")), 0);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("truncated")), 24);
    EXPECT_FALSE(defaults.string(QStringLiteral("number")).has_value());
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("number")));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("absent")), 0);
    EXPECT_FALSE(defaults.object(QStringLiteral("absent")).has_value());
}

TEST_F(UserDefaultsTest, aFailedWriteLeavesTheOldFile)
{
    UserDefaults defaults(file());
    ASSERT_TRUE(defaults.setString(QStringLiteral("kept"), QStringLiteral("yes")));
    QFile before(file());
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = before.readAll();
    before.close();

    // A file-size limit makes the write itself fail, as a full disk would.
    bool written = true;
    {
        test::ScopedFileSizeLimit full(64);
        ASSERT_TRUE(full.isInForce());
        written = defaults.setString(QStringLiteral("big"), QString(4096, u'x'));
    }

    EXPECT_FALSE(written);
    EXPECT_FALSE(defaults.lastWriteError().isEmpty());
    QFile after(file());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), oldBytes);
    EXPECT_EQ(QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left behind";
}

TEST_F(UserDefaultsTest, aCorruptFileIsMovedAsideAndReported)
{
    QDir().mkpath(QFileInfo(file()).absolutePath());
    QFile corrupt(file());
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("{\"settings.useAutosave\": tru");
    corrupt.close();

    UserDefaults defaults(file());
    EXPECT_FALSE(defaults.loadProblem().isEmpty());
    EXPECT_FALSE(defaults.contains(QStringLiteral("settings.useAutosave")));
    const QStringList aside = QDir(QFileInfo(file()).absolutePath())
                                  .entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(file()).absolutePath() + u'/' + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"settings.useAutosave\": tru"));

    // The next write starts a fresh file and leaves the set-aside copy alone.
    EXPECT_TRUE(defaults.setBool(QStringLiteral("x"), true));
    EXPECT_TRUE(UserDefaults(file()).loadProblem().isEmpty());
}

TEST_F(UserDefaultsTest, removingTheDomainRemovesEveryKey)
{
    UserDefaults defaults(file());
    defaults.setBool(QStringLiteral("settings.a"), true);
    defaults.setString(QStringLiteral("recording.b"), QStringLiteral("x"));
    ASSERT_TRUE(defaults.removeDomain());
    EXPECT_TRUE(defaults.snapshot().isEmpty());
    EXPECT_TRUE(UserDefaults(file()).snapshot().isEmpty());
}

TEST_F(UserDefaultsTest, theSharedInstanceFollowsTheConfigFolder)
{
    EXPECT_EQ(UserDefaults::standard().filePath(), tempHome.configHome() + QStringLiteral("/kelvara/defaults.json"));
    UserDefaults::standard().setInteger(QStringLiteral("k"), 3);
    EXPECT_EQ(UserDefaults(UserDefaults::defaultFilePath()).integerValue(QStringLiteral("k")), 3);
}

namespace {

QByteArray deepArray(int depth)
{
    return "{\"k\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

// `levels` lists inside each other, the innermost holding `inner` when given.
QVariant nestedList(std::size_t levels, const QVariant& inner = {})
{
    QVariant value = inner.isValid() ? QVariant(QVariantList{inner}) : QVariant(QVariantList{});
    for (std::size_t i = 1; i < levels; ++i)
        value = QVariantList{value};
    return value;
}

} // namespace

TEST_F(UserDefaultsTest, aFileBeyondTheBoundsOrNotOurOwnIsMovedAsideWithoutHarm)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const QString elsewhere = tempHome.path(QStringLiteral("elsewhere.json"));
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"nested 100,000 levels deep", [&] { QFile f(file()); f.open(QIODevice::WriteOnly); f.write(deepArray(100000)); }},
        {"larger than the limit",
         [&] {
             QFile f(file());
             f.open(QIODevice::WriteOnly);
             f.write("{\"a\":\"" + QByteArray(int(UserDefaults::limits.maxBytes), 'x') + "\"}");
         }},
        // A link of someone else's is never followed, though it leads to a file of ours.
        {"a link of someone else's", [&] { QFile::link(elsewhere, file()); test::giveToUnprivilegedUser(file()); }},
        {"a FIFO", [&] { ::mkfifo(QFile::encodeName(file()).constData(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        {
            QFile target(elsewhere);
            ASSERT_TRUE(target.open(QIODevice::WriteOnly));
            target.write("{\"theirs\":true}");
        }
        c.make();

        UserDefaults defaults(file());
        EXPECT_FALSE(defaults.loadProblem().isEmpty());
        EXPECT_TRUE(defaults.snapshot().isEmpty());
        const QStringList aside = QDir(folder).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::AllEntries | QDir::System);
        EXPECT_EQ(aside.size(), 1);
        EXPECT_TRUE(defaults.setBool(QStringLiteral("fresh"), true));
        EXPECT_TRUE(UserDefaults(file()).boolValue(QStringLiteral("fresh")));
        QFile target(elsewhere);
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_EQ(target.readAll(), QByteArray("{\"theirs\":true}")) << "what a link points to is never touched";
    }
}

TEST_F(UserDefaultsTest, aValueTheFileCouldNotHoldIsRefusedAndTheFileStaysReadable)
{
    UserDefaults defaults(file());
    ASSERT_TRUE(defaults.setString(QStringLiteral("kept"), QStringLiteral("yes")));

    // The file's own object is one level: a value may nest one level less than the limit.
    const std::size_t deepest = UserDefaults::limits.maxDepth - 1;
    EXPECT_TRUE(defaults.set(QStringLiteral("deepest"), nestedList(deepest)));
    EXPECT_FALSE(defaults.set(QStringLiteral("deeper"), nestedList(deepest + 1)));
    // Binary data is stored as an object of its own, one level more.
    EXPECT_TRUE(defaults.set(QStringLiteral("deepestData"), nestedList(deepest - 1, QByteArray("b"))));
    EXPECT_FALSE(defaults.set(QStringLiteral("deeperData"), nestedList(deepest, QByteArray("b"))));
    EXPECT_FALSE(defaults.contains(QStringLiteral("deeper")));

    EXPECT_FALSE(defaults.setString(QStringLiteral("huge"), QString(int(UserDefaults::limits.maxBytes), u'x')));
    EXPECT_FALSE(defaults.contains(QStringLiteral("huge")));
    EXPECT_TRUE(defaults.setString(QStringLiteral("later"), QStringLiteral("still written")));

    UserDefaults reader(file());
    EXPECT_TRUE(reader.loadProblem().isEmpty()) << reader.loadProblem().toStdString();
    EXPECT_EQ(reader.string(QStringLiteral("kept")), QStringLiteral("yes"));
    EXPECT_EQ(reader.string(QStringLiteral("later")), QStringLiteral("still written"));
    EXPECT_TRUE(reader.contains(QStringLiteral("deepest")));
    EXPECT_TRUE(reader.contains(QStringLiteral("deepestData")));
}

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// What the reader keeps of a file that is not quite right, what it tells the user, and what it
// leaves on disk.
TEST_F(UserDefaultsTest, aDamagedFileKeepsWhatReadsAndTellsOnceWhatWasReset)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const QString elsewhere = tempHome.path(QStringLiteral("elsewhere.json"));
    const auto asksForTheSettings = [](UserDefaults& d) {
        (void)d.optionalBool(QStringLiteral("settings.useAutosave"));
        (void)d.boolValue(QStringLiteral("recording.captureMic"));
        (void)d.string(QStringLiteral("teleprompter.scriptText"));
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        QVariantMap kept;          // what reads, right after loading
        QStringList reset;         // what the notice names as reset
        QString copyPattern;       // the copy of the file kept beside it, if any
        QByteArray stillInFile;    // text the file still holds after the notice
    };
    const std::vector<Case> cases = {
        {"an unknown key holding a null",
         [&] { writeAll(file(), R"({"some.future.key": null, "recording.captureMic": true, "teleprompter.scriptText": "Hi"})"); },
         {{"recording.captureMic", true}, {"teleprompter.scriptText", "Hi"}}, {}, {}, R"("some.future.key": null)"},
        {"a damaged value under a key in use",
         [&] { writeAll(file(), R"({"settings.useAutosave": {"$data": 5}, "recording.captureMic": true, "later.kind": {"$data": []}})"); },
         {{"recording.captureMic", true}}, {"settings.useAutosave"}, "defaults.json.damaged-*", R"("later.kind")"},
        {"a value of the wrong type",
         [&] { writeAll(file(), R"({"settings.useAutosave": "yes", "recording.captureMic": 1, "teleprompter.scriptText": 7})"); },
         {{"settings.useAutosave", "yes"}, {"recording.captureMic", 1LL}, {"teleprompter.scriptText", 7LL}},
         {"settings.useAutosave", "teleprompter.scriptText"}, "defaults.json.damaged-*", R"("recording.captureMic": 1)"},
        {"a file cut off part-way",
         [&] { writeAll(file(), R"({"recording.captureMic": true, "teleprompter.scriptText": "Hi", "settings.useAutosave": fal)"); },
         {{"recording.captureMic", true}, {"teleprompter.scriptText", "Hi"}}, {"settings.useAutosave"}, "defaults.json.corrupt-*",
         R"("teleprompter.scriptText": "Hi")"},
        {"a malformed number costs only its own key",
         [&] {
             writeAll(file(), "{\n  \"recording.captureMic\": true,\n  \"teleprompter.fontSize\": 1.2.3,\n"
                              "  \"settings.useAutosave\": false,\n  \"teleprompter.scriptText\": \"Hello, \\\"world\\\"\"\n}\n");
         },
         {{"recording.captureMic", true}, {"settings.useAutosave", false}, {"teleprompter.scriptText", "Hello, \"world\""}},
         {"teleprompter.fontSize"}, "defaults.json.corrupt-*", R"("teleprompter.scriptText")"},
        {"an open string or bracket does not swallow the keys after it",
         [&] {
             writeAll(file(), "{\n  \"teleprompter.scriptText\": \"cut\n  \"recording.captureMic\": true,\n"
                              "  \"settings.lastProjectSettings\": {\"a\": [1, 2,\n  \"settings.useAutosave\": false,\n"
                              "  \"blur.intensity\": {\"x\": {\"y\": 1}}\n}");
         },
         {{"recording.captureMic", true}, {"settings.useAutosave", false},
          {"blur.intensity", QVariantMap{{"x", QVariantMap{{"y", 1LL}}}}}},
         {"teleprompter.scriptText", "settings.lastProjectSettings"}, "defaults.json.corrupt-*", R"("settings.useAutosave": false)"},
        {"nesting beyond the limit in one entry",
         [&] {
             writeAll(file(), "{\"settings.lastProjectSettings\": " + QByteArray(200, '[') + QByteArray(200, ']')
                                  + ", \"recording.captureMic\": true}");
         },
         {{"recording.captureMic", true}}, {"settings.lastProjectSettings"}, "defaults.json.corrupt-*", R"("recording.captureMic")"},
        {"a key given twice keeps the first",
         [&] { writeAll(file(), R"({"recording.captureMic": true, "a": 1, "a": 2})"); },
         {{"recording.captureMic", true}, {"a", 1LL}}, {}, "defaults.json.corrupt-*", R"("a": 1)"},
        {"a link of someone else's",
         [&] { writeAll(elsewhere, R"({"theirs": true})"); QFile::link(elsewhere, file()); test::giveToUnprivilegedUser(file()); },
         {}, {}, "defaults.json.corrupt-*", {}},
        {"larger than the limit",
         [&] { writeAll(file(), "{\"recording.captureMic\": true, \"a\":\"" + QByteArray(int(UserDefaults::limits.maxBytes), 'x') + "\"}"); },
         {}, {}, "defaults.json.corrupt-*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QFile::remove(elsewhere);
        c.make();
        const bool wholeFileProblem = c.copyPattern.contains(QStringLiteral("corrupt"));

        {
            UserDefaults defaults(file());
            EXPECT_EQ(defaults.snapshot(), c.kept);
            asksForTheSettings(defaults);
            const QString notice = defaults.takeStartupNotice().text;
            EXPECT_EQ(notice.isEmpty(), c.reset.isEmpty() && !wholeFileProblem) << notice.toStdString();
            // Named as the user knows them, never by the stored key.
            for (const QString& key : c.reset) {
                EXPECT_TRUE(notice.contains(settingLabel(key))) << key.toStdString() << ": " << notice.toStdString();
                EXPECT_FALSE(notice.contains(key)) << key.toStdString() << ": " << notice.toStdString();
            }
            if (!c.reset.isEmpty()) {
                EXPECT_FALSE(notice.contains(QStringLiteral("other setting"))) << notice.toStdString();
            }
            if (wholeFileProblem) {
                EXPECT_TRUE(notice.contains(QStringLiteral("corrupt-"))) << "the notice says where the file went";
            }
            EXPECT_TRUE(defaults.takeStartupNotice().text.isEmpty()) << "told once";

            const QStringList copies = QDir(folder).entryList({c.copyPattern.isEmpty() ? QStringLiteral("none") : c.copyPattern},
                                                              QDir::AllEntries | QDir::System);
            EXPECT_EQ(copies.size(), c.copyPattern.isEmpty() ? 0 : 1);
            EXPECT_TRUE(readAll(file()).contains(c.stillInFile)) << readAll(file()).toStdString();
            // A later write keeps what this version does not know, unchanged.
            EXPECT_TRUE(defaults.setBool(QStringLiteral("fresh"), true));
            EXPECT_TRUE(readAll(file()).contains(c.stillInFile)) << readAll(file()).toStdString();
        }
        // The next start has nothing more to tell.
        UserDefaults again(file());
        asksForTheSettings(again);
        EXPECT_TRUE(again.takeStartupNotice().text.isEmpty()) << again.unusableKeys().join(u',').toStdString();
        EXPECT_TRUE(again.boolValue(QStringLiteral("fresh")));
        for (auto it = c.kept.cbegin(); it != c.kept.cend(); ++it) {
            if (!c.reset.contains(it.key())) {
                EXPECT_EQ(again.object(it.key()), it.value()) << it.key().toStdString();
            }
        }
        if (QFileInfo::exists(elsewhere)) {
            EXPECT_EQ(readAll(elsewhere), QByteArray(R"({"theirs": true})")) << "what a link points to is never touched";
        }
    }
}

// Each entry of a file that reads is kept, the first of a setting given twice, and the notice
// names the settings whose later values were dropped.
TEST_F(UserDefaultsTest, aFileWrappedInAListOrWithASettingTwiceKeepsItsEntriesAndNamesWhatWasDropped)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const struct {
        const char* name;
        QByteArray text;
        QVariantMap kept;
        QStringList dropped;
    } cases[] = {
        {"a setting given twice", R"({"recording.captureMic": true, "settings.useAutosave": true, "settings.useAutosave": false})",
         {{"recording.captureMic", true}, {"settings.useAutosave", true}}, {"settings.useAutosave"}},
        {"an object wrapped in a list", R"([{"recording.captureMic": true, "teleprompter.scriptText": "Hi"}])",
         {{"recording.captureMic", true}, {"teleprompter.scriptText", "Hi"}}, {}},
        {"two objects in a list, a setting in both",
         R"([{"settings.useAutosave": false}, {"settings.useAutosave": true, "teleprompter.scriptText": "Hi"}])",
         {{"settings.useAutosave", false}, {"teleprompter.scriptText", "Hi"}}, {"settings.useAutosave"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        writeAll(file(), c.text);
        {
            UserDefaults defaults(file());
            EXPECT_EQ(defaults.snapshot(), c.kept);
            const QString notice = defaults.takeStartupNotice().text;
            EXPECT_TRUE(notice.contains(QStringLiteral("corrupt-"))) << notice.toStdString();
            for (const QString& key : c.dropped) {
                EXPECT_TRUE(notice.contains(settingLabel(key))) << notice.toStdString();
            }
            EXPECT_EQ(notice.contains(QStringLiteral("more than once")), !c.dropped.isEmpty()) << notice.toStdString();
            EXPECT_EQ(QDir(folder).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files).size(), 1);
        }
        // What was kept is a sound file now: the next start reads it all and has nothing to tell.
        UserDefaults again(file());
        EXPECT_EQ(again.snapshot(), c.kept);
        EXPECT_TRUE(again.takeStartupNotice().text.isEmpty());
    }
}

// A settings file kept behind links of the user's own (as dotfile managers keep it) is read
// through them, and its target is rewritten in place: the links stay links. Any other link is set
// aside, and what it leads to is never touched.
TEST_F(UserDefaultsTest, aFileBehindTheUsersOwnLinkIsReadAndWrittenInPlace)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const QString dotfiles = tempHome.path(QStringLiteral("dotfiles"));
    const QString target = dotfiles + QStringLiteral("/kelvara/defaults.json");
    const QByteArray script = R"({"teleprompter.scriptText": "Good morning", "recording.captureMic": true})";
    const struct {
        const char* name;
        std::function<void()> link;
        bool followed;
    } cases[] = {
        {"a link", [&] { QFile::link(target, file()); }, true},
        {"a relative link", [&] { QFile::link(QStringLiteral("../dotfiles/kelvara/defaults.json"), file()); }, true},
        {"a link to a link",
         [&] {
             QFile::link(target, dotfiles + QStringLiteral("/current.json"));
             QFile::link(dotfiles + QStringLiteral("/current.json"), file());
         },
         true},
        {"a link of someone else's", [&] { QFile::link(target, file()); test::giveToUnprivilegedUser(file()); }, false},
        {"a link of ours to a file of someone else's", [&] { QFile::link(target, file()); test::giveToUnprivilegedUser(target); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir(dotfiles).removeRecursively();
        QDir().mkpath(folder);
        writeAll(target, script);
        c.link();
        const QByteArray before = readAll(target);
        {
            UserDefaults defaults(file());
            if (c.followed) {
                EXPECT_TRUE(defaults.loadProblem().isEmpty()) << defaults.loadProblem().toStdString();
                EXPECT_EQ(defaults.string(QStringLiteral("teleprompter.scriptText")), QStringLiteral("Good morning"));
            } else {
                EXPECT_FALSE(defaults.loadProblem().isEmpty());
                EXPECT_TRUE(defaults.snapshot().isEmpty());
            }
            EXPECT_TRUE(defaults.setBool(QStringLiteral("settings.useAutosave"), false));
        }
        EXPECT_EQ(QFileInfo(file()).isSymLink(), c.followed) << "the link was replaced";
        UserDefaults again(file());
        EXPECT_TRUE(again.loadProblem().isEmpty()) << again.loadProblem().toStdString();
        EXPECT_EQ(again.optionalBool(QStringLiteral("settings.useAutosave")), false);
        if (c.followed) {
            EXPECT_EQ(again.string(QStringLiteral("teleprompter.scriptText")), QStringLiteral("Good morning"));
            EXPECT_TRUE(readAll(target).contains("settings.useAutosave")) << "the target was not written";
            // Written beside the target: nothing is left in either folder but the files themselves.
            EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*corrupt*"), QStringLiteral("*.partial*")},
                                               QDir::AllEntries | QDir::System | QDir::Hidden).isEmpty());
        } else {
            EXPECT_FALSE(QFileInfo(target).exists() && readAll(target) != before) << "what a link leads to was touched";
            EXPECT_EQ(QDir(folder).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::AllEntries | QDir::System).size(), 1);
        }
        EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("defaults.json")})
            << "something was left beside the target";
    }
}

TEST(UserDefaultsUnreadableTest, aFileThatCannotBeReadNowIsNeverWrittenOver)
{
    test::UnprivilegedTempHome home;
    const QString path = home.path(QStringLiteral("defaults/defaults.json"));
    writeAll(path, R"({"recording.captureMic": true})");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    test::giveToUnprivilegedUser(home.home());
    test::runAsUnprivilegedUser([&] {
        UserDefaults defaults(path);
        EXPECT_FALSE(defaults.takeStartupNotice().text.isEmpty());
        EXPECT_FALSE(defaults.setBool(QStringLiteral("recording.captureMic"), false));
    });
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(readAll(path), QByteArray(R"({"recording.captureMic": true})"));
}

namespace {

struct FileIdentity {
    ino_t inode = 0;
    mode_t mode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_ino, mode_t(info.st_mode & 07777)};
}

} // namespace

// A settings file the user made read-only, there or behind the user's own link, is read and kept
// as it is: a change is refused with the reason, and the start says changes cannot be kept. Even
// a damaged one is left in place.
TEST_F(UserDefaultsTest, aReadOnlyFileIsReadAndNeverReplaced)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const QString dotfiles = tempHome.path(QStringLiteral("dotfiles"));
    const QString target = dotfiles + QStringLiteral("/defaults.json");
    const QByteArray sound = R"({"recording.captureMic": true})";
    const struct {
        const char* name;
        bool behindALink;
        QByteArray text;
        QVariantMap read;
    } cases[] = {
        {"the file itself", false, sound, {{"recording.captureMic", true}}},
        {"behind a link", true, sound, {{"recording.captureMic", true}}},
        {"damaged, behind a link", true, R"({"recording.captureMic": tru)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir(dotfiles).removeRecursively();
        QDir().mkpath(folder);
        const QString data = c.behindALink ? target : file();
        writeAll(data, c.text);
        if (c.behindALink) {
            ASSERT_TRUE(QFile::link(target, file()));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0444), 0);
        const FileIdentity before = identityOf(data);
        {
            UserDefaults defaults(file());
            EXPECT_EQ(defaults.snapshot(), c.read);
            const QString notice = defaults.takeStartupNotice().text;
            EXPECT_TRUE(notice.contains(QStringLiteral("read-only"))) << notice.toStdString();
            EXPECT_TRUE(notice.contains(QStringLiteral("changes cannot be kept"))) << notice.toStdString();
            EXPECT_FALSE(defaults.setBool(QStringLiteral("settings.useAutosave"), false));
            EXPECT_TRUE(defaults.lastWriteError().contains(QStringLiteral("read-only"))) << defaults.lastWriteError().toStdString();
        }
        EXPECT_EQ(identityOf(data), before) << "the file was replaced or its mode changed";
        EXPECT_EQ(readAll(data), c.text);
        EXPECT_EQ(QFileInfo(file()).isSymLink(), c.behindALink);
        EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*corrupt*"), QStringLiteral("*.partial*")},
                                           QDir::AllEntries | QDir::System | QDir::Hidden).isEmpty());
        // Made writable again, the next start writes it.
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0644), 0);
        UserDefaults again(file());
        EXPECT_TRUE(again.setBool(QStringLiteral("settings.useAutosave"), false));
    }
}

// A settings file the user makes read-only while the program runs is not replaced by the next
// change either; once it is writable again, changes are kept.
TEST_F(UserDefaultsTest, aFileMadeReadOnlyLaterIsNeverReplaced)
{
    QDir().mkpath(QFileInfo(file()).absolutePath());
    const QByteArray text = R"({"recording.captureMic": true})";
    writeAll(file(), text);
    UserDefaults defaults(file());
    EXPECT_TRUE(defaults.takeStartupNotice().isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0444), 0);
    const FileIdentity before = identityOf(file());
    EXPECT_FALSE(defaults.setBool(QStringLiteral("settings.useAutosave"), false));
    EXPECT_TRUE(defaults.lastWriteError().contains(QStringLiteral("read-only"))) << defaults.lastWriteError().toStdString();
    EXPECT_EQ(identityOf(file()), before) << "the file was replaced";
    EXPECT_EQ(readAll(file()), text);
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0644), 0);
    EXPECT_TRUE(defaults.setBool(QStringLiteral("settings.useAutosave"), false)) << defaults.lastWriteError().toStdString();
    EXPECT_TRUE(readAll(file()).contains("settings.useAutosave"));
}

// A link put in the settings file's place while the program runs (a dotfile manager run meanwhile)
// is the user's: a change is written where it leads, or not at all, and the link stays.
TEST_F(UserDefaultsTest, aLinkPutInPlaceWhileRunningIsKept)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const QString dotfiles = tempHome.path(QStringLiteral("dotfiles"));
    const QString target = dotfiles + QStringLiteral("/kelvara/defaults.json");
    enum class Leads { toAFile, nowhere, toAFolder };
    for (const bool fileAtStart : {false, true}) {
        for (const Leads leads : {Leads::toAFile, Leads::nowhere, Leads::toAFolder}) {
            SCOPED_TRACE(QStringLiteral("%1, a link %2")
                             .arg(fileAtStart ? "a file at start" : "no file at start")
                             .arg(leads == Leads::toAFile ? "to a file" : leads == Leads::nowhere ? "leading nowhere" : "to a folder")
                             .toStdString());
            QDir(folder).removeRecursively();
            QDir(dotfiles).removeRecursively();
            QDir().mkpath(folder);
            if (fileAtStart)
                writeAll(file(), R"({"recording.captureMic": true})");
            UserDefaults defaults(file());
            EXPECT_TRUE(defaults.takeStartupNotice().isEmpty());
            QFile::remove(file());
            if (leads == Leads::toAFile) {
                QDir().mkpath(QFileInfo(target).absolutePath());
                writeAll(target, R"({"recording.captureMic": false})");
            } else if (leads == Leads::toAFolder) {
                QDir().mkpath(target);
            }
            ASSERT_TRUE(QFile::link(target, file()));
            const bool written = defaults.setBool(QStringLiteral("settings.useAutosave"), false);
            EXPECT_TRUE(QFileInfo(file()).isSymLink()) << "the link was replaced";
            EXPECT_EQ(QFileInfo(file()).symLinkTarget(), target);
            if (leads == Leads::toAFile) {
                EXPECT_TRUE(written) << defaults.lastWriteError().toStdString();
                EXPECT_TRUE(readAll(target).contains("settings.useAutosave"));
            } else {
                EXPECT_FALSE(written);
                EXPECT_FALSE(defaults.lastWriteError().isEmpty());
                EXPECT_EQ(QFileInfo(target).isDir(), leads == Leads::toAFolder);
            }
        }
    }
}

// A settings file written in place keeps the mode the user gave it, behind a link or not.
TEST_F(UserDefaultsTest, aWrittenFileKeepsItsMode)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const QString target = tempHome.path(QStringLiteral("dotfiles/defaults.json"));
    for (const bool behindALink : {false, true}) {
        for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0600)}) {
            SCOPED_TRACE(QStringLiteral("%1, mode %2").arg(behindALink ? "behind a link" : "the file itself").arg(mode, 0, 8).toStdString());
            QDir(folder).removeRecursively();
            QFile::remove(target);
            QDir().mkpath(folder);
            const QString data = behindALink ? target : file();
            writeAll(data, R"({"recording.captureMic": true})");
            if (behindALink) {
                ASSERT_TRUE(QFile::link(target, file()));
            }
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), mode), 0);
            {
                UserDefaults defaults(file());
                EXPECT_TRUE(defaults.takeStartupNotice().text.isEmpty());
                EXPECT_TRUE(defaults.setBool(QStringLiteral("settings.useAutosave"), false));
            }
            EXPECT_TRUE(readAll(data).contains("settings.useAutosave"));
            EXPECT_EQ(identityOf(data).mode, mode);
        }
    }
    // A new file is the user's alone.
    QDir(folder).removeRecursively();
    EXPECT_TRUE(UserDefaults(file()).setBool(QStringLiteral("settings.useAutosave"), false));
    EXPECT_EQ(identityOf(file()).mode, mode_t(0600));
}

// A link of the user's own that leads nowhere yet (a dotfile manager's link made before its
// target) stays a link: into a folder of the user's, the file is made there at the first change;
// where it cannot be made, the start says so and nothing is set aside or made.
TEST_F(UserDefaultsTest, aLinkThatLeadsNowhereIsLeftInPlace)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const QString dotfiles = tempHome.path(QStringLiteral("dotfiles"));
    const QString target = dotfiles + QStringLiteral("/kelvara/defaults.json");
    for (const bool folderThere : {true, false}) {
        SCOPED_TRACE(folderThere ? "into a folder that is there" : "into a folder that is not there");
        QDir(folder).removeRecursively();
        QDir(dotfiles).removeRecursively();
        QDir().mkpath(folder);
        if (folderThere)
            QDir().mkpath(QFileInfo(target).absolutePath());
        ASSERT_TRUE(QFile::link(target, file()));
        {
            UserDefaults defaults(file());
            const QString notice = defaults.takeStartupNotice().text;
            EXPECT_TRUE(defaults.snapshot().isEmpty());
            if (folderThere) {
                EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
                EXPECT_TRUE(defaults.setBool(QStringLiteral("settings.useAutosave"), false)) << defaults.lastWriteError().toStdString();
            } else {
                EXPECT_TRUE(notice.contains(QStringLiteral("leads nowhere"))) << notice.toStdString();
                EXPECT_TRUE(notice.contains(target)) << notice.toStdString();
                EXPECT_FALSE(notice.contains(QStringLiteral("never followed"))) << notice.toStdString();
                EXPECT_FALSE(defaults.setBool(QStringLiteral("settings.useAutosave"), false));
            }
        }
        EXPECT_TRUE(QFileInfo(file()).isSymLink()) << "the link was moved or replaced";
        EXPECT_EQ(QFileInfo::exists(target), folderThere);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("defaults.json")});
        // Once its folder is there, the same link works.
        QDir().mkpath(QFileInfo(target).absolutePath());
        {
            UserDefaults later(file());
            EXPECT_TRUE(later.takeStartupNotice().text.isEmpty());
            EXPECT_TRUE(later.setBool(QStringLiteral("recording.captureMic"), true));
        }
        EXPECT_TRUE(readAll(target).contains("recording.captureMic"));
        EXPECT_TRUE(QFileInfo(file()).isSymLink());
    }
}

// A link that is not followed is set aside with the real reason it was not, never that links are
// not followed at all.
TEST_F(UserDefaultsTest, aLinkThatIsNotFollowedIsToldWhy)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const QString elsewhere = tempHome.path(QStringLiteral("elsewhere"));
    const struct {
        const char* name;
        std::function<void()> make;
        QString why;
    } cases[] = {
        {"a link to a folder", [&] { QDir().mkpath(elsewhere); QFile::link(elsewhere, file()); }, QStringLiteral("to a folder")},
        {"a link of someone else's",
         [&] { writeAll(elsewhere, R"({"theirs": true})"); QFile::link(elsewhere, file()); test::giveToUnprivilegedUser(file()); },
         QStringLiteral("of another user's")},
        {"a link to someone else's file",
         [&] { writeAll(elsewhere, R"({"theirs": true})"); QFile::link(elsewhere, file()); test::giveToUnprivilegedUser(elsewhere); },
         QStringLiteral("to another user's file")},
        {"a link to a FIFO",
         [&] { ::mkfifo(QFile::encodeName(elsewhere).constData(), 0600); QFile::link(elsewhere, file()); },
         QStringLiteral("to something other than a file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir(elsewhere).removeRecursively();
        QFile::remove(elsewhere);
        QDir().mkpath(folder);
        c.make();
        UserDefaults defaults(file());
        const QString notice = defaults.takeStartupNotice().text;
        EXPECT_TRUE(notice.contains(c.why)) << notice.toStdString();
        EXPECT_FALSE(notice.contains(QStringLiteral("never followed"))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QStringLiteral("corrupt-"))) << notice.toStdString();
        EXPECT_TRUE(defaults.snapshot().isEmpty());
    }
}

// A damaged file's notice says each thing once and truly: a key given twice is not "every setting
// could still be read", and a key that is no setting of Kelvara's is not called one.
TEST_F(UserDefaultsTest, aDamagedFileIsToldOnceAndTruly)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const struct {
        const char* name;
        QByteArray text;
        QStringList says;
        QStringList never;
    } cases[] = {
        {"a key of Kelvara's given twice", R"({"settings.useAutosave": true, "settings.useAutosave": false})",
         {QStringLiteral("more than once"), settingLabel(QStringLiteral("settings.useAutosave"))},
         {QStringLiteral("every setting in it could still be read"), QStringLiteral("could not be read and")}},
        {"an unknown key given twice", R"({"recording.captureMic": true, "a": 1, "a": 2})",
         {QStringLiteral("more than once"), QStringLiteral("one entry Kelvara does not use")},
         {QStringLiteral("every setting in it could still be read"), QStringLiteral("one setting")}},
        {"an unknown key with a broken value",
         "{\n  \"recording.captureMic\": true,\n  \"some.future.key\": tru,\n  \"settings.useAutosave\": false\n}\n",
         {QStringLiteral("could not be read"), QStringLiteral("one entry Kelvara does not use")},
         {QStringLiteral("one setting"), QStringLiteral("more than once")}},
        {"a broken entry without a name", "{\n  \"recording.captureMic\": true,\n  tru,\n  \"settings.useAutosave\": false\n}\n",
         {QStringLiteral("one entry whose name could not be read")}, {QStringLiteral("one setting")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        writeAll(file(), c.text);
        UserDefaults defaults(file());
        const QString notice = defaults.takeStartupNotice().text;
        for (const QString& said : c.says)
            EXPECT_EQ(notice.count(said), 1) << said.toStdString() << ": " << notice.toStdString();
        for (const QString& not_ : c.never)
            EXPECT_FALSE(notice.contains(not_)) << not_.toStdString() << ": " << notice.toStdString();
    }
}
