/*
 * Drives ClientDataSet through Qt Test and checks, case by case, the behaviour the pick-list code
 * relies on: index order, FindKey and Locate, SUM aggregates, single-comparison filters,
 * master-detail linking, signals, bookmarks, field text conversions and the structure life cycle.
 * Each private slot builds its own data set, mostly the pick list from the fixture, so no state
 * passes between slots. Data-driven tests pair a _data slot that declares columns and adds named
 * rows with a slot of the same stem that reads them through QFETCH, and Qt Test runs that slot
 * once per row. Many checks depend on call order, because a cursor move posts or cancels a pending
 * record and a failed search must leave the cursor where it was.
 */
#include "dataset/ClientDataSet.h"
#include "tests/dataset/PickListFixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

// One pick-list row reduced to the three values that decide its place in the index; Complete ends
// up in IsPrice2.
struct Line {
    QString MatNo;
    QString Part; // null: never set
    bool Complete;
};
// QTest::addColumn and QFETCH need the column type known to the meta-type system; without this
// declaration QList<Line> cannot serve as a test column.
Q_DECLARE_METATYPE(QList<Line>)

class TestClientDataSet : public QObject {
    Q_OBJECT

private slots:
    // The rows pin down the pick-list index order: IsPrice2 ascending, so open lines (false) come
    // before complete ones, then MatNo, then Part; each expected string is MatNo and Part joined
    // by a slash.
    void pickListIndexOrder_data() {
        QTest::addColumn<QList<Line>>("lines");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("by material, then lot")
            << QList<Line>{{"0020", "000001", false},
                           {"0012", "000002", false},
                           {"0012", "000001", false}}
            << QStringList{"0012/000001", "0012/000002", "0020/000001"};
        // Completion outranks material: 0099 is open and so precedes 0001 and 0050, which keep
        // material order among themselves.
        QTest::newRow("open before complete")
            << QList<Line>{{"0001", "", true}, {"0099", "", false}, {"0050", "", true}}
            << QStringList{"0099/", "0001/", "0050/"};
        // A null Part and an empty one both sort before any lot, and both show as nothing after
        // the slash.
        QTest::newRow("no lot before a lot, null and empty alike")
            << QList<Line>{{"0012", "000005", false}, {"0012", QString(), false}}
            << QStringList{"0012/", "0012/000005"};
        // The two 0012/A rows give the same key text, so this row can only check that both
        // duplicates are kept and placed after 0011.
        QTest::newRow("equal keys keep the order of adding")
            << QList<Line>{{"0012", "A", false}, {"0012", "A", false}, {"0011", "A", false}}
            << QStringList{"0011/A", "0012/A", "0012/A"};
    }

    void pickListIndexOrder() {
        QFETCH(QList<Line>, lines);
        QFETCH(QStringList, expected);
        // Every data row gets a fresh pick list; each line gets Amount 1, ProdSum 0 and its own
        // completion flag, so only the three key values differ.
        auto ds = makePickList();
        for (const Line& l : lines)
            appendLine(*ds, l.MatNo, l.Part, 1, 0, l.Complete);
        QCOMPARE(rowKeys(*ds), expected);
    }

    void completedLineMovesBelowOpenLinesAndKeepsTheCursor() {
        auto ds = makePickList();
        appendLine(*ds, "0001", "", 5);
        appendLine(*ds, "0002", "", 5);
        appendLine(*ds, "0003", "", 5);
        QVERIFY(ds->FindKey({false, "0001", ""}));
        const Bookmark marked = ds->GetBookmark();
        ds->Edit();
        ds->FieldByName("Part")->SetAsString("240101");
        ds->FieldByName("ProdSum")->SetAsFloat(5);
        // Setting IsPrice2 true changes the first key field, so after Post the row must leave the
        // top of the index and go below all open lines.
        ds->FieldByName("IsPrice2")->SetAsBoolean(true);
        ds->Post();
        // The cursor follows the record to its new place: bookmark and MatNo are unchanged
        // although the row is now last.
        QCOMPARE(ds->GetBookmark(), marked);
        QCOMPARE(ds->FieldByName("MatNo")->AsString(), "0001");
        // Next from the last row sets Eof, which proves the completed row really moved to the end.
        ds->Next();
        QVERIFY(ds->Eof());
        QCOMPARE(rowKeys(*ds), (QStringList{"0002/", "0003/", "0001/240101"}));
    }

    // The test fill: complete the first row until the first row is complete.
    void completingFromTheTopEndsWithEveryRowComplete() {
        auto ds = makePickList();
        // Five open rows 0000 to 0004 with Amount 0 to 4; arg(i, 4, 10, '0') pads to four digits
        // so text order equals number order.
        for (int i = 0; i < 5; ++i)
            appendLine(*ds, QString("%1").arg(i, 4, 10, QChar('0')), "", i);
        ds->First();
        int posts = 0;
        // Each Post sends the completed row below the open ones and First lands on the next open
        // row; the first row can be complete only once no open row remains.
        while (!ds->FieldByName("IsPrice2")->AsBoolean()) {
            ds->Edit();
            ds->FieldByName("Part")->SetAsString("123456");
            ds->FieldByName("ProdSum")->SetAsInteger(ds->FieldByName("Amount")->AsInteger());
            ds->FieldByName("IsPrice2")->SetAsBoolean(true);
            ds->Post();
            ds->First();
            // Caps the loop: if a completed row stayed on top the loop would never end, and this
            // check fails on the sixth pass instead.
            QVERIFY(++posts <= 5);
        }
        QCOMPARE(posts, 5);
        // ProdSum was copied from Amount, so TotalMKol sums 0 + 1 + 2 + 3 + 4 = 10.
        QCOMPARE(ds->AggregateByName("TotalMKol")->AsFloat(), 10.0);
    }

