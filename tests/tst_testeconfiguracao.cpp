// The settings tests ("Testar") against real peers: Firebird's isql on a
// database made by the creation script, on a missing file, on a file that is
// no database and on a port where no server listens; rclone with a local
// remote and with a remote that is not configured; folders that can or
// cannot take the next archive. And the output capture they rely on.

#include "engine/banco/TesteBanco.h"
#include "engine/destinos/TesteDestino.h"
#include "support/BancoTeste.h"
#include "util/ProcessoExterno.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Returns true only when the file opened and the whole of ADados was accepted. WriteOnly truncates
// an existing file, and F closes on return, so another program can read the path straight after
// the call.
bool Gravar(const QString &ACaminho, const QByteArray &ADados)
{
    QFile F(ACaminho);
    return F.open(QIODevice::WriteOnly) && F.write(ADados) == ADados.size();
}

// A loopback port where nothing listens (taken and given back).
quint16 PortaFechada()
{
    // Returns 0 when a step fails, which the caller must check. The socket is bound but never put
    // into listen, so a connection to the port is refused.
    const int S = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port asks the kernel for a free port of its choice, which getsockname then
    // reads back into the same structure.
    sockaddr_in A = {};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t T = sizeof A;
    quint16 P = 0;
    if (S >= 0 && ::bind(S, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0
        && ::getsockname(S, reinterpret_cast<sockaddr *>(&A), &T) == 0)
        P = ntohs(A.sin_port);
    // Runs on failure too: a socket that was created but could not be bound still has to be
    // closed.
    if (S >= 0)
        ::close(S);
    return P;
}

// Root writes anywhere, whatever the permissions say: a read-only (or tiny)
// folder is then a tmpfs mounted in this thread's own mount namespace.
bool MontarTmpfs(const QString &APasta, const char *AOpcoes, unsigned long AFlags)
{
    // The namespace is left only once per process. The flag is set after both steps worked, so a
    // failed attempt is tried again on the next call.
    static bool Separado = false;
    if (!Separado) {
        // A new namespace can still share mount events with the one it was copied from. Making the
        // whole tree private keeps the tmpfs mounts below out of the rest of the system. Without
        // the privilege to do this the function returns false and the test is skipped.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        Separado = true;
    }
    return ::mount("tmpfs", QFile::encodeName(APasta).constData(), "tmpfs", AFlags, AOpcoes) == 0;
}

} // namespace

// initTestCase runs first and leaves the shared folder, the path of gbak and a real database for
// the other slots. Each slot named with _data feeds its rows to the slot of the same name, one
// call per row.
class TstTesteConfiguracao : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QString FGbak;
    QString FBanco;

