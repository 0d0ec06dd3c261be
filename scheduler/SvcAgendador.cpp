#include "scheduler/SvcAgendador.h"

#include "engine/execucao/SvcBackup.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"
#include "util/Relogio.h"
#include "util/Trabalhadores.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTime>
#include <exception>
#include <mutex>

using namespace Qt::StringLiterals;

TSvcAgendador *SvcAgendador = nullptr;

namespace {

constexpr int KIntervaloMs = 30000;
// A row is due from 90 seconds before to 90 seconds after its time.
constexpr int KToleranciaSegundos = 90;
// No scheduled run closer than this to the last run this watcher started.
constexpr qint64 KIntervaloMinimoMs = 2 * 60 * 1000;
// The same error of the timer's checks is logged at most once in this time.
constexpr qint64 KIntervaloErroMs = 60 * 60 * 1000;
constexpr qsizetype KMaxMensagemLog = 2000;

QString NomeDiaSemana(int ADia)
{
    static const QStringList KNomes = {u"Domingo"_s,      u"Segunda-feira"_s, u"Terça-feira"_s, u"Quarta-feira"_s,
                                       u"Quinta-feira"_s, u"Sexta-feira"_s,   u"Sábado"_s};
    return KNomes.value(ADia);
}

int DiaSemana(const QDate &AData)
{
    return AData.dayOfWeek() % 7;   // 0 = Sunday .. 6 = Saturday
}

QString MensagemHorarioInvalido(int AHora, int AMinuto)
{
    return u"Horário de agendamento inválido: %1:%2."_s.arg(AHora).arg(AMinuto);
}

// The scheduled moment of a row on a date; a row whose time does not exist
// is an error of the caller's data, not a row to skip.
QDateTime HorarioNoDia(const QDate &AData, int AHora, int AMinuto)
{
    if (!QTime::isValid(AHora, AMinuto, 0))
        throw EErroLumivo(MensagemHorarioInvalido(AHora, AMinuto));
    return QDateTime(AData, QTime(AHora, AMinuto));
}

QString DoisDigitos(int AValor)
{
    return u"%1"_s.arg(AValor, 2, 10, QLatin1Char('0'));
}

// Reads of the shared set by row number, so the walk never moves the cursor
// of a window that may be showing the same set.
TAgendamentoConfig LerLinha(const TRowSet &ASet, int ALinha)
{
    return TLeituraConfiguracao::LerAgendamento(ASet, ALinha);
}

TExecutorBackup ExecutorPadrao()
{
    return [](const QString &ADisparadoPor) {
        if (!SvcBackup)
            throw EErroLumivo(u"Motor de backup não iniciado."_s);
        return SvcBackup->ExecutarBackup(ADisparadoPor);
    };
}

TContadorArquivos ContadorPadrao()
{
    return [] { return SvcBackup ? SvcBackup->QtdArquivos() : 0; };
}

} // namespace

// What a worker brings back to the main thread.
namespace {

// The size check's findings of the engine's last run, joined (empty when
// none or when they cannot be read). On the run's worker thread.
QString MotivoDasAnomalias()
{
    if (!SvcBackup || !DmBackup || SvcBackup->UltimoIdHistorico() <= 0)
        return QString();
    try {
        return DmBackup->LerAnomalias(SvcBackup->UltimoIdHistorico()).Mensagens.join(u" "_s);
    } catch (const std::exception &E) {
        qWarning("Agendador: anomalias não lidas: %s", qUtf8Printable(MensagemDaExcecao(E)));
        return QString();
    }
}

} // namespace

struct TSvcAgendador::TResultadoRun {
    enum class TTipo { Sucesso, Falha, Erro };
    TTipo Tipo = TTipo::Falha;
    int QtdArquivos = 0;
    QString Erro;
};

// One error met by a check: its text (the key of the once-an-hour rule) and
// the error itself, raised again to a caller that asked for the check.
struct TSvcAgendador::TErroVerificacao {
    QString Mensagem;
    std::exception_ptr Excecao;
};

// The watcher as its workers see it. A worker may outlive the watcher (the
// program can close while the engine is still stopping), so it reaches the
// watcher only through Dono, which the destructor clears under the mutex:
// a hand-back is either posted before that (and then dropped with the
// watcher's pending events) or not posted at all.
struct TSvcAgendador::TCompartilhado {
    std::mutex Mutex;
    TSvcAgendador *Dono = nullptr;
};

