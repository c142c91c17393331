/*
 * Plays short feedback sounds from the resources. Ready checks the default audio output on first
 * use and caches the answer. It warns once if there is none, and every later Play then stays
 * silent. Otherwise it creates one effect per sound, owned by this object. Play stops any other
 * sound before starting the one asked for.
 */
#include "picking/FeedbackSounds.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <QtDebug>

namespace {

// Ready creates an effect for each entry here, so a new sound needs an entry both here and in
// Source.
constexpr FeedbackSound AllSounds[] = {FeedbackSound::Marked, FeedbackSound::Question,
                                       FeedbackSound::Refused, FeedbackSound::LockWarning};

} // namespace

FeedbackSounds::FeedbackSounds(QObject* parent)
    : QObject(parent) {}

// Returns a resource path; Ready prefixes "qrc" to make it a URL such as "qrc:/sounds/marked.wav".
QString FeedbackSounds::Source(FeedbackSound sound) {
    switch (sound) {
    case FeedbackSound::Marked:
        return QStringLiteral(":/sounds/marked.wav");
    case FeedbackSound::Question:
        return QStringLiteral(":/sounds/question.wav");
    case FeedbackSound::Refused:
        return QStringLiteral(":/sounds/refused.wav");
    case FeedbackSound::LockWarning:
        return QStringLiteral(":/sounds/lock-warning.wav");
    }
    return {};
}

bool FeedbackSounds::Ready() {
    if (HaveOutput)
        return *HaveOutput;
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    // The device is checked only once, so an output that appears later is not used.
    HaveOutput = !output.isNull();
    if (!*HaveOutput) {
        qWarning("No audio output: the scan and lock sounds are off.");
        return false;
    }
    for (FeedbackSound sound : AllSounds) {
        // Parented to this, so the effects are deleted with this object; each is indexed by its
        // sound's value.
        auto* effect = new QSoundEffect(output, this);
        effect->setSource(QUrl(QStringLiteral("qrc") + Source(sound)));
        Effects[size_t(sound)] = effect;
    }
    return true;
}

void FeedbackSounds::Play(FeedbackSound sound) {
    if (!Ready())
        return;
    QSoundEffect* effect = Effects[size_t(sound)];
    // A new scan cuts the sound of the last one short.
    for (QSoundEffect* other : Effects)
        if (other != effect)
            other->stop();
    effect->play();
}
