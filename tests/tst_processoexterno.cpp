/*
 * Runs real shell scripts through TProcessoExterno and TProcessoCanal and checks how they start,
 * what they inherit and how they end. Where proof must come from inside the child, the script gets
 * a file path as an argument and writes its arguments, environment or a pid there for the test to
 * read. Those pids are looked up in /proc, which ties the tests to Linux. The limit factor is
 * shared by the whole process, so it returns to 1.0 before each test. The executable also plays
 * the program that gets killed, when main finds its environment variable set.
 */
#include "util/ProcessoExterno.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
const QString Sh = u"/bin/sh"_s;
const int LimiteFolgado = 60000;

// State letter of a process in /proc, or 0 when it no longer exists.
char EstadoProcesso(qint64 APid)
{
    QFile F(u"/proc/%1/stat"_s.arg(APid));
    if (!F.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray L = F.readAll();
    // The line looks like "123 (sh) S 1 ...". The name may itself hold spaces or ')', so the
    // search goes from the end: here ')' is at index 7 and the state at 9. A line cut short gives
    // 0, like a missing process.
    const qsizetype Fim = L.lastIndexOf(')');
    return Fim >= 0 && Fim + 2 < L.size() ? L.at(Fim + 2) : 0;
}

// A killed process stays a zombie (Z) until its parent collects it, and an orphan's new parent may
// be slow to do so. Z therefore counts as ended.
bool ProcessoTerminou(qint64 APid)
{
    const char E = EstadoProcesso(APid);
    return E == 0 || E == 'Z' || E == 'X';
}
} // namespace

class TstProcessoExterno : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row too. Without it, the 0.001 left by a timeout test would turn the
    // next 60,000 ms limit into 60 ms.
    void init() { TProcessoExterno::DefinirFatorLimite(1.0); }
    void cleanupTestCase() { TProcessoExterno::DefinirFatorLimite(1.0); }

    void codigoDeSaida_data();
    void codigoDeSaida();
    void argumentosChegamLiteralmente();
    void ambienteExtraSoNoFilho();
    void falhaAoIniciar_data();
    void falhaAoIniciar();
    void filhoIsolado_data();
    void filhoIsolado();
    void tempoEsgotadoEncerraGrupo();
    void interromperTodosEncerraGrupo();
    void saidaVolumosaNaoBloqueia_data();
    void saidaVolumosaNaoBloqueia();
    void filhoNaoSobreviveAoPrograma();
    void canalLeSaidaEGuardaErros();
    void canalEscreveEntrada();
    void canalFimDoProcesso_data();
    void canalFimDoProcesso();
};

void TstProcessoExterno::codigoDeSaida_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("codigo");
    QTest::newRow("zero") << u"exit 0"_s << 0;
    QTest::newRow("tres") << u"exit 3"_s << 3;
    // The shell signals itself and so has no exit status of its own; the result is 128 + 15 = 143.
    QTest::newRow("sinal TERM = 128+15") << u"kill -TERM $$"_s << 128 + SIGTERM;
}

void TstProcessoExterno::codigoDeSaida()
{
    QFETCH(QString, script);
    QFETCH(int, codigo);
    const TResultadoProcesso R = TProcessoExterno::Executar(Sh, {u"-c"_s, script}, {}, LimiteFolgado);
    QVERIFY(R.Iniciou);
    QCOMPARE(R.CodigoErroSistema, 0);
    QVERIFY(!R.TempoEsgotado);
    QCOMPARE(R.CodigoSaida, codigo);
}

void TstProcessoExterno::argumentosChegamLiteralmente()
{
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QString Saida = Dir.filePath(u"argv.bin"_s);
    const QStringList Esperados = {
        u"com espaço"_s, u"aspas \"duplas\" e 'simples'"_s, u"$HOME"_s, u"a;b && echo c"_s,
        u"`id` $(id)"_s, u"*"_s, QString(), u"barra\\invertida"_s, u"linha1\nlinha2"_s, u"ação"_s,
    };
    // The child writes each argument it got followed by a NUL byte.
    QStringList Args = {u"-c"_s, u"out=\"$1\"; shift; for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out\""_s,
                        u"sh"_s, Saida};
    // With sh -c, the word after the script is $0 and the next is $1, the output path. The shift
    // drops that path, so "$@" holds just the expected texts, the empty one included.
    Args += Esperados;
    const TResultadoProcesso R = TProcessoExterno::Executar(Sh, Args, {}, LimiteFolgado);
    QVERIFY(R.Iniciou);
    QCOMPARE(R.CodigoSaida, 0);

    QFile F(Saida);
    QVERIFY(F.open(QIODevice::ReadOnly));
    QByteArray Dados = F.readAll();
    QVERIFY(Dados.endsWith('\0'));
    // The last NUL would make split return one more, empty, part, which would look like a second
    // empty argument.
    Dados.chop(1);
    QStringList Recebidos;
    for (const QByteArray &Parte : Dados.split('\0'))
        Recebidos << QString::fromUtf8(Parte);
    QCOMPARE(Recebidos, Esperados);
}

