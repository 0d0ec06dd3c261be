/*
 * Keeps one tray icon in step with whether a tray host exists. The menu is built once, in the
 * constructor, and its entries only pass clicks on as signals. CriarIconeTray either shows the
 * icon or leaves a timer running whose ticks retry through VerificarBandeja. FTrayAtivo gates
 * balloons and tooltip updates, while FRemovido keeps a check from bringing back an icon that was
 * taken away. FTooltip is kept even without an icon, so one that appears late starts with the
 * current text.
 */
#include "app/ControladorTray.h"

#include <QAction>
#include <QMenu>
#include <QMutex>

using namespace Qt::StringLiterals;

namespace {
// Widths of the fields of the Windows notification record; kept on every
// platform so that a balloon says the same everywhere.
constexpr int KTituloMax = 63;
constexpr int KTextoMax = 255;
constexpr int KDuracaoBalaoMs = 5000;
constexpr int KVerificacaoBandejaMs = 30000;

QMutex GMutexDisponivel;
std::function<bool()> GDisponivel;
} // namespace

TControladorTray::TControladorTray(const QIcon &AIcone, QObject *AParent) : QObject(AParent), FIconeNormal(AIcone)
{
    MontarMenu();
    FVerificacao.setInterval(KVerificacaoBandejaMs);
    connect(&FVerificacao, &QTimer::timeout, this, &TControladorTray::VerificarBandeja);
}

TControladorTray::~TControladorTray()
{
    RemoverIconeTray();
    // The icon goes before the menu it points to. QSystemTrayIcon does not own its context menu
    // and FMenu has no parent, so it must be deleted by hand.
    delete FIcone.data();
    delete FMenu;
}

void TControladorTray::DefinirDisponibilidade(std::function<bool()> ADisponivel)
{
    QMutexLocker L(&GMutexDisponivel);
    GDisponivel = std::move(ADisponivel);
}

