#pragma once

#include "store/RowSet.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class TProgressoEtapa;
class TZipWriter;
struct TResultadoProcesso;

enum class TStatusBackup { sbIdle, sbExecutando, sbSucesso, sbFalha };

// Progress callback: message and percent (0-100), called on the run's thread.
using TProgressoBackup = std::function<void(const QString &AMensagem, int AProgresso)>;
// End-of-run callback, called on the run's thread once the run has closed its
// history row, cleaned up and left sbExecutando: the run's history ID and
// whether it ended "SUCESSO".
using TFimBackup = std::function<void(int AIdHistorico, bool ASucesso)>;

// The backup engine: one complete run from the history row to the cleanup of
// the working folder. Every caller runs ExecutarBackup on a worker thread.
class TSvcBackup
{
public:
    TSvcBackup();
    virtual ~TSvcBackup();

    bool ExecutarBackup(const QString &ADisparadoPor);
    // Asks the run in progress to stop: its outside program is ended and the
    // run stops at its next check, closes its history row as "FALHA" with
    // "Cancelado pelo usuário.", deletes its working files and only then
    // leaves sbExecutando (new runs are refused until then). Any thread.
    void CancelarBackup();

    // Shutdown: refuses every later run and stops the outside program of the
    // run in progress, which then closes its history row as "FALHA" and
    // deletes its working files.
    void Interromper();
    // At start-up, before any run: what a run cut short by a crash left
    // behind (its working files, the ERP database left in backup mode).
    void LimparSobrasAoIniciar();
    // Waits (at most AMaxMs) until no run is in progress; true when idle.
    bool AguardarFim(int AMaxMs);

    TStatusBackup Status() const { return FStatus.load(); }
    void SetOnProgresso(TProgressoBackup AProgresso) { FOnProgresso = std::move(AProgresso); }
    void SetOnFim(TFimBackup AFim) { FOnFim = std::move(AFim); }
    QString ArquivoZipFinal() const;
    int UltimoIdHistorico() const { return FIdHistorico.load(); }
    int QtdArquivos() const { return FQtdArquivos.load(); }

    // Limits of the outside programs (milliseconds).
    static constexpr int KLimiteGbakMs = 1800000;
    static constexpr int KLimiteRcloneMs = 600000;

    // Weekday slot name for the cloud ("Dom".."Sab").
    static QString NomeDiaSemana(const QDate &AData);

protected:
    // Helpers shared by the stages
    void Log(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
             const QString &ADetalhe = QString());
    void Progresso(const QString &AMensagem, int AProgresso);
    QString GerarNomeArquivo(const QString &APrefixo, const QString &AExtensao) const;
    QString ObterPastaTemp();
    static qint64 TamanhoArquivo(const QString &ACaminho);

    // Stage 1: database copy and dump. False when the database is held in
    // backup mode by another process (no copy was made; logged).
    bool CopiarBancoParaTemp();
    // How gbak is started; Programa is empty when there is nothing to run.
    struct TChamadaGbak
    {
        QString Programa;
        QStringList Argumentos;
        QStringList Ambiente;
        QString Saida;
    };
    // On the run's thread: checks the settings, logs the command line and
    // clears the dump's name. False when the dump cannot be made (logged);
    // true with no Programa when gbak is not configured.
    bool PrepararGBak(TChamadaGbak &AChamada);
    // Runs gbak and judges its end. Runs on a worker beside the folder
    // archive: it logs, it never reports progress.
    bool ExecutarGBak(const TChamadaGbak &AChamada);
    // Restores the run's dump into a throwaway database and counts its rows;
    // a dump that fails is deleted. Records the outcome on the history row.
    bool TestarRestauracaoDump();
    QString ArquivoGbakAtual() const;
    // Stage 2 and 3: archive and verification. AAntesDoBanco runs right
    // before the database copy is added (the run waits there for the dump).
    bool CompactarPastas(const QString &APastaTemp, const std::function<void()> &AAntesDoBanco = {});
    // Writes the database archive once for every destination
    // (FArquivoGbakZip); false when packing failed (logged).
    bool CompactarBanco(const QString &AArquivoGbak);
    bool ListarArquivosGrupo(int AIdGrupo, QStringList &AArquivos, QStringList &ANomes);
    int CompactarDocsFiscais(TZipWriter &AZip, QSet<QString> &ANomesUsados);
    bool AdicionarAoZip(TZipWriter &AZip, const QString &AArquivo, QString ANome, QSet<QString> &ANomesUsados);
    bool ZiparArquivo(const QString &AArquivo, const QString &AZipDestino);
    // The run's archive and, when there is one, the database archive, read
    // at once; ABancoOk tells how the database archive fared.
    bool VerificarZip(const QString &AArquivoZip, const QString &AZipDoBanco, bool &ABancoOk);
    // Stage 4: delivery and retention
    bool CopiarParaDestinos(const QString &AArquivoZip, const QString &AArquivoGbak);
    bool CopiarArquivo(const QString &AOrigem, const QString &ADestino);
    bool EnviarRclone(const QString &AArquivo, const QString &ARclonePath, const QString &ARemoto);
    // Prunes APasta to the configured number of the program's own run
    // archives, never touching AArquivoAtual (this run's archive).
    void AplicarRetencao(const QString &APasta, const QString &AArquivoAtual);

private:
    // What a run's history row is closed with: one snapshot for every path
    // that closes it (normal end, unexpected error, cancellation).
    struct TResumoExecucao
    {
        QString Status;
        QString MensagemErro;
        QString ArquivoBackup;   // file name, only when the archive was produced
        QString ArquivoGbak;     // file name, only when the dump was produced
        qint64 TamanhoBytes = 0;
        qint64 TamanhoZipBytes = 0;
        int QtdArquivos = 0;
        QString DestinosOk;
        QString DestinosFalha;
    };
    TResumoExecucao Resumo(const QString &AStatus, const QString &AMensagemErro, const QString &AArquivoBackup,
                           const QString &AArquivoGbak) const;
    void FecharHistorico(const TResumoExecucao &AResumo);

