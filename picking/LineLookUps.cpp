/*
 * Batches the server look-ups a load needs and keeps their answers by key until the lines read
 * them. Fetch runs two batches in order: the materials first, then the measures and stack
 * coefficients, using the measure ids in each material's answer. Ask records each key once and
 * stores the answer when its callback fires, and Answered limits how often the screen repaints.
 * The readers rethrow a stored error or return the stored text and result; reading a key that was
 * never fetched is a logic error.
 */
#include "picking/LineLookUps.h"

#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "server/RemoteCard.h"

#include <QDateTime>
#include <stdexcept>

namespace {

// Repaints at most once per 40 ms, so a long batch keeps the screen alive without painting on
// every answer.
constexpr qint64 PaintEveryMs = 40;

QString coefficientKey(const QString& FirstMr, const QString& StekMr) {
    return cardKey({QVariant(FirstMr), QVariant(StekMr)});
}

} // namespace

LineLookUps::LineLookUps(TServerMethods1Client& DSSrv, const SessionState& Session,
                         std::function<void()> KeepPainting)
    : DSSrv(DSSrv)
    , Session(Session)
    , KeepPainting(std::move(KeepPainting)) {}

void LineLookUps::Fetch(const QStringList& MatNos) {
    using Batch = TServerMethods1Client::Batch;
    {
        // The materials batch lives in its own block, so it has run and ended before the measures
        // batch is built from its answers.
        Batch materials(DSSrv);
        for (const QString& MatNo : MatNos)
            Ask(Materials, MatNo, [&](Batch::Done done) {
                materials.NoToName(QStringLiteral("FBDATA"), QStringLiteral("MAT"),
                                   QStringLiteral("Text_AltText,FirstMr,StekMr,Gr"), MatNo,
                                   std::move(done));
            });
        materials.Run();
    }
    // The measure and coefficient of a line need its material's measure ids.
    Batch measures(DSSrv);
    for (const QString& MatNo : MatNos) {
        const Answer& material = Materials.at(MatNo);
        // A material that failed, was not found or lies outside the storekeeper's groups asks for
        // nothing more.
        if (material.Error || !material.Result || !OfOwnGroups(material.Text))
            continue;
        // Fields 1 and 2 of the material text are FirstMr and StekMr, following the field list
        // asked for above; field 3, Gr, is what OfOwnGroups checks.
        const QString FirstMr = Qstr(material.Text, 1, NUL);
        const QString StekMr = Qstr(material.Text, 2, NUL);
        Ask(Measures, FirstMr, [&](Batch::Done done) {
            measures.NoToName(QStringLiteral("FBDATA"), QStringLiteral("MRKA"),
                              QStringLiteral("TextS_Text"), FirstMr, std::move(done));
        });
        // The coefficient card is found by both measure ids together, the same key Coefficient
        // builds when it reads.
        const QString key = coefficientKey(FirstMr, StekMr);
        Ask(Coefficients, key, [&](Batch::Done done) {
            measures.RemKartArray_FindKey(Session.KartKoefId, key, 2, QStringLiteral("K"), false,
                                          std::move(done));
        });
    }
    measures.Run();
}

void LineLookUps::Ask(Answers& answers, const QString& key,
                      const std::function<void(TServerMethods1Client::Batch::Done)>& send) {
    // try_emplace inserts an empty answer only for a new key; a repeated key keeps its first entry
    // and sends nothing.
    const auto [slot, added] = answers.try_emplace(key);
    if (!added)
        return;
    Answer& answer = slot->second;
    try {
        // The callback writes through a reference to the map element, which stays valid because
        // std::map does not move its nodes on insertion.
        send([this, &answer](const Answer& got) {
            answer = got;
            Answered();
        });
    } catch (const rpc::RemoteError& e) {
        answer.Error = e;
    }
}

void LineLookUps::Answered() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - PaintedAtMs < PaintEveryMs)
        return;
    PaintedAtMs = now;
    KeepPainting();
}

bool LineLookUps::Read(const Answers& answers, const QString& key, QString& text) {
    const auto found = answers.find(key);
    if (found == answers.end())
        throw std::logic_error("A look-up of the load was not fetched.");
    if (found->second.Error)
        throw *found->second.Error;
    text = found->second.Text;
    return found->second.Result;
}

bool LineLookUps::Material(const QString& MatNo, QString& material) const {
    return Read(Materials, MatNo, material);
}

bool LineLookUps::OfOwnGroups(const QString& material) const {
    return Session.GRFilt.contains(Qstr(material, 3, NUL));
}

bool LineLookUps::Measure(const QString& FirstMr, QString& measure) const {
    return Read(Measures, FirstMr, measure);
}

bool LineLookUps::Coefficient(const QString& FirstMr, const QString& StekMr, QString& K) const {
    return Read(Coefficients, coefficientKey(FirstMr, StekMr), K);
}
