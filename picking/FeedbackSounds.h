#pragma once

#include "picking/ScanFeedback.h"

#include <QObject>

#include <array>
#include <optional>

class QSoundEffect;

// The work form's short sounds, made by sounds/make_sounds and built in as resources. Without an
// audio output the form stays silent and says so once in the log.
class FeedbackSounds : public QObject {
    Q_OBJECT

public:
    explicit FeedbackSounds(QObject* parent = nullptr);

    void Play(FeedbackSound sound);

    // The resource of each sound.
    static QString Source(FeedbackSound sound);

private:
    // The effects are loaded on first use, so that a form that never sounds opens no audio.
    bool Ready();

    std::optional<bool> HaveOutput;
    std::array<QSoundEffect*, 4> Effects{};
};
