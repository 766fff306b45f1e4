#include "ui/shell/SettingsWindow.h"

#include "capture/WebcamService.h"
#include "platform/system/Updater.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingManagerBridge.h"
#include "ui/common/HeldModal.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/WindowHelpers.h"
#include "ui/shell/ShellLinks.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvara {

namespace {

constexpr QSize kWindowSize{720, 520};

const char* tabSymbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return "gearshape";
    case SettingsTab::recording:
        return "record.circle";
    case SettingsTab::editing:
        return "pencil.circle";
    case SettingsTab::quickExport:
        break;
    }
    return "square.and.arrow.up";
}

constexpr SettingsTab kTabs[] = {SettingsTab::general, SettingsTab::recording, SettingsTab::editing, SettingsTab::quickExport};

// Begins the paint of a rail tab or strip option: antialiased, on a lighter rounded fill when chosen.
void paintCheckedFill(QPainter& painter, const QAbstractButton& button, double fillOpacity, double radius)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (!button.isChecked())
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::white(fillOpacity));
    painter.drawRoundedRect(QRectF(button.rect()), radius, radius);
}

// One tab of the rail: symbol over title in a 90 × 52 frame, lit when selected.
class TabButton : public QAbstractButton {
public:
    TabButton(SettingsTab tab, QWidget* parent) : QAbstractButton(parent), m_tab(tab)
    {
        setCheckable(true);
        setText(settingsTabTitle(tab));
        setFixedSize(90, 52);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintCheckedFill(painter, *this, 0.08, 8);
        const QColor colour = isChecked() ? palette::white(1.0) : palette::white(0.4);
        paintSymbol(painter, QRectF(0, 6, width(), 24), QString::fromLatin1(tabSymbol(m_tab)), 20, colour);
        painter.setPen(colour);
        painter.setFont(uiFont(11));
        painter.drawText(QRectF(0, 32, width(), 16), Qt::AlignCenter, text());
    }

private:
    SettingsTab m_tab;
};

// One option of a strip: its text, lit on a lighter rounded fill when chosen.
class SegmentButton : public QAbstractButton {
public:
    SegmentButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(uiFont(12, QFont::Medium));
        return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 14};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintCheckedFill(painter, *this, 0.12, 6);
        painter.setPen(isChecked() ? palette::white(1.0) : palette::white(0.5));
        painter.setFont(uiFont(12, QFont::Medium));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A strip of option buttons, one of them lit; -1 lights none (a stored value this strip does not offer).
class SegmentedChoice : public QWidget {
public:
    SegmentedChoice(const QStringList& labels, QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(3, 3, 3, 3);
        row->setSpacing(0);
        for (int i = 0; i < labels.size(); ++i) {
            auto* button = new SegmentButton(labels[i], this);
            button->setObjectName(labels[i]);
            QObject::connect(button, &QAbstractButton::clicked, this, [this, i] {
                setCurrentIndex(i);
                if (chosen)
                    chosen(i);
            });
            row->addWidget(button);
            m_buttons.push_back(button);
        }
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setCurrentIndex(int index)
    {
        for (int i = 0; i < int(m_buttons.size()); ++i)
            m_buttons[size_t(i)]->setChecked(i == index);
    }
    std::function<void(int)> chosen;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::white(0.05));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    std::vector<SegmentButton*> m_buttons;
};

template <typename T>
SegmentedChoice* segmentedChoice(Property<T>& property, const std::vector<std::pair<T, QString>>& options, const char* name,
                                 QWidget* parent)
{
    QStringList labels;
    for (const auto& option : options)
        labels << option.second;
    auto* strip = new SegmentedChoice(labels, parent);
    strip->setObjectName(QString::fromLatin1(name));
    bindProperty(property, strip, [strip, options](const T& value) {
        int index = -1;
        for (int i = 0; i < int(options.size()); ++i)
            if (options[size_t(i)].first == value)
                index = i;
        strip->setCurrentIndex(index);
    });
    strip->chosen = [&property, options](int index) { property = options[size_t(index)].first; };
    return strip;
}

QLabel* rowTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(14, QFont::DemiBold));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, palette::white(1.0));
    label->setPalette(colours);
    return label;
}

QLabel* helpLine(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(12));
    label->setWordWrap(true);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, palette::white(0.4));
    label->setPalette(colours);
    return label;
}

// Title and help line at the left, the control at the right, aligned to the top.
QWidget* settingRow(const QString& title, const QString& help, QWidget* control, const char* name, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(rowTitle(title, row));
    if (!help.isEmpty())
        texts->addWidget(helpLine(help, row));
    layout->addLayout(texts, 1);
    layout->addSpacing(20);
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignTop);
    return row;
}

