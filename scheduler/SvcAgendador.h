#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

// Notification of the watcher to the tray: type ("INICIO", "SUCESSO",
// "FALHA", "MISSED") and the text to show.
using TNotificacaoAgendador = std::function<void(const QString &ATipo, const QString &AMensagem)>;
// Runs one backup with the given trigger; true only when it ended "SUCESSO".
using TExecutorBackup = std::function<bool(const QString &ADisparadoPor)>;
// Number of files of the run that has just ended.
using TContadorArquivos = std::function<int()>;

// The schedule watcher. Every 30 seconds it looks at the schedule rows
// (cdsAgendamentos) and starts a run when one is due, or catches up a run
// that was missed while the program was closed. Runs go to a worker thread;
// the result comes back to the main thread, which clears the "running" flag
// and notifies the tray. Main thread only, except where noted.
class TSvcAgendador : public QObject
{
    Q_OBJECT

public:
    explicit TSvcAgendador(QObject *AParent = nullptr);
    ~TSvcAgendador() override;

    // Both raise the errors they meet (the event log, the first check) to
    // the caller; the watcher is on after Iniciar and off after Parar even
    // then.
    void Iniciar();
    void Parar();
    // One check right now, as if the timer had ticked; raises its errors.
    void ForcarVerificacao();

    // One check: catch-up first, then the schedule. A row that cannot be
    // read as a time is skipped and the other rows are still checked; the
    // first error met is raised at the end (the others go to the event
    // log). The timer's own checks never raise: their errors go to the
    // event log as ERRO/AGENDADOR, each distinct text at most once an hour.
    void VerificarHorario();
    // True when an active row of today's weekday is inside its window now
    // and its slot of today has not been started by this watcher yet.
    bool DeveExecutarAgora();
    // Starts a catch-up run when today's scheduled time passed with no run
    // since; true when it started one.
    bool VerificarBackupPerdido();
    // True when AAgora is at most 90 seconds from AHora:AMinuto of the same day.
    static bool HorarioCoincide(int AHora, int AMinuto, const QDateTime &AAgora);

    // Next scheduled run (invalid = no active row) and its text for the tray.
    QDateTime ProximoHorario();
    QString DescricaoProximoHorario();

    // Shutdown, after the engine was asked to stop its run: waits at most
    // AMaxMs (negative = no limit) for the run's worker to finish, then
    // delivers its hand-back. True when no run of this watcher is pending.
    bool AguardarRunPendente(int AMaxMs);
    // Worker threads of every watcher that have not finished yet (a watcher
    // destroyed with a run in progress leaves its worker running until the
    // engine returns; the worker then ends without handing back).
    static int WorkersEmAndamento();

    bool Ativo() const { return FAtivo; }
    bool Executando() const { return FExecutando; }
    QDateTime UltimaVerificacao() const { return FUltimaVerificacao; }
    QDateTime UltimoBackupExecutado() const { return FUltimoBackupExecutado; }
    const TNotificacaoAgendador &OnNotificacao() const { return FOnNotificacao; }
    void SetOnNotificacao(TNotificacaoAgendador AOnNotificacao) { FOnNotificacao = std::move(AOnNotificacao); }

    // The engine the runs call; by default the process-wide SvcBackup. Empty
    // functions restore the default. Tests plug their own engine here.
    void SetMotor(TExecutorBackup AExecutar, TContadorArquivos AQtdArquivos);

private slots:
    void AoTemporizador();

private:
    struct TCompartilhado;
    struct TResultadoRun;
    struct TErroVerificacao;

    // A schedule slot: one row's time on one date.
    struct THorarioIniciado {
        QDate Data;
        int DiaSemana = 0;
        int Hora = 0;
        int Minuto = 0;
        friend bool operator==(const THorarioIniciado &A, const THorarioIniciado &B)
        {
            return A.Data == B.Data && A.DiaSemana == B.DiaSemana && A.Hora == B.Hora && A.Minuto == B.Minuto;
        }
        friend size_t qHash(const THorarioIniciado &A, size_t ASeed = 0)
        {
            return qHashMulti(ASeed, A.Data, A.DiaSemana, A.Hora, A.Minuto);
        }
    };

    static TErroVerificacao ErroAtual();
    void Verificar(QList<TErroVerificacao> &AErros);
    bool RecuperarPerdido(QList<TErroVerificacao> &AErros);
    void ConferirLinhas(QList<TErroVerificacao> &AErros);
    void RegistrarErro(const QString &AMensagem);
    bool ErroJaRegistrado(const QString &AMensagem, const QDateTime &AAgora);
    bool ProcurarHorarioDevido(const QDateTime &AAgora, THorarioIniciado *AHorario);
    void MarcarHorarioIniciado(const THorarioIniciado &AHorario);
    void ExecutarBackupAsync(const QString &ADisparadoPor);
    void ConcluirRun(const TResultadoRun &AResultado);
    void Notificar(const QString &ATipo, const QString &AMensagem);
    static void GarantirAgendamentosCarregados();

    QTimer FTimer;
    bool FAtivo = false;
    QDateTime FUltimaVerificacao;
    QDateTime FUltimoBackupExecutado;
    QDateTime FPausaDesde;   // start of the 2-minute pause after a run
    TNotificacaoAgendador FOnNotificacao;
    bool FExecutando = false;
    TExecutorBackup FExecutar;
    TContadorArquivos FQtdArquivos;
    QSet<THorarioIniciado> FHorariosIniciados;
    QHash<QString, QDateTime> FErrosRegistrados;   // error text -> when logged
    std::shared_ptr<TCompartilhado> FCompartilhado;
};

// The one watcher of the process (created by the main block).
extern TSvcAgendador *SvcAgendador;
