#pragma once

#include "store/DmBackup.h"
#include "util/Trabalhadores.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// The "no good backup for N days" alarm. Checked at Iniciar and then once an
// hour on the owner's thread (the main thread): when the newest "SUCESSO" run
// started more than N days ago (ALERTA_DIAS_SEM_BACKUP; 0 = off) — or there
// is none and the settings row was created more than N days ago — the alarm
// is on. Turning on, and once a day while it stays on, it calls the balloon
// callback, writes one AVISO/AGENDADOR entry and sends one e-mail (when the
// e-mail is switched on). A check that finds a good run turns it off.
class TAlarmeBackup : public QObject
{
    Q_OBJECT
public:
    using TBalao = std::function<void(const QString &ATexto)>;

    explicit TAlarmeBackup(QObject *AParent = nullptr);
    ~TAlarmeBackup() override;

    // Checks now and every hour from then on.
    void Iniciar();
    void Parar();
    // One check now (also right after a run has ended, so a good run clears
    // the alarm at once).
    void Verificar();

    void DefinirBalao(TBalao ABalao) { FBalao = std::move(ABalao); }

    // State for the dashboard.
    bool Ativo() const { return FAtivo; }
    QString Texto() const { return FTexto; }

    // Waits for the e-mails being sent (program end, tests).
    bool AguardarEnvios(int AMaxMs) const { return FEnvios.Aguardar(AMaxMs); }

    // "Nenhum backup bem-sucedido há N dias!"
    static QString TextoAlerta(int ADias);
    // The rule itself: true when the alarm should be on at AAgora.
    static bool SemBackupBom(const TDmBackup::TSituacaoBackups &ASituacao, const QDateTime &AAgora);

    static constexpr int KIntervaloMs = 3600 * 1000;

signals:
    // The alarm turned on or off (dashboard strip).
    void EstadoMudou(bool AAtivo, const QString &ATexto);

private:
    void Disparar(const QString &ATexto);
    void Registrar(const QString &ANivel, const QString &AMensagem, const QString &ADetalhe);

    QTimer FTimer;
    TBalao FBalao;
    bool FAtivo = false;
    QString FTexto;
    QDate FUltimoDisparo;
    TTrabalhadores FEnvios{u"AlarmeBackup"_s};
};
