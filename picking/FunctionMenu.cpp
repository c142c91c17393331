#include "FunctionMenu.h"

#include "ClientDataSet.h"
#include "ClientProxy_Un.h"
#include "Dialogs.h"
#include "SessionState.h"

void TestFill(ClientDataSet& TempCDS) {
    Field* Part = TempCDS.FieldByName(QStringLiteral("Part"));
    Field* ProdSum = TempCDS.FieldByName(QStringLiteral("ProdSum"));
    Field* Amount = TempCDS.FieldByName(QStringLiteral("Amount"));
    Field* IsPrice2 = TempCDS.FieldByName(QStringLiteral("IsPrice2"));
    // Open rows come first in the list's order, and a completed row moves below them.
    for (TempCDS.First(); !TempCDS.Eof() && !IsPrice2->AsBoolean(); TempCDS.First()) {
        TempCDS.Edit();
        Part->SetAsString(QStringLiteral("123456"));
        ProdSum->SetAsInteger(Amount->AsInteger());
        IsPrice2->SetAsBoolean(true);
        TempCDS.Post();
    }
}

FunctionMenu::FunctionMenu(TServerMethods1Client& DSSrv, const TSessionState& Session,
                           ClientDataSet& TempCDS, TDialogs& Dialogs, PrintDocument Print)
    : DSSrv(DSSrv)
    , Session(Session)
    , TempCDS(TempCDS)
    , Dialogs(Dialogs)
    , Print(std::move(Print)) {}

void FunctionMenu::PopupMenu1Popup() {
    switch (Dialogs.ShowBtn()) {
    case ReprintTag:
        Reprint();
        break;
    case TestFillTag:
        if (Session.TestMode)
            TestFill(TempCDS);
        break;
    default:
        break;
    }
}

void FunctionMenu::Reprint() {
    const QString number = Dialogs.InputBox(QStringLiteral("Оптечатване на документ"),
                                            QStringLiteral("Посочете номер документ:"), {});
    const std::optional<StoredIssue> stored = FindIssueDocument(DSSrv, number);
    if (!stored) {
        Dialogs.ShowMsg(QStringLiteral("Документа не е намерен!"), 38, false, {});
        return;
    }
    Print(stored->Date, IssueDocumentKind, stored->ArhNo1, stored->ArhNo2);
}
