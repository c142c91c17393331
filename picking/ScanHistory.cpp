#include "picking/ScanHistory.h"

#include "dataset/ClientDataSet.h"

namespace {

// Lookups in the list compare material codes without regard to case; so does the history, so
// that it never misses a row a scan may touch.
QList<ScanHistory::Row> RowsOf(const ClientDataSet& TempCDS, const QString& MatNo) {
    const int matNo = TempCDS.FieldByName(QStringLiteral("MatNo"))->Index();
    const int count = TempCDS.FieldCount();
    QList<ScanHistory::Row> rows;
    for (Bookmark id : TempCDS.VisibleBookmarks()) {
        if (TempCDS.ValueAt(id, matNo).toString().compare(MatNo, Qt::CaseInsensitive) != 0)
            continue;
        ScanHistory::Row row{id, {}};
        row.Values.reserve(count);
        for (int i = 0; i < count; ++i)
            row.Values << TempCDS.ValueAt(id, i);
        rows << row;
    }
    return rows;
}

const ScanHistory::Row* Find(const QList<ScanHistory::Row>& rows, Bookmark id) {
    for (const ScanHistory::Row& row : rows)
        if (row.Id == id)
            return &row;
    return nullptr;
}

} // namespace

ScanHistory::Before ScanHistory::Take(const ClientDataSet& TempCDS, const QString& MatNo) {
    return {MatNo, RowsOf(TempCDS, MatNo)};
}

void ScanHistory::Add(const Before& before, const ClientDataSet& TempCDS, const ScanSignal& what) {
    Step step;
    for (const Row& now : RowsOf(TempCDS, before.MatNo)) {
        const Row* then = Find(before.Rows, now.Id);
        if (then && then->Values == now.Values)
            continue;
        if (then)
            step.Changed << *then;
        step.After << now;
    }
    if (step.After.isEmpty())
        return;
    step.CountAfter = TempCDS.RecordCount();
    step.What = what;
    Steps.push_back(std::move(step));
}

bool ScanHistory::StillAsLeft(const ClientDataSet& TempCDS, const Step& step) const {
    if (!TempCDS.Active() || TempCDS.RecordCount() != step.CountAfter)
        return false;
    for (const Row& row : step.After) {
        if (!TempCDS.BookmarkValid(row.Id))
            return false;
        for (int i = 0; i < row.Values.size(); ++i)
            if (TempCDS.ValueAt(row.Id, i) != row.Values[i])
                return false;
    }
    return true;
}

std::optional<ScanSignal> ScanHistory::Undo(ClientDataSet& TempCDS) {
    if (Steps.empty())
        return std::nullopt;
    if (!StillAsLeft(TempCDS, Steps.back())) {
        Steps.clear();
        return std::nullopt;
    }
    const Step step = std::move(Steps.back());
    Steps.pop_back();
    for (const Row& row : step.After) {
        if (Find(step.Changed, row.Id))
            continue;
        TempCDS.GotoBookmark(row.Id);
        TempCDS.Delete();
    }
    for (const Row& row : step.Changed) {
        TempCDS.GotoBookmark(row.Id);
        TempCDS.Edit();
        for (int i = 0; i < row.Values.size(); ++i)
            TempCDS.Fields(i)->SetValue(row.Values[i]);
        TempCDS.Post();
    }
    TempCDS.First();
    ScanSignal undone = step.What;
    undone.Row = step.Changed.isEmpty() ? 0 : step.Changed.front().Id;
    return undone;
}
