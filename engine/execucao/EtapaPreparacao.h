#pragma once

class TContextoExecucao;

// First stage of a run: the working folder, the leftovers of a run that
// never ended and the program's stale partial copies in the destinations.
class TEtapaPreparacao
{
public:
    static void Executar(TContextoExecucao &AContexto);
    // The working folder and the leftovers of a run that never ended alone
    // (at start-up, before any run).
    static void LimparSobras(TContextoExecucao &AContexto);
};