namespace {

// The run workers of every watcher of the process.
TTrabalhadores &Corridas()
{
    static TTrabalhadores GCorridas(u"Agendador"_s);
    return GCorridas;
}

} // namespace

TSvcAgendador::TErroVerificacao TSvcAgendador::ErroAtual()
{
    const std::exception_ptr P = std::current_exception();
    try {
        std::rethrow_exception(P);
    } catch (const std::exception &E) {
        return {MensagemDaExcecao(E), P};
    } catch (...) {
        return {u"erro desconhecido na verificação do agendamento."_s, P};
    }
}

TSvcAgendador::TSvcAgendador(QObject *AParent)
    : QObject(AParent), FExecutar(ExecutorPadrao()), FQtdArquivos(ContadorPadrao()),
      FCompartilhado(std::make_shared<TCompartilhado>())
{
    FCompartilhado->Dono = this;
    FTimer.setInterval(KIntervaloMs);
    connect(&FTimer, &QTimer::timeout, this, &TSvcAgendador::AoTemporizador);
}

TSvcAgendador::~TSvcAgendador()
{
    FTimer.stop();
    FAtivo = false;
    // A worker still running ends without handing back; a hand-back already
    // queued is dropped with this object's pending events.
    std::lock_guard<std::mutex> L(FCompartilhado->Mutex);
    FCompartilhado->Dono = nullptr;
}

void TSvcAgendador::SetMotor(TExecutorBackup AExecutar, TContadorArquivos AQtdArquivos)
{
    FExecutar = AExecutar ? std::move(AExecutar) : ExecutorPadrao();
    FQtdArquivos = AQtdArquivos ? std::move(AQtdArquivos) : ContadorPadrao();
}

void TSvcAgendador::Iniciar()
{
    if (FAtivo)
        return;
    FAtivo = true;
    FTimer.start();
    // The watcher is on whatever happens below: a broken row or a failed
    // log write is reported to the caller, and the timer keeps checking.
    std::exception_ptr Erro;
    try {
        DmBackup->GravarLog(u"INFO"_s, u"AGENDADOR"_s, u"Agendador iniciado. Verificação a cada 30 segundos."_s,
                            QString(), 0);
    } catch (...) {
        Erro = std::current_exception();
    }
    try {
        ForcarVerificacao();
    } catch (...) {
        if (!Erro)
            Erro = std::current_exception();
    }
    if (Erro)
        std::rethrow_exception(Erro);
}

void TSvcAgendador::Parar()
{
    // A run in progress goes on; only the checks stop. The log entry comes
    // last, so a failed write leaves the watcher stopped.
    FTimer.stop();
    FAtivo = false;
    DmBackup->GravarLog(u"INFO"_s, u"AGENDADOR"_s, u"Agendador parado."_s, QString(), 0);
}

void TSvcAgendador::ForcarVerificacao()
{
    FUltimaVerificacao = QDateTime();
    VerificarHorario();
}

void TSvcAgendador::AoTemporizador()
{
    // Nothing may leave a timer slot: every error of the check goes to the
    // event log and the timer keeps going.
    QList<TErroVerificacao> Erros;
    try {
        Verificar(Erros);
    } catch (...) {
        Erros << ErroAtual();
    }
    for (const TErroVerificacao &E : std::as_const(Erros))
        RegistrarErro(E.Mensagem);
}

void TSvcAgendador::VerificarHorario()
{
    QList<TErroVerificacao> Erros;
    Verificar(Erros);
    if (Erros.isEmpty())
        return;
    // The caller reports the first error; the timer will not repeat it
    // within the hour. Any further ones go to the event log here.
    FErrosRegistrados.insert(Erros.first().Mensagem, TRelogio::Agora());
    for (qsizetype I = 1; I < Erros.size(); ++I)
        RegistrarErro(Erros.at(I).Mensagem);
    std::rethrow_exception(Erros.first().Excecao);
}

void TSvcAgendador::Verificar(QList<TErroVerificacao> &AErros)
{
    if (FExecutando)
        return;
    const QDateTime Agora = TRelogio::Agora();
    FUltimaVerificacao = Agora;
    ConferirLinhas(AErros);
    if (RecuperarPerdido(AErros))
        return;
    THorarioIniciado Horario;
    bool Devido = false;
    try {
        Devido = ProcurarHorarioDevido(Agora, &Horario);
    } catch (...) {
        AErros << ErroAtual();
    }
    if (Devido) {
        MarcarHorarioIniciado(Horario);
        ExecutarBackupAsync(u"AGENDAMENTO"_s);
    }
}

