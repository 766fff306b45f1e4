#include "platform/system/UserDefaults.h"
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
        {"a key given twice", [&] { QFile f(file()); f.open(QIODevice::WriteOnly); f.write("{\"a\":1,\"a\":2}"); }},
        {"larger than the limit",
         [&] {
             QFile f(file());
             f.open(QIODevice::WriteOnly);
             f.write("{\"a\":\"" + QByteArray(int(UserDefaults::limits.maxBytes), 'x') + "\"}");
         }},
        {"a link to another file", [&] { QFile::link(elsewhere, file()); }},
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