void TstProcessoExterno::ambienteExtraSoNoFilho()
{
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QString Saida = Dir.filePath(u"amb.txt"_s);
    qputenv("LUMIVO_TESTE_HERDADA", "do pai");
    qputenv("LUMIVO_TESTE_SOBREPOSTA", "original");
    const QStringList Extra = {u"LUMIVO_TESTE_EXTRA=valor com = e espaço"_s, u"LUMIVO_TESTE_SOBREPOSTA=nova"_s};
    const TResultadoProcesso R = TProcessoExterno::Executar(
        Sh,
        {u"-c"_s,
         u"printf '%s|%s|%s' \"$LUMIVO_TESTE_EXTRA\" \"$LUMIVO_TESTE_HERDADA\" \"$LUMIVO_TESTE_SOBREPOSTA\" > \"$1\""_s,
         u"sh"_s, Saida},
        Extra, LimiteFolgado);
    QVERIFY(R.Iniciou);
    QCOMPARE(R.CodigoSaida, 0);
    QFile F(Saida);
    QVERIFY(F.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(F.readAll()), u"valor com = e espaço|do pai|nova"_s);

    QVERIFY(!qEnvironmentVariableIsSet("LUMIVO_TESTE_EXTRA"));
    QCOMPARE(qEnvironmentVariable("LUMIVO_TESTE_SOBREPOSTA"), u"original"_s);
    qunsetenv("LUMIVO_TESTE_HERDADA");
    qunsetenv("LUMIVO_TESTE_SOBREPOSTA");
}

void TstProcessoExterno::falhaAoIniciar_data()
{
    QTest::addColumn<QString>("programa");
    QTest::addColumn<int>("erro");
    QTest::newRow("caminho inexistente") << u"/nao/existe/gbak"_s << int(ENOENT);
    QTest::newRow("nome fora do PATH") << u"lumivo-programa-inexistente"_s << int(ENOENT);
    // A marker, not a path: the test creates the file in its own temporary folder and puts the
    // real path here.
    QTest::newRow("arquivo sem permissão de execução") << u"sem-x"_s << int(EACCES);
}

void TstProcessoExterno::falhaAoIniciar()
{
    QFETCH(QString, programa);
    QFETCH(int, erro);
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    if (programa == u"sem-x"_s) {
        programa = Dir.filePath(u"script.sh"_s);
        QFile F(programa);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write("#!/bin/sh\nexit 0\n");
        F.close();
        // Mode 0644 has no execute bit for anyone, so starting the file gives EACCES even to root.
        QVERIFY(F.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                 | QFileDevice::ReadOther));
    }
    const TResultadoProcesso R = TProcessoExterno::Executar(programa, {u"-v"_s}, {}, LimiteFolgado);
    // A failed start comes back as an errno with Iniciou false, so it can't be mistaken for a
    // program that ran and returned some code.
    QVERIFY(!R.Iniciou);
    QCOMPARE(R.CodigoErroSistema, erro);
    QVERIFY(!R.TempoEsgotado);
}

void TstProcessoExterno::filhoIsolado_data()
{
    QTest::addColumn<QString>("script");
    // Each script exits 0 only when the child is set up as it should be.
    QTest::newRow("entrada é /dev/null") << u"cat; [ \"$(readlink /proc/self/fd/0)\" = /dev/null ]"_s;
    // $$ is the shell itself. Inside $( ) the standard output is a pipe, so /proc/self/fd/1 would
    // name that pipe and not what the shell was given.
    QTest::newRow("saídas vão para /dev/null")
        << u"[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && [ \"$(readlink /proc/$$/fd/2)\" = /dev/null ]"_s;
    QTest::newRow("descritor do pai não herdado") << u"! [ -e /proc/$$/fd/$LUMIVO_FD_ABERTO ]"_s;
    // Field 5 of stat is the process group; it equals the pid only when the child leads its own
    // group, which lets grandchildren be ended along with it.
    QTest::newRow("grupo de processos próprio") << u"[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ]"_s;
    // grep replaces the shell and a signal mask survives exec, so /proc/self/status shows the mask
    // the child started with. Only zeros means no signal is blocked.
    QTest::newRow("máscara de sinais limpa") << u"exec grep -q '^SigBlk:[[:space:]]*0*$' /proc/self/status"_s;
}