// Active rows whose time does not exist are errors of the stored schedule:
// they are named (whatever their weekday) and otherwise never match.
void TSvcAgendador::ConferirLinhas(QList<TErroVerificacao> &AErros)
{
    try {
        GarantirAgendamentosCarregados();
    } catch (...) {
        AErros << ErroAtual();
        return;
    }
    const TRowSet &Set = DmBackup->cdsAgendamentos;
    for (int I = 0; I < Set.RecordCount(); ++I) {
        const TAgendamentoConfig Linha = LerLinha(Set, I);
        if (Linha.Ativo && !QTime::isValid(Linha.Hora, Linha.Minuto, 0)) {
            const EErroLumivo Erro(MensagemHorarioInvalido(Linha.Hora, Linha.Minuto));
            AErros << TErroVerificacao{Erro.Mensagem(), std::make_exception_ptr(Erro)};
        }
    }
}

// The catch-up as one step of a check: a failure to read what it needs is
// an error of the check, and the scheduled rows are still looked at.
bool TSvcAgendador::RecuperarPerdido(QList<TErroVerificacao> &AErros)
{
    try {
        return VerificarBackupPerdido();
    } catch (...) {
        AErros << ErroAtual();
        return false;
    }
}

bool TSvcAgendador::ErroJaRegistrado(const QString &AMensagem, const QDateTime &AAgora)
{
    // Entries older than an hour, or dated after now (the clock was set
    // back), no longer hold their message back.
    FErrosRegistrados.removeIf([&](const QHash<QString, QDateTime>::iterator &It) {
        const qint64 Idade = It.value().msecsTo(AAgora);
        return Idade < 0 || Idade >= KIntervaloErroMs;
    });
    return FErrosRegistrados.contains(AMensagem);
}

void TSvcAgendador::RegistrarErro(const QString &AMensagem)
{
    const QDateTime Agora = TRelogio::Agora();
    if (ErroJaRegistrado(AMensagem, Agora))
        return;
    FErrosRegistrados.insert(AMensagem, Agora);
    try {
        DmBackup->GravarLog(u"ERRO"_s, u"AGENDADOR"_s, AMensagem.left(KMaxMensagemLog), QString(), 0);
    } catch (const std::exception &E) {
        // The event log itself is unavailable: standard error is all that is left.
        qWarning().noquote() << u"Agendador:"_s << AMensagem << u"(log indisponível:"_s
                             << MensagemDaExcecao(E) + u")"_s;
    } catch (...) {
        qWarning().noquote() << u"Agendador:"_s << AMensagem << u"(log indisponível)"_s;
    }
}

bool TSvcAgendador::DeveExecutarAgora()
{
    return ProcurarHorarioDevido(TRelogio::Agora(), nullptr);
}

bool TSvcAgendador::ProcurarHorarioDevido(const QDateTime &AAgora, THorarioIniciado *AHorario)
{
    // Slots of any other date than today can no longer be due, and one of a
    // later date (the clock was ahead and has been corrected) must not hide
    // the real slot when that date comes.
    FHorariosIniciados.removeIf([&](const THorarioIniciado &H) { return H.Data != AAgora.date(); });
    // A start dated after now was taken by a clock that was ahead and has
    // been set back since: it holds no pause, also not when the clock
    // reaches that moment again.
    if (FPausaDesde.isValid() && FPausaDesde > AAgora)
        FPausaDesde = QDateTime();
    if (FPausaDesde.isValid() && FPausaDesde.msecsTo(AAgora) < KIntervaloMinimoMs)
        return false;
    const int Hoje = DiaSemana(AAgora.date());
    GarantirAgendamentosCarregados();
    const TRowSet &Set = DmBackup->cdsAgendamentos;
    for (int I = 0; I < Set.RecordCount(); ++I) {
        const TAgendamentoConfig Linha = LerLinha(Set, I);
        if (!Linha.Ativo || Linha.DiaSemana != Hoje || !HorarioCoincide(Linha.Hora, Linha.Minuto, AAgora))
            continue;
        // The window is 3 minutes wide and the pause after a run only 2: a
        // run that ends quickly would let a later check inside the same
        // window start the same row again. A row's slot on a date starts at
        // most one run, so a slot this watcher already started is skipped.
        const THorarioIniciado Horario{AAgora.date(), Linha.DiaSemana, Linha.Hora, Linha.Minuto};
        if (FHorariosIniciados.contains(Horario))
            continue;
        if (AHorario)
            *AHorario = Horario;
        return true;
    }
    return false;
}

