/*
 * Builds an in-memory pick-list data set for tests and reads it back. makePickList defines the
 * fields, creates the set, then sets its index and two sum aggregates. appendLine posts one row,
 * and rowKeys lists the visible rows in index order.
 */
#pragma once

#include "dataset/ClientDataSet.h"

#include <QStringList>

#include <memory>

// The pick list as the work form keeps it: its fields, index and both totals.
inline std::unique_ptr<ClientDataSet> makePickList() {
    auto ds = std::make_unique<ClientDataSet>();
    auto& defs = ds->FieldDefs();
    defs.Add("MatNo", FieldType::String, 20);
    defs.Add("MatDesc", FieldType::String, 80);
    defs.Add("Amount", FieldType::Float);
    defs.Add("ProdSum", FieldType::Float);
    defs.Add("Value", FieldType::Float);
    defs.Add("Part", FieldType::String, 20);
    defs.Add("Smetka", FieldType::String, 20);
    defs.Add("MatOrStok", FieldType::Integer);
    defs.Add("IsPrice2", FieldType::Boolean);
    defs.Add("ZGod", FieldType::Integer);
    ds->CreateDataSet();
    // Rows are ordered by IsPrice2, then MatNo, then Part, so rowKeys follows this order rather
    // than the order of appending.
    ds->SetIndexFieldNames("IsPrice2;MatNo;Part");
    ds->AddAggregate("TotalZKol", "SUM(Amount)");
    ds->AddAggregate("TotalMKol", "SUM(ProdSum)");
    ds->SetAggregatesActive(true);
    return ds;
}

inline void appendLine(ClientDataSet& ds, const QString& matNo, const QString& part, double amount,
                       double prodSum = 0, bool complete = false) {
    ds.Append();
    ds.FieldByName("MatNo")->SetAsString(matNo);
    // A null part leaves Part unset, while an empty non-null string is written as an empty value.
    if (!part.isNull())
        ds.FieldByName("Part")->SetAsString(part);
    ds.FieldByName("Amount")->SetAsFloat(amount);
    ds.FieldByName("ProdSum")->SetAsFloat(prodSum);
    ds.FieldByName("Value")->SetAsFloat(0);
    ds.FieldByName("IsPrice2")->SetAsBoolean(complete);
    ds.Post();
}

// "MatNo/Part" of every visible row in the current order, walked with the cursor.
inline QStringList rowKeys(ClientDataSet& ds) {
    QStringList keys;
    // The walk moves the cursor and leaves it at Eof.
    for (ds.First(); !ds.Eof(); ds.Next())
        keys << ds.FieldByName("MatNo")->AsString() + "/" + ds.FieldByName("Part")->AsString();
    return keys;
}
