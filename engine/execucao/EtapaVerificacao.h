#pragma once

class TContextoExecucao;

// Reads the run's archive and, when there is one, the database archive back
// (every entry against its CRC-32, when the settings ask for it). A bad
// database archive is removed: the destinations then get the dump itself.
class TEtapaVerificacao
{
public:
    static void Executar(TContextoExecucao &AContexto);
};
