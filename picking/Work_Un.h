#pragma once

#include "app/LogonFlow.h"
#include "app/SessionState.h"
#include "picking/InactivityLock.h"
#include "picking/Marking.h"
#include "picking/PickList.h"
#include "picking/SaveFlow.h"
#include "picking/ScanHistory.h"
#include "picking/WorkView.h"
#include "rpc/Client.h"

#include <QWidget>

#include <functional>
#include <memory>

class ClientDataSet;
class DataSetModel;
class QLabel;
class QLineEdit;
class QPushButton;
class LastScanLine;
class PickGrid;
class WorkFeedback;
class TServerMethods1Client;

// The work form: created hidden at start-up, shown after a successful logon. It owns what lives
// for the rest of the run: the connection, the server proxy and the session state.
class TWork_Frm : public QWidget, public LogonTarget, public WorkView {
    Q_OBJECT

public:
    explicit TWork_Frm(QWidget* parent = nullptr);
    ~TWork_Frm() override;

    rpc::SqlConnection SQLCn;
    std::unique_ptr<TServerMethods1Client> DSSrv;
    SessionState Session;

    QLineEdit* DocNum;
    InactivityLock Lock;              // owns LockTimer
    std::function<qint64()> KeyClock; // the scan flow's own when empty

    void FormShow();
    void FormKeyPress(QChar& Key);
    void FormKeyDown(int Key);
    void FormMouseMove();
    void DbGrdMouseMove();

    // The pick list, its grid and panels (Work_PickList.cpp), the load by number
    // (Work_RequestLoad.cpp).
    QWidget* Panel1 = nullptr;
    QLabel* CustName = nullptr;
    ClientDataSet* TempCDS = nullptr;
    DataSetModel* DataSrc = nullptr;
    PickGrid* DbGrd = nullptr;
    QWidget* Panel2 = nullptr;
    QPushButton* SaveBtn = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* SumZCap = nullptr;
    QLabel* SumMCap = nullptr;
    QLabel* ResLb = nullptr;
    QPushButton* ClearBtn = nullptr;
    LastScanLine* LastScan = nullptr;
    DetailRef DTSave_CDS;
    bool StatusDeferred = false; // posts while the grid was suspended

    void TempCDSAfterPost(ClientDataSet* DataSet);
    void DbGrdGetCellColor(int ARow, int ACol, QBrush& ABrush);
    void ClearBtnClick();
    void DocNumKeyPress(QChar& Key);
    void DocNumExit();
    // Saving and the grid's context menu (Work_Save.cpp).
    void SaveBtnClick();
    void PopupMenu1Popup();
    SaveState Saving;
    // The request-for-issue report of a stored document.
    PrintDocument PrintIskane;

    rpc::SqlConnection& connection() override { return SQLCn; }
    std::unique_ptr<TServerMethods1Client>& proxy() override { return DSSrv; }
    SessionState& session() override { return Session; }
    void showAfterLogon() override;

    // What the flows show (Work_PickList.cpp).
    QString entryText() const override;
    bool entryLocked() const override;
    void clearEntry() override;
    void focusEntry() override;
    void selectEntry() override;
    void lockEntry(bool locked) override;
    QString customerName() const override;
    void setCustomerName(const QString& name) override;
    void enableClear() override;
    void disableButtons() override;
    void enableButtons() override;
    void clearForm() override;
    void showTotals() override { TempCDSAfterPost(TempCDS); }
    void keepPainting() override;
    ScanFeedback& feedback() override { return *FeedbackSeam; }
    ScanHistory& history() override { return UndoHistory; }
    // Undoes the last scan (the grid's context menu and F8).
    void UndoScan();

    // Sounds, row flashes and the last-scan line: the form's own unless a test puts a recorder in
    // place.
    ScanFeedback* FeedbackSeam = nullptr;
    ScanHistory UndoHistory;

protected:
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<WorkFeedback> OwnFeedback;

    void createPickList();
    void createSaveAndMenu();

    void FormClose();
    // The lock has expired: open dialogs close as cancelled and the run ends.
    void EndRun();
};

extern TWork_Frm* Work_Frm;
