#pragma once

#include "engine/anomalias/VerificacaoAnomalias.h"
#include "store/FigurasExecucao.h"

#include <QStringList>
#include <functional>
#include <mutex>

// What a run archives, per part, counted while the entries are added: the
// part follows from the entry's name ("<group>/...", "DOCS_FISCAIS/<kind>/...",
// "BANCO/..."). Safe from any thread.
class TContagemFiguras
{
public:
    void Limpar();
    void Adicionar(const QString &ANomeEntrada, qint64 ABytes);
    // Sets a part's figures (the whole archive, the dump).
    void Definir(const QString &ATipo, const QString &ANome, int AArquivos, qint64 ABytes);
    // Makes sure the part is listed, with zero files when nothing was added.
    void Garantir(const QString &ATipo, const QString &ANome);
    TFigurasExecucao Figuras(int AIdHistorico) const;

private:
    TFiguraExecucao &Parte(const QString &ATipo, const QString &ANome);
    mutable std::mutex FMutex;
    QList<TFiguraExecucao> FFiguras;
};

class TContextoExecucao;
struct TConfiguracao;

// The size check, a stage of a run that produced an archive and read it back
// whole: lists the active groups and fiscal kinds that stayed empty, adds the
// whole archive and the dump (when produced), stores the figures, judges them
// against the base and stores the findings. Each finding is one AVISO/BACKUP
// entry; their texts go to the run's results (the run cannot end "SUCESSO").
// A failure of the store is logged and gives no finding.
namespace TEtapaAnomalias {
void Executar(TContextoExecucao &AContexto);
} // namespace TEtapaAnomalias

// The thresholds of the settings.
TLimitesAnomalia LimitesDaConfiguracao(const TConfiguracao &AConfig);
