/*
 * Turns console control events into a Qt signal. Windows calls the handler on a thread of its own,
 * so the signal is queued to the registered instance and emitted by that object's event loop.
 */
#include "app/SinaisEncerramento.h"

#include <QCoreApplication>
#include <windows.h>

namespace {
TSinaisEncerramento *GInstancia = nullptr;

BOOL WINAPI AoControle(DWORD ATipo)
{
    if (ATipo == CTRL_CLOSE_EVENT || ATipo == CTRL_LOGOFF_EVENT || ATipo == CTRL_SHUTDOWN_EVENT ||
        ATipo == CTRL_C_EVENT || ATipo == CTRL_BREAK_EVENT) {
        if (GInstancia)
            QMetaObject::invokeMethod(GInstancia, "EncerramentoPedido", Qt::QueuedConnection);
        return TRUE;
    }
    // FALSE passes the event to the next handler in the chain.
    return FALSE;
}
} // namespace

void TSinaisEncerramento::BloquearCedo()
{
}

TSinaisEncerramento::TSinaisEncerramento(QObject *AParent) : QObject(AParent)
{
    GInstancia = this;
    SetConsoleCtrlHandler(AoControle, TRUE);
}

TSinaisEncerramento::~TSinaisEncerramento()
{
    SetConsoleCtrlHandler(AoControle, FALSE);
    GInstancia = nullptr;
}
