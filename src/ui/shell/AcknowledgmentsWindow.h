#pragma once

// The acknowledgments: the libraries Kelvara ships with, each with its licence text as installed
// on the system (or beside the program), and a short built-in credit where no text is installed.
// Which libraries those are comes from the list the build writes when it links the program
// ("linked-libraries.txt" in the program's documentation folder), so none is left out.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QListWidget;
class QLabel;
class QPlainTextEdit;

namespace kelvara {

struct Acknowledgment {
    QString id;
    QString title;
    QString subtitle;
    QString licenseText;
    bool operator==(const Acknowledgment&) const = default;
};

// One shared library the program loads, and the system package that installed it (empty: none).
struct LinkedLibrary {
    QString soname;
    QString package;
    bool operator==(const LinkedLibrary&) const = default;
};

// Where an entry's text may be found, first readable file wins.
struct AcknowledgmentSource {
    QString id;
    QString title;
    QString subtitle;
    std::vector<QString> files;  // absolute paths; a "*" in the last folder name matches a version
    QString fallback;            // the built-in credit; empty: the entry is left out without a file
    std::vector<QString> packages;  // the system packages the entry stands for ("*" matches a version)
    QStringList libraries;          // the linked libraries it stands for, named above its text
    bool operator==(const AcknowledgmentSource&) const = default;
};

// "<programDocs>/linked-libraries.txt"
QString linkedLibrariesPath(const QString& programDocs);
// The list as the build writes it: "<soname>\t<package>" lines. Lines that do not read are skipped.
std::vector<LinkedLibrary> parseLinkedLibraries(const QByteArray& text);
// The list beside the program (bounded, never through a link): blocking, not on the main thread.
std::vector<LinkedLibrary> readLinkedLibraries(const QString& programDocs);

// The libraries Qt's plug-ins load while the program runs (the window system's and the picture
// formats'), which the program itself does not link, with their system packages.
const std::vector<LinkedLibrary>& qtPluginLibraries();

// The program's entries: the product, its libraries and its sounds, with the system's and the
// program's documentation folders searched for their texts. Every library of `linked` is named by
// an entry: the one for its package, or one of its own.
std::vector<AcknowledgmentSource> standardAcknowledgmentSources(const QString& systemDocs, const QString& programDocs,
                                                                const std::vector<LinkedLibrary>& linked = {});
// Reads the texts (bounded, never through a link at the file): blocking, not on the main thread.
std::vector<Acknowledgment> loadAcknowledgments(const std::vector<AcknowledgmentSource>& sources);

// The entries of the program as installed: the texts under /usr/share/doc and `programDocs`, the
// linked libraries from the list there. Blocking, not on the main thread.
std::vector<Acknowledgment> loadInstalledAcknowledgments(const QString& programDocs);

class AcknowledgmentsWindow : public QWidget {
    Q_OBJECT
public:
    // `load` gives the entries (the window reads them off the main thread).
    explicit AcknowledgmentsWindow(std::function<std::vector<Acknowledgment>()> load, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QPlainTextEdit* licenseView() const { return m_text; }
    const std::vector<Acknowledgment>& entries() const { return m_entries; }

    static AcknowledgmentsWindow* showShared();

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void select(int row);

    std::vector<Acknowledgment> m_entries;
    QListWidget* m_list;
    QLabel* m_title;
    QLabel* m_subtitle;
    QPlainTextEdit* m_text;
};

} // namespace kelvara
