#include "app/FrmMain.h"

#include "app/ControladorTray.h"
#include "app/PlataformaJanela.h"
#include "engine/execucao/SvcBackup.h"
#include "notify/SvcCrm.h"
#include "notify/SvcEmail.h"
#include "scheduler/AlarmeBackup.h"
#include "scheduler/SvcAgendador.h"
#include "store/DmBackup.h"
#include "ui/comum/AvisosRun.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/configuracoes/CadConfBackup.h"
#include "ui/dashboard/FrmDashboard.h"
#include "ui/historico/FrmHistorico.h"
#include "ui/logs/FrmLogs.h"
#include "ui/restauracao/FrmRestauracao.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/PastaDados.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>
#include <QTimer>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

TFrmMain *FrmMain = nullptr;

namespace {

// How long the shutdown waits for the program's own workers (a failure
// e-mail, a manual run that was just refused) before the store goes away.
constexpr int KEsperaTrabalhadoresMs = 150000;
// "/backup" on the command line starts its run this long after start-up.
constexpr int KAtrasoBackupParametroMs = 2000;
// How long the shutdown waits for an alarm e-mail on its way.
constexpr int KEsperaAlarmeMs = 60000;

void GravarLogSistema(const QString &AMensagem)
{
    try {
        DmBackup->GravarLog(u"INFO"_s, u"SISTEMA"_s, AMensagem, QString(), 0);
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(MensagemDaExcecao(E));
    }
}

// Writes an entry from any thread; a failure of the log itself goes to
// standard error, never to the caller.
void GravarLogProtegido(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                        const QString &ADetalhe = QString())
{
    try {
        if (DmBackup)
            DmBackup->GravarLog(ANivel, ACategoria, AMensagem, ADetalhe, 0);
    } catch (const std::exception &E) {
        std::fprintf(stderr, "%s\n%s\n", AMensagem.toUtf8().constData(), E.what());
        std::fflush(stderr);
    }
}

} // namespace

TFrmMain::TFrmMain(QWidget *AParent) : QWidget(AParent), FTrabalhadores(u"Lumivo Backup"_s)
{
    setWindowTitle(u"Lumivo Backup"_s);
    FStatusAtual = u"Aguardando..."_s;
}

TFrmMain::~TFrmMain()
{
    FormDestroy();
    if (FrmMain == this)
        FrmMain = nullptr;
}

bool TFrmMain::FormCreate()
{
    // Never visible, no taskbar button, no place in the task switcher.
    TPlataformaJanela::OcultarDaBarraDeTarefas(this);

    FTrayAtivo = false;
    FStatusAtual = u"Aguardando..."_s;
    CarregarIcone();

    if (!InicializarBanco())
        return false;
    IniciarResidencia(QCoreApplication::arguments().mid(1));
    return true;
}

