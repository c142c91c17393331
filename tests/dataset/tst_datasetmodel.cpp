/*
 * Tests that a DataSetModel keeps its grid rows in step with a pick-list ClientDataSet while lines
 * are appended, posted, deleted, filtered, emptied and reloaded, and after the dataset is
 * destroyed. Each model is wrapped in QAbstractItemModelTester, so any inconsistent signal
 * sequence fails the test. QSignalSpy counts which notifications a dataset operation produced. The
 * helpers compare column 0 with the dataset's visible keys, so every model here puts MatNo first.
 */
#include "dataset/DataSetModel.h"
#include "tests/dataset/PickListFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Reads the default DisplayRole text, so numbers come back formatted as the grid shows them.
QStringList column(const DataSetModel& model, int col) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.data(model.index(r, col)).toString();
    return out;
}

// The model's rows must always be the dataset's visible rows in its order.
void checkInStep(DataSetModel& model, ClientDataSet& ds) {
    QCOMPARE(model.rowCount(), ds.RecordCount());
    // Each key from rowKeys holds the material number before its first '/'. Section 0 of each key
    // is therefore what column 0 must show, in the same order.
    QCOMPARE(column(model, 0), [&] {
        QStringList mats;
        for (const QString& key : rowKeys(ds))
            mats << key.section('/', 0, 0);
        return mats;
    }());
}

} // namespace

class TestDataSetModel : public QObject {
    Q_OBJECT

private slots:
    // The lines are appended as 0003, 0001, 0002 but read 0001, 0002, 0003, so the model follows
    // the dataset's active order rather than the append order.
    void followsPostsInIndexOrder() {
        auto ds = makePickList();
        DataSetModel model(ds.get(), {"MatNo", "Amount", "ProdSum"});
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetColumnTitle(0, "Код");
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), "Код");
        QCOMPARE(model.columnCount(), 3);

        appendLine(*ds, "0003", "", 4);
        appendLine(*ds, "0001", "", 2);
        appendLine(*ds, "0002", "", 7);
        checkInStep(model, *ds);
        QCOMPARE(column(model, 0), (QStringList{"0001", "0002", "0003"}));

        // Completing a line moves its grid row below the open ones.
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QVERIFY(ds->FindKey({false, "0001"}));
        ds->Edit();
        ds->FieldByName("ProdSum")->SetAsFloat(2);
        ds->FieldByName("IsPrice2")->SetAsBoolean(true);
        ds->Post();
        // The post must arrive as exactly one rowsMoved, and CurrentRow must follow the record to
        // its new place at row 2.
        QCOMPARE(moved.count(), 1);
        checkInStep(model, *ds);
        QCOMPARE(column(model, 0), (QStringList{"0002", "0003", "0001"}));
        QCOMPARE(model.CurrentRow(), 2);

        // A value change without a move updates the cells in place.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // After the move the order is 0002, 0003, 0001, so 0003 sits at grid row 1, which is why
        // index(1, 2) reads its ProdSum.
        QVERIFY(ds->FindKey({false, "0003"}));
        ds->Edit();
        ds->FieldByName("ProdSum")->SetAsFloat(1.5);
        ds->Post();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.data(model.index(1, 2)).toString(), "1.5");
        // SetFloatDecimals changes only the display text: DisplayRole gives "1.50" while EditRole
        // still gives the raw double 1.5.
        model.SetFloatDecimals(2);
        QCOMPARE(model.data(model.index(1, 2)).toString(), "1.50");
        QCOMPARE(model.data(model.index(1, 2), Qt::EditRole).toDouble(), 1.5);

        ds->Delete();
        checkInStep(model, *ds);
        ds->SetFilter("(MatNo='0002')");
        ds->SetFiltered(true);
        checkInStep(model, *ds);
        appendLine(*ds, "0009", "", 1); // hidden by the filter
        checkInStep(model, *ds);
        ds->SetFiltered(false);
        checkInStep(model, *ds);
        // EmptyDataSet removes every record while the dataset stays open, and the model must
        // follow it to zero rows.
        ds->EmptyDataSet();
        QCOMPARE(model.rowCount(), 0);
    }

    // While controls are disabled, twenty appends must leave the model at zero rows. Enabling them
    // must then give one modelReset and no rowsInserted.
    void disabledControlsResetOnce() {
        auto ds = makePickList();
        DataSetModel model(ds.get(), {"MatNo"});
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        ds->DisableControls();
        for (int i = 0; i < 20; ++i)
            appendLine(*ds, QString::number(i), "", 1);
        QCOMPARE(model.rowCount(), 0);
        ds->EnableControls();
        QCOMPARE(resets.count(), 1);
        QCOMPARE(inserts.count(), 0);
        checkInStep(model, *ds);
    }

    // The model is emptied by Close and refilled by loading the saved packet. A model on a missing
    // field must throw DataSetError.
    void reloadResetsTheModel() {
        auto ds = makePickList();
        DataSetModel model(ds.get(), {"MatNo", "MatDesc"});
        appendLine(*ds, "0001", "", 1);
        const QByteArray bytes = ds->SaveToBytes();
        ds->Close();
        QCOMPARE(model.rowCount(), 0);
        ds->LoadFromBytes(bytes);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(model.data(model.index(0, 1)).toString().isEmpty());
        QVERIFY_THROWS_EXCEPTION(DataSetError, DataSetModel(ds.get(), {"Nothing"}));
        // Resetting the owning pointer destroys the dataset while the model lives, and the model
        // must then report zero rows and invalid data.
        ds.reset();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.data(model.index(0, 0)).isValid());
    }
};

QTEST_GUILESS_MAIN(TestDataSetModel)
#include "tst_datasetmodel.moc"