bool TControladorTray::BandejaDisponivel()
{
    // Copied under the lock but called after its release: a function that itself calls
    // DefinirDisponibilidade would otherwise deadlock on this non-recursive mutex.
    std::function<bool()> Disponivel;
    {
        QMutexLocker L(&GMutexDisponivel);
        Disponivel = GDisponivel;
    }
    return Disponivel ? Disponivel() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TControladorTray::MontarMenu()
{
    FMenu = new QMenu();
    FMenu->setObjectName(u"TrayMenu"_s);

    auto Entrada = [this](const QString &ANome, const QString &ALegenda, void (TControladorTray::*ASinal)()) {
        QAction *A = FMenu->addAction(ALegenda);
        A->setObjectName(ANome);
        connect(A, &QAction::triggered, this, ASinal);
        return A;
    };
    auto Separador = [this](const QString &ANome) { FMenu->addSeparator()->setObjectName(ANome); };

    QAction *Dashboard = Entrada(u"mniDashboard"_s, u"Abrir Dashboard"_s, &TControladorTray::mniDashboardClick);
    QFont Negrito = Dashboard->font();
    Negrito.setBold(true);
    Dashboard->setFont(Negrito);
    FMenu->setDefaultAction(Dashboard);
    Separador(u"mniSeparador1"_s);
    Entrada(u"mniBackupAgora"_s, u"Executar Backup Agora"_s, &TControladorTray::mniBackupAgoraClick);
    Separador(u"mniSeparador2"_s);
    Entrada(u"mniConfiguracoes"_s, u"Configurações..."_s, &TControladorTray::mniConfiguracoesClick);
    Entrada(u"mniHistorico"_s, u"Histórico de Backups"_s, &TControladorTray::mniHistoricoClick);
    Entrada(u"mniLogs"_s, u"Visualizar Logs"_s, &TControladorTray::mniLogsClick);
    Entrada(u"mniRestaurar"_s, u"Restaurar backup..."_s, &TControladorTray::mniRestaurarClick);
    Separador(u"mniSeparador3"_s);
    FAutostart = Entrada(u"mniAutostart"_s, LegendaAutostart(false), &TControladorTray::mniAutostartClick);
    FAutostart->setCheckable(true);
    Separador(u"mniSeparador4"_s);
    Entrada(u"mniSobre"_s, u"Sobre o Lumivo Backup..."_s, &TControladorTray::mniSobreClick);
    Separador(u"mniSeparador5"_s);
    Entrada(u"mniFechar"_s, u"Encerrar Lumivo Backup"_s, &TControladorTray::mniFecharClick);

    // aboutToShow comes before the menu is drawn, so a handler can still correct the autostart
    // entry for this opening.
    connect(FMenu, &QMenu::aboutToShow, this, &TControladorTray::MenuAbrindo);
}

bool TControladorTray::CriarIconeTray()
{
    FRemovido = false;
    // Started before the host is looked for, so that the early false below leaves the retry
    // running.
    if (!FVerificacao.isActive())
        FVerificacao.start();
    if (FTrayAtivo)
        return true;
    if (!BandejaDisponivel())
        return false;
    // RemoverIconeTray only hides the icon; a later call reuses it and does not connect activated
    // twice.
    if (!FIcone) {
        FIcone = new QSystemTrayIcon(FIconeNormal, this);
        FIcone->setContextMenu(FMenu);
        connect(FIcone, &QSystemTrayIcon::activated, this, &TControladorTray::WMTrayIcon);
    }
    FIcone->setToolTip(FTooltip);
    FIcone->show();
    FTrayAtivo = true;
    FVerificacao.stop();
    return true;
}

void TControladorTray::VerificarBandeja()
{
    if (FTrayAtivo || FRemovido)
        return;
    // The signal is sent only from here; a direct call to CriarIconeTray reports through its
    // return value alone.
    if (CriarIconeTray())
        emit IconeAdicionado(true);
}

void TControladorTray::RemoverIconeTray()
{
    // Done before the early return, so that removal also cancels a retry still waiting for a host.
    FVerificacao.stop();
    FRemovido = true;
    if (!FTrayAtivo)
        return;
    if (FIcone)
        FIcone->hide();
    FTrayAtivo = false;
}

QString TControladorTray::MontarTooltip(const QString &AStatus, const QString &AProximo)
{
    // The two-argument arg fills both places in one pass, so a "%2" inside the status stays as
    // text.
    QString Texto = u"Lumivo Backup\r\n%1\r\nPróximo: %2"_s.arg(AStatus, AProximo);
    if (Texto.size() >= 128)
        Texto = Texto.left(124) + u"..."_s;
    return Texto;
}

QString TControladorTray::StatusQueCabe(const QString &AStatus, const QString &AProximo)
{
    // The size with an empty status is what the fixed text and next-run phrase take. With a phrase
    // of 20 characters that is 46, leaving 81: a status of 100 becomes 78 plus "...", and the
    // tooltip is exactly 127 long, just under the cut in MontarTooltip.
    const qsizetype Resto = MontarTooltip(QString(), AProximo).size();
    const qsizetype Cabe = 127 - Resto;
    // Below 4 there is no room for one character and the dots; the status goes back whole and
    // MontarTooltip cuts the end of the text.
    if (AStatus.size() <= Cabe || Cabe < 4)
        return AStatus;
    return AStatus.left(Cabe - 3) + u"..."_s;
}

void TControladorTray::DefinirTooltip(const QString &AStatus, const QString &AProximo)
{
    FTooltip = MontarTooltip(AStatus, AProximo);
    if (FTrayAtivo && FIcone)
        FIcone->setToolTip(FTooltip);
}

void TControladorTray::MostrarBalao(const QString &ATitulo, const QString &AMensagem, TTipoBalao ATipoIcone)
{
    if (!FTrayAtivo || !FIcone)
        return;
    const QString Titulo = ATitulo.left(KTituloMax);
    const QString Texto = AMensagem.left(KTextoMax);
    FIcone->showMessage(Titulo, Texto,
                        ATipoIcone == TTipoBalao::Aviso ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                        KDuracaoBalaoMs);
    emit BalaoMostrado(Titulo, Texto, ATipoIcone);
}

void TControladorTray::WMTrayIcon(QSystemTrayIcon::ActivationReason AMotivo)
{
    // A double click opens the dashboard; single clicks and the middle
    // button do nothing; the right button opens the context menu (Qt pops
    // it up and MenuAbrindo fires just before).
    if (AMotivo == QSystemTrayIcon::DoubleClick)
        emit mniDashboardClick();
}

void TControladorTray::AtualizarMenuAutostart(bool AAtivo)
{
    // setChecked does not emit triggered, so updating the mark never comes back as
    // mniAutostartClick.
    FAutostart->setChecked(AAtivo);
    FAutostart->setText(LegendaAutostart(AAtivo));
}

QString TControladorTray::LegendaAutostart(bool AAtivo)
{
#ifdef Q_OS_WIN
    return AAtivo ? u"Iniciar com o Windows (ativo)"_s : u"Iniciar com o Windows"_s;
#else
    return AAtivo ? u"Iniciar com o sistema (ativo)"_s : u"Iniciar com o sistema"_s;
#endif
}

QString TControladorTray::TextoAutostartLigado()
{
#ifdef Q_OS_WIN
    return u"O sistema iniciará automaticamente com o Windows."_s;
#else
    return u"O Lumivo Backup iniciará automaticamente ao entrar no sistema."_s;
#endif
}