void TstProcessoExterno::filhoIsolado()
{
    QFETCH(QString, script);
    // A descriptor opened without close-on-exec and a blocked signal in the caller.
    const int Fd = ::open("/dev/null", O_RDONLY);
    // A number from 0 to 2 would be one of the child's standard streams, open there anyway, and
    // the inheritance row would fail for the wrong reason.
    QVERIFY(Fd > 2);
    sigset_t Bloquear, Anterior;
    sigemptyset(&Bloquear);
    sigaddset(&Bloquear, SIGUSR1);
    // A new process takes the mask of the thread that creates it, so this block would reach the
    // child unless Executar clears it.
    pthread_sigmask(SIG_BLOCK, &Bloquear, &Anterior);

    const TResultadoProcesso R = TProcessoExterno::Executar(
        Sh, {u"-c"_s, script}, {u"LUMIVO_FD_ABERTO=%1"_s.arg(Fd)}, LimiteFolgado);

    // Restored before the checks, since a failing QVERIFY returns at once and would leave SIGUSR1
    // blocked for later tests.
    pthread_sigmask(SIG_SETMASK, &Anterior, nullptr);
    ::close(Fd);
    QVERIFY(R.Iniciou);
    QVERIFY(!R.TempoEsgotado);
    QCOMPARE(R.CodigoSaida, 0);
}

void TstProcessoExterno::tempoEsgotadoEncerraGrupo()
{
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QString ArqPid = Dir.filePath(u"neto.pid"_s);
    // 30 minutes shortened to 1.8 s; the shell starts a grandchild and waits for it.
    TProcessoExterno::DefinirFatorLimite(0.001);
    const TResultadoProcesso R = TProcessoExterno::Executar(
        Sh, {u"-c"_s, u"sleep 30 & echo $! > \"$1\"; wait"_s, u"sh"_s, ArqPid}, {}, 30 * 60 * 1000);
    QVERIFY(R.Iniciou);
    QVERIFY(R.TempoEsgotado);
    // A program ended by the limit or an interruption reports 1, not 128 plus a signal;
    // TempoEsgotado and Interrompido tell the cause.
    QCOMPARE(R.CodigoSaida, 1);

    QFile F(ArqPid);
    QVERIFY(F.open(QIODevice::ReadOnly));
    bool Ok = false;
    const qint64 PidNeto = F.readAll().trimmed().toLongLong(&Ok);
    QVERIFY(Ok && PidNeto > 0);
    // The 5 s are well below the sleep's 30, so a grandchild that survived can't pass by ending on
    // its own.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessoTerminou(PidNeto), 5000);
}

void TstProcessoExterno::interromperTodosEncerraGrupo()
{
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QString ArqPid = Dir.filePath(u"neto.pid"_s);
    TResultadoProcesso R;
    // Executar blocks its caller, so it runs in a thread while this one interrupts it. R is read
    // only after the join.
    std::thread Trabalho([&] {
        R = TProcessoExterno::Executar(Sh, {u"-c"_s, u"sleep 30 & echo $! > \"$1\"; wait"_s, u"sh"_s, ArqPid},
                                       {}, LimiteFolgado);
    });
    // The shell's redirection creates the file empty before echo fills it, so the wait is for
    // content, not existence.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ArqPid).size() > 0, 10000);
    TProcessoExterno::InterromperTodos();
    Trabalho.join();
    QVERIFY(R.Iniciou);
    QVERIFY(R.Interrompido);
    QVERIFY(!R.TempoEsgotado);
    QCOMPARE(R.CodigoSaida, 1);

    QFile F(ArqPid);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const qint64 PidNeto = F.readAll().trimmed().toLongLong();
    QVERIFY(PidNeto > 0);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessoTerminou(PidNeto), 5000);

    // Only the programs running at that moment are ended.
    const TResultadoProcesso Depois = TProcessoExterno::Executar(Sh, {u"-c"_s, u"exit 4"_s}, {}, LimiteFolgado);
    QVERIFY(!Depois.Interrompido);
    QCOMPARE(Depois.CodigoSaida, 4);
}

void TstProcessoExterno::saidaVolumosaNaoBloqueia_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("stdout") << u"head -c 16000000 /dev/zero"_s;
    QTest::newRow("stderr") << u"head -c 16000000 /dev/zero >&2"_s;
}