void TFrmMain::CarregarIcone()
{
    // The icon file beside the executable, or the standard application icon.
    const QString CaminhoIcone = TLumivoUtil::PastaExe() + u"LumivoBackup.ico"_s;
    QIcon Icone;
    if (QFileInfo(CaminhoIcone).isFile()) {
        Icone = QIcon(CaminhoIcone);
        if (Icone.pixmap(16, 16).isNull())
            Icone = QIcon();
    }
    // The installed package's icon (hicolor theme), else the desktop's
    // generic application icon; the style's own when the desktop has no
    // icon theme.
    if (Icone.isNull())
        Icone = QIcon::fromTheme(u"lumivo-backup"_s);
    if (Icone.isNull())
        Icone = QIcon::fromTheme(u"application-x-executable"_s,
                                 QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    FIconeNormal = Icone;
    FIconeAlerta = Icone;
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(Icone);
}

void TFrmMain::IniciarResidencia(const QStringList &AArgumentos)
{
    if (FIniciado)
        return;
    FIniciado = true;
    if (FIconeNormal.isNull())
        CarregarIcone();

    // A failure escaping any worker thread of the process lands in the
    // event log.
    TTrabalhadores::DefinirRegistroFalhas([](const QString &AGrupo, const QString &AErro) {
        GravarLogProtegido(u"ERRO"_s, u"SISTEMA"_s, u"Erro em tarefa em segundo plano (%1): %2"_s.arg(AGrupo, AErro));
    });

    FTray = new TControladorTray(FIconeNormal, this);
    connect(FTray, &TControladorTray::mniDashboardClick, this, &TFrmMain::AbrirDashboard);
    connect(FTray, &TControladorTray::mniBackupAgoraClick, this, &TFrmMain::mniBackupAgoraClick);
    connect(FTray, &TControladorTray::mniConfiguracoesClick, this, &TFrmMain::AbrirConfiguracoes);
    connect(FTray, &TControladorTray::mniHistoricoClick, this, &TFrmMain::AbrirHistorico);
    connect(FTray, &TControladorTray::mniLogsClick, this, &TFrmMain::AbrirLogs);
    connect(FTray, &TControladorTray::mniRestaurarClick, this, &TFrmMain::AbrirRestauracao);
    connect(FTray, &TControladorTray::mniAutostartClick, this, &TFrmMain::mniAutostartClick);
    connect(FTray, &TControladorTray::mniSobreClick, this, &TFrmMain::mniSobreClick);
    connect(FTray, &TControladorTray::mniFecharClick, this, &TFrmMain::mniFecharClick);
    connect(FTray, &TControladorTray::MenuAbrindo, this, &TFrmMain::AtualizarMenuAutostart);
    connect(FTray, &TControladorTray::IconeAdicionado, this, [this](bool ATardio) {
        FTrayAtivo = true;
        if (ATardio)
            GravarLogProtegido(u"INFO"_s, u"SISTEMA"_s, u"Ícone da bandeja adicionado."_s);
    });

    // The engine's progress reaches the tooltip while a run is going.
    TAvisosRun *Avisos = TAvisosRun::Instancia();
    Avisos->Conectar(SvcBackup);
    connect(Avisos, &TAvisosRun::Progresso, this, &TFrmMain::AtualizarTooltip);
    connect(Avisos, &TAvisosRun::RunTerminado, this, &TFrmMain::AtualizarTooltip);

    CriarIconeTray();
    AtualizarMenuAutostart();
    // Before the scheduler: its first check belongs to the start-up.
    IniciarAlarme();
    ProcessarParametros(AArgumentos);

    if (SvcAgendador) {
        SvcAgendador->SetOnNotificacao([this](const QString &ATipo, const QString &AMensagem) {
            NotificacaoAgendador(ATipo, AMensagem);
        });
        ChamarAgendador(u"iniciar"_s, [] { SvcAgendador->Iniciar(); });
    }
    // "/dashboard" opened the dashboard before the scheduler ran: it shows
    // the scheduler's state now rather than at its next refresh.
    if (FFrmDashboard && FFrmDashboard->isVisible())
        FFrmDashboard->Atualizar();

    GravarLogSistema(u"Lumivo Backup iniciado. Versão " LUMIVO_VERSAO ""_s);
}

void TFrmMain::IniciarAlarme()
{
    FAlarme = new TAlarmeBackup(this);
    FAlarme->DefinirBalao([this](const QString &ATexto) {
        if (FTray)
            FTray->MostrarBalao(u"Lumivo Backup"_s, ATexto, TControladorTray::TTipoBalao::Aviso);
    });
    connect(FAlarme, &TAlarmeBackup::EstadoMudou, this, [this] {
        if (FFrmDashboard)
            FFrmDashboard->AtualizarAlarme();
    });
    // A run that has just ended may be the good one that clears it.
    connect(TAvisosRun::Instancia(), &TAvisosRun::RunTerminado, FAlarme, &TAlarmeBackup::Verificar);
    FAlarme->Iniciar();
}

void TFrmMain::EncerrarAlarme()
{
    if (!FAlarme)
        return;
    if (!FAlarme->AguardarEnvios(KEsperaAlarmeMs))
        std::fprintf(stderr, "Encerrando com o e-mail do alarme de backup em andamento.\n");
    delete FAlarme;
    FAlarme = nullptr;
}

QString TFrmMain::TextoAlarme() const
{
    return FAlarme && FAlarme->Ativo() ? FAlarme->Texto() : QString();
}

bool TFrmMain::InicializarBanco()
{
    const QString Caminho = TLumivoUtil::PathBanco();
    try {
        if (!QFileInfo::exists(Caminho))
            throw EErroLumivo(u"Banco de dados não encontrado:\r\n%1\r\n\r\nExecute o script "
                                             "LumivoBackup_CreateDB.sql para criar o banco e copie o "
                                             "LumivoBackup.fdb para a pasta do executável."_s.arg(Caminho));
        DmBackup->ConectarBanco(Caminho);
        DmBackup->CarregarConfig();
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao inicializar o banco de dados.\r\n\r\n"_s + MensagemDaExcecao(E));
        return false;
    }
    // Runs cut short by a crash, a power loss or a kill are closed before the
    // scheduler starts: nothing else of this installation runs now (a second
    // start hands over and ends before it opens the database).
    try {
        DmBackup->FecharExecucoesInterrompidas();
    } catch (const std::exception &E) {
        try {
            DmBackup->GravarLog(u"ERRO"_s, u"BACKUP"_s, u"Não foi possível fechar execuções interrompidas: "_s +
                                MensagemDaExcecao(E), ClasseDaExcecao(E), 0);
        } catch (const std::exception &E2) {
            std::fprintf(stderr, "%s\n", E2.what());
        }
    }
    // What such a run left: the working copy of the ERP's database and the
    // ERP database itself left in backup mode.
    if (SvcBackup)
        SvcBackup->LimparSobrasAoIniciar();
    return true;
}

void TFrmMain::ChamarAgendador(const QString &AAcao, const std::function<void()> &AOperacao)
{
    try {
        AOperacao();
    } catch (const std::exception &E) {
        // Started all the same (a broken row does not stop the others): said
        // as it is.
        const bool Iniciado = AAcao == u"iniciar"_s && SvcAgendador && SvcAgendador->Ativo();
        const QString Texto = Iniciado ? u"Agendador iniciado, com erro: %1"_s.arg(MensagemDaExcecao(E))
                                       : u"Erro ao %1 o agendador: %2"_s.arg(AAcao, MensagemDaExcecao(E));
        GravarLogProtegido(u"ERRO"_s, u"AGENDADOR"_s, Texto);
        TCaixaMensagem::Erro(Texto);
    }
}

void TFrmMain::CriarIconeTray()
{
    AtualizarTooltip();
    FTrayAtivo = FTray->CriarIconeTray();
    if (!FTrayAtivo)
        GravarLogProtegido(u"ERRO"_s, u"SISTEMA"_s, u"Não foi possível adicionar o ícone na bandeja do sistema."_s);
}

void TFrmMain::RemoverIconeTray()
{
    if (FTray)
        FTray->RemoverIconeTray();
    FTrayAtivo = false;
}

void TFrmMain::AtualizarTooltip()
{
    if (!FTray)
        return;
    QString Proximo;
    try {
        Proximo = SvcAgendador ? SvcAgendador->DescricaoProximoHorario() : QString();
    } catch (const std::exception &E) {
        // The tooltip is refreshed every few seconds: the same reason is
        // told once, not on every refresh.
        static QString UltimoErro;
        const QString Erro = MensagemDaExcecao(E);
        if (Erro != UltimoErro) {
            UltimoErro = Erro;
            std::fprintf(stderr, "Próximo horário indisponível: %s\n", E.what());
            std::fflush(stderr);
        }
    }
    // While a run is going its progress takes the status line.
    QString Status = FStatusAtual;
    const TAvisosRun *Avisos = TAvisosRun::Instancia();
    if (Avisos->EmAndamento())
        Status = TControladorTray::StatusQueCabe(
            u"Backup em andamento: %1% — %2"_s.arg(Avisos->UltimoPercentual()).arg(Avisos->UltimaMensagem()), Proximo);
    FTray->DefinirTooltip(Status, Proximo);
}

void TFrmMain::AtualizarMenuAutostart()
{
    if (FTray)
        FTray->AtualizarMenuAutostart(TLumivoUtil::AutostartAtivo());
}

void TFrmMain::ProcessarParametros(const QStringList &AArgumentos)
{
    for (const QString &A : AArgumentos) {
        if (A.compare(u"/backup"_s, Qt::CaseInsensitive) == 0)
            IniciarBackupManual(KAtrasoBackupParametroMs);
        else if (A.compare(u"/dashboard"_s, Qt::CaseInsensitive) == 0)
            AbrirDashboard();
        else if (A.compare(u"/restaurar"_s, Qt::CaseInsensitive) == 0)
            AbrirRestauracao();
    }
}

void TFrmMain::ReceberArgumentos(const QStringList &AArgumentos)
{
    for (const QString &A : AArgumentos) {
        if (A.compare(u"/backup"_s, Qt::CaseInsensitive) == 0)
            IniciarBackupManual(0);
        else if (A.compare(u"/dashboard"_s, Qt::CaseInsensitive) == 0)
            AbrirDashboard();
        else if (A.compare(u"/restaurar"_s, Qt::CaseInsensitive) == 0)
            AbrirRestauracao();
    }
    // Starting the program again without a switch brings it to the front.
    if (AArgumentos.isEmpty())
        AbrirDashboard();
}

void TFrmMain::IniciarBackupManual(int AAtrasoMs)
{
    // The run itself is not awaited; the engine records it and refuses a
    // second one while one is going.
    auto Iniciar = [this] {
        if (FFinalizado)
            return;
        FTrabalhadores.Iniciar([] {
            if (SvcBackup)
                SvcBackup->ExecutarBackup(u"MANUAL"_s);
        });
    };
    if (AAtrasoMs <= 0)
        Iniciar();
    else
        QTimer::singleShot(AAtrasoMs, this, Iniciar);
}

void TFrmMain::NotificacaoAgendador(const QString &ATipo, const QString &AMensagem)
{
    FStatusAtual = AMensagem;
    AtualizarTooltip();
    using TTipo = TControladorTray::TTipoBalao;
    if (ATipo == u"INICIO"_s) {
        FTray->MostrarBalao(u"Lumivo Backup"_s, u"Iniciando backup automático..."_s, TTipo::Informacao);
    } else if (ATipo == u"SUCESSO"_s) {
        FTray->MostrarBalao(u"Backup concluído"_s, AMensagem, TTipo::Informacao);
        GravarLogProtegido(u"INFO"_s, u"SISTEMA"_s, u"Notificação tray: "_s + AMensagem);
    } else if (ATipo == u"FALHA"_s) {
        FTray->MostrarBalao(u"Falha no backup"_s, AMensagem, TTipo::Aviso);
        const QString Mensagem = AMensagem;
        FTrabalhadores.Iniciar([Mensagem] {
            if (SvcEmail && SvcBackup)
                SvcEmail->EnviarAlertaFalha(SvcBackup->UltimoIdHistorico(), Mensagem);
        });
    } else if (ATipo == u"MISSED"_s) {
        FTray->MostrarBalao(u"Backup recuperado"_s, u"Backup perdido detectado. Executando agora..."_s,
                            TTipo::Informacao);
    }
}

void TFrmMain::mniBackupAgoraClick()
{
    if (SvcBackup && SvcBackup->Status() == TStatusBackup::sbExecutando) {
        FTray->MostrarBalao(u"Lumivo Backup"_s, u"Um backup já está em execução."_s,
                            TControladorTray::TTipoBalao::Aviso);
        return;
    }
    if (TCaixaMensagem::Perguntar(u"Deseja executar o backup agora?"_s))
        IniciarBackupManual(0);
}

void TFrmMain::mniAutostartClick()
{
    TLumivoUtil::RegistrarAutostart(!TLumivoUtil::AutostartAtivo());
    AtualizarMenuAutostart();
    // The balloon tells the state read back, not the state asked for.
    FTray->MostrarBalao(u"Lumivo Backup"_s,
                        TLumivoUtil::AutostartAtivo() ? TControladorTray::TextoAutostartLigado()
                                                      : u"Inicialização automática desativada."_s,
                        TControladorTray::TTipoBalao::Informacao);
}

QString TFrmMain::TextoSobre()
{
    return u"Lumivo Backup - Versão " LUMIVO_VERSAO "\r\n\r\nGerenciador automático de backup para o ERP Lumivo.\r\n"
           u"\r\nLumivo Sistemas\r\nSuporte: suporte@lumivo.com.br\r\n"
           u"© Lumivo Sistemas. Todos os direitos reservados."_s
           + u"\r\n\r\nPasta de dados: "_s + TPastaDados::Pasta();
}

void TFrmMain::mniSobreClick()
{
    TCaixaMensagem::Informacao(TextoSobre());
}

void TFrmMain::mniFecharClick()
{
    bool Sim;
    if (SvcBackup && SvcBackup->Status() == TStatusBackup::sbExecutando)
        Sim = TCaixaMensagem::Mostrar(TCaixaMensagem::TTipo::Aviso,
                                      u"Um backup está em execução.\r\nDeseja realmente encerrar o Lumivo Backup?"_s,
                                      TCaixaMensagem::TBotoes::SimNao);
    else
        Sim = TCaixaMensagem::Perguntar(
            u"Deseja encerrar o Lumivo Backup?\r\nOs backups automáticos serão interrompidos."_s);
    if (Sim)
        emit EncerramentoPedido();
}

template <typename TJanela>
void TFrmMain::AbrirJanela(QPointer<TJanela> &AJanela)
{
    if (FFinalizado)
        return;
    if (!AJanela) {
        AJanela = new TJanela(nullptr);
        FJanelas.append(AJanela.data());
    }
    try {
        AJanela->Atualizar();
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(MensagemDaExcecao(E));
    }
    AJanela->show();
    AJanela->raise();
    AJanela->activateWindow();
}

TFrmDashboard *TFrmMain::FrmDashboard() const
{
    return FFrmDashboard.data();
}

TFrmHistorico *TFrmMain::FrmHistorico() const
{
    return FFrmHistorico.data();
}

TFrmLogs *TFrmMain::FrmLogs() const
{
    return FFrmLogs.data();
}

void TFrmMain::AbrirDashboard()
{
    AbrirJanela(FFrmDashboard);
    // The dashboard's buttons and side menu reach the other windows through
    // the same openers as the tray menu.
    if (FFrmDashboard)
        FFrmDashboard->DefinirAcoes({[this] { AbrirConfiguracoes(); }, [this] { AbrirHistorico(); },
                                     [this] { AbrirLogs(); }, [this] { mniBackupAgoraClick(); },
                                     [this] { AbrirRestauracao(); }});
    if (FFrmDashboard)
        FFrmDashboard->DefinirAlarme([this] { return TextoAlarme(); });
}

void TFrmMain::AbrirHistorico()
{
    AbrirJanela(FFrmHistorico);
}

void TFrmMain::AbrirLogs()
{
    AbrirJanela(FFrmLogs);
}

void TFrmMain::AbrirRestauracao()
{
    AbrirJanela(FFrmRestauracao);
}

TFrmRestauracao *TFrmMain::FrmRestauracao() const
{
    return FFrmRestauracao.data();
}

void TFrmMain::AbrirConfiguracoes()
{
    if (FFinalizado)
        return;
    // One configuration window at a time: a second request shows the open one.
    if (FCadConf) {
        FCadConf->raise();
        FCadConf->activateWindow();
        return;
    }
    int Resultado = QDialog::Rejected;
    try {
        // Freed on every way out, an error while it is open included.
        std::unique_ptr<TCadConfBackup> Janela = std::make_unique<TCadConfBackup>(nullptr);
        FCadConf = Janela.get();
        Resultado = Janela->exec();
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(MensagemDaExcecao(E));
        return;
    }
    if (Resultado != QDialog::Accepted || FFinalizado)
        return;
    if (SvcAgendador)
        ChamarAgendador(u"parar"_s, [] { SvcAgendador->Parar(); });
    try {
        DmBackup->CarregarAgendamentos();
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(MensagemDaExcecao(E));
    }
    if (SvcAgendador)
        ChamarAgendador(u"iniciar"_s, [] { SvcAgendador->Iniciar(); });
    // The number of days may have changed (or the alarm been switched off).
    if (FAlarme)
        FAlarme->Verificar();
    AtualizarTooltip();
}

void TFrmMain::FormDestroy()
{
    if (FFinalizado)
        return;
    FFinalizado = true;
    if (!FIniciado)
        return;
    // The windows go first, the last opened first.
    for (qsizetype I = FJanelas.size() - 1; I >= 0; --I)
        delete FJanelas[I].data();
    FJanelas.clear();
    // No alarm check from here on: not the hourly one, not the one at the
    // end of the run being stopped.
    if (FAlarme) {
        FAlarme->Parar();
        disconnect(TAvisosRun::Instancia(), nullptr, FAlarme, nullptr);
    }
    // A run in progress is stopped and closes its history row as "FALHA",
    // deleting its working files; pending hand-backs and e-mails finish
    // before the store goes away.
    if (SvcBackup) {
        SvcBackup->Interromper();
        SvcBackup->AguardarFim(120000);
    }
    if (SvcAgendador) {
        SvcAgendador->AguardarRunPendente(30000);
        ChamarAgendador(u"parar"_s, [] { SvcAgendador->Parar(); });
        SvcAgendador->SetOnNotificacao({});
    }
    // An alarm e-mail on its way leaves before the e-mail service goes away.
    EncerrarAlarme();
    if (!FTrabalhadores.Aguardar(KEsperaTrabalhadoresMs))
        std::fprintf(stderr, "Encerrando com %d tarefa(s) em andamento.\n", FTrabalhadores.EmAndamento());
    TSvcCrm::AguardarPendentes(30000);
    RemoverIconeTray();
    GravarLogSistema(u"Lumivo Backup encerrado."_s);
    TTrabalhadores::DefinirRegistroFalhas({});
    try {
        DmBackup->DesconectarBanco();
    } catch (const std::exception &E) {
        std::fprintf(stderr, "%s\n", E.what());
    }
}
