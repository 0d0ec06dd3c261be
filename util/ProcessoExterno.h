#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Outcome of one run of an outside program.
struct TResultadoProcesso
{
    bool Iniciou = false;        // false: the program could not be started
    int CodigoErroSistema = 0;   // when it did not start: errno (Linux) / GetLastError (Windows)
    bool TempoEsgotado = false;  // true: the limit passed and the program was ended
    int CodigoSaida = 0;         // exit code; 1 after a time-out or an interruption;
                                 // Linux: 128+signal when killed by a signal
    bool Interrompido = false;   // true: ended by InterromperTodos (CodigoSaida = 1)
};

// Runs outside programs (gbak, rclone) from plain worker threads: no shell,
// no window, no event loop. The child gets the program's own environment plus
// the extra NAME=value pairs (for the child only) and the current folder; its
// standard input and output go to the null device, so a chatty child never
// blocks on a full pipe and nothing it prints is kept.
class TProcessoExterno
{
public:
    // Starts APrograma with the arguments AArgumentos (passed as they are,
    // never through a shell) and waits at most ALimiteMs milliseconds (scaled
    // by the limit factor; a negative limit waits without end). On time-out the
    // child is ended (on Linux with its whole process group) and the result has
    // TempoEsgotado = true and CodigoSaida = 1. A program without a path is
    // looked up in PATH.
    static TResultadoProcesso Executar(const QString &APrograma, const QStringList &AArgumentos,
                                       const QStringList &AAmbienteExtra, int ALimiteMs);
    // The same, but the child's standard output and error go (together, in
    // the order written) to a private temporary file whose first
    // AMaxBytes bytes end up in ASaida. For short answers of a program
    // (a connection test), never for a long run's output.
    static TResultadoProcesso ExecutarCapturando(const QString &APrograma, const QStringList &AArgumentos,
                                                 const QStringList &AAmbienteExtra, int ALimiteMs,
                                                 QByteArray &ASaida, qint64 AMaxBytes = 64 * 1024);

    // Ends every program that an Executar call is waiting for right now (on
    // Linux with its process group); those calls return at once with
    // Interrompido = true. Calls started afterwards are not affected. Any thread.
    static void InterromperTodos();

    // Test seam: factor applied to every limit (e.g. 0.001 turns 30 minutes
    // into 1.8 seconds). Default 1.0.
    static void DefinirFatorLimite(double AFator);
    static double FatorLimite();

    // Limit actually used for ALimiteMs (negative stays negative = no limit).
    static qint64 LimiteEfetivoMs(int ALimiteMs);

private:
    // Platform part (ProcessoExterno_linux.cpp / ProcessoExterno_win.cpp).
    // AArquivoSaida: empty = output to the null device; else an existing
    // file that receives the child's output and errors.
    static TResultadoProcesso ExecutarPlataforma(const QString &APrograma, const QStringList &AArgumentos,
                                                 const QStringList &AAmbienteExtra, qint64 ALimiteMs,
                                                 const QString &AArquivoSaida);
};
