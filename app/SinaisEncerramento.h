#pragma once

#include <QObject>

// Turns the system's requests to end the program (SIGTERM, SIGINT, SIGHUP on
// Linux; the end of the session on Windows) into a normal quit of the event
// loop, so that the ordinary shutdown runs and writes its end entry.
class TSinaisEncerramento : public QObject
{
    Q_OBJECT
public:
    explicit TSinaisEncerramento(QObject *AParent = nullptr);
    ~TSinaisEncerramento() override;

    // Called first thing in main, before any thread starts.
    static void BloquearCedo();

signals:
    void EncerramentoPedido();
};
