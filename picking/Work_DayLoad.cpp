// Loading a whole day of requests into the work form's pick list.
#include "picking/Work_Un.h"

#include "app/forms/Dialogs.h"
#include "picking/DayLoad.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

namespace {

class WorkDayLoadView : public DayLoadView {
public:
    explicit WorkDayLoadView(TWork_Frm& form)
        : Form(form) {}

    void EnableClear() override { Form.ClearBtn->setEnabled(true); }
    void ClearEntry() override { Form.DocNum->clear(); }
    void FocusEntry() override { Form.DocNum->setFocus(); }
    // Without the storekeeper's input, which waits until the load ends.
    void keepPainting() override {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

private:
    TWork_Frm& Form;
};

} // namespace

void TWork_Frm::PoSpravka(const QString& PeriodStr) {
    WorkDayLoadView view(*this);
    DayLoad(*DSSrv, Session, *TempCDS, DTSave_CDS, dialogs(), view).PoSpravka(PeriodStr);
}
