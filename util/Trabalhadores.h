#pragma once

#include <QString>
#include <functional>
#include <memory>

class QObject;

// A group of tracked worker threads: each task runs on a thread of its own;
// the group counts the tasks still running and lets the owner wait for them
// (with a limit) without polling. A failure that escapes a task is handed to
// the process-wide failure hook (the program writes it to the event log) and
// never dropped.
//
// The group may be destroyed while tasks still run: they keep the group's
// shared state alive and simply finish; nobody waits for them any more.
class TTrabalhadores
{
public:
    using TRegistroFalha = std::function<void(const QString &AGrupo, const QString &AErro)>;

    explicit TTrabalhadores(QString ANome);
    ~TTrabalhadores();
    TTrabalhadores(const TTrabalhadores &) = delete;
    TTrabalhadores &operator=(const TTrabalhadores &) = delete;

    const QString &Nome() const;

    // Names the calling thread for the system's thread listings (the
    // group's threads carry the group's name); nothing where unsupported.
    static void NomearThreadAtual(const QString &ANome);

    // Starts the task on a new thread.
    void Iniciar(std::function<void()> ATarefa);
    // Waits until no task of the group runs, at most AMaxMs (negative = no
    // limit); true when none runs.
    bool Aguardar(int AMaxMs) const;
    int EmAndamento() const;

    // Hook for failures escaping any task of any group (any thread). The
    // default writes them to standard error.
    static void DefinirRegistroFalhas(TRegistroFalha ARegistro);
    // Hook run on every worker thread after its task and before the task
    // counts as finished: releases what the thread holds of its own (the
    // store's connection of that thread), so a waiter that returns knows the
    // thread holds nothing any more.
    static void DefinirFimDeThread(std::function<void()> AFim);

private:
    struct TEstado;
    std::shared_ptr<TEstado> FEstado;
};

// Runs AFuncao on the thread of AContexto (the main thread for windows and
// the main form) through its event loop. When AContexto is destroyed before
// that, the call is dropped.
void NaThreadDe(QObject *AContexto, std::function<void()> AFuncao);
