#include "ui/shell/AcknowledgmentsWindow.h"

#include "core/MainThread.h"
#include "platform/system/OwnFiles.h"
#include "ui/common/Palette.h"
#include "ui/common/Rows.h"
#include "ui/common/WindowHelpers.h"
#include "ui/shell/ShellLinks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QStyledItemDelegate>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace kelvara {

namespace {

constexpr QSize kWindowSize{720, 520};
constexpr std::int64_t kLicenceLimit = std::int64_t(1) << 20;

// "/usr/share/doc/libavcodec*/copyright": the first folder matching the pattern.
QStringList expand(const QString& path)
{
    const QFileInfo file(path);
    const QString folder = file.path();
    const QString name = QFileInfo(folder).fileName();
    if (!name.contains(u'*'))
        return {path};
    QStringList found;
    const QDir parent(QFileInfo(folder).path());
    for (const QString& match : parent.entryList({name}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        found << parent.filePath(match) + u'/' + file.fileName();
    return found;
}

QString productNotice()
{
    return QStringList{
        QStringLiteral("Kelvara"),
        QStringLiteral("Copyright © The Kelvara developers. All rights reserved."),
        QString(),
        QStringLiteral("For the full terms, please visit:"),
        QString(),
        webPage(QStringLiteral("/terms")).toString(),
        QString(),
        QStringLiteral("Privacy Policy: ") + webPage(QStringLiteral("/privacy")).toString(),
        QStringLiteral("Refund Policy: ") + webPage(QStringLiteral("/refund")).toString(),
    }.join(u'\n');
}

// A row of the list: the title over its licence line, inset, lit when selected.
class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {220, 42}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = QRectF(option.rect).adjusted(6, 2, -6, -2);
        if (option.state & QStyle::State_Selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette::white(0.10));
            painter->drawRoundedRect(row, 6, 6);
        }
        const QRectF text = row.adjusted(10, 4, -8, -4);
        painter->setPen(palette::white(1.0));
        painter->setFont(uiFont(13, QFont::Medium));
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
        painter->setPen(palette::white(0.5));
        painter->setFont(uiFont(11));
        painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, index.data(Qt::ToolTipRole).toString());
        painter->restore();
    }
};

} // namespace

QString linkedLibrariesPath(const QString& programDocs)
{
    return programDocs + QStringLiteral("/linked-libraries.txt");
}

std::vector<LinkedLibrary> parseLinkedLibraries(const QByteArray& text)
{
    std::vector<LinkedLibrary> libraries;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 2 || fields[0].isEmpty())
            continue;
        libraries.push_back({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1])});
    }
    return libraries;
}

std::vector<LinkedLibrary> readLinkedLibraries(const QString& programDocs)
{
    const auto bytes = readOwnFile(linkedLibrariesPath(programDocs), kLicenceLimit);
    return bytes ? parseLinkedLibraries(*bytes) : std::vector<LinkedLibrary>{};
}

const std::vector<LinkedLibrary>& qtPluginLibraries()
{
    // The window system's plug-in (X11 and its helper libraries, the pointer themes it opens by
    // name) and the picture-format plug-ins, with what they link beyond the program itself.
    static const std::vector<LinkedLibrary> libraries = {
        {QStringLiteral("libxcb-icccm.so.4"), QStringLiteral("libxcb-icccm4")},
        {QStringLiteral("libxcb-image.so.0"), QStringLiteral("libxcb-image0")},
        {QStringLiteral("libxcb-keysyms.so.1"), QStringLiteral("libxcb-keysyms1")},
        {QStringLiteral("libxcb-render-util.so.0"), QStringLiteral("libxcb-render-util0")},
        {QStringLiteral("libxcb-util.so.1"), QStringLiteral("libxcb-util1")},
        {QStringLiteral("libxcb-cursor.so.0"), QStringLiteral("libxcb-cursor0")},
        {QStringLiteral("libxcb-render.so.0"), QStringLiteral("libxcb-render0")},
        {QStringLiteral("libxcb-shape.so.0"), QStringLiteral("libxcb-shape0")},
        {QStringLiteral("libxcb-sync.so.1"), QStringLiteral("libxcb-sync1")},
        {QStringLiteral("libxcb-xkb.so.1"), QStringLiteral("libxcb-xkb1")},
        {QStringLiteral("libxcb-glx.so.0"), QStringLiteral("libxcb-glx0")},
        {QStringLiteral("libX11-xcb.so.1"), QStringLiteral("libx11-xcb1")},
        {QStringLiteral("libxkbcommon-x11.so.0"), QStringLiteral("libxkbcommon-x11-0")},
        {QStringLiteral("libSM.so.6"), QStringLiteral("libsm6")},
        {QStringLiteral("libICE.so.6"), QStringLiteral("libice6")},
        {QStringLiteral("libuuid.so.1"), QStringLiteral("libuuid1")},
        {QStringLiteral("libXcursor.so.1"), QStringLiteral("libxcursor1")},
        {QStringLiteral("libmng.so.1"), QStringLiteral("libmng1")},
        {QStringLiteral("libwebp.so.7"), QStringLiteral("libwebp7")},
        {QStringLiteral("libwebpdemux.so.2"), QStringLiteral("libwebpdemux2")},
        {QStringLiteral("libwebpmux.so.3"), QStringLiteral("libwebpmux3")},
        {QStringLiteral("libtiff.so.6"), QStringLiteral("libtiff6")},
        {QStringLiteral("libjpeg.so.62"), QStringLiteral("libjpeg62-turbo")},
        {QStringLiteral("liblcms2.so.2"), QStringLiteral("liblcms2-2")},
        {QStringLiteral("libjbig.so.0"), QStringLiteral("libjbig0")},
        {QStringLiteral("libLerc.so.4"), QStringLiteral("liblerc4")},
        {QStringLiteral("libdeflate.so.0"), QStringLiteral("libdeflate0")},
    };
    return libraries;
}