void TstProcessoExterno::saidaVolumosaNaoBloqueia()
{
    QFETCH(QString, script);
    const TResultadoProcesso R = TProcessoExterno::Executar(Sh, {u"-c"_s, script}, {}, LimiteFolgado);
    QVERIFY(R.Iniciou);
    QVERIFY(!R.TempoEsgotado);
    QCOMPARE(R.CodigoSaida, 0);
}

// A program killed with SIGKILL (no chance to clean up) must not leave its
// outside program running: this test binary, started again as that program,
// runs a long child and is killed.
void TstProcessoExterno::filhoNaoSobreviveAoPrograma()
{
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QString ArqPid = Dir.filePath(u"filho.pid"_s);
    QProcess Programa;
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    Amb.insert(u"LUMIVO_TESTE_PROGRAMA_PAI"_s, ArqPid);
    Programa.setProcessEnvironment(Amb);
    Programa.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(Programa.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ArqPid).size() > 0, 20000);
    QFile F(ArqPid);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const qint64 PidFilho = F.readAll().trimmed().toLongLong();
    QVERIFY(PidFilho > 0);
    // Checked alive first, so that its end further down can be put down to the kill.
    QVERIFY(!ProcessoTerminou(PidFilho));

    Programa.kill();
    QVERIFY(Programa.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(ProcessoTerminou(PidFilho), 10000);
}

int main(int argc, char **argv)
{
    // Started by filhoNaoSobreviveAoPrograma: run a child that would live a
    // minute, telling its pid through the given file.
    const QString ArqPid = qEnvironmentVariable("LUMIVO_TESTE_PROGRAMA_PAI");
    if (!ArqPid.isEmpty()) {
        // exec keeps the pid just written, so the file names the sleep itself, with no shell in
        // between.
        TProcessoExterno::Executar(Sh, {u"-c"_s, u"echo $$ > \"$1\"; exec sleep 60"_s, u"sh"_s, ArqPid}, {}, -1);
        return 0;
    }
    QCoreApplication App(argc, argv);
    TstProcessoExterno Teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Teste, argc, argv);
}
// The output read through the channel is the program's output byte for
// byte, in blocks of any size; its standard error (larger than the pipe, so
// a program that writes both at once must not block) ends up in the bounded
// buffer, its tail kept; the exit code is the program's.
void TstProcessoExterno::canalLeSaidaEGuardaErros()
{
    // tee keeps a copy of the random bytes it passes on, for comparison. The wait lets the
    // background loop finish, so "fim" is the last line on standard error.
    const QString Script = u"i=0; while [ $i -lt 2000 ]; do echo \"linha de erro $i\" >&2; i=$((i+1)); done & "
                           "head -c 3000000 /dev/urandom | tee \"$1\"; wait; echo fim >&2; exit 5"_s;
    QTemporaryDir Dir;
    const QString Copia = Dir.filePath(u"saida.bin"_s);
    TProcessoCanal Canal(Sh, {u"-c"_s, Script, u"sh"_s, Copia}, {}, LimiteFolgado,
                         TProcessoCanal::TSentido::Leitura, 4096);
    QVERIFY(Canal.Iniciar());
    QByteArray Lido;
    // 777 doesn't divide the output: 3,000,000 = 3861 * 777 + 3, so full blocks would still leave
    // a short one at the end.
    QByteArray Bloco(777, Qt::Uninitialized);
    for (;;) {
        const qint64 N = Canal.read(Bloco.data(), Bloco.size());
        QVERIFY(N >= 0);
        if (N == 0)
            break;
        Lido.append(Bloco.constData(), N);
    }
    const TResultadoProcesso R = Canal.Concluir();
    QVERIFY(R.Iniciou);
    QCOMPARE(R.CodigoSaida, 5);
    QFile F(Copia);
    QVERIFY(F.open(QIODevice::ReadOnly));
    QCOMPARE(Lido.size(), 3000000);
    QVERIFY(Lido == F.readAll());
    QVERIFY(Canal.Erros().size() <= 4096);
    QVERIFY2(Canal.Erros().endsWith("fim\n"), Canal.Erros().right(200).constData());
    QVERIFY(Canal.Erros().contains("linha de erro 1999"));
}