private slots:
    void initTestCase()
    {
        // Searched in PATH; the result is empty when gbak is not installed. A failure in
        // initTestCase stops the remaining tests from running.
        FGbak = QStandardPaths::findExecutable(u"gbak"_s);
        QVERIFY2(!FGbak.isEmpty(), "gbak (firebird3.0-utils) is needed");
        FBanco = FDir.filePath(u"erp.fdb"_s);
        QString Erro;
        QVERIFY2(TBancoTeste::CriarBanco(FBanco, &Erro), qPrintable(Erro));
        // Two files that are no database: a line of text, and 65,536 bytes of 'x', so that being
        // too short is not the only reason for a refusal.
        QVERIFY(Gravar(FDir.filePath(u"texto.fdb"_s), "isto não é um banco\n"));
        QVERIFY(Gravar(FDir.filePath(u"lixo.fdb"_s), QByteArray(64 * 1024, 'x')));
    }

    void capturaSaidaEErros()
    {
        QByteArray Saida;
        const TResultadoProcesso R = TProcessoExterno::ExecutarCapturando(
            u"/bin/sh"_s, {u"-c"_s, u"echo saída; echo erro >&2; exit 3"_s}, {}, 10000, Saida);
        // A program that ran and ended with code 3 still counts as started; the code is reported
        // separately.
        QVERIFY(R.Iniciou);
        QCOMPARE(R.CodigoSaida, 3);
        // Both streams land in one buffer in the order they were written. The comparison is made
        // in UTF-8 bytes, 12 in total, because "í" takes two.
        QCOMPARE(Saida, QByteArray("saída\nerro\n"));
        // Only the first bytes are kept.
        TProcessoExterno::ExecutarCapturando(u"/bin/sh"_s, {u"-c"_s, u"head -c 100000 /dev/zero"_s}, {}, 10000, Saida, 10);
        // Saida still held the 12 bytes of the first call. Exactly 10 shows that the limit cuts
        // the 100,000 bytes and that the buffer is replaced, not appended to.
        QCOMPARE(Saida.size(), 10);
    }

    void banco_data()
    {
        QTest::addColumn<QString>("Arquivo");
        QTest::addColumn<bool>("ComHost");
        QTest::addColumn<bool>("Ok");
        QTest::addColumn<QString>("Trecho");
        QTest::newRow("arquivo direto") << u"erp.fdb"_s << false << true << u"banco Firebird aberto"_s;
        QTest::newRow("arquivo ausente") << u"nao-existe.fdb"_s << false << false << u"Arquivo do banco não encontrado"_s;
        QTest::newRow("texto curto") << u"texto.fdb"_s << false << false << u"não é um banco de dados Firebird"_s;
        QTest::newRow("arquivo qualquer") << u"lixo.fdb"_s << false << false << u"não é um banco de dados Firebird"_s;
        // The file of this row is the good one, so only the connection can be what fails.
        QTest::newRow("servidor ausente") << u"erp.fdb"_s << true << false << u"Servidor Firebird não acessível"_s;
    }

    void banco()
    {
        QFETCH(QString, Arquivo);
        QFETCH(bool, ComHost);
        QFETCH(bool, Ok);
        QFETCH(QString, Trecho);
        TBancoErp B;
        B.Banco = FDir.filePath(Arquivo);
        B.Usuario = u"SYSDBA"_s;
        // Wrong on purpose. The direct row must succeed all the same, since a file opened without
        // a server is not checked against the password.
        B.Senha = u"senha errada"_s;
        if (ComHost) {
            B.Host = u"127.0.0.1"_s;
            B.Porta = PortaFechada();
            // Zero means PortaFechada got no port, and the row would then test something else.
            QVERIFY(B.Porta != 0);
        }
        const TRespostaTeste R = TTesteBanco::Testar(FGbak, B);
        QVERIFY2(R.Ok == Ok, qPrintable(R.Texto));
        QVERIFY2(R.Texto.contains(Trecho), qPrintable(R.Texto));
        // An empty host is explained: the file is opened here, directly.
        QCOMPARE(R.Texto.contains(u"Host vazio"_s), !ComHost);
        // The message must name the port that was tried. It changes from run to run, so it cannot
        // be part of the expected text in the table.
        if (ComHost)
            QVERIFY2(R.Texto.contains(QString::number(B.Porta)), qPrintable(R.Texto));
    }

    void gbakAusenteNaoTestaNada()
    {
        // The database exists and is valid, so the missing gbak is the only possible cause of the
        // failure.
        TBancoErp B;
        B.Banco = FBanco;
        const TRespostaTeste R = TTesteBanco::Testar(FDir.filePath(u"sem/gbak"_s), B);
        QVERIFY(!R.Ok);
        QVERIFY2(R.Texto.contains(u"GBak não encontrado"_s), qPrintable(R.Texto));
    }

    // The password reaches isql through its environment, never its command
    // line (readable by every user of the machine): an isql beside the gbak
    // that records what it was given.
    void senhaSoNoAmbiente()
    {
        QTemporaryDir Pasta;
        const QString Gbak = Pasta.filePath(u"gbak"_s);
        const QString Isql = Pasta.filePath(u"isql-fb"_s);
        const QString Registro = Pasta.filePath(u"registro"_s);
        // This file gets no execute permission: it only marks the folder in which isql is looked
        // for.
        QVERIFY(Gravar(Gbak, "#!/bin/sh\n"));
        // The script writes one argument per line, then the password from ISC_PASSWORD as the last
        // line. What it prints at the end is the answer that Testar has to accept as a database
        // that opened.
        QVERIFY(Gravar(Isql, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$REGISTRO\"\necho \"SENHA=$ISC_PASSWORD\" >> "
                             "\"$REGISTRO\"\necho 'ODS=12.0 PAGINA=8192'\n"));
        // A newly written file has no execute bit, and without it the script could not be started.
        QFile::setPermissions(Isql, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script learns where to write from this variable, which it inherits through Testar.
        qputenv("REGISTRO", QFile::encodeName(Registro));
        TBancoErp B;
        B.Banco = u"/dados/erp.fdb"_s;
        B.Host = u"servidor"_s;
        B.Porta = 3051;
        B.Usuario = u"SYSDBA"_s;
        B.Senha = u"s3gr3d0 x"_s;
        const TRespostaTeste R = TTesteBanco::Testar(Gbak, B);
        // Removed before the first check, because a failing check returns from the slot and would
        // leave the variable set for later tests.
        qunsetenv("REGISTRO");
        QVERIFY2(R.Ok, qPrintable(R.Texto));
        QFile F(Registro);
        QVERIFY(F.open(QIODevice::ReadOnly));
        const QStringList Linhas = QString::fromUtf8(F.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(Linhas.last(), u"SENHA=s3gr3d0 x"_s);
        QVERIFY(Linhas.contains(u"servidor/3051:/dados/erp.fdb"_s));
        // Stops before the last line, the one place where the password is expected. Searching for
        // the part before the space also finds a password that was split into two arguments.
        for (qsizetype I = 0; I + 1 < Linhas.size(); ++I)
            QVERIFY2(!Linhas.at(I).contains(u"s3gr3d0"_s), qPrintable(Linhas.at(I)));
    }

    void rclone_data()
    {
        QTest::addColumn<QString>("Remoto");
        QTest::addColumn<bool>("Ok");
        QTest::addColumn<QString>("Trecho");
        QTest::newRow("remote local") << u"NUVEMTESTE:lumivo-backups"_s << true << u"acessível"_s;
        QTest::newRow("remote inexistente") << u"NAOCONFIGURADO:pasta"_s << false << u"não está configurado"_s;
        // Without a colon there is no remote name, and the message has to show the expected form.
        QTest::newRow("sem nome de remote") << u"lumivo-backups"_s << false << u"nome:pasta"_s;
        // A name that looks like an option is still the remote's name.
        QTest::newRow("parece opção") << u"--config=/tmp/x:"_s << false << u"código"_s;
    }

    void rclone()
    {
        QFETCH(QString, Remoto);
        QFETCH(bool, Ok);
        QFETCH(QString, Trecho);
        const QString Rclone = QStandardPaths::findExecutable(u"rclone"_s);
        QVERIFY2(!Rclone.isEmpty(), "rclone is needed");
        // rclone takes a remote from variables of this form, so NUVEMTESTE exists without a
        // configuration file and points at the local disk.
        qputenv("RCLONE_CONFIG_NUVEMTESTE_TYPE", "local");
        // Points at a file that is not there, so remotes configured on the machine cannot change
        // the result.
        qputenv("RCLONE_CONFIG", QFile::encodeName(FDir.filePath(u"rclone-inexistente.conf"_s)));
        const TRespostaTeste R = TTesteDestino::TestarRclone(Rclone, Remoto);
        QVERIFY2(R.Ok == Ok, qPrintable(R.Texto));
        QVERIFY2(R.Texto.contains(Trecho), qPrintable(R.Texto));
    }

    void pasta()
    {
        const QString Boa = FDir.filePath(u"destino"_s);
        QVERIFY(QDir().mkpath(Boa));
        // The second argument is the size in bytes of the last backup; 0 stands for no backup yet,
        // and the message changes with it.
        TRespostaTeste R = TTesteDestino::TestarPasta(Boa, 1000);
        QVERIFY2(R.Ok && R.Texto.contains(u"último backup"_s), qPrintable(R.Texto));
        // The trial file does not stay behind.
        QCOMPARE(QDir(Boa).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        R = TTesteDestino::TestarPasta(Boa, 0);
        QVERIFY2(R.Ok && R.Texto.contains(u"ainda não há backup"_s), qPrintable(R.Texto));
        R = TTesteDestino::TestarPasta(FDir.filePath(u"nao-existe"_s), 0);
        QVERIFY2(!R.Ok && R.Texto.contains(u"não existe"_s), qPrintable(R.Texto));
        R = TTesteDestino::TestarPasta(FBanco, 0);
        QVERIFY2(!R.Ok && R.Texto.contains(u"não é uma pasta"_s), qPrintable(R.Texto));
    }

    void pastaSomenteLeituraOuPequena()
    {
        const QString SoLeitura = FDir.filePath(u"so-leitura"_s);
        const QString Pequena = FDir.filePath(u"pequena"_s);
        QVERIFY(QDir().mkpath(SoLeitura) && QDir().mkpath(Pequena));
        // The effective user decides, as it is the one that file permissions are checked against.
        const bool Root = ::geteuid() == 0;
        if (Root) {
            if (!MontarTmpfs(SoLeitura, "size=1m", MS_RDONLY) || !MontarTmpfs(Pequena, "size=1m", 0))
                QSKIP("no private mount namespace here");
        } else {
            QFile::setPermissions(SoLeitura, QFile::ReadOwner | QFile::ExeOwner);
        }
        TRespostaTeste R = TTesteDestino::TestarPasta(SoLeitura, 0);
        QVERIFY2(!R.Ok && R.Texto.contains(u"Não é possível gravar"_s), qPrintable(R.Texto));
        // The read-only check above has already run for an ordinary user; only the size checks are
        // left out.
        if (!Root)
            QSKIP("a small file system needs root");
        // 10 MiB cannot fit in the 1 MiB file system, while the 102,400 bytes of the next call
        // can.
        R = TTesteDestino::TestarPasta(Pequena, 10LL * 1024 * 1024);
        QVERIFY2(!R.Ok && R.Texto.contains(u"menor que o tamanho do último backup"_s), qPrintable(R.Texto));
        R = TTesteDestino::TestarPasta(Pequena, 100 * 1024);
        QVERIFY2(R.Ok, qPrintable(R.Texto));
        ::umount(QFile::encodeName(SoLeitura).constData());
        ::umount(QFile::encodeName(Pequena).constData());
    }
};

// Runs without a graphical interface, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TstTesteConfiguracao)
#include "tst_testeconfiguracao.moc"
