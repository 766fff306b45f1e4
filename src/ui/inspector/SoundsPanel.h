#pragma once

// The Sounds panel: click, keyboard and zoom sound effects, each with its switch, sound, volume
// and a preview, and the warning when keyboard sounds are on but the recording holds no key press.

#include "playback/sfx/SoundEffectCatalogue.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace kelvara {

class Card;
class EditorState;

// The text a sound menu's face shows for a stored id (unknown ids show the list's fallback).
QString soundChoiceName(SfxCategory category, const QString& id);

class SoundsPanel : public QWidget {
    Q_OBJECT
public:
    // `preview` plays the chosen sound of a category.
    SoundsPanel(const std::shared_ptr<EditorState>& state, std::function<void(SfxCategory)> preview,
                QWidget* parent = nullptr);

    Card* card(SfxCategory category) const;

private:
    Card* m_cards[3] = {nullptr, nullptr, nullptr};
};

} // namespace kelvara
