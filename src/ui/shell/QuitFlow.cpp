#include "ui/shell/QuitFlow.h"

#include "recording/RecordingManager.h"
#include "ui/common/HeldModal.h"
#include "ui/common/WindowHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QDialog>

#include <memory>

namespace kelvara {

QuitQuestion quitQuestion(RecordingStatus status, bool starting)
{
    switch (status) {
    case RecordingStatus::starting:
    case RecordingStatus::recording:
    case RecordingStatus::paused:
        return QuitQuestion::stopRecording;
    case RecordingStatus::stopping:
        return QuitQuestion::waitForFinishing;
    case RecordingStatus::idle:
        break;
    }
    return starting ? QuitQuestion::stopRecording : QuitQuestion::none;
}

QMessageBox* makeQuitQuestion(QWidget* parent, QuitQuestion question)
{
    const bool finishing = question == QuitQuestion::waitForFinishing;
    auto* box = new QMessageBox(QMessageBox::Question, QuitFlow::tr("Kelvara"),
                                finishing ? QuitFlow::tr("Kelvara is finishing a recording.")
                                          : QuitFlow::tr("A recording is in progress."),
                                QMessageBox::NoButton, parent);
    box->setInformativeText(finishing ? QuitFlow::tr("Kelvara quits once the recording is saved in its project.")
                                      : QuitFlow::tr("Quitting stops the recording and saves it in a new project first."));
    auto* stop = box->addButton(finishing ? QuitFlow::tr("Quit When Saved") : QuitFlow::tr("Stop and Quit"),
                                QMessageBox::AcceptRole);
    stop->setObjectName(QStringLiteral("stopAndQuit"));
    auto* cancel = box->addButton(QuitFlow::tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(stop);
    box->setEscapeButton(cancel);
    return box;
}

QMessageBox* makeTakeNotKeptAlert(QWidget* parent, const Error& error)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QuitFlow::tr("Kelvara"),
                                QuitFlow::tr("The recording could not be saved in its project."), QMessageBox::NoButton,
                                parent);
    box->setInformativeText(error.message + QLatin1String("\n\n")
                            + QuitFlow::tr("Its movies are kept. Cancel keeps Kelvara open with the recording."));
    auto* quit = box->addButton(QuitFlow::tr("Quit Anyway"), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("quitAnyway"));
    auto* cancel = box->addButton(QuitFlow::tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

void placeQuestionBeside(QMessageBox* box, QWidget* parent)
{
    if (!box || !parent || !parent->isVisible() || !parent->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return;
    const QScreen* screen = parent->screen();
    if (!screen)
        return;
    box->move(rectBeside(parent->frameGeometry(), box->sizeHint(), screen->availableGeometry()).topLeft());
}

QuitPrompts QuitPrompts::alerts()
{
    const auto answeredWith = [](QMessageBox* made, const char* name) {
        const auto box = HeldModal<QMessageBox>::adopt(made);
        placeQuestionBeside(box.get(), box->parentWidget());
        box->exec();
        return box && box->clickedButton() && box->clickedButton()->objectName() == QLatin1String(name);
    };
    QuitPrompts prompts;
    prompts.confirm = [answeredWith](QWidget* parent, QuitQuestion question) {
        return answeredWith(makeQuitQuestion(parent, question), "stopAndQuit");
    };
    prompts.quitAnyway = [answeredWith](QWidget* parent, const Error& error) {
        return answeredWith(makeTakeNotKeptAlert(parent, error), "quitAnyway");
    };
    return prompts;
}

QuitRoad applicationQuitRoad(std::function<std::shared_ptr<RecordingManager>()> recorder,
                             std::function<void(bool ask, std::function<void(bool proceed)> done)> leaveEditor,
                             std::function<void()> quit)
{
    QuitRoad road;
    road.question = [recorder] {
        const auto manager = recorder ? recorder() : nullptr;
        return manager ? quitQuestion(manager->status(), manager->isStarting()) : QuitQuestion::none;
    };
    road.finishTake = [recorder](std::function<void(Status)> done) {
        if (const auto manager = recorder ? recorder() : nullptr)
            manager->finishBeforeQuit(std::move(done));
        else
            done(ok());
    };
    road.leaveEditor = std::move(leaveEditor);
    road.quit = std::move(quit);
    road.parent = [] { return QApplication::activeWindow(); };
    return road;
}

QuitFlow::QuitFlow(QuitRoad road, QuitPrompts prompts, QObject* parent)
    : QObject(parent), m_road(std::move(road)), m_prompts(std::move(prompts))
{
}

bool closeOpenDialogsAndMenus()
{
    bool closed = false;
    // Each close may open or close others: a bounded number of rounds.
    for (int round = 0; round < 16; ++round) {
        bool more = false;
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            more = true;
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (dialog && dialog->isVisible() && dialog->windowModality() != Qt::NonModal) {
                dialog->reject();
                more = true;
            }
        }
        if (!more)
            break;
        closed = true;
    }
    return closed;
}

void QuitFlow::request(bool ask)
{
    if (m_unwinding) {
        m_ask = m_ask && ask;
        return;
    }
    if (m_underWay) {
        // The quit's own question is open and nobody will answer it: it is closed, and the quit
        // starts again without questions once it has given up.
        if (!ask && m_ask && !m_unattendedWaiting) {
            m_unattendedWaiting = true;
            closeOpenDialogsAndMenus();
        }
        return;
    }
    // A dialog's or a menu's loop runs under this call: the windows they belong to may go with the
    // editor, so they are closed first and the quit goes on from the loop they were opened from.
    const int level = QThread::currentThread()->loopLevel();
    if (closeOpenDialogsAndMenus()) {
        m_unwinding = true;
        m_ask = ask;
        auto resume = std::make_shared<std::function<void()>>();
        *resume = [this, level, resume] {
            if (QThread::currentThread()->loopLevel() >= level && level > 1) {
                QTimer::singleShot(0, this, *resume);
                return;
            }
            if (closeOpenDialogsAndMenus()) {
                QTimer::singleShot(0, this, *resume);
                return;
            }
            m_unwinding = false;
            *resume = nullptr;
            begin(m_ask);
        };
        QTimer::singleShot(0, this, *resume);
        return;
    }
    begin(ask);
}

void QuitFlow::begin(bool ask)
{
    m_underWay = true;
    m_ask = ask;
    const QuitQuestion question = m_road.question ? m_road.question() : QuitQuestion::none;
    if (question == QuitQuestion::none)
        return leaveEditor();
    QWidget* parent = m_road.parent ? m_road.parent() : nullptr;
    if (ask && (!m_prompts.confirm || !m_prompts.confirm(parent, question)))
        return giveUp();
    if (!m_road.finishTake)
        return leaveEditor();
    const QPointer<QuitFlow> guard(this);
    m_road.finishTake([guard](Status kept) {
        if (!guard)
            return;
        if (!kept) {
            QWidget* parent = guard->m_road.parent ? guard->m_road.parent() : nullptr;
            if (!guard->m_prompts.quitAnyway || !guard->m_prompts.quitAnyway(parent, kept.error()))
                return guard->giveUp();
        }
        guard->leaveEditor();
    });
}

void QuitFlow::leaveEditor()
{
    const auto quit = [guard = QPointer<QuitFlow>(this)](bool proceed) {
        if (!guard)
            return;
        if (!proceed)
            return guard->giveUp();
        // Still under way: the application is going, later requests have nothing to add.
        if (guard->m_road.quit)
            guard->m_road.quit();
    };
    if (!m_road.leaveEditor)
        return quit(true);
    m_road.leaveEditor(m_ask, quit);
}

void QuitFlow::giveUp()
{
    m_underWay = false;
    if (std::exchange(m_unattendedWaiting, false)) {
        QTimer::singleShot(0, this, [this] { request(false); });
        return;
    }
    emit cancelled();
}

} // namespace kelvara
