#include "ui/inspector/ScreenPanel.h"

#include "editor/EditorState.h"
#include "model/CameraPreset.h"
#include "ui/common/Card.h"
#include "ui/common/Palette.h"
#include "ui/common/ValueText.h"
#include "ui/inspector/CanvasBindings.h"
#include "ui/inspector/CanvasPanelRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara {

namespace {

struct CameraSliderRow {
    const char* label;
    double minimum;
    double maximum;
};
constexpr std::array<CameraSliderRow, 5> kCameraSliders = {{
    {QT_TRANSLATE_NOOP("ScreenPanel", "Pitch"), -45, 45},
    {QT_TRANSLATE_NOOP("ScreenPanel", "Yaw"), -60, 60},
    {QT_TRANSLATE_NOOP("ScreenPanel", "Roll"), -30, 30},
    {QT_TRANSLATE_NOOP("ScreenPanel", "Scale"), 0.5, 1.5},
    {QT_TRANSLATE_NOOP("ScreenPanel", "Depth"), 2, 15},
}};

QString cameraValueText(const CameraTransform& t, int field)
{
    switch (field) {
    case 0: return degreesText(t.rotationX);
    case 1: return degreesText(t.rotationY);
    case 2: return degreesText(t.rotationZ);
    case 3: return fixedText(t.scale, 2);
    default: return fixedText(t.perspectiveDistance, 1);
    }
}

bool selectedRegionExists(const EditorState& s)
{
    const auto& id = s.selectedCameraRegionID();
    if (!id)
        return false;
    for (const CameraRegion& r : s.cameraRegions())
        if (r.id == *id)
            return true;
    return false;
}

} // namespace

ScreenPanel::ScreenPanel(std::shared_ptr<EditorState> state, QWidget* parent) : QWidget(parent), m_state(std::move(state))
{
    QVBoxLayout* panel = makeCardStack(this);
    auto card = [&](const QString& header) { return addStackedCard(panel, header)->contentLayout(); };
    EditorState& s = *m_state;

    auto* canvas = card(tr("Canvas"));
    canvas->setSpacing(10);
    QStringList ratios;
    for (const auto& entry : EnumTable<AspectRatio>::entries)
        ratios << QString::fromLatin1(entry.raw);
    m_aspect = new ChipMenuButton(ratios, false, this);
    canvas->addWidget(m_aspect, 0, Qt::AlignLeft);
    bindProperty(s.aspectRatio, m_aspect, [this](AspectRatio ratio) {
        m_aspect->setText(toRawString(ratio));
        m_aspect->updateGeometry();
    });
    connect(m_aspect, &ChipMenuButton::chosen, this, [this](int index) {
        const auto ratio = EnumTable<AspectRatio>::entries[std::size_t(index)].value;
        if (m_state->aspectRatio() != ratio)
            m_state->setSetting(&EditorState::aspectRatio, ratio);
    });

    card(tr("Padding"))->addWidget(m_padding = boundSliderGroup(s, &EditorState::padding, tr("Amount"), 0, 0.2, valueText::percent, this));
    card(tr("Corner Radius"))
        ->addWidget(m_corner = boundSliderGroup(s, &EditorState::cornerRadius, tr("Radius"), 0, 40, valueText::pixels, this));
    auto* shadow = card(tr("Shadow"));
    shadow->addWidget(m_shadowSize = boundSliderGroup(s, &EditorState::shadowRadius, tr("Size"), 0, 60, wholeNumberText, this));
    shadow->addWidget(m_shadowOpacity = boundSliderGroup(s, &EditorState::shadowOpacity, tr("Opacity"), 0, 1, valueText::percent, this));
    card(tr("Inset"))->addWidget(m_inset = boundSliderGroup(s, &EditorState::insetPadding, tr("Amount"), 0, 0.1, valueText::percent, this));
    card(QString())->addWidget(makeCameraSection());

    auto* device = card(tr("Device Frame"));
    QStringList frames;
    for (const auto& entry : EnumTable<DeviceFrame>::entries)
        frames << deviceFrameName(entry.value);
    m_device = new ChipMenuButton(frames, true, this);
    device->addWidget(m_device);
    m_reflection = boundToggleRow(s, &EditorState::showReflection, tr("Reflection"), this);
    device->addWidget(m_reflection);
    bindProperty(s.deviceFrame, m_device, [this](DeviceFrame frame) {
        m_device->setText(deviceFrameName(frame));
        m_reflection->setVisible(frame != DeviceFrame::none);
    });
    connect(m_device, &ChipMenuButton::chosen, this, [this](int index) {
        const auto frame = EnumTable<DeviceFrame>::entries[std::size_t(index)].value;
        if (m_state->deviceFrame() != frame)
            m_state->setSetting(&EditorState::deviceFrame, frame);
    });
}