std::vector<AcknowledgmentSource> standardAcknowledgmentSources(const QString& systemDocs, const QString& programDocs,
                                                                const std::vector<LinkedLibrary>& linked)
{
    const auto doc = [&systemDocs](const QString& package) { return systemDocs + u'/' + package + QStringLiteral("/copyright"); };
    const auto docs = [&doc](std::initializer_list<const char*> packages) {
        std::vector<QString> files;
        for (const char* package : packages)
            files.push_back(doc(QString::fromLatin1(package)));
        return files;
    };
    const auto named = [](std::initializer_list<const char*> packages) {
        std::vector<QString> names;
        for (const char* package : packages)
            names.push_back(QString::fromLatin1(package));
        return names;
    };
    // Libraries credited by name; each stands for the packages it lists.
    std::vector<AcknowledgmentSource> sources = {
        {QStringLiteral("kelvara"), QStringLiteral("Kelvara"), QStringLiteral("Copyright and terms of use"), {}, productNotice(), {}, {}},
        {QStringLiteral("qt"), QStringLiteral("Qt 6"), QStringLiteral("Application framework (LGPL-3)"), docs({"libqt6core6"}),
         QStringLiteral("Qt 6, https://www.qt.io\nLicensed under the GNU Lesser General Public License, version 3."),
         named({"libqt6*"}), {}},
        {QStringLiteral("ffmpeg"), QStringLiteral("FFmpeg"), QStringLiteral("Audio and video coding (GPL-2+ as built with x264 and x265)"),
         docs({"libavcodec*", "libavformat*"}),
         QStringLiteral("FFmpeg, https://ffmpeg.org\nLicensed under the GNU Lesser General Public License, version 2.1 or later; "
                        "built with GPL encoders it is under the GNU General Public License, version 2 or later."),
         named({"libavcodec*", "libavformat*", "libavutil*", "libavfilter*", "libswscale*", "libswresample*", "libpostproc*", "libavdevice*"}), {}},
        {QStringLiteral("x264"), QStringLiteral("x264"), QStringLiteral("H.264 encoder (GPL-2+)"), docs({"libx264-*"}), {}, named({"libx264-*"}), {}},
        {QStringLiteral("x265"), QStringLiteral("x265"), QStringLiteral("HEVC encoder (GPL-2+)"), docs({"libx265-*"}),
         QStringLiteral("x265, https://www.x265.org\nLicensed under the GNU General Public License, version 2 or later."),
         named({"libx265-*"}), {}},
        {QStringLiteral("libheif"), QStringLiteral("libheif"), QStringLiteral("HEIF and HEIC pictures (LGPL-3+)"), docs({"libheif1"}),
         QStringLiteral("libheif, https://github.com/strukturag/libheif\nLicensed under the GNU Lesser General Public License, version 3 or later."),
         named({"libheif*"}), {}},
        {QStringLiteral("libsndfile"), QStringLiteral("libsndfile"), QStringLiteral("Audio files (LGPL-2.1+)"), docs({"libsndfile1"}), {},
         named({"libsndfile*"}), {}},
        {QStringLiteral("pulseaudio"), QStringLiteral("PulseAudio client library"), QStringLiteral("Sound server access (LGPL-2.1+)"),
         docs({"libpulse0"}), {}, named({"libpulse0"}), {}},
        {QStringLiteral("webrtc"), QStringLiteral("WebRTC Audio Processing"), QStringLiteral("Noise suppression (BSD-3-Clause)"),
         docs({"libwebrtc-audio-processing*"}), {}, named({"libwebrtc-audio-processing*"}), {}},
        {QStringLiteral("rnnoise"), QStringLiteral("RNNoise"), QStringLiteral("Noise suppression (Xiph BSD)"),
         {programDocs + QStringLiteral("/rnnoise/COPYING"), doc(QStringLiteral("librnnoise*"))}, {}, named({"librnnoise*"}), {}},
        {QStringLiteral("tesseract"), QStringLiteral("Tesseract OCR"), QStringLiteral("Text recognition (Apache-2.0)"),
         docs({"libtesseract*"}), {}, named({"libtesseract*"}), {}},
        {QStringLiteral("libphonenumber"), QStringLiteral("libphonenumber"), QStringLiteral("Telephone numbers in recognised text (Apache-2.0)"),
         docs({"libphonenumber*"}),
         QStringLiteral("libphonenumber, https://github.com/google/libphonenumber\nLicensed under the Apache License, version 2.0."),
         named({"libphonenumber*", "libgeocoding*"}), {}},
        {QStringLiteral("nlohmann-json"), QStringLiteral("JSON for Modern C++"), QStringLiteral("JSON reading and writing (MIT)"),
         docs({"nlohmann-json3-dev"}),
         QStringLiteral("JSON for Modern C++, https://github.com/nlohmann/json\nCopyright (c) 2013-2022 Niels Lohmann\nLicensed under the MIT License."),
         {}, {}},
        {QStringLiteral("fmt"), QStringLiteral("{fmt}"), QStringLiteral("Text formatting (MIT)"), docs({"libfmt*"}),
         QStringLiteral("{fmt}, https://fmt.dev\nCopyright (c) 2012 - present, Victor Zverovich and {fmt} contributors\nLicensed under the MIT License."),
         named({"libfmt*"}), {}},
        {QStringLiteral("breeze"), QStringLiteral("Breeze Icons"), QStringLiteral("Icons (LGPL-3)"),
         {programDocs + QStringLiteral("/icons/LICENSE"), doc(QStringLiteral("breeze-icon-theme"))},
         QStringLiteral("Breeze Icons, https://invent.kde.org/frameworks/breeze-icons\nCopyright (C) 2014 Uri Herrera and others\nLicensed under the GNU Lesser General Public License, version 3."),
         {}, {}},
    };

    // The person-segmentation models of "Remove Background", installed with their licence.
    sources.push_back({QStringLiteral("selfie-segmentation"), QStringLiteral("MediaPipe Selfie Segmentation models"),
                       QStringLiteral("Person segmentation for Remove Background (Apache-2.0)"),
                       {programDocs + QStringLiteral("/models/LICENSE")},
                       QStringLiteral("MediaPipe Selfie Segmentation models (selfie_segmentation.tflite, "
                                      "selfie_segmentation_landscape.tflite), https://github.com/google/mediapipe\n"
                                      "Copyright The MediaPipe Authors\nLicensed under the Apache License, version 2.0."),
                       {}, {}});

    // Every other linked library under its package (or its own name where no package owns it),
    // with the package's copyright file as its text; the libraries Qt's plug-ins load when the
    // program runs count as linked.
    std::vector<LinkedLibrary> loaded = linked;
    for (const LinkedLibrary& library : qtPluginLibraries()) {
        if (std::none_of(loaded.begin(), loaded.end(), [&](const LinkedLibrary& l) { return l.soname == library.soname; }))
            loaded.push_back(library);
    }
    std::vector<AcknowledgmentSource> others;
    for (const LinkedLibrary& library : loaded) {
        const auto covers = [&](const AcknowledgmentSource& source) {
            return std::any_of(source.packages.begin(), source.packages.end(), [&](const QString& pattern) {
                return !library.package.isEmpty() && QDir::match(pattern, library.package);
            });
        };
        auto credited = std::find_if(sources.begin(), sources.end(), covers);
        if (credited == sources.end()) {
            const QString id = library.package.isEmpty() ? library.soname : library.package;
            credited = std::find_if(others.begin(), others.end(), [&](const AcknowledgmentSource& s) { return s.id == id; });
            if (credited == others.end()) {
                AcknowledgmentSource own{id, id, {}, {}, {}, {}, {}};
                if (!library.package.isEmpty())
                    own.files.push_back(doc(library.package));
                own.fallback = QStringLiteral("%1\n\nNo licence text is installed with this library.").arg(id);
                others.push_back(std::move(own));
                credited = std::prev(others.end());
            }
        }
        if (!credited->libraries.contains(library.soname))
            credited->libraries << library.soname;
    }
    for (AcknowledgmentSource& other : others) {
        other.subtitle = other.libraries.join(QStringLiteral(", "));
        sources.push_back(std::move(other));
    }
    sources.push_back({QStringLiteral("soundeffects"), QStringLiteral("Sound Effects"), QStringLiteral("UI and keyboard sounds"), {},
                       QStringLiteral("Sound Effects\n\nKelvara's interface and keyboard sounds are synthesised by Kelvara itself when it is built; no recorded samples are used."),
                       {}, {}});
    return sources;
}

