/*
 * Describes each server method as compile-time tables: an array of named, typed, directed
 * parameters and a result type. The arrays live in methods::detail, and PICK_SERVER_METHOD pairs
 * each one with a ServerMethod of the same name in methods, whose Name is the macro argument as a
 * string. A ServerMethod only views its name and its parameters, which works because both are
 * inline constexpr globals that live for the whole run. A parameter's ordinal is its position in
 * its array, and the result takes the slot after the last parameter.
 */
#pragma once

#include "rpc/Types.h"

#include <QString>

#include <array>
#include <span>
#include <string_view>

// The fifteen methods of the application server, described once: the client's proxy, the
// server's binding and the test servers take their signatures and ordinals from here.

struct MethodParam {
    // Views a string literal; name() and signature() convert it as Latin-1.
    std::string_view Name;
    rpc::ParamType Type;
    // in() gives In and var() gives Var; the tables use no other direction.
    rpc::Direction Dir;
};

struct ServerMethod {
    std::string_view Name;
    // Spans one detail array, so a parameter's index here is its ordinal on the wire.
    std::span<const MethodParam> Params;
    rpc::ParamType Result;

    // The ordinal of a parameter by its name; a name the method does not have does not compile.
    consteval int operator[](std::string_view param) const {
        // Linear search with case-sensitive comparison, first match wins: SOBRA["Star1"] is 8, and
        // "STAR1" matches only in ExtractDocument, where it is 3.
        for (std::size_t i = 0; i < Params.size(); ++i)
            if (Params[i].Name == param)
                return int(i);
        // Reaching a throw during constant evaluation is ill-formed, and consteval forces that
        // evaluation, so this line is what stops a misspelt name from compiling.
        throw "no such parameter";
    }
    // The result comes after the parameters.
    constexpr int result() const { return int(Params.size()); }

    // The string_view is not NUL-terminated in general, so the length is passed explicitly.
    QString name() const { return QString::fromLatin1(Name.data(), qsizetype(Name.size())); }
    // "TServerMethods1.<Name>", the command text on the wire.
    QString commandText() const { return QStringLiteral("TServerMethods1.") + name(); }
    // Defined in ServerMethodList.cpp.
    rpc::Signature signature() const;
};

