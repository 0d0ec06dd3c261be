#pragma once

class TContextoExecucao;
class TEntregaAntecipada;

// Delivery and retention: the run's files go to every active destination,
// each through the class of its kind; a destination that got them is pruned
// to the configured number of archives. The database archive is removed
// after the last destination.
class TEtapaEntrega
{
public:
    // True when at least one destination got the backup. With AAntecipada,
    // the folders whose copies it made get them named.
    static bool Executar(TContextoExecucao &AContexto, TEntregaAntecipada *AAntecipada = nullptr);
};