QWidget* separator(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, palette::white(0.06));
    line->setPalette(colours);
    return line;
}

QWidget* toggleRow(const QString& title, const QString& help, Property<bool>& property, const char* name, QWidget* parent)
{
    auto* toggle = new Switch;
    toggle->setObjectName(QString::fromLatin1(name) + QStringLiteral("Switch"));
    QPalette colours = toggle->palette();
    colours.setColor(QPalette::Highlight, palette::settingsToggle());
    toggle->setPalette(colours);
    bindProperty(property, toggle, [toggle](bool on) { toggle->setChecked(on); });
    QObject::connect(toggle, &Switch::toggled, toggle, [&property](bool on) { property = on; });
    return settingRow(title, help, toggle, name, parent);
}

// The outlined button of the folder rows: lighter fill while held.
class OutlineButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(palette::white(isDown() ? 0.12 : 0.08));
        painter.setPen(QPen(palette::white(0.12), 1));
        painter.drawRoundedRect(box, 8, 8);
        painter.setPen(palette::white(1.0));
        painter.setFont(uiFont(13, QFont::Medium));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(uiFont(13, QFont::Medium));
        return {metrics.horizontalAdvance(text()) + 32, metrics.height() + 16};
    }
};

QWidget* header(const QString& symbol, const QString& title, const QString& help, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* icon = new QLabel(block);
    icon->setPixmap(symbolPixmap(symbol, QSize(14, 14), palette::white(0.5), block->devicePixelRatioF()));
    line->addWidget(icon);
    auto* text = rowTitle(title, block);
    text->setFont(uiFont(14, QFont::DemiBold));
    line->addWidget(text);
    line->addStretch(1);
    layout->addLayout(line);
    layout->addWidget(helpLine(help, block));
    return block;
}

QWidget* caption(const QString& title, QWidget* control, QWidget* parent, QWidget* note = nullptr)
{
    auto* group = new QWidget(parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = rowTitle(title, group);
    label->setFont(uiFont(13, QFont::Medium));
    layout->addWidget(label);
    control->setParent(group);
    layout->addWidget(control, 0, Qt::AlignLeft);
    if (note)
        layout->addWidget(note);
    return group;
}

class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::white(0.04));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

} // namespace

QString settingsTabTitle(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return SettingsWindow::tr("General");
    case SettingsTab::recording:
        return SettingsWindow::tr("Recording");
    case SettingsTab::editing:
        return SettingsWindow::tr("Editing");
    case SettingsTab::quickExport:
        break;
    }
    return SettingsWindow::tr("Quick export");
}

SettingsServices SettingsServices::standard()
{
    SettingsServices services;
    services.settings = &AppSettings::shared();
    services.camera = [](CameraSlot slot) -> WebcamService* {
        const auto manager = RecordingManagerBridge::shared().manager();
        if (!manager)
            return nullptr;
        return slot == CameraSlot::primary ? manager->webcamService().service() : manager->webcamService2().service();
    };
    services.chooseFolder = [](QWidget* parent) -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(parent, QString(), QString(), QFileDialog::ShowDirsOnly);
        if (folder.isEmpty())
            return std::nullopt;
        return folder;
    };
    services.confirmReset = [](QWidget* parent) {
        HeldModal<QMessageBox> box(QMessageBox::Warning, SettingsWindow::tr("Reset all preferences?"),
                        SettingsWindow::tr("This will reset all settings to their default values."), QMessageBox::NoButton, parent);
        box->addButton(QMessageBox::Cancel);
        QPushButton* reset = box->addButton(SettingsWindow::tr("Reset"), QMessageBox::DestructiveRole);
        box->setDefaultButton(QMessageBox::Cancel);
        box->exec();
        return box && box->clickedButton() == reset;
    };
    return services;
}

