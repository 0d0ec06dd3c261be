/*
 * Turns the engine's two callbacks into Qt signals and keeps the latest message, percentage and
 * running state for code that asks between signals. Both callbacks capture their arguments by
 * value, because the handlers may run after the callback has returned.
 */
#include "ui/comum/AvisosRun.h"

#include "engine/execucao/SvcBackup.h"
#include "util/Trabalhadores.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

TAvisosRun::TAvisosRun(QObject *AParent) : QObject(AParent) {}

TAvisosRun *TAvisosRun::Instancia()
{
    static TAvisosRun *GInstancia = nullptr;
    if (!GInstancia)
        GInstancia = new TAvisosRun(QCoreApplication::instance());
    return GInstancia;
}

void TAvisosRun::Conectar(TSvcBackup *AMotor)
{
    if (!AMotor)
        return;
    AMotor->SetOnProgresso([this](const QString &AMensagem, int APercentual) {
        NaThreadDe(this, [this, AMensagem, APercentual] { AoProgresso(AMensagem, APercentual); });
    });
    AMotor->SetOnFim([this](int AIdHistorico, bool ASucesso) {
        NaThreadDe(this, [this, AIdHistorico, ASucesso] { AoFim(AIdHistorico, ASucesso); });
    });
}

void TAvisosRun::AoProgresso(const QString &AMensagem, int APercentual)
{
    // The engine gives no separate start event, so the first progress after an idle period opens
    // the run. The clock starts before RunIniciado so that slots can already read Decorrido.
    if (!FEmAndamento) {
        FEmAndamento = true;
        FRelogio.start();
        emit RunIniciado();
    }
    FMensagem = AMensagem;
    FPercentual = APercentual;
    emit Progresso(AMensagem, APercentual);
}

void TAvisosRun::AoFim(int AIdHistorico, bool ASucesso)
{
    // The state is reset before the signal, so a slot of RunTerminado already sees no run going
    // and the next progress opens a new one.
    FEmAndamento = false;
    FMensagem.clear();
    FPercentual = 0;
    emit RunTerminado(AIdHistorico, ASucesso);
}