// What is written through the channel becomes the program's standard input,
// whole; a program that stops reading makes the write fail instead of
// stopping this process with SIGPIPE.
void TstProcessoExterno::canalEscreveEntrada()
{
    QTemporaryDir Dir;
    const QString Copia = Dir.filePath(u"entrada.bin"_s);
    QByteArray Dados(5000000, Qt::Uninitialized);
    // The values repeat every 251 bytes, out of step with powers of two: 65,536 leaves 25 when
    // divided by 251. Two blocks of that size in the wrong order would show in the comparison.
    for (qsizetype I = 0; I < Dados.size(); ++I)
        Dados[I] = char((I * 131) % 251);
    {
        TProcessoCanal Canal(Sh, {u"-c"_s, u"cat > \"$1\""_s, u"sh"_s, Copia}, {}, LimiteFolgado,
                             TProcessoCanal::TSentido::Escrita);
        QVERIFY(Canal.Iniciar());
        QCOMPARE(Canal.write(Dados), Dados.size());
        // cat ends only at the end of its input, so Concluir has to close the writing side for the
        // program to reach exit code 0.
        const TResultadoProcesso R = Canal.Concluir();
        QCOMPARE(R.CodigoSaida, 0);
        QFile F(Copia);
        QVERIFY(F.open(QIODevice::ReadOnly));
        QVERIFY(F.readAll() == Dados);
    }
    TProcessoCanal Curto(Sh, {u"-c"_s, u"head -c 10 > /dev/null; exit 3"_s}, {}, LimiteFolgado,
                         TProcessoCanal::TSentido::Escrita);
    QVERIFY(Curto.Iniciar());
    // The data far exceeds what head reads and the pipe holds, so the write is still going when
    // the reader is gone. The result is -1, not a partial count, and Concluir still gives the
    // shell's own code.
    QCOMPARE(Curto.write(Dados), qint64(-1));
    QCOMPARE(Curto.Concluir().CodigoSaida, 3);
}

// How a streamed program may end: the limit passes while it writes nothing
// (the read ends, the group is ended), it is interrupted, or the reader
// stops early and the program, still writing, is ended by the closed pipe.
void TstProcessoExterno::canalFimDoProcesso_data()
{
    QTest::addColumn<QString>("fim");
    QTest::newRow("tempo esgotado") << u"tempo"_s;
    QTest::newRow("interrompido") << u"interrompido"_s;
    QTest::newRow("leitor desiste") << u"leitor"_s;
}

void TstProcessoExterno::canalFimDoProcesso()
{
    QFETCH(QString, fim);
    QTemporaryDir Dir;
    const QString ArqPid = Dir.filePath(u"neto.pid"_s);
    // In the "leitor" case exec keeps the written pid, so it names cat. In the others the sleep
    // inherits the output pipe and would hold it open for 30 s if only the shell were ended.
    const QString Script = fim == u"leitor"_s ? u"echo $$ > \"$1\"; exec cat /dev/zero"_s
                                              : u"echo parte; sleep 30 & echo $! > \"$1\"; wait"_s;
    if (fim == u"tempo"_s)
        TProcessoExterno::DefinirFatorLimite(0.001);
    TProcessoCanal Canal(Sh, {u"-c"_s, Script, u"sh"_s, ArqPid}, {}, fim == u"tempo"_s ? 30 * 60 * 1000 : LimiteFolgado,
                         TProcessoCanal::TSentido::Leitura);
    QVERIFY(Canal.Iniciar());
    QByteArray Bloco(4096, Qt::Uninitialized);
    // Takes "parte" out of the pipe, so the later read finds nothing and has to wait for the
    // timeout or the interruption.
    QVERIFY(Canal.read(Bloco.data(), Bloco.size()) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ArqPid).size() > 0, 10000);
    std::thread Interromper;
    if (fim == u"interrompido"_s)
        Interromper = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            TProcessoExterno::InterromperTodos();
        });
    if (fim != u"leitor"_s)
        QCOMPARE(Canal.read(Bloco.data(), Bloco.size()), qint64(0));
    const TResultadoProcesso R = Canal.Concluir();
    if (Interromper.joinable())
        Interromper.join();
    QVERIFY(R.Iniciou);
    QCOMPARE(R.TempoEsgotado, fim == u"tempo"_s);
    QCOMPARE(R.Interrompido, fim == u"interrompido"_s);
    // Nothing reads any more, so cat's writing meets the closed pipe: 128 + 13 = 141. Both flags
    // stay false, as neither the limit nor an interruption ended it.
    if (fim == u"leitor"_s)
        QCOMPARE(R.CodigoSaida, 128 + SIGPIPE);
    else
        QCOMPARE(R.CodigoSaida, 1);
    QFile F(ArqPid);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const qint64 Pid = F.readAll().trimmed().toLongLong();
    QVERIFY(Pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessoTerminou(Pid), 5000);
}

#include "tst_processoexterno.moc"
