#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    QApplication::setOrganizationDomain(QStringLiteral("kelvara.co"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kelvara"));
    window.resize(960, 600);
    window.show();
    return QApplication::exec();
}