SettingsWindow::SettingsWindow(SettingsServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), m_services(std::move(services))
{
    setWindowTitle(tr("Settings"));
    setFixedSize(kWindowSize);
    setAutoFillBackground(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* rail = new QHBoxLayout;
    rail->setContentsMargins(0, 16, 0, 10);
    rail->setSpacing(4);
    rail->addStretch(1);
    auto* group = new QButtonGroup(this);
    for (const SettingsTab tab : kTabs) {
        auto* button = new TabButton(tab, this);
        button->setObjectName(QStringLiteral("tab") + QString::number(int(tab)));
        group->addButton(button);
        rail->addWidget(button);
        m_tabButtons.push_back(button);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
    }
    rail->addStretch(1);
    root->addLayout(rail);
    root->addWidget(separator(this));

    m_pages = new QStackedWidget(this);
    for (QWidget* page : {makeGeneralTab(), makeRecordingTab(), makeEditingTab(), makeQuickExportTab()}) {
        auto* scroll = new QScrollArea(m_pages);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        page->setAutoFillBackground(false);
        scroll->setWidget(page);
        m_pages->addWidget(scroll);
    }
    root->addWidget(m_pages, 1);
    selectTab(SettingsTab::general);
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::selectTab(SettingsTab tab)
{
    m_tab = tab;
    m_tabButtons[size_t(tab)]->setChecked(true);
    m_pages->setCurrentIndex(int(tab));
    // The cameras are listed again each time their rows come into view.
    if (tab == SettingsTab::recording)
        refreshCameraRows();
}

QAbstractButton* SettingsWindow::tabButton(SettingsTab tab) const
{
    return m_tabButtons[size_t(tab)];
}

QWidget* SettingsWindow::page(SettingsTab tab) const
{
    return static_cast<QScrollArea*>(m_pages->widget(int(tab)))->widget();
}

void SettingsWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::windowBackground());
}

static QVBoxLayout* column(QWidget* page, int spacing)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* SettingsWindow::makeGeneralTab()
{
    AppSettings& settings = *m_services.settings;
    auto* page = new QWidget;
    auto* layout = column(page, 28);
    layout->addWidget(toggleRow(tr("Start Kelvara at login"), tr("Automatically start Kelvara when you log in."),
                                settings.startAtLogin, "startAtLogin", page));
    layout->addWidget(separator(page));
    // A statement, not a choice: there is nothing to switch.
    auto* usage = new QWidget(page);
    usage->setObjectName(QStringLiteral("usageData"));
    auto* usageTexts = new QVBoxLayout(usage);
    usageTexts->setContentsMargins(0, 0, 0, 0);
    usageTexts->setSpacing(4);
    usageTexts->addWidget(rowTitle(tr("Usage data"), usage));
    usageTexts->addWidget(helpLine(tr("Kelvara collects no usage data."), usage));
    layout->addWidget(usage);

    // The update choice is kept by the updater, not in the settings.
    auto* updates = new Switch;
    updates->setObjectName(QStringLiteral("automaticUpdatesSwitch"));
    m_refreshUpdateChoice = [updates] {
        const QSignalBlocker blocker(updates);
        updates->setChecked(UpdaterController::shared().automaticallyChecksForUpdates());
    };
    m_refreshUpdateChoice();
    connect(updates, &Switch::toggled, updates, [](bool on) { UpdaterController::shared().setAutomaticallyChecksForUpdates(on); });
    layout->addWidget(settingRow(tr("Automatically check for updates"),
                                 tr("When enabled, Kelvara will periodically check for new versions and notify you when an update is available."),
                                 updates, "automaticUpdates", page));
    layout->addWidget(separator(page));

    auto* reset = new QPushButton(tr("Reset preferences"), page);
    reset->setObjectName(QStringLiteral("resetPreferences"));
    reset->setFlat(true);
    reset->setCursor(Qt::PointingHandCursor);
    reset->setFont(uiFont(13, QFont::Medium));
    reset->setMinimumHeight(40);
    QPalette colours = reset->palette();
    colours.setColor(QPalette::ButtonText, palette::red(0.8));
    colours.setColor(QPalette::Button, palette::white(0.04));
    reset->setPalette(colours);
    reset->setAutoFillBackground(true);
    connect(reset, &QPushButton::clicked, this, [this] {
        if (!m_services.confirmReset || !m_services.confirmReset(this))
            return;
        m_services.settings->resetToDefaults();
        m_refreshUpdateChoice();
    });
    layout->addWidget(reset);
    layout->addStretch(1);
    return page;
}

QWidget* SettingsWindow::makeDirectoryRow(const QString& title, const char* name, Property<QString>& path)
{
    auto* button = new OutlineButton(tr("Change directory"));
    button->setObjectName(QString::fromLatin1(name) + QStringLiteral("Button"));
    button->setCursor(Qt::PointingHandCursor);
    QWidget* row = settingRow(title, QStringLiteral(" "), button, name, nullptr);
    auto* shown = row->findChildren<QLabel*>().back();
    shown->setObjectName(QString::fromLatin1(name) + QStringLiteral("Path"));
    bindProperty(path, shown, [shown](const QString& value) { shown->setText(abbreviateHomePath(value, QDir::homePath())); });
    connect(button, &QPushButton::clicked, this, [this, &path] {
        if (!m_services.chooseFolder)
            return;
        if (const auto chosen = m_services.chooseFolder(this))
            path = *chosen;
    });
    return row;
}

