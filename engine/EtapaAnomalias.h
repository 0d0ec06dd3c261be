#pragma once

#include "engine/VerificacaoAnomalias.h"
#include "store/FigurasExecucao.h"
#include "store/RowSet.h"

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

// The size check at the end of a run that produced an archive: lists the
// active groups and fiscal kinds that stayed empty, adds the whole archive
// (ATamanhoBytes, AQtdArquivos) and the dump (AArquivoGbak, when produced),
// stores the figures, judges them against the base and stores the findings.
// Each finding goes to ALog as one AVISO/BACKUP entry; their texts are
// returned. A failure of the store is logged and gives no finding.
using TLogEtapa = std::function<void(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                                     const QString &ADetalhe)>;
QStringList VerificarAnomaliasDaExecucao(int AIdHistorico, TContagemFiguras &AFiguras, const TRowSet &AConfig,
                                         qint64 ATamanhoBytes, int AQtdArquivos, const QString &AArquivoGbak,
                                         const TLogEtapa &ALog);

// The thresholds of the settings record (a missing value keeps its default).
TLimitesAnomalia LimitesDaConfiguracao(const TRowSet &AConfig);
