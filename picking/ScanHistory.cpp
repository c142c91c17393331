/*
 * Keeps, for each scan, snapshots of the pick-list rows it touched, as lists of field values keyed
 * by bookmark, so they can be put back last first. Changes::Editing saves a row before its first
 * edit in a scan. Add keeps only rows whose values really changed, plus added rows. Undo checks
 * that the list still matches the last step before deleting the added rows and writing back the
 * old values.
 */
#include "picking/ScanHistory.h"

#include "dataset/ClientDataSet.h"

namespace {

ScanHistory::Row RowAt(const ClientDataSet& TempCDS, Bookmark id) {
    ScanHistory::Row row{id, {}};
    const int count = TempCDS.FieldCount();
    row.Values.reserve(count);
    // Values are kept in field order, so Undo can write them back through Fields(i) by the same
    // index.
    for (int i = 0; i < count; ++i)
        row.Values << TempCDS.ValueAt(id, i);
    return row;
}

bool Holds(const QList<ScanHistory::Row>& rows, Bookmark id) {
    for (const ScanHistory::Row& row : rows)
        if (row.Id == id)
            return true;
    return false;
}

} // namespace

void ScanHistory::Changes::Editing(const ClientDataSet& TempCDS) {
    const Bookmark id = TempCDS.GetBookmark();
    // A second edit of the same row in one scan keeps the values from before the first edit.
    if (!Holds(Before, id))
        Before << RowAt(TempCDS, id);
}

void ScanHistory::Add(const Changes& changes, const ClientDataSet& TempCDS,
                      const ScanSignal& what) {
    Step step;
    // An edit that did not get through (an error, a cancel) left its row as it was.
    for (const Row& before : changes.Before) {
        const Row after = RowAt(TempCDS, before.Id);
        if (after.Values != before.Values) {
            step.Before << before;
            step.After << after;
        }
    }
    for (Bookmark added : changes.Added)
        step.After << RowAt(TempCDS, added);
    if (step.After.isEmpty())
        return;
    // The record count lets StillAsLeft notice a load, clear or save that changed the number of
    // rows.
    step.CountAfter = TempCDS.RecordCount();
    step.What = what;
    Steps.push_back(std::move(step));
}

bool ScanHistory::StillAsLeft(const ClientDataSet& TempCDS, const Step& step) {
    // Any difference in count, a missing bookmark or changed values makes Undo drop the whole
    // history.
    if (!TempCDS.Active() || TempCDS.RecordCount() != step.CountAfter)
        return false;
    for (const Row& row : step.After)
        if (!TempCDS.BookmarkValid(row.Id) || RowAt(TempCDS, row.Id).Values != row.Values)
            return false;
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
        // Rows also in Before were edited, not added; the next loop restores them instead. For a
        // line split by lot, the new row is deleted and the original row gets its old values back.
        if (Holds(step.Before, row.Id))
            continue;
        TempCDS.GotoBookmark(row.Id);
        TempCDS.Delete();
    }
    for (const Row& row : step.Before) {
        TempCDS.GotoBookmark(row.Id);
        TempCDS.Edit();
        for (int i = 0; i < row.Values.size(); ++i)
            TempCDS.Fields(i)->SetValue(row.Values[i]);
        TempCDS.Post();
    }
    TempCDS.First();
    ScanSignal undone = step.What;
    // This is the first row put back; it is 0 when the scan only added rows.
    undone.Row = step.Before.isEmpty() ? 0 : step.Before.front().Id;
    return undone;
}
