#include "scheduler/AlarmeBackup.h"

#include "notify/SvcEmail.h"
#include "notify/SvcMonitoramento.h"
#include "util/ErroLumivo.h"
#include "util/Relogio.h"

using namespace Qt::StringLiterals;

TAlarmeBackup::TAlarmeBackup(QObject *AParent) : QObject(AParent)
{
    FTimer.setInterval(KIntervaloMs);
    connect(&FTimer, &QTimer::timeout, this, &TAlarmeBackup::Verificar);
}

TAlarmeBackup::~TAlarmeBackup()
{
    FTimer.stop();
}

void TAlarmeBackup::Iniciar()
{
    Verificar();
    FTimer.start();
}

void TAlarmeBackup::Parar()
{
    FTimer.stop();
}

QString TAlarmeBackup::TextoAlerta(int ADias)
{
    return u"Nenhum backup bem-sucedido há %1 dias!"_s.arg(ADias);
}

bool TAlarmeBackup::SemBackupBom(const TDmBackup::TSituacaoBackups &ASituacao, const QDateTime &AAgora)
{
    if (ASituacao.DiasAlerta <= 0)
        return false;
    // Without any good run the count starts when the program was configured
    // for the first time: a fresh installation is not an emergency.
    const QDateTime Desde = ASituacao.UltimoSucesso.isValid() ? ASituacao.UltimoSucesso
                                                              : ASituacao.PrimeiraConfiguracao;
    if (!Desde.isValid())
        return false;
    return Desde.addDays(ASituacao.DiasAlerta) < AAgora;
}

void TAlarmeBackup::Registrar(const QString &ANivel, const QString &AMensagem, const QString &ADetalhe)
{
    try {
        if (DmBackup)
            DmBackup->GravarLog(ANivel, u"AGENDADOR"_s, AMensagem, ADetalhe, 0);
    } catch (const std::exception &E) {
        qWarning("Alarme de backup: log não gravado: %s", qUtf8Printable(MensagemDaExcecao(E)));
    }
}

void TAlarmeBackup::Verificar()
{
    if (!DmBackup)
        return;
    TDmBackup::TSituacaoBackups Situacao;
    try {
        Situacao = DmBackup->LerSituacaoBackups();
    } catch (const std::exception &E) {
        Registrar(u"ERRO"_s, u"Erro ao verificar backups bem-sucedidos: "_s + MensagemDaExcecao(E),
                  ClasseDaExcecao(E));
        return;
    }
    const QDateTime Agora = TRelogio::Agora();
    if (!SemBackupBom(Situacao, Agora)) {
        FUltimoDisparo = QDate();
        if (FAtivo) {
            FAtivo = false;
            FTexto.clear();
            emit EstadoMudou(false, QString());
        }
        return;
    }
    const QString Texto = TextoAlerta(Situacao.DiasAlerta);
    if (!FAtivo || FTexto != Texto) {
        FAtivo = true;
        FTexto = Texto;
        emit EstadoMudou(true, Texto);
    }
    if (FUltimoDisparo == Agora.date())
        return;
    FUltimoDisparo = Agora.date();
    Disparar(Texto);
}

void TAlarmeBackup::Disparar(const QString &ATexto)
{
    Registrar(u"AVISO"_s, ATexto, QString());
    if (FBalao)
        FBalao(ATexto);
    // SMTP blocks: the message leaves from a worker; the e-mail service reads
    // its own settings (switched off = nothing sent) and logs the outcome.
    if (SvcEmail)
        FEnvios.Iniciar([ATexto] { SvcEmail->EnviarAlertaSemBackup(ATexto); });
    // The outside monitor hears of it too (once a day, like the e-mail).
    FEnvios.Iniciar([ATexto] { TSvcMonitoramento::AvisarAlarme(ATexto); });
}