void TSvcAgendador::MarcarHorarioIniciado(const THorarioIniciado &AHorario)
{
    FHorariosIniciados.removeIf([&](const THorarioIniciado &H) { return H.Data != AHorario.Data; });
    FHorariosIniciados.insert(AHorario);
}

bool TSvcAgendador::HorarioCoincide(int AHora, int AMinuto, const QDateTime &AAgora)
{
    const QTime T = AAgora.time();
    const int Agora = T.hour() * 3600 + T.minute() * 60 + T.second();
    const int Agendado = AHora * 3600 + AMinuto * 60;
    return qAbs(Agora - Agendado) <= KToleranciaSegundos;
}

bool TSvcAgendador::VerificarBackupPerdido()
{
    // Only the flag is read: the whole settings row would open the
    // protected passwords on every check.
    if (!DmBackup->MissedBackupAtivo())
        return false;
    // Once this watcher has run a backup there is nothing left to catch up.
    if (FUltimoBackupExecutado.isValid())
        return false;
    const QDateTime Ultimo = DmBackup->UltimoBackup();
    if (!Ultimo.isValid())
        return false;
    const QDateTime Agora = TRelogio::Agora();
    if (Ultimo.date() == Agora.date())
        return false;
    const int Hoje = DiaSemana(Agora.date());
    GarantirAgendamentosCarregados();
    const TRowSet &Set = DmBackup->cdsAgendamentos;
    for (int I = 0; I < Set.RecordCount(); ++I) {
        const TAgendamentoConfig Linha = LerLinha(Set, I);
        // A row whose time does not exist is named by the check and skipped
        // here, so it cannot stop the rows after it.
        if (!Linha.Ativo || Linha.DiaSemana != Hoje || !QTime::isValid(Linha.Hora, Linha.Minuto, 0))
            continue;
        const QDateTime Agendado = HorarioNoDia(Agora.date(), Linha.Hora, Linha.Minuto);
        if (Agora > Agendado && Ultimo < Agendado) {
            DmBackup->GravarLog(u"AVISO"_s, u"AGENDADOR"_s,
                                u"Missed backup detectado! Agendado: %1:%2 | Último backup: %3"_s
                                    .arg(DoisDigitos(Linha.Hora), DoisDigitos(Linha.Minuto),
                                         Ultimo.toString(u"dd/MM/yyyy hh:mm"_s)),
                                QString(), 0);
            Notificar(u"MISSED"_s, u"Backup perdido detectado. Executando agora..."_s);
            // The caught-up run stands for this row's slot of today.
            MarcarHorarioIniciado({Agora.date(), Linha.DiaSemana, Linha.Hora, Linha.Minuto});
            ExecutarBackupAsync(u"MISSED"_s);
            return true;
        }
    }
    return false;
}

void TSvcAgendador::ExecutarBackupAsync(const QString &ADisparadoPor)
{
    FExecutando = true;
    FUltimoBackupExecutado = TRelogio::Agora();
    FPausaDesde = FUltimoBackupExecutado;
    Notificar(u"INICIO"_s, u"Iniciando backup automático..."_s);

    std::shared_ptr<TCompartilhado> Comp = FCompartilhado;
    auto Trabalho = [Comp, Executar = FExecutar, Contar = FQtdArquivos, Disparo = ADisparadoPor] {
        TResultadoRun R;
        try {
            if (Executar(Disparo)) {
                R.Tipo = TResultadoRun::TTipo::Sucesso;
                R.QtdArquivos = Contar();
            } else {
                R.Tipo = TResultadoRun::TTipo::Falha;
                R.Erro = MotivoDasAnomalias();
            }
        } catch (const std::exception &E) {
            R.Tipo = TResultadoRun::TTipo::Erro;
            R.Erro = MensagemDaExcecao(E);
        } catch (...) {
            R.Tipo = TResultadoRun::TTipo::Erro;
            R.Erro = u"erro desconhecido."_s;
        }
        // Posted while the watcher is known to be alive; the worker does
        // not wait for the main thread, so a main loop that has stopped
        // (shutdown) can never hold it.
        std::lock_guard<std::mutex> L(Comp->Mutex);
        if (TSvcAgendador *Dono = Comp->Dono)
            NaThreadDe(Dono, [Dono, R] { Dono->ConcluirRun(R); });
    };
    try {
        Corridas().Iniciar(std::move(Trabalho));
    } catch (const std::exception &E) {
        // No thread, no run: reported like any failed start.
        TResultadoRun R;
        R.Tipo = TResultadoRun::TTipo::Erro;
        R.Erro = MensagemDaExcecao(E);
        ConcluirRun(R);
    }
}

