#include "ui/inspector/EffectsPanel.h"

#include "editor/EditorState.h"
#include "privacy/SensitiveTextDriver.h"
#include "ui/common/Card.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/ValueText.h"
#include "ui/inspector/EffectItemEditors.h"
#include "ui/inspector/SelectedItemCard.h"
#include "ui/inspector/TransitionCards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

constexpr int kCardSpacing = 8;
constexpr int kEditorSpacing = 10;
constexpr int kProgressSteps = 1000;

Card* makeCard(QWidget* parent, const char* name, int spacing)
{
    auto* card = new Card(parent);
    card->setObjectName(QLatin1String(name));
    card->contentLayout()->setSpacing(spacing);
    return card;
}

bool hasEffectEditor(const TimelineItem& item)
{
    switch (item.type()) {
    case TimelineItemType::blurRegion:
        return item.blurRegion().has_value();
    case TimelineItemType::focusRegion:
        return item.focusRegion().has_value();
    case TimelineItemType::imageOverlay:
        return item.imageOverlay().has_value();
    default:
        return false;
    }
}

double shownProgress(double progress)
{
    return std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
}

} // namespace

QString sensitiveScanResultText(const std::optional<int>& count, const std::optional<QString>& error)
{
    if (error)
        return QObject::tr("Scan failed — nothing was blurred. ") + *error;
    if (!count)
        return QObject::tr("Scans the recording on-device and blurs every email address it finds, plus phone numbers and "
                           "your keywords if set. Blurs follow the text through zooms and scrolling.");
    if (*count != 0)
        return QString::asprintf("%lld", static_cast<long long>(*count)) + QObject::tr(" region")
               + (*count == 1 ? QString() : QStringLiteral("s"))
               + QObject::tr(" added — review them on the Blur track before exporting.");
    return QObject::tr("Nothing sensitive found.");
}

EffectsPanel::EffectsPanel(const std::shared_ptr<EditorState>& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_privacyCard(makeCard(this, "blurPrivacySection", kCardSpacing)),
      m_focusCard(makeCard(this, "focusSpotlightSection", kCardSpacing)),
      m_editorCard(new SelectedItemCard(
          state, hasEffectEditor,
          [weak = std::weak_ptr<EditorState>(state)](const std::shared_ptr<TimelineItem>& item) -> QWidget* {
              auto model = weak.lock();
              if (item->type() == TimelineItemType::blurRegion)
                  return makeBlurRegionEditor(model, item);
              if (item->type() == TimelineItemType::imageOverlay)
                  return makeImageOverlayEditor(model, item);
              return makeFocusRegionEditor(model, item);
          },
          this))
{
    m_editorCard->setObjectName(QStringLiteral("effectEditor"));
    m_editorCard->contentLayout()->setSpacing(kEditorSpacing);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_privacyCard);
    column->addWidget(m_focusCard);
    column->addWidget(m_editorCard);
    m_transitionsCard = new TransitionsCard(state, this);
    m_speedRampsCard = new SpeedRampsCard(state, this);
    column->addWidget(m_transitionsCard);
    column->addWidget(m_speedRampsCard);
    buildPrivacy();
    buildFocus();
}

void EffectsPanel::buildPrivacy()
{
    auto state = m_state.lock();
    auto* layout = m_privacyCard->contentLayout();
    layout->addWidget(makeSectionHeader(tr("Blur / Privacy"), m_privacyCard));
    auto* addBlur = new PanelButton(QStringLiteral("eye.slash"), tr("Add Blur Region"), false, m_privacyCard);
    addBlur->setObjectName(QStringLiteral("addBlurRegion"));
    std::weak_ptr<EditorState> weak = state;
    connect(addBlur, &QAbstractButton::clicked, this, [weak] {
        if (auto model = weak.lock())
            model->addBlurRegion();
    });
    layout->addWidget(addBlur);
    layout->addWidget(makeRule(0.05, m_privacyCard));
    buildScanIdle(m_privacyCard);
    buildScanProgress(m_privacyCard);
    layout->addWidget(m_scanIdle);
    layout->addWidget(m_scanProgress);
    bindProperty(state->isDetectingSensitiveText, m_privacyCard, [this](bool scanning) {
        m_scanIdle->setVisible(!scanning);
        m_scanProgress->setVisible(scanning);
    });
}