WebcamService* SettingsWindow::cameraService(CameraSlot slot)
{
    if (m_services.camera) {
        if (WebcamService* live = m_services.camera(slot))
            return live;
    }
    // Without a recording controller: a service of this window, which reads and stores the same key.
    auto& own = m_ownCameras[slot == CameraSlot::primary ? 0 : 1];
    if (!own)
        own = std::make_unique<WebcamService>(slot);
    return own.get();
}

QWidget* SettingsWindow::makeCameraRow(const QString& title, const QString& help, CameraSlot slot)
{
    auto* picker = new QComboBox;
    picker->setObjectName(slot == CameraSlot::primary ? QStringLiteral("cameraPicker") : QStringLiteral("camera2Picker"));
    picker->setFixedWidth(200);
    const QPointer<QComboBox> guard(picker);
    const auto fill = [this, guard, slot] {
        if (!guard)
            return;
        WebcamService* service = cameraService(slot);
        const QSignalBlocker blocker(guard);
        guard->clear();
        guard->addItem(tr("Default"), QVariant());
        for (const auto& camera : service->availableCameras())
            guard->addItem(camera.localizedName, camera.uniqueID);
        const auto chosen = service->selectedCameraID();
        int index = chosen ? guard->findData(*chosen) : 0;
        if (index < 0) {
            // A chosen camera not listed (yet): shown by its identifier until the next listing.
            guard->addItem(*chosen, *chosen);
            index = guard->count() - 1;
        }
        guard->setCurrentIndex(index);
    };
    connect(picker, &QComboBox::activated, this, [this, guard, slot](int index) {
        WebcamService* service = cameraService(slot);
        const QVariant id = guard->itemData(index);
        if (id.isNull())
            service->useDefaultCamera();
        else
            service->selectedCameraID = id.toString();
    });
    m_cameraRefreshers.push_back([this, fill, slot, guard] {
        fill();
        cameraService(slot)->refreshCameras(guard, fill);
    });
    return settingRow(title, help, picker, slot == CameraSlot::primary ? "camera" : "camera2", nullptr);
}

void SettingsWindow::refreshCameraRows()
{
    for (const auto& refresh : m_cameraRefreshers)
        refresh();
}

QWidget* SettingsWindow::makeRecordingTab()
{
    AppSettings& settings = *m_services.settings;
    auto* page = new QWidget;
    auto* layout = column(page, 28);
    layout->addWidget(makeDirectoryRow(tr("Save new projects to"), "projectDirectory", settings.projectDirectory));
    layout->addWidget(toggleRow(tr("Highlight recorded area during recording"),
                                tr("When enabled, part of the screen not being recorded will be slightly dimmed."),
                                settings.highlightRecordedArea, "highlightRecordedArea", page));
    layout->addWidget(toggleRow(tr("Create zooms automatically"),
                                tr("When enabled, Kelvara will analyze your actions during the recording and create zooms automatically in every new project."),
                                settings.createZoomsAutomatically, "createZoomsAutomatically", page));

    auto* after = new QComboBox;
    after->setObjectName(QStringLiteral("afterRecordingPicker"));
    after->setFixedWidth(200);
    after->addItem(tr("Open editor"), int(AfterRecordingAction::createProject));
    after->addItem(tr("Export to file"), int(AfterRecordingAction::exportToFile));
    bindProperty(settings.afterRecordingAction, after,
                 [after](AfterRecordingAction action) { after->setCurrentIndex(after->findData(int(action))); });
    connect(after, &QComboBox::activated, after, [after, &settings](int index) {
        settings.afterRecordingAction = AfterRecordingAction(after->itemData(index).toInt());
    });
    layout->addWidget(settingRow(tr("After recording"),
                                 tr("Open the new recording in the editor, or skip the editor and export it straight to a file using your Quick Export settings."),
                                 after, "afterRecording", page));
    layout->addWidget(makeCameraRow(tr("Camera"), tr("Select which camera to use for webcam recording."), CameraSlot::primary));
    layout->addWidget(makeCameraRow(tr("Camera 2"), tr("Optional second camera for picture-in-picture recording."), CameraSlot::secondary));
    layout->addWidget(settingRow(tr("Maximum camera resolution"),
                                 tr("Max resolution at which your webcam will be recorded. Higher resolutions may impact performance during recording."),
                                 segmentedChoice<CameraResolution>(settings.maxCameraResolution,
                                                                   {{CameraResolution::hd720, QStringLiteral("720p")},
                                                                    {CameraResolution::fhd1080, QStringLiteral("1080p")},
                                                                    {CameraResolution::uhd4k, QStringLiteral("4K")}},
                                                                   "maxCameraResolutionChoice", nullptr),
                                 "maxCameraResolution", page));
    layout->addStretch(1);
    return page;
}