void TSvcAgendador::ConcluirRun(const TResultadoRun &AResultado)
{
    FExecutando = false;
    switch (AResultado.Tipo) {
    case TResultadoRun::TTipo::Sucesso:
        Notificar(u"SUCESSO"_s, u"Backup concluído com sucesso! (%1 arquivos)"_s.arg(AResultado.QtdArquivos));
        break;
    case TResultadoRun::TTipo::Falha:
        // A copy made but far smaller than usual says why.
        Notificar(u"FALHA"_s, AResultado.Erro.isEmpty() ? u"Backup falhou. Verifique o histórico e os logs."_s
                                                        : u"Backup incompleto: "_s + AResultado.Erro);
        break;
    case TResultadoRun::TTipo::Erro:
        Notificar(u"FALHA"_s, u"Erro inesperado: "_s + AResultado.Erro);
        break;
    }
}

bool TSvcAgendador::AguardarRunPendente(int AMaxMs)
{
    const bool SemWorkers = Corridas().Aguardar(AMaxMs);
    // A finished worker has posted its hand-back: deliver only this
    // watcher's queued calls, without running the rest of the event loop
    // during shutdown.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return SemWorkers && !FExecutando;
}

int TSvcAgendador::WorkersEmAndamento()
{
    return Corridas().EmAndamento();
}

void TSvcAgendador::Notificar(const QString &ATipo, const QString &AMensagem)
{
    if (!FOnNotificacao)
        return;
    // A tray that fails to show a balloon must not leave a run half started.
    try {
        FOnNotificacao(ATipo, AMensagem);
    } catch (const std::exception &E) {
        RegistrarErro(u"Notificação do agendador falhou: "_s + MensagemDaExcecao(E));
    } catch (...) {
        RegistrarErro(u"Notificação do agendador falhou: erro desconhecido."_s);
    }
}

void TSvcAgendador::GarantirAgendamentosCarregados()
{
    // The set is loaded once; after that a window that saves the schedule
    // reloads it, so the watcher never throws away unsaved edits.
    if (!DmBackup->cdsAgendamentos.Ativo())
        DmBackup->CarregarAgendamentos();
}

QDateTime TSvcAgendador::ProximoHorario()
{
    GarantirAgendamentosCarregados();
    const QDateTime Agora = TRelogio::Agora();
    const QDate Hoje = Agora.date();
    const int DiaHoje = DiaSemana(Hoje);
    const TRowSet &Set = DmBackup->cdsAgendamentos;
    QDateTime Melhor;
    qint64 MelhorDistancia = 0;
    for (int I = 0; I < Set.RecordCount(); ++I) {
        const TAgendamentoConfig Linha = LerLinha(Set, I);
        // A row whose time does not exist has no next time; the checks name
        // it in the event log.
        if (!Linha.Ativo || !QTime::isValid(Linha.Hora, Linha.Minuto, 0))
            continue;
        int Dias = Linha.DiaSemana - DiaHoje;
        if (Dias < 0)
            Dias += 7;
        QDateTime Candidato = HorarioNoDia(Hoje.addDays(Dias), Linha.Hora, Linha.Minuto);
        if (Candidato <= Agora)
            Candidato = Candidato.addDays(7);
        const qint64 Distancia = Agora.secsTo(Candidato);
        if (!Melhor.isValid() || Distancia < MelhorDistancia) {
            Melhor = Candidato;
            MelhorDistancia = Distancia;
        }
    }
    return Melhor;
}

QString TSvcAgendador::DescricaoProximoHorario()
{
    QString Descricao = u"Nenhum agendamento ativo"_s;
    const QDateTime Proximo = ProximoHorario();
    if (!Proximo.isValid())
        return Descricao;
    const QString Hora = Proximo.toString(u"hh:mm"_s);
    const qint64 Dias = TRelogio::Agora().date().daysTo(Proximo.date());
    if (Dias == 0)
        Descricao = u"Hoje às %1"_s.arg(Hora);
    else if (Dias == 1)
        Descricao = u"Amanhã (%1) às %2"_s.arg(NomeDiaSemana(DiaSemana(Proximo.date())), Hora);
    else
        Descricao = u"%1 (%2) às %3"_s.arg(NomeDiaSemana(DiaSemana(Proximo.date())),
                                           Proximo.toString(u"dd/MM"_s), Hora);
    return Descricao;
}
