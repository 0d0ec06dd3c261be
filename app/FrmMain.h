#pragma once

#include "util/Trabalhadores.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class TAlarmeBackup;
class TControladorTray;
class TFrmDashboard;
class TFrmHistorico;
class TFrmLogs;
class TFrmRestauracao;
class TCadConfBackup;

// The hidden main form: opens the database at start-up, brings up the tray
// (through TControladorTray) and the scheduler, receives the scheduler's
// notifications, opens the windows, and takes everything down at the end.
// It is never shown.
class TFrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmMain(QWidget *AParent = nullptr);
    ~TFrmMain() override;

    // Start-up sequence; false when the database could not be opened (the
    // error was shown and the program must end with a non-zero code).
    bool FormCreate();
    // The part of the start-up that follows a successful opening of the
    // database: tray, start-at-log-on entry, command line, scheduler, start
    // entry of the event log.
    void IniciarResidencia(const QStringList &AArgumentos);
    // Shutdown sequence; runs once.
    void FormDestroy();

    // Receiver of the scheduler's notifications (main thread).
    void NotificacaoAgendador(const QString &ATipo, const QString &AMensagem);

    // Openers, also used by the dashboard's buttons.
    void AbrirDashboard();
    void AbrirConfiguracoes();
    void AbrirHistorico();
    void AbrirLogs();
    void AbrirRestauracao();

    // Menu entries that are more than an opener.
    void mniBackupAgoraClick();
    void mniAutostartClick();
    void mniSobreClick();
    void mniFecharClick();

    // Arguments handed over by a later start of the same installation:
    // "/backup" starts a run at once, "/restaurar" opens the restore window,
    // "/dashboard" or nothing at all opens the dashboard.
    void ReceberArgumentos(const QStringList &AArgumentos);

    const QString &StatusAtual() const { return FStatusAtual; }
    TControladorTray *Tray() const { return FTray; }
    // The "no good backup" alarm (null before start-up and after shutdown).
    TAlarmeBackup *Alarme() const { return FAlarme; }
    TFrmDashboard *FrmDashboard() const;
    TFrmHistorico *FrmHistorico() const;
    TFrmLogs *FrmLogs() const;
    TFrmRestauracao *FrmRestauracao() const;
    // Worker threads of the program (manual runs, "/backup", failure e-mails).
    const TTrabalhadores &Trabalhadores() const { return FTrabalhadores; }

    static QString TextoSobre();

signals:
    // The user confirmed the end of the program: the event loop is to stop.
    void EncerramentoPedido();

private:
    bool InicializarBanco();
    void CarregarIcone();
    void CriarIconeTray();
    void RemoverIconeTray();
    void AtualizarTooltip();
    void IniciarAlarme();
    void EncerrarAlarme();
    QString TextoAlarme() const;
    void AtualizarMenuAutostart();
    void ProcessarParametros(const QStringList &AArgumentos);
    void IniciarBackupManual(int AAtrasoMs);
    // Calls an operation of the scheduler; an error is written to the event
    // log and shown, and the program goes on.
    void ChamarAgendador(const QString &AAcao, const std::function<void()> &AOperacao);
    template <typename TJanela>
    void AbrirJanela(QPointer<TJanela> &AJanela);

    TControladorTray *FTray = nullptr;
    TAlarmeBackup *FAlarme = nullptr;
    bool FTrayAtivo = false;
    QString FStatusAtual;
    QIcon FIconeNormal;
    QIcon FIconeAlerta;
    QPointer<TFrmDashboard> FFrmDashboard;
    QPointer<TFrmHistorico> FFrmHistorico;
    QPointer<TFrmLogs> FFrmLogs;
    QPointer<TFrmRestauracao> FFrmRestauracao;
    QPointer<TCadConfBackup> FCadConf;
    QList<QPointer<QWidget>> FJanelas;   // in order of creation
    TTrabalhadores FTrabalhadores;
    bool FIniciado = false;
    bool FFinalizado = false;
};

extern TFrmMain *FrmMain;
