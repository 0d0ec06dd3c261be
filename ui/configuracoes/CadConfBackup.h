#pragma once

#include "ui/configuracoes/RegrasConfiguracao.h"

#include <QDialog>
#include <QList>
#include <functional>

class QImage;
class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;
class TItemMenuLateral;
class TPaginaConfiguracao;
class TPaginaAgendamento;
class TPaginaDestinos;
class TPaginaDocsFiscais;
class TPaginaEmail;
class TPaginaGeral;
class TPaginaPastas;

// The configuration window: modal, created for each opening; closes with
// Accepted only after the settings were saved. A sidebar switches the pages;
// the footer saves, cancels or saves and starts a run. The pages are one
// list the window goes through to load, validate and save (one transaction).
class TCadConfBackup : public QDialog
{
    Q_OBJECT
public:
    // Whether the engine is in a run, and how to start one ("MANUAL") on a
    // worker without waiting for it.
    using TEmExecucao = std::function<bool()>;
    using TIniciarBackup = std::function<void()>;

    explicit TCadConfBackup(QWidget *AParent = nullptr);
    ~TCadConfBackup() override;

    void SelecionarAba(TAbaSelecionada AAba);
    TAbaSelecionada AbaAtual() const { return FAbaAtual; }

    // Footer procedures.
    void btnSalvarClick();
    void btnCancelarClick();
    void btnBackupAgoraClick();

    // Validation before saving: the first failing check switches the page,
    // warns and focuses its field; then what deserves a word is asked
    // ("Salvar mesmo assim?").
    bool ValidarDados();
    // Whether a page is doing work the user waits for (keys and the footer
    // do nothing meanwhile).
    bool Ocupada() const { return FOcupada; }

    // The engine the window asks; by default the process-wide one. Tests plug
    // their own here.
    void DefinirMotor(TEmExecucao AEmExecucao, TIniciarBackup AIniciar);
    // Waits (at most AMaxMs) until no run started by any window is still on
    // its thread; true when none is. For the shutdown and for tests.
    static bool AguardarRuns(int AMaxMs);

    // Logo area: the picture, or the green area with the program's name when
    // there is none.
    void MostrarLogo(const QImage *ALogo);

    TPaginaGeral *PaginaGeral() const { return FGeral; }
    TPaginaDestinos *PaginaDestinos() const { return FDestinos; }
    TPaginaAgendamento *PaginaAgendamento() const { return FAgendamento; }
    TPaginaPastas *PaginaPastas() const { return FPastas; }
    TPaginaDocsFiscais *PaginaDocsFiscais() const { return FDocsFiscais; }
    TPaginaEmail *PaginaEmail() const { return FEmail; }
    TItemMenuLateral *ItemMenu(TAbaSelecionada AAba) const;

protected:
    void showEvent(QShowEvent *AEvento) override;
    bool eventFilter(QObject *AObjeto, QEvent *AEvento) override;

private:
    void ConfigurarJanela();
    QWidget *CriarLateral();
    QWidget *CriarCabecalho();
    QWidget *CriarRodape();
    void AtualizarMenuLateral();
    // Shows the page of AAba, with its header and sidebar entry; loads it the
    // first time.
    void MostrarAba(TAbaSelecionada AAba);
    TPaginaConfiguracao *Pagina(TAbaSelecionada AAba) const;
    void CarregarPagina(TPaginaConfiguracao *APagina);
    void DefinirOcupada(bool AOcupada);
    // Save procedure; true when everything was written.
    bool Salvar();

    TAbaSelecionada FAbaAtual = TAbaSelecionada::abGeral;
    bool FCarregada = false;
    bool FOcupada = false;
    TEmExecucao FEmExecucao;
    TIniciarBackup FIniciar;

    QStackedWidget *FPaginas = nullptr;
    // In page order (the ordinal of TAbaSelecionada).
    QList<TPaginaConfiguracao *> FListaPaginas;
    TPaginaGeral *FGeral = nullptr;
    TPaginaDestinos *FDestinos = nullptr;
    TPaginaAgendamento *FAgendamento = nullptr;
    TPaginaPastas *FPastas = nullptr;
    TPaginaDocsFiscais *FDocsFiscais = nullptr;
    TPaginaEmail *FEmail = nullptr;
    QList<TItemMenuLateral *> FItens; // in page order
    QWidget *FLateral = nullptr;
    QWidget *FRodape = nullptr;
    QWidget *FBarraSelecao = nullptr;
    QLabel *FTitulo = nullptr;
    QLabel *FSubtitulo = nullptr;
    QWidget *FAreaLogo = nullptr;
    QLabel *FImagemLogo = nullptr;
    QLabel *FNomeLogo = nullptr;
    QLabel *FSubNomeLogo = nullptr;
    QPushButton *FBtnSalvar = nullptr;
    QPushButton *FBtnCancelar = nullptr;
    QPushButton *FBtnBackupAgora = nullptr;
};
