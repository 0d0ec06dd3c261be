/*
 * Imitates a backup run whose start, end and result are steered by the test. All state sits in one
 * shared block under one mutex, and the functions from Executor and Contador hold their own
 * reference to it. A run records its trigger, waits while Segurando is set, counts itself as
 * returned and then gives the chosen result. One condition variable serves starts, releases and
 * returns, so each waiter checks its own predicate.
 */
#include "support/MotorFalso.h"

#include "util/ErroLumivo.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct TMotorFalso::TEstado {
    mutable std::mutex Mutex;
    mutable std::condition_variable Cv;
    TFim Fim = TFim::Sucesso;
    int QtdArquivos = 0;
    QString Erro;
    bool Segurando = false;
    QStringList Chamadas;
    int Retornos = 0;
};

TMotorFalso::TMotorFalso() : FEstado(std::make_shared<TEstado>()) {}

TMotorFalso::~TMotorFalso()
{
    // A run still held would otherwise wait for ever, as nobody else could release it.
    Liberar();
}

void TMotorFalso::DefinirResultado(TFim AFim, int AQtdArquivos, const QString &AErro)
{
    std::lock_guard<std::mutex> L(FEstado->Mutex);
    FEstado->Fim = AFim;
    FEstado->QtdArquivos = AQtdArquivos;
    FEstado->Erro = AErro;
}

void TMotorFalso::Segurar()
{
    std::lock_guard<std::mutex> L(FEstado->Mutex);
    FEstado->Segurando = true;
}

void TMotorFalso::Liberar()
{
    {
        std::lock_guard<std::mutex> L(FEstado->Mutex);
        FEstado->Segurando = false;
    }
    FEstado->Cv.notify_all();
}

QStringList TMotorFalso::Chamadas() const
{
    std::lock_guard<std::mutex> L(FEstado->Mutex);
    return FEstado->Chamadas;
}

int TMotorFalso::Retornos() const
{
    std::lock_guard<std::mutex> L(FEstado->Mutex);
    return FEstado->Retornos;
}

// Chamadas is never cleared, so AQtd counts from construction: to wait for a second run, pass 2.
// Returns false on time-out.
bool TMotorFalso::AguardarChamadas(int AQtd, int AMaxMs) const
{
    std::unique_lock<std::mutex> L(FEstado->Mutex);
    return FEstado->Cv.wait_for(L, std::chrono::milliseconds(AMaxMs),
                                [&] { return FEstado->Chamadas.size() >= AQtd; });
}

bool TMotorFalso::AguardarRetornos(int AQtd, int AMaxMs) const
{
    std::unique_lock<std::mutex> L(FEstado->Mutex);
    return FEstado->Cv.wait_for(L, std::chrono::milliseconds(AMaxMs),
                                [&] { return FEstado->Retornos >= AQtd; });
}

TExecutorBackup TMotorFalso::Executor() const
{
    return [E = FEstado](const QString &ADisparadoPor) {
        std::unique_lock<std::mutex> L(E->Mutex);
        E->Chamadas << ADisparadoPor;
        E->Cv.notify_all();
        // The wait gives up the mutex, so the test can call DefinirResultado during a held run and
        // still decide how it ends.
        E->Cv.wait(L, [&] { return !E->Segurando; });
        ++E->Retornos;
        // L stays locked until the function is left, so a waiter woken here goes on only after the
        // result has been chosen.
        E->Cv.notify_all();
        switch (E->Fim) {
        case TFim::Sucesso:
            return true;
        case TFim::Falha:
            return false;
        case TFim::Excecao:
            break;
        }
        throw EErroArquivo(E->Erro);
    };
}

TContadorArquivos TMotorFalso::Contador() const
{
    return [E = FEstado] {
        std::lock_guard<std::mutex> L(E->Mutex);
        return E->QtdArquivos;
    };
}