    // Working files: each one is written to the journal of the working
    // folder before it is created, so that a run cut short leaves a list of
    // exactly what the next run may delete.
    void RegistrarArquivoDeTrabalho(const QString &ACaminho);
    // Journals ACaminho, removes a leftover entry of that name and creates it
    // new and owner-only (a link planted there is never followed).
    void PrepararArquivoDeTrabalho(const QString &ACaminho);
    // Before a run: the leftovers listed by the journal of a run that never
    // ended, and the program's own stale partial copies in the destinations.
    void LimparSobras();
    void LimparParciaisDosDestinos();
    bool EhBancoDoErp(const QString &ACaminho) const;
    // After the stages: no cancellation is taken any more.
    void EncerrarEtapas();

    // Judges an outside program's end: logs a failed start, a time-out or a
    // non-zero exit code under ACategoria and answers whether it succeeded.
    bool ProcessoConcluido(const TResultadoProcesso &AResultado, const QString &ACategoria, const QString &AFalhaInicio,
                           const QString &ATempoEsgotado, const QString &AFormatoCodigo);
    void ApagarArquivosDeTrabalho();
    void VerificarInterrupcao() const;

    std::atomic<int> FIdHistorico{0};
    std::atomic<TStatusBackup> FStatus{TStatusBackup::sbIdle};
    TProgressoBackup FOnProgresso;
    TFimBackup FOnFim;
    mutable std::mutex FMutexCampos;
    std::mutex FMutexInterrupcao;
    QString FArquivoZipFinal;
    QString FArquivoGbak;
    qint64 FTamanhoBytes = 0;
    qint64 FTamanhoZipBytes = 0;
    std::atomic<int> FQtdArquivos{0};
    QString FDestinosOk;
    QString FDestinosFalha;
    QString FDisparadoPor;
    QDateTime FDtInicio;
    QString FFdbCopia;
    // Private copy of the settings for the run in progress.
    TRowSet FConfig;
    QString FArquivoGbakZip;   // database archive, written once and delivered to every destination
    std::atomic<bool> FInterrompido{false};
    std::atomic<bool> FEncerrando{false};
    std::atomic<bool> FAtivo{false};
    std::atomic<bool> FCancelado{false};
    bool FCancelavel = false;            // under FMutexInterrupcao
    std::condition_variable FFimCv;      // FAtivo turned false
    QString FPastaTemp;                  // the run's working folder, once known
    QStringList FArquivosCriados;        // working files this run created
    QStringList FEntregues;              // files delivered to destination folders

    // Archive stage. FProgressoZip: where the stage's share of the progress
    // bar stands while CompactarPastas runs (null otherwise).
    // FNomesNaoGravados: files of the run left out because their names cannot
    // be stored in the archive; a run with any cannot end "SUCESSO".
    TProgressoEtapa *FProgressoZip = nullptr;
    std::atomic<int> FNomesNaoGravados{0};
    // Files (and folders) of the run that exist but could not be read; a run
    // with any cannot end "SUCESSO" either.
    std::atomic<int> FNaoLidos{0};
};

// The one engine of the process.
extern TSvcBackup *SvcBackup;