QWidget* ScreenPanel::makeCameraSection()
{
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    EditorState& s = *m_state;

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(makeSectionHeader(tr("Camera 3D"), section));
    m_editingNote = makeText(tr("• editing region"), 9, QFont::DemiBold, palette::editingRegionNote(), section);
    header->addWidget(m_editingNote);
    header->addStretch(1);
    auto* reset = new QPushButton(tr("Reset"), section);
    reset->setFlat(true);
    reset->setFont(uiFont(10, QFont::Medium));
    reset->setCursor(Qt::PointingHandCursor);
    QPalette resetPalette = reset->palette();
    resetPalette.setColor(QPalette::ButtonText, palette::white(0.5));
    reset->setPalette(resetPalette);
    m_reset = reset;
    header->addWidget(reset);
    layout->addLayout(header);
    connect(reset, &QPushButton::clicked, this, [this] { m_state->setActiveCameraTransform(transform(CameraPreset::straight)); });

    m_hint = makeText(tr("Select a region on the timeline to edit its look, or drop a new one below."), 10, QFont::Medium,
                      palette::white(0.4), section);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);

    QStringList presets;
    for (const auto& entry : EnumTable<CameraPreset>::entries)
        presets << displayName(entry.value);
    m_preset = new ChipMenuButton(presets, false, section);
    m_preset->setText(tr("Preset"));
    layout->addWidget(m_preset, 0, Qt::AlignLeft);
    connect(m_preset, &ChipMenuButton::chosen, this, [this](int index) {
        m_state->setActiveCameraTransform(transform(EnumTable<CameraPreset>::entries[std::size_t(index)].value));
    });

    for (int field = 0; field < 5; ++field) {
        const auto& row = kCameraSliders[std::size_t(field)];
        auto* group = new SliderGroup(tr(row.label), row.minimum, row.maximum, section);
        m_camera[std::size_t(field)] = group;
        layout->addWidget(group);
        connect(group->slider(), &DoubleSlider::doubleValueChanged, this, [this, field](double value) {
            m_state->setActiveCameraTransform(withCameraField(m_state->activeCameraTransform(), field, value));
        });
        // A drag over a region's look is one undo step.
        connect(group->slider(), &QSlider::sliderPressed, this, [this] {
            if (!m_cameraGesture && selectedRegionExists(*m_state)) {
                m_cameraGesture = true;
                m_state->beginUndoableGesture();
            }
        });
        connect(group->slider(), &QSlider::sliderReleased, this, [this] {
            if (m_cameraGesture) {
                m_cameraGesture = false;
                m_state->endUndoableGesture();
            }
        });
    }

    m_joystick = boundToggleRow(s, &EditorState::showCameraGizmo, tr("Joystick overlay"), section);
    layout->addWidget(m_joystick);

    FlatButtonLook addLook;
    addLook.fill = 0.05;
    addLook.border = 0.08;
    addLook.borderWidth = 0.5;
    addLook.radius = 6;
    addLook.paddingY = 6;
    addLook.text = palette::white(0.6);
    m_addRegion = new FlatButton(QStringLiteral("rectangle.dashed.badge.record"), QString(), addLook, section);
    layout->addWidget(m_addRegion);
    connect(m_addRegion, &QAbstractButton::clicked, this, [this] {
        const CameraTransform start = newCameraRegionTransform(m_state->activeCameraTransform());
        m_state->clearSelection();
        m_state->addCameraRegion(start);
    });

    observeWhileAlive(s.cameraTransform, section, [this] { fillCamera(); });
    observeWhileAlive(s.cameraRegions, section, [this] { fillCamera(); });
    observeWhileAlive(s.selectedCameraRegionID, section, [this] { fillCamera(); });
    observeWhileAlive(s.markIn, section, [this] { fillCamera(); });
    observeWhileAlive(s.markOut, section, [this] { fillCamera(); });
    fillCamera();
    return section;
}

void ScreenPanel::fillCamera()
{
    const EditorState& s = *m_state;
    const CameraTransform active = s.activeCameraTransform();
    m_editingNote->setVisible(s.selectedCameraRegionID().has_value());
    m_hint->setVisible(!s.cameraRegions().empty() && !s.selectedCameraRegionID());
    m_reset->setVisible(!active.isIdentity());
    for (int field = 0; field < 5; ++field) {
        SliderGroup* group = m_camera[std::size_t(field)];
        const QSignalBlocker blocker(group->slider());
        group->slider()->setDoubleValue(cameraFieldSliderValue(active, field));
        group->row()->setValueText(cameraValueText(active, field));
    }
    m_addRegion->setText(cameraAddButtonText(s.markIn(), s.markOut()));
    m_addRegion->update();
}

} // namespace kelvara
