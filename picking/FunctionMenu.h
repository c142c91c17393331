#pragma once

#include "picking/SaveFlow.h"

class ClientDataSet;
class Dialogs;
class TServerMethods1Client;
struct SessionState;

// Function-button tags of the grid's context menu.
enum FunctionTag { ReprintTag = 100, TestFillTag = 200, UndoTag = 300 };

// Marks every open row of the pick list as fully picked with the dummy lot "123456"; complete
// rows stay as they are.
void TestFill(ClientDataSet& TempCDS);

// The grid's context menu: the function buttons, then a reprint by document number, on a test
// installation the test fill, or the undo of the last scan. The fourth button does nothing.
class FunctionMenu {
public:
    FunctionMenu(TServerMethods1Client& DSSrv, const SessionState& Session, ClientDataSet& TempCDS,
                 Dialogs& dialogs, PrintDocument Print, std::function<void()> UndoScan);

    void PopupMenu1Popup();

private:
    void Reprint();

    TServerMethods1Client& DSSrv;
    const SessionState& Session;
    ClientDataSet& TempCDS;
    Dialogs& Seam;
    PrintDocument Print;
    std::function<void()> UndoScan;
};
