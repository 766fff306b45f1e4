#include "ui/recording/RecordingBar.h"

// The bar's faces (idle, recording, finishing) and its banners (error, warning, session notice).

#include "teleprompter/TeleprompterState.h"
#include "ui/common/Palette.h"
#include "ui/recording/BarRules.h"
#include "ui/recording/BarWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>

#include <algorithm>

namespace kelvara {

namespace {

const QColor darkFill = palette::panelBackground(0.95);
const QColor idleFill = palette::editorBackground(0.95);
const QColor red = palette::recordingRed();
const QColor orange = palette::pausedOrange();

class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }
    void setColour(QColor colour)
    {
        m_colour = colour;
        update();
    }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        QColor glow = m_colour;
        glow.setAlphaF(0.3);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, 7, 7);
        p.setBrush(m_colour);
        p.drawEllipse(centre, 4, 4);
    }

private:
    QColor m_colour = red;
};

void addSpace(QHBoxLayout* layout, int points)
{
    layout->addSpacing(points);
}

// The small light text of the bar's banners.
QLabel* bannerText(const QString& message, QWidget* parent)
{
    auto* text = new QLabel(message, parent);
    text->setObjectName(QStringLiteral("message"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    QFont font = text->font();
    font.setPixelSize(11);
    text->setFont(font);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, palette::white(0.85));
    text->setPalette(pal);
    return text;
}

} // namespace