void EffectsPanel::buildScanIdle(QWidget* parent)
{
    auto state = m_state.lock();
    std::weak_ptr<EditorState> weak = state;
    m_scanIdle = new QWidget(parent);
    m_scanIdle->setObjectName(QStringLiteral("scanIdle"));
    auto* column = new QVBoxLayout(m_scanIdle);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kCardSpacing);

    auto* scan = new PanelButton(QStringLiteral("envelope.badge.shield.half.filled"), tr("Auto-Detect Sensitive Text"), false,
                                 m_scanIdle);
    scan->setObjectName(QStringLiteral("detectSensitiveText"));
    bindProperty(state->recordingURL, scan, [scan](const std::optional<QUrl>& url) { scan->setEnabled(url.has_value()); });
    connect(scan, &QAbstractButton::clicked, this, [weak] {
        if (auto model = weak.lock())
            detectSensitiveText(*model);
    });
    column->addWidget(scan);

    auto* phones = new ToggleRow(tr("Also detect phone numbers"), m_scanIdle);
    phones->setObjectName(QStringLiteral("detectPhones"));
    Switch* phonesSwitch = phones->toggle();
    bindProperty(state->sensitiveDetectPhones, phonesSwitch, [phonesSwitch](bool on) { phonesSwitch->setChecked(on); });
    connect(phonesSwitch, &QAbstractButton::toggled, this, [weak](bool on) {
        if (auto model = weak.lock())
            model->setSetting(&EditorState::sensitiveDetectPhones, on);
    });
    column->addWidget(phones);
    // What the last scan left out, beside the switch that puts it in.
    auto* skipped = makeNote(tr("The last scan did not look for phone numbers: turn this on and scan again to blur them."),
                             9, 0.8, m_scanIdle);
    skipped->setObjectName(QStringLiteral("scanSkippedPhones"));
    skipped->setWordWrap(true);
    setLabelColour(skipped, palette::orange(0.8));
    column->addWidget(skipped);
    auto showSkipped = [weak, skipped] {
        if (auto model = weak.lock())
            skipped->setVisible(model->lastSensitiveDetectCount() && model->lastSensitiveDetectSkippedPhones());
    };
    observeWhileAlive(state->lastSensitiveDetectCount, skipped, showSkipped);
    observeWhileAlive(state->lastSensitiveDetectSkippedPhones, skipped, showSkipped);
    showSkipped();

    auto* keywordBlock = new QWidget(m_scanIdle);
    auto* keywordColumn = new QVBoxLayout(keywordBlock);
    keywordColumn->setContentsMargins(0, 0, 0, 0);
    keywordColumn->setSpacing(3);
    keywordColumn->addWidget(makeNote(tr("Custom keywords (comma separated)"), 9, 0.35, keywordBlock));
    auto* keywords = new QLineEdit(keywordBlock);
    keywords->setObjectName(QStringLiteral("sensitiveKeywords"));
    keywords->setPlaceholderText(tr("e.g. invoice, payroll, account"));
    keywords->setFont(uiFont(10));
    keywords->setFrame(false);
    keywords->setTextMargins(6, 4, 6, 4);
    QPalette fieldPalette = keywords->palette();
    fieldPalette.setColor(QPalette::Base, palette::white(0.05));
    fieldPalette.setColor(QPalette::Text, palette::white(0.8));
    keywords->setPalette(fieldPalette);
    // An equal text is left alone, so typing keeps the cursor where it is.
    bindProperty(state->sensitiveDetectKeywords, keywords, [keywords](const QString& text) {
        if (keywords->text() != text)
            keywords->setText(text);
    });
    connect(keywords, &QLineEdit::textEdited, this, [weak](const QString& text) {
        if (auto model = weak.lock())
            model->setSetting(&EditorState::sensitiveDetectKeywords, text);
    });
    keywordColumn->addWidget(keywords);
    column->addWidget(keywordBlock);

    auto* result = new QLabel(m_scanIdle);
    result->setObjectName(QStringLiteral("scanResult"));
    result->setFont(uiFont(9));
    result->setWordWrap(true);
    column->addWidget(result);
    auto showResult = [weak, result] {
        auto model = weak.lock();
        if (!model)
            return;
        const auto& error = model->sensitiveDetectError();
        const auto& count = model->lastSensitiveDetectCount();
        result->setText(sensitiveScanResultText(count, error));
        if (error)
            setLabelColour(result, palette::orange(0.8));
        else
            setLabelColour(result, palette::white(count ? 0.35 : 0.3));
    };
    observeWhileAlive(state->sensitiveDetectError, result, showResult);
    observeWhileAlive(state->lastSensitiveDetectCount, result, showResult);
    showResult();
}

