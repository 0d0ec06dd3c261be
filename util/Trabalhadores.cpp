/*
 * Runs each task on its own detached thread and counts the running ones, so a group can be waited
 * for. Iniciar raises the count before the thread starts; the thread runs the task, releases it,
 * calls the thread-end hook and only then lowers the count and wakes Aguardar. The count lives in
 * a shared TEstado that each thread co-owns, so threads may outlive their TTrabalhadores. The
 * failure log and the thread-end hook are common to all groups and guarded by GMutexRegistro.
 */
#include "util/Trabalhadores.h"

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

using namespace Qt::StringLiterals;

struct TTrabalhadores::TEstado {
    QString Nome;
    mutable std::mutex Mutex;
    mutable std::condition_variable Livre;
    int EmAndamento = 0;
};

namespace {
std::mutex GMutexRegistro;
TTrabalhadores::TRegistroFalha GRegistro;
std::function<void()> GFimDeThread;

// Calls a copy of the log function without the lock, and falls back to stderr when none is set or
// it throws. An exception from it must not escape, since that would end the program from a
// detached thread.
void RegistrarFalha(const QString &AGrupo, const QString &AErro)
{
    TTrabalhadores::TRegistroFalha Registro;
    {
        std::lock_guard L(GMutexRegistro);
        Registro = GRegistro;
    }
    if (Registro) {
        try {
            Registro(AGrupo, AErro);
            return;
        } catch (const std::exception &E) {
            std::fprintf(stderr, "Falha ao registrar erro de %s: %s\n", AGrupo.toUtf8().constData(), E.what());
        } catch (...) {
            std::fprintf(stderr, "Falha desconhecida ao registrar erro de %s\n", AGrupo.toUtf8().constData());
        }
    }
    std::fprintf(stderr, "Erro em %s: %s\n", AGrupo.toUtf8().constData(), AErro.toUtf8().constData());
    std::fflush(stderr);
}
} // namespace

TTrabalhadores::TTrabalhadores(QString ANome) : FEstado(std::make_shared<TEstado>())
{
    FEstado->Nome = std::move(ANome);
}

// Does not wait for running tasks; call Aguardar first when they use objects about to be
// destroyed.
TTrabalhadores::~TTrabalhadores() = default;

const QString &TTrabalhadores::Nome() const
{
    return FEstado->Nome;
}

void TTrabalhadores::NomearThreadAtual(const QString &ANome)
{
#ifdef Q_OS_LINUX
    // The system keeps 15 bytes of a thread's name: cut at a character's
    // start, so tools listing the threads show valid text.
    QByteArray Nome = ANome.toUtf8();
    qsizetype Fim = std::min<qsizetype>(Nome.size(), 15);
    // Steps back over UTF-8 continuation bytes. With 14 ASCII letters and a two-byte character,
    // byte 15 is a continuation, so the cut moves from 15 to 14.
    while (Fim > 0 && Fim < Nome.size() && (uchar(Nome[Fim]) & 0xC0) == 0x80)
        --Fim;
    Nome.truncate(Fim);
    if (!Nome.isEmpty())
        pthread_setname_np(pthread_self(), Nome.constData());
#else
    Q_UNUSED(ANome);
#endif
}

void TTrabalhadores::Iniciar(std::function<void()> ATarefa)
{
    {
        std::lock_guard L(FEstado->Mutex);
        // Counted before the thread exists, so an Aguardar right after Iniciar cannot miss the
        // task.
        ++FEstado->EmAndamento;
    }
    // The thread captures this copy and not the object itself.
    std::shared_ptr<TEstado> Estado = FEstado;
    try {
        std::thread([Estado, Tarefa = std::move(ATarefa)]() mutable {
            NomearThreadAtual(Estado->Nome);
            try {
                Tarefa();
            } catch (const std::exception &E) {
                RegistrarFalha(Estado->Nome, QString::fromUtf8(E.what()));
            } catch (...) {
                RegistrarFalha(Estado->Nome, u"erro desconhecido"_s);
            }
            // The task (and what it captured) is released before the count
            // drops, so a waiter sees every resource of the task gone.
            Tarefa = nullptr;
            std::function<void()> Fim;
            {
                std::lock_guard L(GMutexRegistro);
                Fim = GFimDeThread;
            }
            // Runs before the count drops, so a waiter also finds the hook finished.
            if (Fim) {
                try {
                    Fim();
                } catch (const std::exception &E) {
                    RegistrarFalha(Estado->Nome, QString::fromUtf8(E.what()));
                } catch (...) {
                    RegistrarFalha(Estado->Nome, u"erro desconhecido ao liberar a thread"_s);
                }
            }
            std::lock_guard L(Estado->Mutex);
            --Estado->EmAndamento;
            Estado->Livre.notify_all();
        }).detach();
    } catch (...) {
        // The thread could not be started: the count is undone and the caller gets the exception.
        std::lock_guard L(FEstado->Mutex);
        --FEstado->EmAndamento;
        FEstado->Livre.notify_all();
        throw;
    }
}

bool TTrabalhadores::Aguardar(int AMaxMs) const
{
    std::unique_lock L(FEstado->Mutex);
    // Checked again at each wake-up, so ending one of several tasks does not end the wait. A
    // negative limit waits without end, zero just tests, and false means time ran out.
    auto Pronto = [this] { return FEstado->EmAndamento == 0; };
    if (AMaxMs < 0) {
        FEstado->Livre.wait(L, Pronto);
        return true;
    }
    return FEstado->Livre.wait_for(L, std::chrono::milliseconds(AMaxMs), Pronto);
}

int TTrabalhadores::EmAndamento() const
{
    std::lock_guard L(FEstado->Mutex);
    return FEstado->EmAndamento;
}

void TTrabalhadores::DefinirRegistroFalhas(TRegistroFalha ARegistro)
{
    std::lock_guard L(GMutexRegistro);
    GRegistro = std::move(ARegistro);
}

void TTrabalhadores::DefinirFimDeThread(std::function<void()> AFim)
{
    std::lock_guard L(GMutexRegistro);
    GFimDeThread = std::move(AFim);
}

void NaThreadDe(QObject *AContexto, std::function<void()> AFuncao)
{
    if (!AContexto)
        return;
    // Queued even when called from the context's own thread: the function runs later, from that
    // thread's event loop, and is dropped if the context is destroyed first.
    QMetaObject::invokeMethod(AContexto, std::move(AFuncao), Qt::QueuedConnection);
}