    void findKey_data() {
        // Each key holds values for the index fields in order (IsPrice2, MatNo, Part); it may be
        // shorter than the index.
        QTest::addColumn<QVariantList>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("row");
        QTest::newRow("open line with this lot")
            << QVariantList{false, "0012", "000002"} << true << "0012/000002";
        // An empty Part in the key finds the line appended with a null Part, so null and empty
        // text match alike.
        QTest::newRow("open line without a lot")
            << QVariantList{false, "0012", ""} << true << "0012/";
        // 000009 exists only on the complete line, and false in the first key field excludes it.
        QTest::newRow("lot only on a complete line")
            << QVariantList{false, "0012", "000009"} << false << "";
        QTest::newRow("complete line by its key")
            << QVariantList{true, "0012", "000009"} << true << "0012/000009";
        // Only IsPrice2 and MatNo are given, and the first open 0020 line is found.
        QTest::newRow("leading fields only")
            << QVariantList{false, "0020"} << true << "0020/000001";
        QTest::newRow("material absent") << QVariantList{false, "0013", ""} << false << "";
        // A 30-character value equals no MatNo, so the search reports no match instead of failing.
        QTest::newRow("key longer than the field")
            << QVariantList{false, QString(30, 'x')} << false << "";
        // The text False is taken for the boolean key field.
        QTest::newRow("text for the boolean")
            << QVariantList{"False", "0012", "000002"} << true << "0012/000002";
    }

    void findKey() {
        QFETCH(QVariantList, key);
        QFETCH(bool, found);
        QFETCH(QString, row);
        auto ds = makePickList();
        // Four rows: open 0012 lines with lot 000002 and with a null lot, a complete 0012/000009
        // line and an open 0020/000001 line.
        appendLine(*ds, "0012", "000002", 3);
        appendLine(*ds, "0012", QString(), 3);
        appendLine(*ds, "0012", "000009", 3, 3, true);
        appendLine(*ds, "0020", "000001", 3);
        ds->First();
        // The cursor starts on the first row so a failed search can be seen to leave it in place.
        const Bookmark before = ds->GetBookmark();
        QCOMPARE(ds->FindKey(key), found);
        if (found)
            QCOMPARE(ds->FieldByName("MatNo")->AsString() + "/" +
                         ds->FieldByName("Part")->AsString(),
                     row);
        else
            QCOMPARE(ds->GetBookmark(), before);
    }

