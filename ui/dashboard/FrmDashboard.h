#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class QFont;
class QFrame;
class QLabel;
class QPushButton;
class QTableView;
class TAreaLogo;
class TFaixaProgresso;
class TGraficosExecucoes;
class TModeloRowSet;

// The dashboard window: scheduler state, the four summary cards, the runs of
// the last 7 days, the run in progress with its cancel button, and shortcuts
// to the other windows and to a run. Created once, hidden on close, refreshed
// by Atualizar and by its own 30-second timer (also while hidden).
class TFrmDashboard : public QWidget
{
    Q_OBJECT
public:
    // What the shortcuts do; the host (the tray's main form) provides them.
    struct TAcoes {
        std::function<void()> AbrirConfiguracoes;
        std::function<void()> AbrirHistorico;
        std::function<void()> AbrirLogs;
        std::function<void()> BackupAgora;   // the tray menu's run command
        std::function<void()> AbrirRestauracao;
    };

    explicit TFrmDashboard(QWidget *AParent = nullptr);
    ~TFrmDashboard() override;

    void DefinirAcoes(TAcoes AAcoes) { FAcoes = std::move(AAcoes); }

    // Where the "no good backup" alarm is read: its text while it is on, an
    // empty text otherwise. The host sets it and calls AtualizarAlarme when
    // the alarm changes; the strip turns red with the text while it is on.
    void DefinirAlarme(std::function<QString()> ATextoAlarme);
    void AtualizarAlarme();

    // Reloads every figure and list from the store.
    void Atualizar();

    // Status symbol of a run status word.
    static QString SimboloStatus(const QString &AStatus);
    // Width of the status column: the widest status fits whole.
    static int LarguraStatus(const QFont &AFonte);

protected:
    void closeEvent(QCloseEvent *AEvento) override;

private slots:
    void tmrAtualizarTimer();
    void btnBackupAgoraClick();
    void btnConfiguracoesClick();
    void btnHistoricoClick();
    void btnLogsClick();
    void btnRestaurarClick();

private:
    void ConfigurarJanela();
    void AplicarVisual();
    void PosicionarIndicador();
    void PosicionarSecoes();
    void AtualizarCards();
    void AtualizarHistoricoRecente();
    void AtualizarStatusAgendador();
    void CancelarBackup();

    TAcoes FAcoes;
    std::function<QString()> FTextoAlarme;
    QTimer *tmrAtualizar = nullptr;
    QString FUltimoErro;   // store failure already reported, until a refresh succeeds

    // Sidebar
    QWidget *pnlLateral = nullptr;
    TAreaLogo *pnlLogo = nullptr;
    QPushButton *mnuDashboard = nullptr;
    QPushButton *mnuConfiguracoes = nullptr;
    QPushButton *mnuHistorico = nullptr;
    QPushButton *mnuLogs = nullptr;
    QFrame *shpIndicador = nullptr;
    // Content
    QWidget *pnlCabecalho = nullptr;
    QLabel *lblTitulo = nullptr;
    QLabel *lblSubtitulo = nullptr;
    QFrame *linCabecalho = nullptr;
    QWidget *pnlAgendador = nullptr;
    QFrame *shpStatusAgendador = nullptr;
    QLabel *lblStatusAgendador = nullptr;
    QLabel *lblDetalheAgendador = nullptr;
    TFaixaProgresso *pnlProgresso = nullptr;
    QWidget *pnlCards = nullptr;
    QLabel *lblProximoValor = nullptr;
    QLabel *lblProximoInfo = nullptr;
    QLabel *lblUltimoValor = nullptr;
    QLabel *lblUltimoInfo = nullptr;
    QLabel *lblSucessosValor = nullptr;
    QLabel *lblSucessosInfo = nullptr;
    QLabel *lblFalhasValor = nullptr;
    QLabel *lblFalhasInfo = nullptr;
    TGraficosExecucoes *pnlGraficos = nullptr;   // size and duration of the last 30 days
    QWidget *pnlHistorico = nullptr;
    QLabel *lblHistoricoTitulo = nullptr;
    QPushButton *btnVerTodos = nullptr;
    QTableView *lvHistorico = nullptr;
    TModeloRowSet *FModelo = nullptr;
    QWidget *pnlAcoes = nullptr;
    QLabel *lblAcoesTitulo = nullptr;
    QPushButton *btnBackupAgora = nullptr;
    QPushButton *btnConfiguracoes = nullptr;
    QPushButton *btnVerLogs = nullptr;
    QPushButton *btnRestaurar = nullptr;
};
