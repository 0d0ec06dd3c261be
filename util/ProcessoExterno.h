#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>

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

// An outside program with one standard handle joined to this device: in
// Leitura its standard output is read here as it writes it, in Escrita what
// is written here becomes its standard input. The other handle goes to the
// null device; its standard error is kept in a bounded buffer (the last
// AMaxErros bytes) for the log. The limit, the interruption by
// InterromperTodos and the process group are those of Executar: when the
// limit passes, the program is ended and the device reaches its end (a read
// gives 0, a write fails). Used from one worker thread, no event loop.
class TProcessoCanal : public QIODevice
{
public:
    enum class TSentido { Leitura, Escrita };

    TProcessoCanal(const QString &APrograma, const QStringList &AArgumentos, const QStringList &AAmbienteExtra,
                   int ALimiteMs, TSentido ASentido, qint64 AMaxErros = 64 * 1024);
    // Ends a program still running (with its process group) and waits for it.
    ~TProcessoCanal() override;
    TProcessoCanal(const TProcessoCanal &) = delete;
    TProcessoCanal &operator=(const TProcessoCanal &) = delete;

    // Starts the program and opens the device; false when it could not be
    // started (Concluir tells why).
    bool Iniciar();
    // Closes this side of the channel (a program still writing gets a broken
    // pipe, one reading gets its end of input), keeps what it writes to its
    // standard error and waits for its end within the limit. Called once.
    TResultadoProcesso Concluir();
    // The end of what the program wrote to its standard error.
    QByteArray Erros() const;

    bool isSequential() const override { return true; }

protected:
    // Blocks until data comes, the program closes its output (0) or the
    // limit passes (0, the program ended).
    qint64 readData(char *AData, qint64 AMax) override;
    qint64 writeData(const char *AData, qint64 ATam) override;

private:
    struct TDados;
    std::unique_ptr<TDados> D;
};
