#include "app/FrmMain.h"

#include "app/CaixaMensagem.h"
#include "app/PlataformaJanela.h"
#include "engine/SvcBackup.h"
#include "notify/SvcCrm.h"
#include "notify/SvcEmail.h"
#include "scheduler/SvcAgendador.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

TFrmMain *FrmMain = nullptr;

namespace {

void GravarLogSistema(const QString &AMensagem)
{
    try {
        DmBackup->GravarLog(u"INFO"_s, u"SISTEMA"_s, AMensagem, QString(), 0);
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(MensagemDaExcecao(E));
    }
}

// Worker threads of the program that are not runs: counted so that the
// shutdown can wait for them before the store goes away.
std::atomic<int> GTrabalhadores{0};

template <typename F>
void IniciarTrabalhador(F AFuncao)
{
    ++GTrabalhadores;
    std::thread([AFuncao]() mutable {
        try {
            AFuncao();
        } catch (...) {
        }
        --GTrabalhadores;
    }).detach();
}

} // namespace

TFrmMain::TFrmMain(QWidget *AParent) : QWidget(AParent)
{
    setWindowTitle(u"Lumivo Backup"_s);
}

TFrmMain::~TFrmMain()
{
    FormDestroy();
    if (FrmMain == this)
        FrmMain = nullptr;
}

bool TFrmMain::FormCreate()
{
    // 1-3: never visible, no taskbar button, no place in the task switcher.
    TPlataformaJanela::OcultarDaBarraDeTarefas(this);

    // 5
    FTrayAtivo = false;
    FStatusAtual = u"Aguardando..."_s;

    // 6: tray icon beside the executable, or the standard application icon.
    const QString CaminhoIcone = TLumivoUtil::PastaExe() + u"LumivoBackup.ico"_s;
    QIcon Icone;
    if (QFileInfo(CaminhoIcone).isFile()) {
        Icone = QIcon(CaminhoIcone);
        if (Icone.pixmap(16, 16).isNull())
            Icone = QIcon();
    }
    if (Icone.isNull())
        Icone = QIcon(u":/LUMIVO_ICONE"_s);
    if (Icone.isNull())
        Icone = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    FIconeNormal = Icone;
    FIconeAlerta = Icone;
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(Icone);

    // 7
    if (!InicializarBanco())
        return false;
    FIniciado = true;

    // 8-9: the tray icon and its menu belong to the tray host.
    AtualizarTooltip();

    // 10
    ProcessarParametros();

    // 11
    if (SvcAgendador) {
        SvcAgendador->SetOnNotificacao([this](const QString &ATipo, const QString &AMensagem) {
            NotificacaoAgendador(ATipo, AMensagem);
        });
        SvcAgendador->Iniciar();
    }

    // 12
    GravarLogSistema(u"Lumivo Backup iniciado. Versão 1.0.0"_s);
    return true;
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
    return true;
}

void TFrmMain::ProcessarParametros()
{
    const QStringList Args = QCoreApplication::arguments().mid(1);
    for (const QString &A : Args) {
        if (A.compare(u"/backup"_s, Qt::CaseInsensitive) == 0) {
            IniciarTrabalhador([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                if (SvcBackup)
                    SvcBackup->ExecutarBackup(u"MANUAL"_s);
            });
        } else if (A.compare(u"/dashboard"_s, Qt::CaseInsensitive) == 0) {
            // The dashboard window joins with the windows of the program.
        }
    }
}

void TFrmMain::AtualizarTooltip()
{
    QString Proximo;
    try {
        Proximo = SvcAgendador ? SvcAgendador->DescricaoProximoHorario() : QString();
    } catch (...) {
    }
    QString Texto = u"Lumivo Backup\r\n%1\r\nPróximo: %2"_s.arg(FStatusAtual, Proximo);
    if (Texto.size() >= 128)
        Texto = Texto.left(124) + u"..."_s;
    setToolTip(Texto);
}

void TFrmMain::NotificacaoAgendador(const QString &ATipo, const QString &AMensagem)
{
    FStatusAtual = AMensagem;
    AtualizarTooltip();
    if (ATipo == u"SUCESSO"_s) {
        try {
            DmBackup->GravarLog(u"INFO"_s, u"SISTEMA"_s,
                                u"Notificação tray: "_s + AMensagem, QString(), 0);
        } catch (...) {
        }
    } else if (ATipo == u"FALHA"_s) {
        const QString Mensagem = AMensagem;
        IniciarTrabalhador([Mensagem] {
            if (SvcEmail && SvcBackup)
                SvcEmail->EnviarAlertaFalha(SvcBackup->UltimoIdHistorico(), Mensagem);
        });
    }
}

void TFrmMain::FormDestroy()
{
    if (FFinalizado)
        return;
    FFinalizado = true;
    if (!FIniciado)
        return;
    // A run in progress is stopped and closes its history row as "FALHA",
    // deleting its working files; pending hand-backs and e-mails finish
    // before the store goes away.
    if (SvcBackup) {
        SvcBackup->Interromper();
        SvcBackup->AguardarFim(120000);
    }
    if (SvcAgendador) {
        SvcAgendador->AguardarRunPendente(30000);
        SvcAgendador->Parar();
    }
    const auto Limite = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (GTrabalhadores.load() > 0 && std::chrono::steady_clock::now() < Limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TSvcCrm::AguardarPendentes(30000);
    FTrayAtivo = false;
    GravarLogSistema(u"Lumivo Backup encerrado."_s);
    DmBackup->DesconectarBanco();
}
