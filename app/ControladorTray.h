#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

class QAction;
class QMenu;

// The program's face in the notification area: the icon with its tooltip,
// the balloons and the pop-up menu. It knows nothing of the store or the
// services; the main form fills the tooltip's lines and handles the menu's
// entries through the signals.
//
// When no tray host is there at start the icon stays absent; a host that
// appears later (a panel that restarts) is picked up by a check every 30
// seconds, and the icon is shown then.
class TControladorTray : public QObject
{
    Q_OBJECT
public:
    enum class TTipoBalao { Informacao = 1, Aviso = 2 };

    explicit TControladorTray(const QIcon &AIcone, QObject *AParent = nullptr);
    ~TControladorTray() override;

    // Adds the icon; false (and nothing shown) when no tray host is there.
    // The check for a late tray host starts either way.
    bool CriarIconeTray();
    void RemoverIconeTray();
    bool TrayAtivo() const { return FTrayAtivo; }

    // Tooltip from the status line and the next-run phrase; texts of 128
    // characters or more become their first 124 characters and "...".
    void DefinirTooltip(const QString &AStatus, const QString &AProximo);
    QString Tooltip() const { return FTooltip; }
    static QString MontarTooltip(const QString &AStatus, const QString &AProximo);
    // The status line shortened (ending in "...") so that the tooltip keeps
    // the next-run line whole; a run's progress line can be long.
    static QString StatusQueCabe(const QString &AStatus, const QString &AProximo);

    // Shows a balloon for 5000 ms while the icon is shown (title cut to 63,
    // text to 255 characters); nothing otherwise.
    void MostrarBalao(const QString &ATitulo, const QString &AMensagem, TTipoBalao ATipoIcone);

    // Check mark and caption of the start-at-log-on entry.
    void AtualizarMenuAutostart(bool AAtivo);

    // Looks for a tray host that appeared after a failed start; called by
    // the 30-second check.
    void VerificarBandeja();

    QMenu *TrayMenu() const { return FMenu; }
    QSystemTrayIcon *Icone() const { return FIcone; }

    // Caption of the start-at-log-on entry and the balloon after switching,
    // in the platform's words.
    static QString LegendaAutostart(bool AAtivo);
    static QString TextoAutostartLigado();

    // Test seam: replaces the question "is a tray host there?" for every
    // controller (an empty function restores the real question).
    static void DefinirDisponibilidade(std::function<bool()> ADisponivel);

signals:
    void mniDashboardClick();
    void mniBackupAgoraClick();
    void mniConfiguracoesClick();
    void mniHistoricoClick();
    void mniLogsClick();
    void mniRestaurarClick();
    void mniAutostartClick();
    void mniSobreClick();
    void mniFecharClick();
    // Right button released: the menu is about to open (the main form
    // re-reads the start-at-log-on state here).
    void MenuAbrindo();
    // The icon was added (at start or when a late tray host appeared).
    void IconeAdicionado(bool ATardio);
    // A balloon was handed to the tray (already cut to its widths).
    void BalaoMostrado(const QString &ATitulo, const QString &AMensagem, TTipoBalao ATipoIcone);

private:
    void MontarMenu();
    void WMTrayIcon(QSystemTrayIcon::ActivationReason AMotivo);
    static bool BandejaDisponivel();

    QIcon FIconeNormal;
    QPointer<QSystemTrayIcon> FIcone;
    QMenu *FMenu = nullptr;
    QAction *FAutostart = nullptr;
    QTimer FVerificacao;
    QString FTooltip;
    bool FTrayAtivo = false;
    bool FRemovido = false;
};
