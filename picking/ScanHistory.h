#pragma once

#include "picking/ScanFeedback.h"

#include <QList>
#include <QVariantList>

#include <optional>
#include <vector>

class ClientDataSet;

// The scans that changed the pick list since it was last loaded, cleared or saved, each with the
// rows it changed as they were before and after, so that they can be undone, last first. An undo
// only puts rows back: nothing goes to the server.
class ScanHistory {
public:
    struct Row {
        Bookmark Id = 0;
        QVariantList Values;
    };
    // What one scan changes, noted as it goes: each line as it was before its first edit, and the
    // lines it adds.
    struct Changes {
        // The current record is about to be edited.
        void Editing(const ClientDataSet& TempCDS);
        QList<Row> Before;
        QList<Bookmark> Added;
    };

    // The scan is over; when it changed the list, it becomes the last step.
    void Add(const Changes& changes, const ClientDataSet& TempCDS, const ScanSignal& what);
    // Puts the rows of the last scan back as they were before it: a line split by lot is joined
    // again. Nothing to undo when no step is left or the list has changed in another way since
    // the last step (a load, a clear or a save leave other rows): the history is dropped then.
    // Gives what the undone scan had shown, with the row it put back.
    std::optional<ScanSignal> Undo(ClientDataSet& TempCDS);
    int Size() const { return int(Steps.size()); }

private:
    struct Step {
        QList<Row> Before; // the rows changed, as they were before the scan
        QList<Row> After;  // the rows changed or added, as the scan left them
        int CountAfter = 0;
        ScanSignal What;
    };
    static bool StillAsLeft(const ClientDataSet& TempCDS, const Step& step);

    std::vector<Step> Steps;
};
