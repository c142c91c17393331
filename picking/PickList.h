#pragma once

#include "dataset/ClientDataSet.h"

#include <QColor>
#include <QString>
#include <QVariant>

#include <array>
#include <memory>

// One persistent field of the pick list.
struct PickField {
    const char* Name;
    FieldType Type;
    int Size; // characters for text fields, 0 otherwise
};

// The pick list record as the client sees it, whatever else the server's template carries.
inline constexpr std::array<PickField, 21> PickListFields{{
    {"MatNo", FieldType::String, 20},     {"MatDesc", FieldType::String, 80},
    {"Amount", FieldType::Float, 0},      {"ProdSum", FieldType::Float, 0},
    {"Value", FieldType::Float, 0},       {"Part", FieldType::String, 20},
    {"Smetka", FieldType::String, 20},    {"An1", FieldType::String, 20},
    {"An2", FieldType::String, 20},       {"An3", FieldType::String, 20},
    {"An4", FieldType::String, 20},       {"An5", FieldType::String, 20},
    {"Mesure", FieldType::String, 10},    {"MatOrStok", FieldType::Integer, 0},
    {"VidPrice2", FieldType::String, 20}, {"IsPrice2", FieldType::Boolean, 0},
    {"ZGod", FieldType::Integer, 0},      {"ZMes", FieldType::Integer, 0},
    {"ZNom", FieldType::String, 20},      {"ZCust", FieldType::String, 20},
    {"ZSkl", FieldType::String, 20},
}};

inline constexpr const char* PickListTemplate = "Sprem";
inline constexpr const char* PickListIndex = "IsPrice2;MatNo;Part";

// Gives a new, closed pick list its persistent fields and its two totals.
void definePickList(ClientDataSet& TempCDS);
// After the template has been loaded: checks that every persistent field came with its type and
// size (PickError otherwise), sets the index and switches the totals on.
void preparePickList(ClientDataSet& TempCDS);

// Stacks and pieces of a requested quantity Q for N >= 1 pieces a stack: "" below one stack,
// "3" for whole stacks, "3/5" with pieces left over.
QString stackPieceText(qint64 Q, qint64 N);
// Pieces a stack from the measure coefficient K (as the server sends it): 1 / K rounded to a
// whole number; 0 when K is not a positive number or 1 / K rounds to nothing.
qint64 packSize(const QString& K);
// Kind of account: 0 for "302...", 1 for "304...", 2 for "303...", null otherwise.
QVariant MatOrStok(const QString& Smetka);

// What the bottom panel says about the totals.
struct PickStatus {
    QString Text;
    QColor Color;
    bool SaveEnabled = false;
};
PickStatus pickStatus(double TotalZKol, double TotalMKol);

// DTSave_CDS: nothing, a reference to the pick list itself, or a detail dataset of its own.
// Only a detail of its own is ever freed through it, so the pick list cannot be.
class DetailRef {
public:
    ClientDataSet* Get() const { return Detail ? Detail.get() : PickList; }
    bool IsEmpty() const { return Get() == nullptr; }
    bool ownsDetail() const { return Detail != nullptr; }

    void Refer(ClientDataSet& pickList);
    void Own(std::unique_ptr<ClientDataSet> detail);
    // Empties the reference and frees a detail of its own.
    void Release();
    // Frees a detail of its own; a reference to the pick list stays.
    void releaseDetail();

private:
    ClientDataSet* PickList = nullptr;
    std::unique_ptr<ClientDataSet> Detail;
};
