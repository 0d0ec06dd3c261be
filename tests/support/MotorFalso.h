#pragma once

#include "scheduler/SvcAgendador.h"

#include <QString>
#include <QStringList>
#include <memory>

// Stand-in for the backup engine behind the watcher's engine functions: it
// records each trigger, can hold a run until released, and ends it with the
// chosen result (true, false or an exception). Its state is shared with the
// functions it hands out, so a worker that outlives the test object is safe.
class TMotorFalso
{
public:
    enum class TFim { Sucesso, Falha, Excecao };

    TMotorFalso();
    ~TMotorFalso();   // releases a held run

    void DefinirResultado(TFim AFim, int AQtdArquivos = 0, const QString &AErro = QString());
    // Runs started from now on wait until Liberar.
    void Segurar();
    void Liberar();

    QStringList Chamadas() const;   // triggers, in the order the runs started
    int Retornos() const;           // runs that have returned or thrown
    // Waits (at most AMaxMs, without the event loop) until AQtd runs started.
    bool AguardarChamadas(int AQtd, int AMaxMs) const;
    // Waits (at most AMaxMs, without the event loop) until AQtd runs returned.
    bool AguardarRetornos(int AQtd, int AMaxMs) const;

    TExecutorBackup Executor() const;
    TContadorArquivos Contador() const;

private:
    struct TEstado;
    std::shared_ptr<TEstado> FEstado;
};
