#include "scheduler/SvcAgendador.h"

#include "engine/SvcBackup.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"
#include "util/Relogio.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QTime>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

using namespace Qt::StringLiterals;

TSvcAgendador *SvcAgendador = nullptr;

namespace {

constexpr int KIntervaloMs = 30000;
// A row is due from 90 seconds before to 90 seconds after its time.
constexpr int KToleranciaSegundos = 90;
// No scheduled run closer than this to the last run this watcher started.
constexpr qint64 KIntervaloMinimoMs = 2 * 60 * 1000;

std::atomic<int> GWorkers{0};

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

// The scheduled moment of a row on a date; a row whose time does not exist
// is an error of the caller's data, not a row to skip.
QDateTime HorarioNoDia(const QDate &AData, int AHora, int AMinuto)
{
    if (!QTime::isValid(AHora, AMinuto, 0))
        throw EErroLumivo(u"Horário de agendamento inválido: %1:%2."_s.arg(AHora).arg(AMinuto));
    return QDateTime(AData, QTime(AHora, AMinuto));
}

QString DoisDigitos(int AValor)
{
    return u"%1"_s.arg(AValor, 2, 10, QLatin1Char('0'));
}

// Reads of the shared set by row number, so the walk never moves the cursor
// of a window that may be showing the same set.
struct TLinhaAgendamento {
    bool Ativo = false;
    int DiaSemana = 0;
    int Hora = 0;
    int Minuto = 0;
};

TLinhaAgendamento LerLinha(const TRowSet &ASet, int ALinha)
{
    TLinhaAgendamento L;
    L.Ativo = ASet.ValorLinha(ALinha, u"ATIVO"_s).toString() == u"S"_s;
    L.DiaSemana = ASet.ValorLinha(ALinha, u"DIA_SEMANA"_s).toInt();
    L.Hora = ASet.ValorLinha(ALinha, u"HORA"_s).toInt();
    L.Minuto = ASet.ValorLinha(ALinha, u"MINUTO"_s).toInt();
    return L;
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
struct TSvcAgendador::TResultadoRun {
    enum class TTipo { Sucesso, Falha, Erro };
    TTipo Tipo = TTipo::Falha;
    int QtdArquivos = 0;
    QString Erro;
};

// State shared by the watcher and its workers. A worker may outlive the
// watcher (the program can close while the engine is still stopping), so it
// never holds the watcher itself: it reaches it through Dono, which the
// destructor clears under the mutex before the object goes away.
struct TSvcAgendador::TCompartilhado {
    std::mutex Mutex;
    std::condition_variable Cv;
    TSvcAgendador *Dono = nullptr;
    int Workers = 0;   // workers of this watcher not finished yet

    // Worker thread: hands the result to the main thread and waits until the
    // main thread has taken it. The hand-back is an ordinary queued call, and
    // the wait ends also when the watcher is destroyed: a blocking queued call
    // would hang for good if the main loop stopped running at shutdown, while
    // a queued call whose receiver dies is simply dropped by Qt.
    static void Devolver(const std::shared_ptr<TCompartilhado> &AComp, const TResultadoRun &AResultado)
    {
        std::unique_lock<std::mutex> L(AComp->Mutex);
        if (!AComp->Dono)
            return;
        auto Feito = std::make_shared<bool>(false);   // guarded by Mutex
        const bool Postado = QMetaObject::invokeMethod(
            AComp->Dono,
            [AComp, Feito, AResultado] {
                // Main thread; the receiver is alive or this call would not run.
                TSvcAgendador *Dono = nullptr;
                {
                    std::lock_guard<std::mutex> G(AComp->Mutex);
                    Dono = AComp->Dono;
                }
                if (Dono)
                    Dono->ConcluirRun(AResultado);
                {
                    std::lock_guard<std::mutex> G(AComp->Mutex);
                    *Feito = true;
                }
                AComp->Cv.notify_all();
            },
            Qt::QueuedConnection);
        if (!Postado)
            return;
        // Wakes AguardarRunPendente, which delivers the call at shutdown.
        AComp->Cv.notify_all();
        AComp->Cv.wait(L, [&] { return *Feito || !AComp->Dono; });
    }
};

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
    {
        std::lock_guard<std::mutex> L(FCompartilhado->Mutex);
        FCompartilhado->Dono = nullptr;
    }
    FCompartilhado->Cv.notify_all();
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
    DmBackup->GravarLog(u"INFO"_s, u"AGENDADOR"_s, u"Agendador iniciado. Verificação a cada 30 segundos."_s,
                        QString(), 0);
    ForcarVerificacao();
}

void TSvcAgendador::Parar()
{
    // A run in progress goes on; only the checks stop.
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
    // Errors of a check (the database) reach the program's error report; a
    // slot must not let them into the event loop, and the timer keeps going.
    try {
        VerificarHorario();
    } catch (const std::exception &E) {
        qWarning().noquote() << u"Agendador:"_s << MensagemDaExcecao(E);
    } catch (...) {
        qWarning().noquote() << u"Agendador: erro desconhecido na verificação."_s;
    }
}

void TSvcAgendador::VerificarHorario()
{
    if (FExecutando)
        return;
    const QDateTime Agora = TRelogio::Agora();
    FUltimaVerificacao = Agora;
    if (VerificarBackupPerdido())
        return;
    THorarioIniciado Horario;
    if (ProcurarHorarioDevido(Agora, &Horario)) {
        MarcarHorarioIniciado(Horario);
        ExecutarBackupAsync(u"AGENDAMENTO"_s);
    }
}

bool TSvcAgendador::DeveExecutarAgora()
{
    return ProcurarHorarioDevido(TRelogio::Agora(), nullptr);
}

bool TSvcAgendador::ProcurarHorarioDevido(const QDateTime &AAgora, THorarioIniciado *AHorario)
{
    if (FUltimoBackupExecutado.isValid() && qAbs(FUltimoBackupExecutado.msecsTo(AAgora)) < KIntervaloMinimoMs)
        return false;
    const int Hoje = DiaSemana(AAgora.date());
    GarantirAgendamentosCarregados();
    const TRowSet &Set = DmBackup->cdsAgendamentos;
    for (int I = 0; I < Set.RecordCount(); ++I) {
        const TLinhaAgendamento Linha = LerLinha(Set, I);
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
    // Slots of earlier dates can no longer be due.
    FHorariosIniciados.removeIf([&](const THorarioIniciado &H) { return H.Data < AHorario.Data; });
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
    if (!DmBackup->LerConfig().AsFlag(u"MISSED_BACKUP"_s))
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
        const TLinhaAgendamento Linha = LerLinha(Set, I);
        if (!Linha.Ativo || Linha.DiaSemana != Hoje)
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
    Notificar(u"INICIO"_s, u"Iniciando backup automático..."_s);

    std::shared_ptr<TCompartilhado> Comp = FCompartilhado;
    {
        std::lock_guard<std::mutex> L(Comp->Mutex);
        ++Comp->Workers;
    }
    ++GWorkers;
    auto Trabalho = [Comp, Executar = FExecutar, Contar = FQtdArquivos, Disparo = ADisparadoPor] {
        TResultadoRun R;
        try {
            if (Executar(Disparo)) {
                R.Tipo = TResultadoRun::TTipo::Sucesso;
                R.QtdArquivos = Contar();
            } else {
                R.Tipo = TResultadoRun::TTipo::Falha;
            }
        } catch (const std::exception &E) {
            R.Tipo = TResultadoRun::TTipo::Erro;
            R.Erro = MensagemDaExcecao(E);
        } catch (...) {
            R.Tipo = TResultadoRun::TTipo::Erro;
            R.Erro = u"erro desconhecido."_s;
        }
        TCompartilhado::Devolver(Comp, R);
        {
            std::lock_guard<std::mutex> L(Comp->Mutex);
            --Comp->Workers;
        }
        Comp->Cv.notify_all();
        --GWorkers;
    };
    try {
        std::thread(std::move(Trabalho)).detach();
    } catch (const std::system_error &E) {
        // No thread, no run: undo and report it like any failed start.
        {
            std::lock_guard<std::mutex> L(Comp->Mutex);
            --Comp->Workers;
        }
        --GWorkers;
        TResultadoRun R;
        R.Tipo = TResultadoRun::TTipo::Erro;
        R.Erro = QString::fromLocal8Bit(E.what());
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
        Notificar(u"FALHA"_s, u"Backup falhou. Verifique o histórico e os logs."_s);
        break;
    case TResultadoRun::TTipo::Erro:
        Notificar(u"FALHA"_s, u"Erro inesperado: "_s + AResultado.Erro);
        break;
    }
}

bool TSvcAgendador::AguardarRunPendente(int AMaxMs)
{
    const QDeadlineTimer Prazo(AMaxMs);
    for (;;) {
        // Delivers only this watcher's queued calls (the hand-back), without
        // running the rest of the event loop during shutdown.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        std::unique_lock<std::mutex> L(FCompartilhado->Mutex);
        if (FCompartilhado->Workers == 0)
            return true;
        if (Prazo.hasExpired())
            return false;
        const qint64 Resta = Prazo.remainingTime();
        const qint64 Espera = Resta < 0 ? 20 : std::clamp<qint64>(Resta, 1, 20);
        FCompartilhado->Cv.wait_for(L, std::chrono::milliseconds(Espera));
    }
}

int TSvcAgendador::WorkersEmAndamento()
{
    return GWorkers.load();
}

void TSvcAgendador::Notificar(const QString &ATipo, const QString &AMensagem)
{
    if (!FOnNotificacao)
        return;
    // A tray that fails to show a balloon must not leave a run half started.
    try {
        FOnNotificacao(ATipo, AMensagem);
    } catch (const std::exception &E) {
        qWarning().noquote() << u"Agendador: notificação falhou:"_s << MensagemDaExcecao(E);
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
        const TLinhaAgendamento Linha = LerLinha(Set, I);
        if (!Linha.Ativo)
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
