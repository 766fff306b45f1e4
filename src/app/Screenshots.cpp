// Renders the windows in their main states to PNG files, for people to look at. Each window's
// pages live in screenshots/. Run on a private X server (scripts/with-test-services.sh); its
// settings and projects live in a temporary home. A second argument names the one page to run.

#include "app/screenshots/ShotSupport.h"
#include "ui/common/Palette.h"
#include "ui/common/PluralTexts.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

using namespace kelvara;

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Settings, caches and projects of this run stay in the temporary home.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(name, QFile::encodeName(home.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    palette::applyApplicationStyle(app);
    installEnglishPlurals(app);
    shots::ShotContext context;
    context.outputFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
    context.home = home.path();
    if (argc > 2)
        context.onlyPage = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(context.outputFolder);
    return shots::runPages(context);
}
