#pragma once

#include "engine/banco/CopiaConsistente.h"
#include "engine/comum/ResultadoTeste.h"

#include <QByteArray>

struct TResultadoProcesso;

// The test of the ERP database settings: opens the database exactly as the
// run will (through the server when a host is set, else the file directly
// with the embedded engine) with Firebird's isql and a trivial query on the
// database's header. The password travels in isql's environment only.
// Blocking (up to KLimiteMs): call it from a worker thread.
class TTesteBanco
{
public:
    static constexpr int KLimiteMs = 15000;

    // AGbak: the configured gbak (must exist; isql is looked for beside it,
    // then in PATH).
    static TRespostaTeste Testar(const QString &AGbak, const TBancoErp &ABanco);

    // isql beside AGbak, else the one in PATH; empty when there is none.
    static QString LocalizarIsql(const QString &AGbak);

    // What isql answered (output and error text together), in Portuguese.
    static TRespostaTeste Interpretar(const TResultadoProcesso &AProcesso, const QByteArray &ASaida,
                                       const TBancoErp &ABanco);
};
