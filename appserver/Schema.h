#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// DDL of the whole database, in the order it must run; queryUser gets SELECT
// on the tables that the clients' SQL texts may read.
QStringList schemaStatements(const QString& queryUser);

// The names that clients may use in look-ups. Everything that ends up in SQL
// text comes from here, never from the request.
struct LookupTable {
    QStringList aliases;    // matched without regard to case
    QString name;           // as the client names it, matched without regard to case
    QString table;          // physical table
    QStringList keyColumns; // physical key columns, in key order
    QStringList keyTypes;   // "text" or "int" per key column
    QStringList fields;     // columns that may be read
    QString orderBy;        // picks one row when a key is not unique
};

// NoToName tables: (alias, table name) -> table.
std::optional<LookupTable> findLookupTable(const QString& alias, const QString& name);
// Card arrays of RemKartArray_OpenKart.
std::optional<LookupTable> findCardArray(const QString& alias, const QString& name);
// Tables that RemoteBorrowTable hands out (structure templates).
std::optional<QString> findBorrowTable(const QString& name);
// The physical column of a requested field name, or nothing when not allowed.
std::optional<QString> allowedField(const LookupTable& table, const QString& field);

// Double-quoted identifier for SQL text built from the lists above.
QString quotedIdentifier(const QString& name);
