#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class TSvcBackup;

// Main-thread relay of the engine's run events, for the tray and the windows.
// The engine calls its callbacks on the run's thread; they only post to this
// object, so a run never waits for a window.
class TAvisosRun : public QObject
{
    Q_OBJECT
public:
    // The relay of the process; created on first use, on the main thread.
    static TAvisosRun *Instancia();
    // Installs the relay as the engine's progress and end callbacks.
    void Conectar(TSvcBackup *AMotor);

    bool EmAndamento() const { return FEmAndamento; }
    QString UltimaMensagem() const { return FMensagem; }
    int UltimoPercentual() const { return FPercentual; }
    // Milliseconds since the run began (0 when none is going).
    qint64 Decorrido() const { return FEmAndamento ? FRelogio.elapsed() : 0; }

signals:
    void RunIniciado();
    void Progresso(const QString &AMensagem, int APercentual);
    void RunTerminado(int AIdHistorico, bool ASucesso);

private:
    explicit TAvisosRun(QObject *AParent = nullptr);
    void AoProgresso(const QString &AMensagem, int APercentual);
    void AoFim(int AIdHistorico, bool ASucesso);

    bool FEmAndamento = false;
    QString FMensagem;
    int FPercentual = 0;
    QElapsedTimer FRelogio;
};
