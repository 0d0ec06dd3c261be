#pragma once

#include "engine/comum/AmbienteEtapa.h"
#include "engine/execucao/DiarioTrabalho.h"
#include "engine/execucao/EtapaAnomalias.h"
#include "engine/execucao/StatusExecucao.h"
#include "notify/SvcMonitoramento.h"
#include "store/Configuracao.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class TGravacaoIndice;
class TProgressoEtapa;

// Everything one run knows, created by ExecutarBackup and dropped at its end:
// the settings snapshot, the working files, the counters and what each stage
// produced. Only the run's thread touches it; the dump beside the archive
// gets a copy of what it needs.
class TContextoExecucao
{
public:
    using TFuncaoProgresso = std::function<void(const QString &AMensagem, int AProgresso)>;

    TContextoExecucao(const QString &ADisparadoPor, const std::atomic<bool> &AInterrompido,
                      TFuncaoProgresso AOnProgresso);
    TContextoExecucao(const TContextoExecucao &) = delete;
    TContextoExecucao &operator=(const TContextoExecucao &) = delete;

    // Event log entry of the run (a failing log never stops the run).
    void Log(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
             const QString &ADetalhe = QString()) const;
    // A milestone: the bar and the event log.
    void Progresso(const QString &AMensagem, int AProgresso) const;
    // Moves the bar only (steps inside a stage).
    void Passo(const QString &AMensagem, int AProgresso) const;
    void VerificarInterrupcao() const { Ambiente().VerificarInterrupcao(); }
    const std::atomic<bool> &Interrompido() const { return FInterrompido; }
    // Log, progress and stop flag for a stage or a destination.
    const TAmbienteEtapa &Ambiente() const { return FAmbiente; }
    // "<prefix>_yyyy-MM-dd_HH-mm-ss<extension>" at this moment.
    static QString GerarNomeArquivo(const QString &APrefixo, const QString &AExtensao);

    TConfiguracao Config;
    const QString DisparadoPor;
    const QDateTime DtInicio;
    int IdHistorico = 0;
    TDiarioTrabalho Diario;

    // Files produced so far (empty when not, or no longer, there).
    QString ArquivoZip;       // the run's archive
    QString ArquivoGbak;      // the dump's name (an entry of ArquivoGbakZip, never a file on disk)
    QString ArquivoGbakZip;   // the dump packed once for every destination
    qint64 TamanhoDump = 0;   // the dump's size, once gbak made it
    QString FdbCopia;         // the database copy in the working folder
    // The entries of the run's archive for the reuse index, published once
    // the archive is approved (none for an encrypted archive).
    std::shared_ptr<TGravacaoIndice> IndiceReuso;
    // The same for the database archive (the dump's pieces).
    std::shared_ptr<TGravacaoIndice> IndiceReusoDump;

    // Counters
    int QtdArquivos = 0;
    qint64 TamanhoBytes = 0;
    qint64 TamanhoZipBytes = 0;
    TProgressoEtapa *ProgressoZip = nullptr;   // the archive stage's share of the bar, while it runs
    TContagemFiguras Figuras;                  // what the archive got, per part (the size check's input)

    // The outside monitor's pings of this run (off until Config is read).
    TPingsExecucao Pings;

    // What the stages report; the final status is a function of it.
    TResultadosEtapas Resultados;

private:
    const std::atomic<bool> &FInterrompido;
    TFuncaoProgresso FOnProgresso;
    TAmbienteEtapa FAmbiente;
};