std::vector<Acknowledgment> loadAcknowledgments(const std::vector<AcknowledgmentSource>& sources)
{
    std::vector<Acknowledgment> entries;
    for (const AcknowledgmentSource& source : sources) {
        QString text;
        for (const QString& pattern : source.files) {
            for (const QString& path : expand(pattern)) {
                const auto bytes = readOwnFile(path, kLicenceLimit);
                if (!bytes)
                    continue;
                QStringDecoder utf8(QStringDecoder::Utf8);
                const QString decoded = utf8.decode(*bytes);
                if (utf8.hasError())
                    continue;
                text = decoded;
                break;
            }
            if (!text.isEmpty())
                break;
        }
        if (text.isEmpty())
            text = source.fallback;
        if (text.isEmpty())
            continue;
        if (!source.libraries.isEmpty())
            text = QStringLiteral("Linked as %1\n\n%2").arg(source.libraries.join(QStringLiteral(", ")), text);
        entries.push_back({source.id, source.title, source.subtitle, text});
    }
    return entries;
}

AcknowledgmentsWindow::AcknowledgmentsWindow(std::function<std::vector<Acknowledgment>()> load, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Acknowledgments"));
    setMinimumSize(620, 440);
    resize(kWindowSize);
    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    m_list = new QListWidget(this);
    m_list->setMinimumWidth(200);
    m_list->setMaximumWidth(260);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setItemDelegate(new EntryDelegate(m_list));
    m_list->setSpacing(0);
    split->addWidget(m_list);

    auto* detail = new QVBoxLayout;
    detail->setContentsMargins(20, 20, 20, 16);
    detail->setSpacing(12);
    m_title = new QLabel(tr("Select a component"), this);
    m_title->setFont(uiFont(18, QFont::DemiBold));
    m_subtitle = new QLabel(this);
    m_subtitle->setFont(uiFont(12));
    QPalette secondary = m_subtitle->palette();
    secondary.setColor(QPalette::WindowText, palette::white(0.5));
    m_subtitle->setPalette(secondary);
    detail->addWidget(m_title);
    detail->addWidget(m_subtitle);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(uiFont(12, QFont::Normal, true));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detail->addWidget(m_text, 1);
    split->addLayout(detail, 1);

    connect(m_list, &QListWidget::currentRowChanged, this, &AcknowledgmentsWindow::select);
    const QPointer<AcknowledgmentsWindow> guard(this);
    runInBackground(std::move(load), [guard](Result<std::vector<Acknowledgment>> entries) {
        if (!guard || !entries)
            return;
        guard->m_entries = std::move(entries).value();
        for (const Acknowledgment& entry : guard->m_entries) {
            auto* item = new QListWidgetItem(entry.title, guard->m_list);
            item->setToolTip(entry.subtitle);
            item->setData(Qt::UserRole, entry.id);
        }
        if (!guard->m_entries.empty())
            guard->m_list->setCurrentRow(0);
        emit guard->loaded();
    });
}

void AcknowledgmentsWindow::select(int row)
{
    if (row < 0 || row >= int(m_entries.size()))
        return;
    const Acknowledgment& entry = m_entries[size_t(row)];
    m_title->setText(entry.title);
    m_subtitle->setText(entry.subtitle);
    m_text->setPlainText(entry.licenseText);
}

std::vector<Acknowledgment> loadInstalledAcknowledgments(const QString& programDocs)
{
    return loadAcknowledgments(
        standardAcknowledgmentSources(QStringLiteral("/usr/share/doc"), programDocs, readLinkedLibraries(programDocs)));
}

void AcknowledgmentsWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::windowBackground());
}

AcknowledgmentsWindow* AcknowledgmentsWindow::showShared()
{
    static QPointer<AcknowledgmentsWindow> shared;
    if (!shared || !shared->isVisible()) {
        if (shared)
            shared->deleteLater();
        const QString programDocs = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/kelvara");
        shared = new AcknowledgmentsWindow([programDocs] {
            return loadInstalledAcknowledgments(QDir::cleanPath(programDocs));
        });
        prepareSharedWindow(shared, kWindowSize);
    }
    showAndActivate(shared);
    return shared;
}

} // namespace kelvara
