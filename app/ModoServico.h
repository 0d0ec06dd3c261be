#pragma once

#include <QStringList>

// "/servico": the program on a server without a desktop. No tray and no
// window: the scheduler with its catch-up, the "no good backup" alarm, the
// failure e-mails and the CRM posts, with every event-log entry also written
// to standard error (one line each, for the system's journal). SIGTERM (or
// SIGINT) ends it cleanly: a run in progress is interrupted through the
// engine and closed as the engine closes an interrupted run; the exit code is
// then 0.
class TModoServico
{
public:
    static bool EhServico(const QStringList &AArgumentos);
    // The whole life of the service; returns the exit code.
    static int Executar(int &AArgc, char **AArgv);

    // One event-log entry as a line of standard error.
    static QString LinhaJornal(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                               const QString &ADetalhe, int AIdHistorico);
};