namespace methods {

namespace detail {
using rpc::Direction;
using rpc::ParamType;
// Both helpers are constexpr so the tables below can be built at compile time.
constexpr MethodParam in(std::string_view name, ParamType type) {
    return {name, type, Direction::In};
}
constexpr MethodParam var(std::string_view name, ParamType type) {
    return {name, type, Direction::Var};
}
// Short aliases for the tables below; PICK_SERVER_METHOD also names its result type through them
// as detail::<result>.
constexpr ParamType Text = ParamType::Text;
constexpr ParamType Int32 = ParamType::Int32;
constexpr ParamType Boolean = ParamType::Boolean;
constexpr ParamType Int64 = ParamType::Int64;
constexpr ParamType Double = ParamType::Double;
constexpr ParamType Stream = ParamType::Stream;

// Entry order in each table is the parameter order on the wire: inserting or reordering an entry
// shifts the ordinal of every later parameter and the result.
inline constexpr MethodParam GetServerVersion[] = {in("WithDateCreated", Boolean)};
// Six parameters, so UserInit.result() is 6.
inline constexpr MethodParam UserInit[] = {in("User", Text),         var("UserSession", Text),
                                           var("UsrLang", Int32),    var("LastFid", Int32),
                                           var("ResStream", Stream), var("ResSize", Int64)};
inline constexpr MethodParam FirmaLogin[] = {in("FrmId", Int32),      var("Prava", Stream),
                                             var("PravaSize", Int64), var("ArhCounter", Int32),
                                             var("DBState", Int32),   var("DbMsg", Text)};
inline constexpr MethodParam GetNastrX[] = {in("VidRab", Int32), in("SubRab", Int32),
                                            in("Nomer", Int32), in("VidNastr", Int32)};
// Thirteen parameters, with inputs and Var outputs interleaved; the result ordinal is 13.
inline constexpr MethodParam ExtractDocument[] = {
    in("Godina", Int32),  in("Mesec", Int32),          in("NED", Int32),
    in("STAR1", Int32),   in("STAR2", Int32),          in("UseNED", Boolean),
    var("UsrId", Int32),  var("DocStream", Stream),    var("RDSSize", Int64),
    var("RDSIdx", Int64), in("GetAllFields", Boolean), in("DataSch", Text),
    in("FiltBelR", Text)};
// Fifteen parameters: Sar1 and Sar2 are Var, Star1 and Star2 are In, and the result ordinal is 15.
inline constexpr MethodParam SOBRA[] = {in("SMStream", Stream),
                                        in("SMStreamSize", Int64),
                                        in("SPOT", Int32),
                                        in("SNOM", Int32),
                                        var("Sar1", Int64),
                                        var("Sar2", Int64),
                                        in("STORNO", Int32),
                                        in("SchDataStStr", Text),
                                        in("Star1", Int64),
                                        in("Star2", Int64),
                                        in("SMOStream", Stream),
                                        in("SMOStreamSize", Int64),
                                        in("MarkForExportFL", Boolean),
                                        in("SImport", Int32),
                                        in("RealDateTimeStr", Text)};
// The database id is spelt DBId here but DbId in GetSQLResultFields, and operator[] needs the
// exact spelling.
inline constexpr MethodParam GetSQLResultTb[] = {in("SQL", Text), var("ResStream", Stream),
                                                 var("ResSize", Int64), var("ResIdx", Int64),
                                                 in("DBId", Int32)};
inline constexpr MethodParam GetSQLResultFields[] = {in("SQL", Text), in("GetFieldNames", Text),
                                                     var("ResString", Text), in("DbId", Int32)};
inline constexpr MethodParam NoToName[] = {in("Alias", Text), in("TName", Text), in("TField", Text),
                                           in("KeyStr", Text), var("FText", Text)};
inline constexpr MethodParam SaldoAN[] = {
    in("SmStr", Text), in("LMesec", Int32),          in("KOL", Boolean), in("Partida", Boolean),
    in("Key", Text),   in("PoVtoraMiarka", Boolean), in("Godina", Int32)};
inline constexpr MethodParam RemKartArray_OpenKart[] = {in("Alias", Text), in("KartName", Text),
                                                        in("NewInstance", Boolean)};
// IndexValue carries the text built by cardKey, and IdxFieldCount counts the values it holds.
inline constexpr MethodParam RemKartArray_FindKey[] = {
    in("KartIndex", Int32),  in("IndexValue", Text), in("IdxFieldCount", Int32),
    in("ReturnField", Text), var("Res", Text),       in("FFindNearest", Boolean)};
// Index is Var as well as SourceTableName's data streams: the server hands back the index list
// along with the table.
inline constexpr MethodParam RemoteBorrowTable[] = {in("SourceTableName", Text), var("Index", Text),
                                                    var("ResCDS", Stream), var("ResSize", Int64),
                                                    var("ResIdx", Int64)};
inline constexpr MethodParam FindNumDocument[] = {in("tbname", Text), in("NumDoc", Text),
                                                  in("Alias", Text), in("Sm", Text)};
inline constexpr MethodParam RemoteLogMessage[] = {in("MsgType", Text), in("Msg", Text)};
} // namespace detail

// #name gives the Name text, detail::name is the array that becomes the Params span, and
// detail::result is one of the type aliases above.
#define PICK_SERVER_METHOD(name, result)                                                           \
    inline constexpr ServerMethod name{#name, detail::name, detail::result};
// The second argument is the type of the method's own result, not of any parameter.
PICK_SERVER_METHOD(GetServerVersion, Text)
PICK_SERVER_METHOD(UserInit, Int32)
PICK_SERVER_METHOD(FirmaLogin, Boolean)
PICK_SERVER_METHOD(GetNastrX, Text)
PICK_SERVER_METHOD(ExtractDocument, Boolean)
PICK_SERVER_METHOD(SOBRA, Boolean)
PICK_SERVER_METHOD(GetSQLResultTb, Boolean)
PICK_SERVER_METHOD(GetSQLResultFields, Boolean)
PICK_SERVER_METHOD(NoToName, Boolean)
PICK_SERVER_METHOD(SaldoAN, Double)
PICK_SERVER_METHOD(RemKartArray_OpenKart, Int32)
PICK_SERVER_METHOD(RemKartArray_FindKey, Boolean)
PICK_SERVER_METHOD(RemoteBorrowTable, Boolean)
PICK_SERVER_METHOD(FindNumDocument, Boolean)
PICK_SERVER_METHOD(RemoteLogMessage, Boolean)
#undef PICK_SERVER_METHOD

inline constexpr std::array<const ServerMethod*, 15> All{&GetServerVersion,
                                                         &UserInit,
                                                         &FirmaLogin,
                                                         &GetNastrX,
                                                         &ExtractDocument,
                                                         &SOBRA,
                                                         &GetSQLResultTb,
                                                         &GetSQLResultFields,
                                                         &NoToName,
                                                         &SaldoAN,
                                                         &RemKartArray_OpenKart,
                                                         &RemKartArray_FindKey,
                                                         &RemoteBorrowTable,
                                                         &FindNumDocument,
                                                         &RemoteLogMessage};

} // namespace methods