void RecordingBar::buildIdleFace()
{
    m_idleFace = new FaceFrame(idleFill, palette::white(0.08), std::nullopt, this);
    m_idleFace->setObjectName(QStringLiteral("idleFace"));
    m_idleFace->setFixedHeight(56);
    auto* row = new QHBoxLayout(m_idleFace);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* quit = new IconButton(QStringLiteral("xmark.circle.fill"), 18, palette::white(0.35), Qt::transparent, m_idleFace);
    quit->setObjectName(QStringLiteral("quit"));
    quit->setAccessibleName(tr("Quit"));
    connect(quit, &QAbstractButton::clicked, this, &RecordingBar::quitRequested);
    addSpace(row, 14);
    row->addWidget(quit);
    addSpace(row, 8);
    row->addWidget(makeBarDivider(m_idleFace));

    addSpace(row, 10);
    m_displayTile = new BarTile(QStringLiteral("display"), tr("Display"), m_idleFace);
    m_displayTile->setObjectName(QStringLiteral("displaySource"));
    m_windowTile = new BarTile(QStringLiteral("macwindow"), tr("Window"), m_idleFace);
    m_windowTile->setObjectName(QStringLiteral("windowSource"));
    m_areaTile = new BarTile(QStringLiteral("crop"), tr("Area"), m_idleFace);
    m_areaTile->setObjectName(QStringLiteral("areaSource"));
    row->addWidget(m_displayTile);
    addSpace(row, 2);
    row->addWidget(m_windowTile);
    addSpace(row, 2);
    row->addWidget(m_areaTile);
    addSpace(row, 14);
    row->addWidget(makeBarDivider(m_idleFace));
    m_displayMenu = new QMenu(this);
    m_displayMenu->setObjectName(QStringLiteral("displayMenu"));
    connect(m_displayTile, &QAbstractButton::clicked, this, [this] {
        const std::vector<ScreenDisplay> displays = m_manager->captureService().availableDisplays();
        if (displays.size() < 2) {
            chooseDisplay(displays.empty() ? std::nullopt : std::optional(displays.front()));
            return;
        }
        fillMenus();
        m_displayMenu->popup(m_displayTile->mapToGlobal(QPoint(0, m_displayTile->height())));
    });
    connect(m_windowTile, &QAbstractButton::clicked, this, &RecordingBar::chooseWindow);
    connect(m_areaTile, &QAbstractButton::clicked, this, &RecordingBar::chooseArea);
    for (BarTile* tile : {m_displayTile, m_windowTile, m_areaTile})
        connect(tile, &BarTile::pressed, tile, [tile] { tile->update(); });

    addSpace(row, 10);
    m_cameraTile = new BarTile(QStringLiteral("video.slash"), tr("Camera"), m_idleFace);
    m_cameraTile->setObjectName(QStringLiteral("camera"));
    m_micTile = new BarTile(QStringLiteral("mic.slash"), tr("Mic"), m_idleFace);
    m_micTile->setObjectName(QStringLiteral("microphone"));
    m_audioTile = new BarTile(QStringLiteral("speaker.slash"), tr("Audio"), m_idleFace);
    m_audioTile->setObjectName(QStringLiteral("systemAudio"));
    m_audioTile->setToolTip(tr("System audio"));
    row->addWidget(m_cameraTile);
    addSpace(row, 8);
    row->addWidget(m_micTile);
    addSpace(row, 8);
    row->addWidget(m_audioTile);
    addSpace(row, 10);
    row->addWidget(makeBarDivider(m_idleFace));
    m_cameraMenu = new QMenu(this);
    m_cameraMenu->setObjectName(QStringLiteral("cameraMenu"));
    m_microphoneMenu = new QMenu(this);
    m_microphoneMenu->setObjectName(QStringLiteral("microphoneMenu"));
    m_systemAudioMenu = new QMenu(this);
    m_systemAudioMenu->setObjectName(QStringLiteral("systemAudioMenu"));
    auto popupUnder = [this](BarTile* tile, QMenu* menu) {
        connect(tile, &QAbstractButton::clicked, this, [this, tile, menu] {
            refreshDevices();
            fillMenus();
            menu->popup(tile->mapToGlobal(QPoint(0, tile->height())));
        });
    };
    popupUnder(m_cameraTile, m_cameraMenu);
    popupUnder(m_micTile, m_microphoneMenu);
    popupUnder(m_audioTile, m_systemAudioMenu);

    addSpace(row, 4);
    m_blurTile = new BarTile(QStringLiteral("eye.slash"), tr("Blur"), m_idleFace);
    m_blurTile->setObjectName(QStringLiteral("blur"));
    m_blurTile->setContextMenuPolicy(Qt::CustomContextMenu);
    m_blurMenu = new QMenu(this);
    m_blurMenu->setObjectName(QStringLiteral("blurMenu"));
    connect(m_blurTile, &QAbstractButton::clicked, this, [this] { m_blurZones.beginDrawing(); });
    connect(m_blurTile, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        fillMenus();
        m_blurMenu->popup(m_blurTile->mapToGlobal(at));
    });
    row->addWidget(m_blurTile);
    addSpace(row, 4);
    row->addWidget(makeBarDivider(m_idleFace));

    addSpace(row, 4);
    m_scriptTile = new BarTile(QStringLiteral("doc.text"), tr("Script"), m_idleFace);
    m_scriptTile->setObjectName(QStringLiteral("script"));
    connect(m_scriptTile, &QAbstractButton::clicked, this, &RecordingBar::teleprompterRequested);
    row->addWidget(m_scriptTile);
    addSpace(row, 4);
    row->addWidget(makeBarDivider(m_idleFace));

    addSpace(row, 14);
    auto* settingsButton = new IconButton(QStringLiteral("gearshape"), 14, palette::white(0.30), Qt::transparent, m_idleFace);
    settingsButton->setObjectName(QStringLiteral("settings"));
    settingsButton->setAccessibleName(tr("Settings"));
    connect(settingsButton, &QAbstractButton::clicked, this, &RecordingBar::settingsRequested);
    row->addWidget(settingsButton);
    m_menuButton = new IconButton(QStringLiteral("line.3.horizontal"), 14, palette::white(0.30), Qt::transparent, m_idleFace);
    m_menuButton->setObjectName(QStringLiteral("menu"));
    m_menuButton->setAccessibleName(tr("Menu"));
    m_menuButton->setToolTip(tr("Menu"));
    m_menuButton->hide();
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] {
        if (m_applicationMenu)
            m_applicationMenu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    row->addWidget(m_menuButton);
    addSpace(row, 14);
    row->addStretch(1);
    addSpace(row, 16);
    m_recordButton = new RecordButton(m_idleFace);
    m_recordButton->setObjectName(QStringLiteral("record"));
    connect(m_recordButton, &QAbstractButton::clicked, this, &RecordingBar::record);
    row->addWidget(m_recordButton);
    addSpace(row, 14);
}

