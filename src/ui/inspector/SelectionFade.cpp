#include "ui/inspector/SelectionFade.h"

#include <QEasingCurve>
#include <QVariantAnimation>
#include <QWidget>

namespace kelvara {

namespace {

int clickedChanges = 0;

} // namespace

SelectionFade::ClickedChange::ClickedChange() { ++clickedChanges; }
SelectionFade::ClickedChange::~ClickedChange() { --clickedChanges; }

SelectionFade::SelectionFade(QWidget* owner, int milliseconds)
    : QObject(owner), m_owner(owner), m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(milliseconds);
    // Ease-out: a cubic Bézier through (0, 0), (0.58, 1) to (1, 1).
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_animation->setEasingCurve(easeOut);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        m_owner->update();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_progress = 1;
        m_from.clear();
        m_owner->update();
        emit finished();
    });
}

void SelectionFade::follow(std::optional<int> index)
{
    if (index == m_target && (isRunning() || m_from.isEmpty()))
        return;
    if (clickedChanges == 0 || !m_owner->isVisible()) {
        m_animation->stop();
        m_target = index;
        m_from.clear();
        m_progress = 1;
        m_owner->update();
        return;
    }
    // From where each index stands now, so a move that interrupts another does not jump.
    QHash<int, double> from;
    for (auto it = m_from.cbegin(); it != m_from.cend(); ++it)
        from.insert(it.key(), amount(it.key()));
    if (m_target)
        from.insert(*m_target, amount(*m_target));
    m_from = std::move(from);
    m_target = index;
    m_progress = 0;
    m_animation->stop();
    m_animation->start();
    m_owner->update();
}

double SelectionFade::amount(int index) const
{
    const double target = m_target == index ? 1 : 0;
    const double from = m_from.value(index, m_progress < 1 ? 0 : target);
    return from + (target - from) * m_progress;
}

bool SelectionFade::isRunning() const { return m_animation->state() == QAbstractAnimation::Running; }

} // namespace kelvara
