#pragma once

#include "dataset/ClientDataSet.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class TServerMethods1Client;

// Recreates the server table SourceTableName (rows and indexes) as a client dataset:
// with CreateCDS a new dataset goes into SMTB, otherwise the dataset SMTB holds is
// refilled. The first index of the server's list becomes the active one.
// False when the server refuses or the stream does not arrive whole; errors of the
// call, of loading and of adding an index (also a malformed index list) propagate.
bool CreateCDS_ANDRemoteBorrowTable(TServerMethods1Client& DSSrv,
                                    std::unique_ptr<ClientDataSet>& SMTB,
                                    const QString& SourceTableName, bool CreateCDS);
// The same into a dataset the caller holds by value (CreateCDS false).
bool CreateCDS_ANDRemoteBorrowTable(TServerMethods1Client& DSSrv, ClientDataSet& SMTB,
                                    const QString& SourceTableName);

// The key that RemKartArray_FindKey expects: every value rendered by its kind and
// followed by NUL; a text is preceded by the character 18.
QString cardKey(const std::vector<QVariant>& IndexValue);

// Looks a record up in the open card array KartIndex; Res gets the ReturnField text.
bool RKArr_FindKey(TServerMethods1Client& DSSrv, int KartIndex,
                   const std::vector<QVariant>& IndexValue, const QString& ReturnField,
                   QString& Res);

// A numbered server setting as a boolean: a number is true unless 0, the words True and
// False in any case, an empty text false; anything else throws PickError
// "'<text>' is not a valid boolean value". ExFl has no effect.
bool ReadBoolNastr(TServerMethods1Client& DSSrv, int i1, int i2, int i3, int i4, bool ExFl);