void RecordingBar::buildRecordingFace()
{
    m_recordingFace = new FaceFrame(darkFill, palette::white(0.08), std::nullopt, this);
    m_recordingFace->setObjectName(QStringLiteral("recordingFace"));
    m_recordingFace->setFixedHeight(42);
    auto* row = new QHBoxLayout(m_recordingFace);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    auto* dot = new StatusDot(m_recordingFace);
    dot->setObjectName(QStringLiteral("statusDot"));
    m_statusDot = dot;
    m_elapsed = new QLabel(m_recordingFace);
    m_elapsed->setObjectName(QStringLiteral("elapsed"));
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(15);
    mono.setWeight(QFont::Medium);
    m_elapsed->setFont(mono);
    QPalette pal = m_elapsed->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    m_elapsed->setPalette(pal);
    m_pauseButton = new IconButton(QStringLiteral("pause.fill"), 14, Qt::white, palette::white(0.10), m_recordingFace);
    m_pauseButton->setObjectName(QStringLiteral("pauseResume"));
    connect(m_pauseButton, &QAbstractButton::clicked, this, [this] {
        if (m_manager->status() == RecordingStatus::paused)
            m_manager->resumeRecording();
        else
            m_manager->pauseRecording();
    });
    auto* stop = new IconButton(QString(), 14, Qt::white, palette::white(0.10), m_recordingFace);
    stop->setStopSquare(true);
    stop->setObjectName(QStringLiteral("stop"));
    stop->setToolTip(tr("Stop"));
    connect(stop, &QAbstractButton::clicked, this, [this] { m_manager->stopRecording(); });
    auto* discard = new IconButton(QStringLiteral("arrow.counterclockwise"), 14, palette::white(0.75), palette::white(0.08),
                                   m_recordingFace);
    discard->setObjectName(QStringLiteral("discard"));
    discard->setToolTip(tr("Discard and restart"));
    connect(discard, &QAbstractButton::clicked, this, [this] { m_manager->discardRecording(); });
    m_scriptButton = new IconButton(QStringLiteral("doc.text"), 14, palette::white(0.30), Qt::transparent, m_recordingFace);
    m_scriptButton->setObjectName(QStringLiteral("recordingScript"));
    connect(m_scriptButton, &QAbstractButton::clicked, this, &RecordingBar::teleprompterRequested);
    for (QWidget* w : std::initializer_list<QWidget*>{m_statusDot, m_elapsed, m_pauseButton, stop, discard, m_scriptButton})
        row->addWidget(w, 0, Qt::AlignVCenter);
}

void RecordingBar::buildFinishingFace()
{
    m_finishingFace = new FaceFrame(darkFill, palette::white(0.08), 14.0, this);
    m_finishingFace->setObjectName(QStringLiteral("finishingFace"));
    m_finishingFace->setFixedHeight(56);
    auto* row = new QHBoxLayout(m_finishingFace);
    row->setContentsMargins(30, 0, 30, 0);
    row->setSpacing(10);
    auto* busy = new QProgressBar(m_finishingFace);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(60, 6);
    auto* label = new QLabel(tr("Finishing..."), m_finishingFace);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, palette::white(0.4));
    label->setPalette(pal);
    row->addWidget(busy, 0, Qt::AlignVCenter);
    row->addWidget(label, 0, Qt::AlignVCenter);
}

QWidget* RecordingBar::makeBanner(bool isError)
{
    const QColor tint = isError ? red : orange;
    QColor outline = tint;
    outline.setAlphaF(0.35);
    auto* banner = new FaceFrame(darkFill, outline, 10.0, this);
    banner->setObjectName(isError ? QStringLiteral("errorBanner") : QStringLiteral("warningBanner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignTop);
    auto* icon = new IconButton(isError ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle.fill"), 11,
                                tint, Qt::transparent, banner);
    icon->setFixedSize(13, 13);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* text = bannerText(QString(), banner);
    text->setMaximumWidth(260);
    auto* dismiss = new IconButton(QStringLiteral("xmark"), 9, palette::white(0.5), Qt::transparent, banner);
    dismiss->setObjectName(QStringLiteral("dismiss"));
    dismiss->setToolTip(tr("Dismiss"));
    connect(dismiss, &QAbstractButton::clicked, this, [this, isError] {
        if (isError)
            m_manager->errorMessage = std::nullopt;
        else
            m_manager->recordingWarningMessage = std::nullopt;
    });
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1, Qt::AlignTop);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    (isError ? m_errorText : m_warningText) = text;
    return banner;
}

QWidget* RecordingBar::makeSessionNotice(const QString& notice)
{
    QColor outline = palette::white(0.2);
    auto* frame = new FaceFrame(darkFill, outline, 10.0, this);
    frame->setObjectName(QStringLiteral("sessionNotice"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 8, 12, 8);
    auto* text = bannerText(notice, frame);
    text->setFixedWidth(260);
    // No height for no text yet (the disk's notice is given its words later).
    text->setFixedHeight(std::max(0, text->heightForWidth(260)));
    row->addWidget(text);
    return frame;
}

void RecordingBar::updateRecording()
{
    const bool paused = m_manager->status() == RecordingStatus::paused;
    // Until the capture has begun the take is said to be starting; Stop and Discard work already.
    const bool starting = m_manager->status() == RecordingStatus::starting;
    static_cast<StatusDot*>(m_statusDot)->setColour(starting ? palette::white(0.4) : paused ? orange : red);
    m_elapsed->setText(starting ? tr("Starting...") : m_manager->elapsedText());
    m_pauseButton->setEnabled(!starting);
    m_pauseButton->setSymbol(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    m_pauseButton->setToolTip(paused ? tr("Resume") : tr("Pause"));
}

} // namespace kelvara