QWidget* SettingsWindow::makeEditingTab()
{
    AppSettings& settings = *m_services.settings;
    auto* page = new QWidget;
    auto* layout = column(page, 28);
    layout->addWidget(toggleRow(tr("Use last project settings as default for new recordings"),
                                tr("When enabled, new recordings will be created with the same settings as the last project you edited. Note: If one of your presets is marked as default, it will be used instead."),
                                settings.useLastProjectSettings, "useLastProjectSettings", page));
    layout->addWidget(toggleRow(tr("Use autosave"), tr("When enabled, app will save your project changes automatically every 30 seconds."),
                                settings.useAutosave, "useAutosave", page));
    layout->addWidget(makeDirectoryRow(tr("Save presets in"), "presetsDirectory", settings.presetsDirectory));
    layout->addStretch(1);
    return page;
}

QWidget* SettingsWindow::makeQuickExportTab()
{
    AppSettings& settings = *m_services.settings;
    auto* page = new QWidget;
    auto* layout = column(page, 24);
    layout->addWidget(header(QStringLiteral("square.and.arrow.up"), tr("Quick export settings"),
                             tr("Used when a recording is exported to a file as soon as it stops, and as the first format and resolution of a new project's export."), page));

    auto* card = new Card(page);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(20);

    auto* top = new QHBoxLayout;
    top->setSpacing(40);
    top->addWidget(caption(tr("Format"),
                           segmentedChoice<ExportFormat>(settings.quickExportFormat,
                                                         {{ExportFormat::mp4, QStringLiteral("MP4")}, {ExportFormat::gif, QStringLiteral("GIF")}},
                                                         "formatChoice", nullptr),
                           card),
                   0, Qt::AlignTop);

    auto* rate = new QToolButton;
    rate->setObjectName(QStringLiteral("frameRateMenu"));
    rate->setPopupMode(QToolButton::InstantPopup);
    rate->setAutoRaise(true);
    rate->setFont(uiFont(12, QFont::Medium));
    auto* menu = new QMenu(rate);
    for (const QuickExportFrameRate option : {QuickExportFrameRate::fps30, QuickExportFrameRate::fps60}) {
        QAction* item = menu->addAction(SettingsWindow::tr("%1 FPS").arg(toRaw(option)));
        connect(item, &QAction::triggered, rate, [&settings, option] { settings.quickExportFrameRate = option; });
    }
    rate->setMenu(menu);
    bindProperty(settings.quickExportFrameRate, rate,
                 [rate](QuickExportFrameRate value) { rate->setText(SettingsWindow::tr("%1 FPS").arg(toRaw(value))); });
    top->addWidget(caption(tr("Frame rate"), rate, card), 0, Qt::AlignTop);
    top->addStretch(1);
    rows->addLayout(top);

    rows->addWidget(caption(tr("Resolution"),
                            segmentedChoice<ExportQuality>(settings.quickExportResolution,
                                                           {{ExportQuality::hd720, QStringLiteral("720p")},
                                                            {ExportQuality::fhd1080, QStringLiteral("1080p")},
                                                            {ExportQuality::uhd4k, QStringLiteral("4K")}},
                                                           "resolutionChoice", nullptr),
                            card));
    auto* note = helpLine(tr("Quality setting does not impact export speed."), card);
    note->setFont(uiFont(11));
    rows->addWidget(caption(tr("Compression"),
                            segmentedChoice<ExportCompression>(settings.quickExportCompression,
                                                               {{ExportCompression::studio, QStringLiteral("Studio")},
                                                                {ExportCompression::socialMedia, QStringLiteral("Social Media")},
                                                                {ExportCompression::web, QStringLiteral("Web")},
                                                                {ExportCompression::webLow, QStringLiteral("Web (Low)")}},
                                                               "compressionChoice", nullptr),
                            card, note));
    layout->addWidget(card);
    layout->addStretch(1);
    return page;
}

SettingsWindow* SettingsWindow::showShared(const std::function<SettingsServices()>& services)
{
    static QPointer<SettingsWindow> shared;
    if (shared && shared->isVisible()) {
        showAndActivate(shared);
        return shared;
    }
    // A closed window is not reused: the next one starts again at General.
    if (shared)
        shared->deleteLater();
    shared = new SettingsWindow(services());
    prepareSharedWindow(shared, kWindowSize);
    showAndActivate(shared);
    return shared;
}

} // namespace kelvara
