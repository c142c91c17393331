#pragma once

#include <QString>

class TServerMethods1Client;
struct SessionState;

// Prints the request for issue of the document of kind SNOMER with the archive numbers pArh1
// and PArh2, dated PData ("dd.MM.yyyy"): one report per source warehouse, PrintCopy copies each
// on the printer the settings name (the system's default otherwise), or, in test mode, each
// shown in the preview in turn. A document the server does not have gives "Документа не е
// открит"; no printer gives a message saying so. Errors of the server calls and of a malformed
// document reach the caller; reports already printed stay printed.
void Print_Iskane_Prodajba(TServerMethods1Client& DSSrv, const SessionState& Session,
                           const QString& PData, int SNOMER, int pArh1, int PArh2);
