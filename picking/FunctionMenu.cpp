/*
 * Runs the grid's context menu. The function-button dialog returns a tag, and the menu acts on it:
 * it reprints an issue document found on the server by its number, fills the pick list for testing
 * when the session is in test mode, or calls the undo it was given. Any other tag does nothing.
 */
#include "picking/FunctionMenu.h"

#include "app/SessionState.h"
#include "app/forms/Dialogs.h"
#include "dataset/ClientDataSet.h"
#include "server/ClientProxy_Un.h"

// Each pass starts again at First. A posted row becomes complete, so the loop ends once the first
// row is already complete or the set is empty.
void TestFill(ClientDataSet& TempCDS) {
    Field* Part = TempCDS.FieldByName(QStringLiteral("Part"));
    Field* ProdSum = TempCDS.FieldByName(QStringLiteral("ProdSum"));
    Field* Amount = TempCDS.FieldByName(QStringLiteral("Amount"));
    Field* IsPrice2 = TempCDS.FieldByName(QStringLiteral("IsPrice2"));
    // Open rows come first in the list's order, and a completed row moves below them.
    for (TempCDS.First(); !TempCDS.Eof() && !IsPrice2->AsBoolean(); TempCDS.First()) {
        TempCDS.Edit();
        Part->SetAsString(QStringLiteral("123456"));
        // The whole requested Amount is taken as picked, so each row ends complete.
        ProdSum->SetAsInteger(Amount->AsInteger());
        IsPrice2->SetAsBoolean(true);
        TempCDS.Post();
    }
}

FunctionMenu::FunctionMenu(TServerMethods1Client& DSSrv, const SessionState& Session,
                           ClientDataSet& TempCDS, Dialogs& dialogs, PrintDocument Print,
                           std::function<void()> UndoScan)
    : DSSrv(DSSrv)
    , Session(Session)
    , TempCDS(TempCDS)
    , Seam(dialogs)
    , Print(std::move(Print))
    , UndoScan(std::move(UndoScan)) {}

void FunctionMenu::PopupMenu1Popup() {
    switch (Seam.ShowBtn()) {
    case ReprintTag:
        Reprint();
        break;
    case TestFillTag:
        // Outside test mode the test-fill button is ignored.
        if (Session.TestMode)
            TestFill(TempCDS);
        break;
    case UndoTag:
        UndoScan();
        break;
    default:
        break;
    }
}

void FunctionMenu::Reprint() {
    const QString number = Seam.InputBox(QStringLiteral("Оптечатване на документ"),
                                         QStringLiteral("Посочете номер документ:"), {});
    const std::optional<StoredIssue> stored = FindIssueDocument(DSSrv, number);
    // When no stored issue comes back for the number, only the not-found message shows and nothing
    // prints.
    if (!stored) {
        Seam.ShowMsg(QStringLiteral("Документа не е намерен!"), 38, false, {});
        return;
    }
    // The stored Date, ArhNo1 and ArhNo2 go with IssueDocumentKind to the print callback given at
    // construction.
    Print(stored->Date, IssueDocumentKind, stored->ArhNo1, stored->ArhNo2);
}
