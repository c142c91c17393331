#pragma once

#include "server/ClientProxy_Un.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

struct SessionState;

// The look-ups a load makes for its lines, asked for all lines at once instead of line by
// line: the materials go out together, then, for every known material of the storekeeper's
// groups, its measure and its stack coefficient; a key shared by several lines is asked
// once. The load reads each answer where it builds the line, as the single call would have
// returned it: a call that failed throws its error there, at the same line as before.
class LineLookUps {
public:
    // KeepPainting runs now and then while the answers come in.
    LineLookUps(TServerMethods1Client& DSSrv, const SessionState& Session,
                std::function<void()> KeepPainting);

    // Every answer the lines of these materials need is in when it returns.
    void Fetch(const QStringList& MatNos);

    // NoToName of MAT: "Text_AltText,FirstMr,StekMr,Gr".
    bool Material(const QString& MatNo, QString& material) const;
    // A known material outside the storekeeper's groups gets no line.
    bool OfOwnGroups(const QString& material) const;
    // NoToName of MRKA: "TextS_Text".
    bool Measure(const QString& FirstMr, QString& measure) const;
    // "K" of the stack coefficient card.
    bool Coefficient(const QString& FirstMr, const QString& StekMr, QString& K) const;

private:
    using Answer = TServerMethods1Client::Batch::Answer;
    using Answers = std::map<QString, Answer>;

    // Sends the call unless the key is asked already; a call that cannot go out keeps its error.
    void Ask(Answers& answers, const QString& key,
             const std::function<void(TServerMethods1Client::Batch::Done)>& send);
    void Answered();
    static bool Read(const Answers& answers, const QString& key, QString& text);

    TServerMethods1Client& DSSrv;
    const SessionState& Session;
    std::function<void()> KeepPainting;
    qint64 PaintedAtMs = 0;
    Answers Materials;
    Answers Measures;
    Answers Coefficients; // by card key
};