void EffectsPanel::buildScanProgress(QWidget* parent)
{
    auto state = m_state.lock();
    std::weak_ptr<EditorState> weak = state;
    m_scanProgress = new QWidget(parent);
    m_scanProgress->setObjectName(QStringLiteral("scanProgress"));
    auto* column = new QVBoxLayout(m_scanProgress);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    auto* bar = new QProgressBar(m_scanProgress);
    bar->setObjectName(QStringLiteral("scanBar"));
    bar->setRange(0, kProgressSteps);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    auto* percent = new QLabel(m_scanProgress);
    percent->setObjectName(QStringLiteral("scanPercent"));
    percent->setFont(uiFont(9, QFont::Normal, true));
    setLabelColour(percent, palette::white(0.5));
    auto* cancel = new QToolButton(m_scanProgress);
    cancel->setObjectName(QStringLiteral("cancelScan"));
    cancel->setAutoRaise(true);
    cancel->setToolTip(tr("Cancel scan"));
    cancel->setIcon(QIcon(symbolPixmap(QStringLiteral("xmark.circle.fill"), QSize(11, 11), palette::white(0.5),
                                       m_scanProgress->devicePixelRatioF())));
    cancel->setIconSize(QSize(11, 11));
    connect(cancel, &QToolButton::clicked, this, [weak] {
        if (auto model = weak.lock())
            if (const auto& task = model->sensitiveDetectTask())
                task->cancel();
    });
    line->addWidget(bar, 1);
    line->addWidget(percent);
    line->addWidget(cancel);
    column->addLayout(line);
    column->addWidget(makeNote(tr("Scanning recording for sensitive text…"), 9, 0.35, m_scanProgress));
    bindProperty(state->sensitiveDetectProgress, bar, [bar, percent](double progress) {
        const double shown = shownProgress(progress);
        bar->setValue(static_cast<int>(std::lround(shown * kProgressSteps)));
        percent->setText(valueText::percent(shown));
    });
}

void EffectsPanel::buildFocus()
{
    auto* layout = m_focusCard->contentLayout();
    layout->addWidget(makeSectionHeader(tr("Focus / Spotlight"), m_focusCard));
    auto* addFocus = new PanelButton(QStringLiteral("viewfinder"), tr("Add Focus Region"), false, m_focusCard);
    addFocus->setObjectName(QStringLiteral("addFocusRegion"));
    std::weak_ptr<EditorState> weak = m_state;
    connect(addFocus, &QAbstractButton::clicked, this, [weak] {
        if (auto model = weak.lock())
            model->addFocusRegion();
    });
    layout->addWidget(addFocus);
}

} // namespace kelvara