    void findKeyErrors() {
        auto ds = makePickList();
        // Each call throws DataSetError: an empty key, four values for the three index fields, a
        // word that is not a boolean, and a key search with no index set.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->FindKey({}));
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->FindKey({false, "1", "2", "3"}));
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->FindKey({"maybe", "1"}));
        ds->SetIndexFieldNames("");
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->FindKey({false}));
    }

    void locate_data() {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QVariantList>("values");
        // options carries LocateOption flags as an int so they fit a test column; 0 means exact,
        // case-sensitive matching on all named fields.
        QTest::addColumn<int>("options");
        QTest::addColumn<QString>("row");
        // Both 0012 rows match; Locate takes the first in the current index order, where the empty
        // lot sorts before L1.
        QTest::newRow("first in index order") << "MatNo" << QVariantList{"0012"} << 0 << "0012/";
        // Only Bolt is stored, so lower-case bolt is no match without CaseInsensitive.
        QTest::newRow("exact, case counts") << "MatDesc" << QVariantList{"bolt"} << 0 << "";
        QTest::newRow("case-insensitive")
            << "MatDesc" << QVariantList{"bolt"} << int(LocateOption::CaseInsensitive) << "0020/L2";
        // PartialKey lets Scr match Screw as a prefix; of the two Screw rows the one first in
        // index order is chosen.
        QTest::newRow("partial key")
            << "MatDesc" << QVariantList{"Scr"} << int(LocateOption::PartialKey) << "0012/";
        // Several fields go in one string separated by semicolons, with one value each in the same
        // order.
        QTest::newRow("two fields") << "MatNo;Part" << QVariantList{"0012", "L1"} << 0 << "0012/L1";
        // The integer 7 matches the Float value 7.0.
        QTest::newRow("number field") << "Amount" << QVariantList{7} << 0 << "0020/L2";
        QTest::newRow("not present") << "MatNo" << QVariantList{"9999"} << 0 << "";
    }

    void locate() {
        QFETCH(QString, fields);
        QFETCH(QVariantList, values);
        QFETCH(int, options);
        QFETCH(QString, row);
        auto ds = makePickList();
        // Adds a row with a description as well, set field by field and posted at once.
        auto add = [&](const char* mat, const char* part, const char* desc, double amount) {
            ds->Append();
            ds->FieldByName("MatNo")->SetAsString(mat);
            ds->FieldByName("Part")->SetAsString(part);
            ds->FieldByName("MatDesc")->SetAsString(desc);
            ds->FieldByName("Amount")->SetAsFloat(amount);
            ds->FieldByName("IsPrice2")->SetAsBoolean(false);
            ds->Post();
        };
        add("0020", "L2", "Bolt", 7);
        add("0012", "L1", "Screw", 1);
        add("0012", "", "Screw", 2);
        // The cursor sits on the last row in index order, 0020/L2, so a failed Locate can be told
        // apart from a move.
        ds->Last();
        const Bookmark before = ds->GetBookmark();
        const bool found = ds->Locate(fields, values, LocateOptions(options));
        // An empty expected row text means no match is expected.
        QCOMPARE(found, !row.isEmpty());
        if (found)
            QCOMPARE(ds->FieldByName("MatNo")->AsString() + "/" +
                         ds->FieldByName("Part")->AsString(),
                     row);
        else
            QCOMPARE(ds->GetBookmark(), before);
    }

    void aggregatesFollowEveryChange() {
        auto ds = makePickList();
        Aggregate* zkol = ds->AggregateByName("TotalZKol");
        // The checks below show that position 1 holds TotalMKol, the sum of ProdSum, while
        // TotalZKol sums Amount.
        Aggregate* mkol = ds->Aggregates(1);
        // With no rows the sum is a null value, not 0.
        QVERIFY(zkol->Value().isNull());
        appendLine(*ds, "0001", "", 10);
        appendLine(*ds, "0002", "", 2.5);
        appendLine(*ds, "0003", "", 4);
        // 10 + 2.5 + 4 = 16.5; ProdSum stays 0 on all three lines.
        QCOMPARE(zkol->Value().toDouble(), 16.5);
        QCOMPARE(mkol->Value().toDouble(), 0.0);

        QVERIFY(ds->FindKey({false, "0002"}));
        ds->Edit();
        ds->FieldByName("Amount")->SetAsFloat(3);
        ds->FieldByName("ProdSum")->SetAsFloat(1.25);
        ds->Post();
        // Amount 2.5 becomes 3, so 10 + 3 + 4 = 17; the ProdSum total is now 1.25.
        QCOMPARE(zkol->Value().toDouble(), 17.0);
        QCOMPARE(mkol->Value().toDouble(), 1.25);

        ds->Edit();
        ds->FieldByName("Amount")->SetAsFloat(99);
        ds->Cancel();
        // Cancel drops the edit to 99 and the total stays 17.
        QCOMPARE(zkol->Value().toDouble(), 17.0);

        ds->Edit();
        ds->FieldByName("Amount")->Clear();
        ds->Post();
        // A cleared Amount counts as nothing: 10 + 4 = 14.
        QCOMPARE(zkol->Value().toDouble(), 14.0);

        QVERIFY(ds->FindKey({false, "0001"}));
        ds->Delete();
        // Deleting 0001 leaves only 4; its ProdSum was 0, so the other total keeps 1.25.
        QCOMPARE(zkol->Value().toDouble(), 4.0);
        QCOMPARE(mkol->Value().toDouble(), 1.25);

        ds->EmptyDataSet();
        // Emptying the set makes the sum null again, while AsFloat reads that null as 0.
        QVERIFY(zkol->Value().isNull());
        QCOMPARE(zkol->AsFloat(), 0.0);
        appendLine(*ds, "0004", "", 1);
        QCOMPARE(zkol->Value().toDouble(), 1.0);

        ds->SetAggregatesActive(false);
        // Switching aggregates off also yields null though a row remains.
        QVERIFY(zkol->Value().isNull());
    }

    // Removing a value must leave exactly the sum of what remains.
    void aggregateLeavesNoRoundingResidue() {
        auto ds = makePickList();
        // 1e15 is so large that adding 0.1 and 0.2 to it loses their low digits; a total that
        // subtracted 1e15 back out would keep that loss.
        appendLine(*ds, "0001", "", 1e15);
        appendLine(*ds, "0002", "", 0.1);
        appendLine(*ds, "0003", "", 0.2);
        QVERIFY(ds->FindKey({false, "0001"}));
        ds->Delete();
        // After the delete the sum must be that of the remaining amounts, 0.1 + 0.2.
        QCOMPARE(ds->AggregateByName("TotalZKol")->Value().toDouble(), 0.1 + 0.2);
        QVERIFY(ds->FindKey({false, "0002"}));
        ds->Delete();
        // With only 0.2 left the total must be 0.2 alone.
        QCOMPARE(ds->AggregateByName("TotalZKol")->Value().toDouble(), 0.2);
    }

    void aggregatesCoverTheFilteredRowsOnly() {
        auto ds = makePickList();
        appendLine(*ds, "0012", "", 5);
        appendLine(*ds, "0012", "L1", 2);
        appendLine(*ds, "0020", "", 7);
        Aggregate* zkol = ds->AggregateByName("TotalZKol");
        ds->SetFilter("(MatNo='0012')");
        ds->SetFiltered(true);
        // Only the two 0012 rows are visible: 5 + 2 = 7.
        QCOMPARE(zkol->AsFloat(), 7.0);
        // A row added while filtered is judged by the filter; 0012/L2 passes and adds 1, giving 8.
        appendLine(*ds, "0012", "L2", 1);
        appendLine(*ds, "0030", "", 100); // not shown, not counted
        QCOMPARE(zkol->AsFloat(), 8.0);
        QCOMPARE(ds->RecordCount(), 3);
        ds->SetFiltered(false);
        // With the filter off all five amounts count: 5 + 2 + 7 + 1 + 100 = 115.
        QCOMPARE(zkol->AsFloat(), 115.0);
        QCOMPARE(ds->RecordCount(), 5);
    }

    void aggregateErrors() {
        auto ds = makePickList();
        // Only SUM is accepted, only over an existing numeric field, and aggregate names are
        // unique without regard to case, so totalzkol collides with TotalZKol; the D call shows
        // blanks and lower case are allowed.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->AddAggregate("A", "AVG(Amount)"));
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->AddAggregate("B", "SUM(MatNo)"));
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->AddAggregate("C", "SUM(Nothing)"));
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->AddAggregate("totalzkol", "SUM(Amount)"));
        QVERIFY(ds->AddAggregate("D", " sum ( Value ) ") != nullptr);
        // Asking for an aggregate that was never added throws rather than returning null.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->AggregateByName("E"));
    }

    // A filter is one Field='value' comparison, optionally in parentheses and surrounded by
    // blanks; field names are found without regard to case.
    void filter_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("the scan filter") << "(MatNo='0012')" << QStringList{"0012/", "0012/L1"};
        QTest::newRow("no parentheses, blanks") << "  MatNo = '0020' " << QStringList{"0020/"};
        QTest::newRow("nested parentheses") << "((matno='0020'))" << QStringList{"0020/"};
        // Inside a quoted value two quotes stand for one, so this selects O'Neil.
        QTest::newRow("doubled quote") << "(MatNo='O''Neil')" << QStringList{"O'Neil/"};
        QTest::newRow("number") << "(Amount=7)" << QStringList{"0020/"};
        // A quoted number is read as a number for a numeric field, so '2.5' matches Amount 2.5.
        QTest::newRow("number in quotes") << "(Amount='2.5')" << QStringList{"0012/L1"};
        // An empty literal selects the rows that have no lot.
        QTest::newRow("empty text matches no lot")
            << "(Part='')" << QStringList{"0012/", "0020/", "O'Neil/"};
        QTest::newRow("case counts") << "(MatDesc='BOLT')" << QStringList{};
    }

    void filter() {
        QFETCH(QString, filter);
        QFETCH(QStringList, rows);
        auto ds = makePickList();
        appendLine(*ds, "0012", "", 5);
        appendLine(*ds, "0012", "L1", 2.5);
        appendLine(*ds, "0020", "", 7);
        appendLine(*ds, "O'Neil", "", 1);
        ds->SetFilter(filter);
        QCOMPARE(ds->RecordCount(), 4); // not yet filtered
        // Only SetFiltered(true) applies the text, changing both the walk and RecordCount.
        ds->SetFiltered(true);
        QCOMPARE(rowKeys(*ds), rows);
        QCOMPARE(ds->RecordCount(), rows.size());
        // Clearing the text while Filtered is on shows every row again.
        ds->SetFilter("");
        QCOMPARE(ds->RecordCount(), 4);
        ds->SetFilter(filter);
        // The text is kept, but with Filtered off all four rows show.
        ds->SetFiltered(false);
        QCOMPARE(rowKeys(*ds).size(), 4);
    }

    // Each text falls outside the one-comparison form or names something that cannot be compared,
    // and SetFilter must refuse it.
    void unsupportedFilters_data() {
        QTest::addColumn<QString>("filter");
        QTest::newRow("other operator") << "(MatNo>'0012')";
        QTest::newRow("and") << "(MatNo='1') and (Part='2')";
        QTest::newRow("unterminated literal") << "(MatNo='0012)";
        QTest::newRow("unbalanced") << "((MatNo='0012')";
        QTest::newRow("extra parenthesis") << "(MatNo='0012'))";
        QTest::newRow("unknown field") << "(Nothing='1')";
        QTest::newRow("bare word") << "(MatNo=abc)";
        QTest::newRow("bad number for a number field") << "(Amount='abc')";
        // One hundred thousand opening parentheses and none closed must still end in DataSetError.
        QTest::newRow("deep parentheses") << QString(100000, '(') + "MatNo='1'";
    }

    void unsupportedFilters() {
        QFETCH(QString, filter);
        auto ds = makePickList();
        ds->SetFilter("(MatNo='1')");
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->SetFilter(filter));
        // A refused filter leaves the earlier filter text in force.
        QCOMPARE(ds->Filter(), "(MatNo='1')");
    }

    void masterDetail() {
        ClientDataSet head;
        head.FieldDefs().Add("PrNoSkl", FieldType::String, 10);
        head.FieldDefs().Add("PrNameSkl", FieldType::String, 40);
        head.CreateDataSet();
        ClientDataSet body;
        body.FieldDefs().Add("PrNoSkl", FieldType::String, 10);
        body.FieldDefs().Add("NoMat", FieldType::String, 20);
        body.FieldDefs().Add("Amount", FieldType::Float);
        body.CreateDataSet();
        body.AddAggregate("Total", "SUM(Amount)");
        // Aggregates on this plain data set are switched on explicitly before use.
        body.SetAggregatesActive(true);
        for (const char* w : {"1", "2", "3"}) {
            head.Append();
            head.FieldByName("PrNoSkl")->SetAsString(w);
            head.Post();
        }
        auto line = [&](const char* w, const char* mat, double amount) {
            body.Append();
            body.FieldByName("PrNoSkl")->SetAsString(w);
            body.FieldByName("NoMat")->SetAsString(mat);
            body.FieldByName("Amount")->SetAsFloat(amount);
            body.Post();
        };
        line("2", "B", 2);
        line("1", "A", 1);
        line("2", "C", 3);
        // The detail is indexed on the linking field before it is tied to the master.
        body.SetIndexFieldNames("PrNoSkl");
        // From here body shows only rows whose PrNoSkl equals the current head row's PrNoSkl.
        body.SetMasterSource(&head, "PrNoSkl");

        // Master row 2 leaves B and C visible, in the order they were added since they share the
        // key, and Total = 2 + 3 = 5.
        QVERIFY(head.Locate("PrNoSkl", {"2"}));
        QCOMPARE(body.RecordCount(), 2);
        QCOMPARE(body.FieldByName("NoMat")->AsString(), "B");
        body.Next();
        QCOMPARE(body.FieldByName("NoMat")->AsString(), "C");
        QCOMPARE(body.AggregateByName("Total")->AsFloat(), 5.0);

        // Master row 1 shows only A, so Total = 1.
        head.First();
        QCOMPARE(body.RecordCount(), 1);
        QCOMPARE(body.FieldByName("NoMat")->AsString(), "A");
        QCOMPARE(body.AggregateByName("Total")->AsFloat(), 1.0);

        // Master row 3 has no detail rows: the detail is empty, at Eof, and its sum is null.
        head.Last();
        QVERIFY(body.IsEmpty());
        QVERIFY(body.Eof());
        QVERIFY(body.AggregateByName("Total")->Value().isNull());
        body.Append(); // takes the master's value
        body.FieldByName("NoMat")->SetAsString("D");
        body.Post();
        // PrNoSkl was never set by hand; the 3 comes from the master row, and the new row is
        // visible under it.
        QCOMPARE(body.FieldByName("PrNoSkl")->AsString(), "3");
        QCOMPARE(body.RecordCount(), 1);

        // With the master empty there is no current master value and no detail row shows.
        head.EmptyDataSet();
        QCOMPARE(body.RecordCount(), 0);
        // Unlinking shows all four detail rows: A, B, C and D.
        body.SetMasterSource(nullptr, "");
        QCOMPARE(body.RecordCount(), 4);
        // A data set cannot be its own master.
        QVERIFY_THROWS_EXCEPTION(DataSetError, head.SetMasterSource(&head, "PrNoSkl"));
    }

    void afterPostSeesThePostedRowAndTheTotals() {
        auto ds = makePickList();
        QList<double> totals;
        QList<DataSetState> states;
        // The handler records state and TotalZKol at each post; the totals show the sums already
        // include the posted row.
        connect(ds.get(), &ClientDataSet::AfterPost, this, [&](ClientDataSet* posted) {
            states << posted->State();
            totals << posted->AggregateByName("TotalZKol")->AsFloat();
        });
        appendLine(*ds, "0001", "", 4);
        appendLine(*ds, "0002", "", 8);
        ds->Edit();
        ds->Cancel(); // no post
        ds->Edit();
        ds->FieldByName("Amount")->SetAsFloat(1);
        ds->First(); // moving posts the pending edit
        // 4, then 4 + 8 = 12, then 0002 lowered from 8 to 1 gives 4 + 1 = 5; Edit followed by
        // Cancel adds no entry.
        QCOMPARE(totals, (QList<double>{4, 12, 5}));
        // All three calls ran in Browse state, after the post had finished.
        QCOMPARE(states, (QList<DataSetState>(3, DataSetState::Browse)));
    }

    void disabledControlsHideRowSignalsButNotAfterPost() {
        auto ds = makePickList();
        QSignalSpy inserted(ds.get(), &ClientDataSet::recordInserted);
        QSignalSpy reset(ds.get(), &ClientDataSet::dataReset);
        QSignalSpy posted(ds.get(), &ClientDataSet::AfterPost);
        ds->DisableControls();
        // Disabling nests: two calls need two EnableControls before row signals resume.
        ds->DisableControls();
        appendLine(*ds, "0001", "", 1);
        ds->EnableControls();
        // One enable after two disables still leaves controls disabled and emits nothing.
        QVERIFY(ds->ControlsDisabled());
        QCOMPARE(reset.count(), 0);
        ds->EnableControls();
        QVERIFY(!ds->ControlsDisabled());
        QCOMPARE(inserted.count(), 0);
        // The last enable emits a single dataReset in place of the held-back row signal;
        // recordInserted never fired for the hidden append, while AfterPost fired as usual.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(posted.count(), 1);
        appendLine(*ds, "0002", "", 1);
        QCOMPARE(inserted.count(), 1);
    }

    void deleteMovesToTheNextRow() {
        auto ds = makePickList();
        appendLine(*ds, "0001", "", 1);
        appendLine(*ds, "0002", "", 1);
        appendLine(*ds, "0003", "", 1);
        QVERIFY(ds->FindKey({false, "0002"}));
        const Bookmark gone = ds->GetBookmark();
        // Deleting a middle row moves the cursor to the next row in index order.
        ds->Delete();
        QCOMPARE(ds->FieldByName("MatNo")->AsString(), "0003");
        // The bookmark of a deleted row becomes invalid and jumping to it throws.
        QVERIFY(!ds->BookmarkValid(gone));
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->GotoBookmark(gone));
        // With 0003 gone from the end, the cursor falls back to the previous row, 0001.
        ds->Delete();
        QCOMPARE(ds->FieldByName("MatNo")->AsString(), "0001");
        ds->Delete();
        QVERIFY(ds->IsEmpty());
        // After the last delete both Eof and Bof hold and fields read as null; Delete and Edit
        // then throw.
        QVERIFY(ds->Eof() && ds->Bof());
        QVERIFY(ds->FieldByName("MatNo")->IsNull());
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->Delete());
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->Edit());
    }

    void bookmarksReturnToTheRow() {
        auto ds = makePickList();
        appendLine(*ds, "0002", "", 1);
        appendLine(*ds, "0001", "", 1);
        // Index order is 0001, 0002, so Last is 0002 although it was added first.
        ds->Last();
        const Bookmark b = ds->GetBookmark();
        ds->First();
        ds->GotoBookmark(b);
        QCOMPARE(ds->FieldByName("MatNo")->AsString(), "0002");
        ds->SetFilter("(MatNo='0001')");
        ds->SetFiltered(true);
        // A bookmark to a row hidden by the filter throws, and the cursor stays on the visible
        // 0001.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->GotoBookmark(b));
        QCOMPARE(ds->FieldByName("MatNo")->AsString(), "0001");
    }

    // Clearing the index gives the rows in the order in which they were added.
    void physicalOrderWithoutIndex() {
        auto ds = makePickList();
        appendLine(*ds, "0003", "", 1);
        appendLine(*ds, "0001", "", 1);
        ds->Insert();
        ds->FieldByName("MatNo")->SetAsString("0002");
        ds->Post();
        // Clearing the index field names switches to physical order, where the row added through
        // Insert comes last.
        ds->SetIndexFieldNames("");
        QCOMPARE(rowKeys(*ds), (QStringList{"0003/", "0001/", "0002/"}));
        // Editing the former key fields keeps the physical order.
        ds->First();
        // Without a key, renaming 0003 changes its text but not its place.
        ds->Edit();
        ds->FieldByName("MatNo")->SetAsString("0003.L");
        ds->Post();
        QCOMPARE(rowKeys(*ds), (QStringList{"0003.L/", "0001/", "0002/"}));
    }

    void indexDefinitions() {
        auto ds = makePickList();
        appendLine(*ds, "b", "", 1);
        appendLine(*ds, "A", "", 2);
        appendLine(*ds, "c", "", 3);
        // ByMat compares MatNo without case; Primary, also on MatNo, keeps MatNo values unique
        // even while another index is current.
        ds->AddIndex("ByMat", "MatNo", IndexOption::CaseInsensitive);
        ds->AddIndex("Primary", "MatNo", IndexOption::Primary);
        QCOMPARE(ds->IndexDefs().size(), 2);
        // Index names are found without case, and choosing an index by name clears
        // IndexFieldNames.
        ds->SetIndexName("bymat");
        QVERIFY(ds->IndexFieldNames().isEmpty());
        QCOMPARE(rowKeys(*ds), (QStringList{"A/", "b/", "c/"}));
        // FindKey uses the current index, so B finds b.
        QVERIFY(ds->FindKey({"B"}));
        QCOMPARE(ds->FieldByName("MatNo")->AsString(), "b");
        ds->Edit(); // the row itself is no duplicate of its own key
        ds->FieldByName("Amount")->SetAsFloat(1);
        ds->Post();
        ds->Edit();
        ds->FieldByName("MatNo")->SetAsString("c");
        // Changing b to c would duplicate c, so Post throws; Cancel restores b.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->Post());
        ds->Cancel();
        QVERIFY_THROWS_EXCEPTION(DataSetError, appendLine(*ds, "c", "", 4));
        // The duplicate append is refused and the count stays 3.
        QCOMPARE(ds->RecordCount(), 3);
        QCOMPARE(ds->State(), DataSetState::Insert); // the rejected row stays editable
        ds->Cancel();
        // AddIndex throws for an unknown field and for a name already used in any case;
        // SetIndexName throws for an unknown name.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->AddIndex("U", "Amount;Nothing"));
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->AddIndex("BYMAT", "Amount"));
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->SetIndexName("Nothing"));
        appendLine(*ds, "d", "", 1);
        // b now has Amount 1 like d, so a unique index on Amount cannot be built.
        QVERIFY_THROWS_EXCEPTION(DataSetError,
                                 ds->AddIndex("UAmount", "Amount", IndexOption::Unique));
        // Deleting the current index clears IndexName.
        ds->DeleteIndex("ByMat");
        QVERIFY(ds->IndexName().isEmpty());
    }

    void fieldTexts_data() {
        // The field type travels as an int because the column cannot hold the enum directly.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("string") << int(FieldType::String) << "Болт М8"
                                << "Болт М8";
        QTest::newRow("integer") << int(FieldType::Integer) << "-2147483648"
                                 << "-2147483648";
        QTest::newRow("largeint") << int(FieldType::LargeInt) << "9223372036854775807"
                                  << "9223372036854775807";
        // A Float prints the shortest text that reads back to the same double.
        QTest::newRow("float shortest") << int(FieldType::Float) << "0.1"
                                        << "0.1";
        // Trailing zeros are dropped: 12.000 reads back as 12.
        QTest::newRow("float whole") << int(FieldType::Float) << "12.000"
                                     << "12";
        QTest::newRow("float tiny") << int(FieldType::Float) << "5e-324"
                                    << "5e-324";
        // Boolean input accepts true and 0 here and always prints True or False.
        QTest::newRow("boolean") << int(FieldType::Boolean) << "true"
                                 << "True";
        QTest::newRow("boolean number") << int(FieldType::Boolean) << "0"
                                        << "False";
        QTest::newRow("date") << int(FieldType::Date) << "29.02.2024"
                              << "29.02.2024";
        QTest::newRow("datetime") << int(FieldType::DateTime) << "31.12.1899 23:59:59"
                                  << "31.12.1899 23:59:59";
        // Run under TZ=Europe/Sofia, where this hour does not exist in local time.
        QTest::newRow("datetime in a DST gap") << int(FieldType::DateTime) << "31.03.2024 03:30:00"
                                               << "31.03.2024 03:30:00";
        // A date-only text for a DateTime field gets midnight.
        QTest::newRow("datetime from date") << int(FieldType::DateTime) << "01.01.0001"
                                            << "01.01.0001 00:00:00";
        // A Memo takes 5000 characters though it was given no size.
        QTest::newRow("memo") << int(FieldType::Memo) << QString(5000, 'm') << QString(5000, 'm');
        // An empty text makes a numeric field null, and it reads back as empty.
        QTest::newRow("empty number is null") << int(FieldType::Float) << ""
                                              << "";
    }

    void fieldTexts() {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        ClientDataSet ds;
        // Only String gets a size, 10; other types pass 0.
        ds.FieldDefs().Add("F", FieldType(type), type == int(FieldType::String) ? 10 : 0);
        ds.CreateDataSet();
        ds.Append();
        // Lower-case f finds F, so field names are looked up without case.
        ds.FieldByName("f")->SetAsString(text);
        ds.Post();
        QCOMPARE(ds.FieldByName("F")->AsString(), shown);
        // A null field is expected only when the shown text is empty and the type is not String.
        QCOMPARE(ds.FieldByName("F")->IsNull(), shown.isEmpty() && type != int(FieldType::String));
        // The text written back gives the same value (the split line copies fields as texts).
        const QVariant before = ds.FieldByName("F")->Value();
        ds.Edit();
        ds.FieldByName("F")->SetAsString(ds.FieldByName("F")->AsString());
        ds.Post();
        // The value after writing back its own text must equal the value before, for every row
        // above.
        QCOMPARE(ds.FieldByName("F")->Value(), before);
    }

    void badFieldValues_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("value");
        // 11 characters exceed the size of 10.
        QTest::newRow("text too long") << int(FieldType::String) << QVariant(QString(11, 'x'));
        // 2^31 is one more than the largest 32-bit Integer.
        QTest::newRow("integer overflow") << int(FieldType::Integer) << QVariant(qint64(1) << 31);
        QTest::newRow("integer text") << int(FieldType::Integer) << QVariant("12a");
        // Only a dot is accepted as decimal separator.
        QTest::newRow("float text with comma") << int(FieldType::Float) << QVariant("1,5");
        QTest::newRow("NaN") << int(FieldType::Float) << QVariant(std::nan(""));
        QTest::newRow("boolean word") << int(FieldType::Boolean) << QVariant("yes");
        // Date text must use the day.month.year form with dots.
        QTest::newRow("date format") << int(FieldType::Date) << QVariant("2024-02-29");
        QTest::newRow("date in year 10000") << int(FieldType::Date) << QVariant(QDate(10000, 1, 1));
        // A QPoint has no form the Memo field accepts.
        QTest::newRow("unsupported type") << int(FieldType::Memo) << QVariant(QPoint(1, 2));
    }

    void badFieldValues() {
        QFETCH(int, type);
        QFETCH(QVariant, value);
        ClientDataSet ds;
        ds.FieldDefs().Add("F", FieldType(type), type == int(FieldType::String) ? 10 : 0);
        ds.CreateDataSet();
        ds.Append();
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.FieldByName("F")->SetValue(value));
        // A refused value leaves the field null, as it was after Append.
        QVERIFY(ds.FieldByName("F")->IsNull());
    }

    void conversionsBetweenTypes() {
        auto ds = makePickList();
        appendLine(*ds, "0012", "", 2.5);
        Field* amount = ds->FieldByName("AMOUNT");
        // 2.5 gives 3, so a half is rounded up here, not to even.
        QCOMPARE(amount->AsInteger(), 3); // rounds to nearest
        QCOMPARE(amount->AsString(), "2.5");
        // The MatNo text 0012 reads as the integer 12.
        QCOMPARE(ds->FieldByName("MatNo")->AsInteger(), 12);
        QCOMPARE(ds->FieldByName("IsPrice2")->AsString(), "False");
        QVERIFY(ds->FieldByName("ZGod")->IsNull());
        // The null ZGod reads as 0 and as an invalid date-time.
        QCOMPARE(ds->FieldByName("ZGod")->AsInteger(), 0);
        QVERIFY(!ds->FieldByName("ZGod")->AsDateTime().isValid());
        // Setting a field outside Edit or Insert throws.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->FieldByName("MatDesc")->SetAsString("x"));
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->FieldByName("Nothing"));
        // FieldByName throws for an unknown name, while FindField returns nullptr.
        QCOMPARE(ds->FindField("Nothing"), nullptr);
        ds->Edit();
        ds->FieldByName("MatDesc")->SetAsString("abc");
        // Text that is not a number cannot be read as an integer.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds->FieldByName("MatDesc")->AsInteger());
    }

    void requiredFields() {
        ClientDataSet ds;
        // The fourth argument, true, marks No as required.
        ds.FieldDefs().Add("No", FieldType::LargeInt, 0, true);
        ds.FieldDefs().Add("Text", FieldType::Memo);
        ds.CreateDataSet();
        ds.Append();
        ds.FieldByName("Text")->SetAsString("x");
        // Post refuses the row while No is null; the row stays in Insert, so setting No and
        // posting again succeeds.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.Post());
        ds.FieldByName("No")->SetAsLargeInt(1);
        ds.Post();
        QCOMPARE(ds.RecordCount(), 1);
    }

    void structureLifeCycle() {
        ClientDataSet ds;
        // With no field definitions there is nothing to create.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.CreateDataSet());
        // A String field with size 0 is refused.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.FieldDefs().Add("S", FieldType::String, 0));
        ds.FieldDefs().Add("A", FieldType::Integer);
        // Field names are unique without regard to case.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.FieldDefs().Add("a", FieldType::Integer));
        Field* a = ds.FieldByName("A");
        // The Field object exists once defined, but reading it before the set is open throws.
        QVERIFY_THROWS_EXCEPTION(DataSetError, a->AsInteger()); // not open
        ds.CreateDataSet();
        // Definitions cannot change while the set is open.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.FieldDefs().Add("B", FieldType::Integer));
        ds.Append();
        a->SetAsInteger(7);
        ds.Post();
        ds.Close();
        QVERIFY(!ds.Active());
        QCOMPARE(ds.RecordCount(), 0);
        // Close drops the rows and Open then throws; the set is opened again here only through
        // CreateDataSet.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.Open());
        ds.AddIndex("ByA", "A");
        ds.SetIndexName("ByA");
        ds.FieldDefs().Clear();
        // Clearing the definitions also removes the index definitions and index name, and the old
        // Field object can no longer be read.
        QVERIFY_THROWS_EXCEPTION(DataSetError, a->AsInteger()); // gone from the structure
        QVERIFY(ds.IndexDefs().isEmpty());
        QVERIFY(ds.IndexName().isEmpty());
        ds.FieldDefs().Add("a", FieldType::Integer);
        ds.CreateDataSet();
        // Redefining a field of the same name, in any case, gives back the same Field object with
        // no value.
        QCOMPARE(ds.FieldByName("A"), a); // the same field object again
        QVERIFY(a->IsNull());
    }

    void copyDataFrom() {
        auto source = makePickList();
        appendLine(*source, "0002", "", 1);
        appendLine(*source, "0001", "L", 2);
        source->AddIndex("ByMat", "MatNo", IndexOption::Unique);
        source->SetFilter("(MatNo='0001')");
        source->SetFiltered(true);
        ClientDataSet copy;
        copy.SetIndexFieldNames("MatNo"); // kept: the fields exist in the copied structure
        // CopyDataFrom takes the structure, every row including those the filter hides, and the
        // index definitions, and opens the copy.
        copy.CopyDataFrom(*source);
        QVERIFY(copy.Active());
        QCOMPARE(copy.FieldCount(), source->FieldCount());
        QCOMPARE(copy.IndexDefs().size(), 1);
        QCOMPARE(copy.IndexFieldNames(), "MatNo");
        // Ordered by MatNo: 0001/L, then 0002/.
        QCOMPARE(rowKeys(copy), (QStringList{"0001/L", "0002/"}));
        copy.SetIndexFieldNames("");
        // Without the index the copy keeps the source's physical order, 0002 before 0001.
        QCOMPARE(rowKeys(copy), (QStringList{"0002/", "0001/L"}));
        ClientDataSet closed;
        QVERIFY_THROWS_EXCEPTION(DataSetError, copy.CopyDataFrom(closed));
        // Copying from a closed set throws and leaves the copy open.
        QVERIFY(copy.Active());
    }

    // A scan of a second lot: walk the filtered material, split the open line, add the new lot.
    void splittingALineUnderTheFilter() {
        auto ds = makePickList();
        // One 0012/240101 line with Amount 10 and ProdSum 4, and an open 0020 line with Amount 3.
        appendLine(*ds, "0012", "240101", 10, 4);
        appendLine(*ds, "0020", "", 3);
        ds->SetFilter("(MatNo='0012')");
        ds->SetFiltered(true);
        ds->First();
        // Finds the first visible line whose ProdSum is below its Amount; here the 0012 line, 4 <
        // 10.
        while (!ds->Eof() &&
               ds->FieldByName("ProdSum")->AsFloat() >= ds->FieldByName("Amount")->AsFloat())
            ds->Next();
        QVERIFY(!ds->Eof());
        // The part still to pick is 10 - 4 = 6.
        const double remainder =
            ds->FieldByName("Amount")->AsFloat() - ds->FieldByName("ProdSum")->AsFloat();
        // Every field is saved as text to seed the new line; fieldTexts checks that such text
        // reads back to the same value.
        QStringList texts;
        for (int i = 0; i < ds->FieldCount(); ++i)
            texts << ds->Fields(i)->AsString();
        ds->Edit();
        // The old line is cut to what was picked, Amount 4, and marked complete.
        ds->FieldByName("Amount")->SetAsFloat(ds->FieldByName("ProdSum")->AsFloat());
        ds->FieldByName("IsPrice2")->SetAsBoolean(true);
        ds->Post();
        QCOMPARE(ds->AggregateByName("TotalZKol")->AsFloat(), 4.0); // the filtered rows only
        ds->SetFilter("");
        // With the filter gone both totals cover all rows again.
        ds->SetFiltered(false);
        ds->Append();
        for (int i = 0; i < ds->FieldCount(); ++i)
            ds->Fields(i)->SetAsString(texts[i]);
        ds->FieldByName("Amount")->SetAsFloat(remainder);
        ds->FieldByName("Part")->SetAsString("240202");
        ds->FieldByName("ProdSum")->SetAsFloat(2);
        ds->FieldByName("IsPrice2")->SetAsBoolean(false);
        ds->Post();
        // Open lines first, 0012/240202 then 0020/, then the complete 0012/240101.
        QCOMPARE(rowKeys(*ds), (QStringList{"0012/240202", "0020/", "0012/240101"}));
        // TotalZKol is 4 + 3 + 6 = 13 and TotalMKol 4 + 0 + 2 = 6.
        QCOMPARE(ds->AggregateByName("TotalZKol")->AsFloat(), 13.0);
        QCOMPARE(ds->AggregateByName("TotalMKol")->AsFloat(), 6.0);
        QVERIFY(ds->FindKey({false, "0012", "240202"}));
    }

    // Netting the stock table: look lots up by text, lower or remove them.
    void nettingTheAvailabilityTable() {
        // MemTable is driven here with the same calls as ClientDataSet.
        MemTable stock;
        stock.FieldDefs().Add("An2", FieldType::String, 20);
        stock.FieldDefs().Add("NalKol", FieldType::Float);
        stock.CreateDataSet();
        for (auto [lot, qty] :
             {std::pair{"0012.240301", 5.0}, {"0012.240101", 8.0}, {"0012.240201", 3.0}}) {
            stock.Append();
            stock.FieldByName("An2")->SetAsString(lot);
            stock.FieldByName("NalKol")->SetAsFloat(qty);
            stock.Post();
        }
        stock.SetIndexFieldNames("An2");
        stock.First();
        // Sorting by An2 puts 0012.240101 first, though it was the second row added.
        QCOMPARE(stock.FieldByName("An2")->AsString(), "0012.240101");
        QVERIFY(stock.Locate("An2", {"0012.240101"}));
        stock.Delete();
        QVERIFY(stock.Locate("An2", {"0012.240201"}));
        stock.Edit();
        // The found lot 0012.240201 drops from 3 to 2.
        stock.FieldByName("NalKol")->SetAsFloat(stock.FieldByName("NalKol")->AsFloat() - 1);
        stock.Post();
        // Locate without PartialKey needs the whole text, so the prefix 0012. finds nothing.
        QVERIFY(!stock.Locate("An2", {"0012."}));
        stock.First();
        QCOMPARE(stock.FieldByName("An2")->AsString(), "0012.240201");
        QCOMPARE(stock.FieldByName("NalKol")->AsFloat(), 2.0);
        QCOMPARE(stock.RecordCount(), 2);
    }

    void movingPostsOrCancelsThePendingRecord() {
        auto ds = makePickList();
        appendLine(*ds, "0001", "", 1);
        ds->Append(); // nothing set: cancelled by the move
        // First cancels the append that had no value set, so the count stays 1.
        ds->First();
        QCOMPARE(ds->RecordCount(), 1);
        ds->Append();
        ds->FieldByName("MatNo")->SetAsString("0002");
        ds->FieldByName("IsPrice2")->SetAsBoolean(false);
        ds->Append(); // posts the first
        QCOMPARE(ds->RecordCount(), 2);
        // Cancel drops the second, still empty, append and returns to Browse.
        ds->Cancel();
        QCOMPARE(ds->State(), DataSetState::Browse);
    }
};

// Supplies main with a core application and no GUI and runs every private slot; the moc include
// compiles the meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestClientDataSet)
#include "tst_clientdataset.moc"
