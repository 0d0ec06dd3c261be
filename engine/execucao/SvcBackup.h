#pragma once

#include <QDate>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class TContextoExecucao;

enum class TStatusBackup { sbIdle, sbExecutando, sbSucesso, sbFalha };

// Progress callback: message and percent (0-100), called on the run's thread.
using TProgressoBackup = std::function<void(const QString &AMensagem, int AProgresso)>;
// End-of-run callback, called on the run's thread once the run has closed its
// history row, cleaned up and left sbExecutando: the run's history ID and
// whether it ended "SUCESSO".
using TFimBackup = std::function<void(int AIdHistorico, bool ASucesso)>;

// The backup engine: one complete run from the history row to the cleanup of
// the working folder. Every caller runs ExecutarBackup on a worker thread.
// What belongs to one run lives in its TContextoExecucao; the service keeps
// only what outlives a run: the status, the stop flags and the last results.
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
    // Results of the last run.
    QString ArquivoZipFinal() const;
    int UltimoIdHistorico() const { return FIdHistorico.load(); }
    int QtdArquivos() const { return FQtdArquivos.load(); }

    // Weekday slot name for the cloud ("Dom".."Sab").
    static QString NomeDiaSemana(const QDate &AData);

private:
    // The run's stages, in order, over its context.
    void ExecutarEtapas(TContextoExecucao &AContexto);
    // Test and change of the status and of the stop flags, as one step
    // against another start, CancelarBackup and Interromper.
    bool Iniciar();
    // After the stages: no cancellation is taken any more.
    void EncerrarEtapas(const TContextoExecucao &AContexto);
    // Closes the run's history row, posts it to the CRM and reports the end.
    bool Concluir(TContextoExecucao &AContexto);
    void Falhar(TContextoExecucao &AContexto, const std::exception &AErro);
    // Publishes the end: the working files are gone, no new run can start
    // inside this one's cleanup.
    void Encerrar(TContextoExecucao &AContexto, bool AResultado);

    std::atomic<int> FIdHistorico{0};
    std::atomic<int> FQtdArquivos{0};
    std::atomic<TStatusBackup> FStatus{TStatusBackup::sbIdle};
    TProgressoBackup FOnProgresso;
    TFimBackup FOnFim;
    mutable std::mutex FMutexZip;
    QString FArquivoZipFinal;            // under FMutexZip
    std::mutex FMutexInterrupcao;
    std::atomic<bool> FInterrompido{false};
    std::atomic<bool> FEncerrando{false};
    std::atomic<bool> FAtivo{false};
    std::atomic<bool> FCancelado{false};
    bool FCancelavel = false;            // under FMutexInterrupcao
    std::condition_variable FFimCv;      // FAtivo turned false
};

// The one engine of the process.
extern TSvcBackup *SvcBackup;
