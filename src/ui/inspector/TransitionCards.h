#pragma once

// The Effects panel's last two cards: the project's transitions and speed ramps, one row each
// with a delete button. Transitions are added from the timeline and speed ramps on it; these
// cards only list them and take one away (one undo step each).

#include "ui/common/Card.h"

#include "core/Property.h"

#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kelvara {

class EditorState;
struct SpeedSegment;
struct TransitionData;

// What a row shows: the symbol, the main text and, for speed ramps, the source range.
struct EffectRowLook {
    QString symbol;
    QString text;
    QString detail;
    bool operator==(const EffectRowLook&) const = default;
};

// A transition item's row; an item without its payload still gets a row that can be deleted.
EffectRowLook transitionRowLook(const std::optional<TransitionData>& transition);
EffectRowLook speedRampRowLook(const SpeedSegment& segment);
QString speedRampsTitle(std::size_t count);

// One row: symbol, text, optional detail, and the delete button at the right edge.
class EffectListRow : public QWidget {
    Q_OBJECT
public:
    EffectListRow(QUuid id, bool withDetail, const QString& deleteHelp, QWidget* parent = nullptr);

    QUuid id() const { return m_id; }
    void fill(const EffectRowLook& look);
    const EffectRowLook& look() const { return m_look; }
    QAbstractButton* deleteButton() const { return m_delete; }

signals:
    void deleteClicked(QUuid id);

private:
    QUuid m_id;
    EffectRowLook m_look;
    QLabel* m_symbol;
    QLabel* m_text;
    QLabel* m_detail = nullptr;
    QAbstractButton* m_delete;
};

// Rows kept in the model's order and keyed by id: a row is made for a new id, refilled in place
// for a known one, and taken away for one that is gone.
class EffectListCard : public Card {
    Q_OBJECT
public:
    std::vector<EffectListRow*> rows() const;
    // How many rows were ever made (tests: a refill keeps the row).
    int rowsMade() const { return m_made; }

protected:
    EffectListCard(const std::shared_ptr<EditorState>& state, QWidget* parent);
    struct Wanted {
        QUuid id;
        EffectRowLook look;
    };
    // Brings the rows in line with `wanted`, below the card's fixed lines.
    void syncRows(const std::vector<Wanted>& wanted);
    virtual EffectListRow* makeRow(QUuid id) = 0;

    std::weak_ptr<EditorState> m_state;
    int m_fixedLines = 0;

private:
    std::vector<EffectListRow*> m_rows;
    int m_made = 0;
};

// Shown while the project has a cut: the hint, then the transition items in timeline order.
class TransitionsCard : public EffectListCard {
    Q_OBJECT
public:
    explicit TransitionsCard(const std::shared_ptr<EditorState>& state, QWidget* parent = nullptr);

private:
    void refresh();
    EffectListRow* makeRow(QUuid id) override;

    ConnectionBag m_itemWatch;
};

// Shown while the project has speed segments: their count in the header, then one row each.
class SpeedRampsCard : public EffectListCard {
    Q_OBJECT
public:
    explicit SpeedRampsCard(const std::shared_ptr<EditorState>& state, QWidget* parent = nullptr);
    QLabel* header() const { return m_header; }

private:
    void refresh();
    EffectListRow* makeRow(QUuid id) override;

    QLabel* m_header;
};

} // namespace kelvara
