#pragma once

// The acknowledgments: the libraries Kelvara ships with, each with its licence text as installed
// on the system (or beside the program), and a short built-in credit where no text is installed.

#include <QString>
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

// Where an entry's text may be found, first readable file wins.
struct AcknowledgmentSource {
    QString id;
    QString title;
    QString subtitle;
    std::vector<QString> files;  // absolute paths; a "*" in the last folder name matches a version
    QString fallback;            // the built-in credit; empty: the entry is left out without a file
    bool operator==(const AcknowledgmentSource&) const = default;
};

// The program's entries: the product, its libraries and its sounds, with the folders `docRoots`
// (the system's and the program's documentation folders) searched for their texts.
std::vector<AcknowledgmentSource> standardAcknowledgmentSources(const QString& systemDocs, const QString& programDocs);
// Reads the texts (bounded, never through a link at the file): blocking, not on the main thread.
std::vector<Acknowledgment> loadAcknowledgments(const std::vector<AcknowledgmentSource>& sources);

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
