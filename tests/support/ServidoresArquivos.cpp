/*
 * Starts, watches and stops the FTP and SFTP servers the tests talk to, each a child process owned
 * by its object. A constructor prepares folders and keys, starts the process and returns once the
 * server has reported ready or failed; port 0 then means failure, with the reason in FErro.
 * TServidorPython starts the Python servers, except the one with a small disk, which like sshd is
 * launched here and watched by EsperarLinha() for its ready line. For SFTP the client's key pair
 * is made first, then Iniciar(), which TrocarChaveHost() calls again to come back on the same
 * port.
 */
#include "support/ServidoresArquivos.h"

#include "support/ComandoTeste.h"
#include "support/ServidorPython.h"
#include "support/ServidorSmtp.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
QString Script(const QString &ANome)
{
    return QStringLiteral(LUMIVO_SOURCE_DIR) + u"/tests/support/"_s + ANome;
}

// Waits up to 20 s for a line of the process that starts with APrefixo;
// what came before is kept in ASaida for the error text.
QByteArray EsperarLinha(QProcess &AProcesso, const QByteArray &APrefixo, QByteArray &ASaida)
{
    QDeadlineTimer Limite(20000);
    while (!Limite.hasExpired()) {
        // Waiting in steps of 200 ms lets a process that has died end the loop early instead of
        // using up the 20 s. Buffered lines go first, so a line written just before the exit is
        // still read.
        if (!AProcesso.canReadLine() && !AProcesso.waitForReadyRead(200)
            && AProcesso.state() == QProcess::NotRunning)
            break;
        while (AProcesso.canReadLine()) {
            const QByteArray L = AProcesso.readLine().trimmed();
            if (L.startsWith(APrefixo))
                return L;
            ASaida += L + '\n';
        }
    }
    // Picks up an unfinished last line as well, which canReadLine() does not offer.
    ASaida += AProcesso.readAll();
    return {};
}
} // namespace

TServidorFtp::TServidorFtp(const TOpcoes &AOpcoes)
{
    FRaiz = AOpcoes.Raiz.isEmpty() ? FDir.filePath(u"raiz"_s) : AOpcoes.Raiz;
    QDir().mkpath(FRaiz);
    QStringList Args = {Script(u"ftp_servidor.py"_s), u"--raiz"_s, FRaiz, u"--usuario"_s, KUsuario};
    if (!AOpcoes.Certificado.isEmpty())
        Args << u"--cert"_s << AOpcoes.Certificado << u"--chave"_s << AOpcoes.Chave;
    if (AOpcoes.CairApos > 0)
        Args << u"--cair-apos"_s << QString::number(AOpcoes.CairApos);
    for (const QString &P : AOpcoes.SomenteLeitura)
        Args << u"--somente-leitura"_s << P;
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    Amb.insert(u"SENHA_TESTE"_s, KSenha);
    if (AOpcoes.DiscoKb > 0) {
        // The server gets a mount namespace of its own: the small disk goes
        // away with it, whatever happens to the test.
        Amb.insert(u"PYTHONDONTWRITEBYTECODE"_s, u"1"_s);
        FProcesso.setProcessEnvironment(Amb);
        // sh -c takes the first argument after the script as $0, here FRaiz, and the others as $@,
        // so neither needs quoting. exec replaces the shell, so FProcesso ends up being the server
        // itself and stopping it reaches Python.
        QStringList Sh = {u"-m"_s, u"sh"_s, u"-c"_s,
                          u"mount -t tmpfs -o size=%1k tmpfs \"$0\" && exec /usr/bin/python3 \"$@\""_s.arg(AOpcoes.DiscoKb),
                          FRaiz};
        Sh << Args;
        FProcesso.start(u"unshare"_s, Sh);
        if (!FProcesso.waitForStarted(10000)) {
            FErro = FProcesso.errorString();
            return;
        }
        QByteArray Saida;
        const QByteArray L = EsperarLinha(FProcesso, "PRONTO ", Saida);
        // "PRONTO " has seven characters: "PRONTO 2121" gives 2121. The empty answer of a timeout
        // or an early exit gives 0, the error case.
        FPorta = static_cast<quint16>(L.mid(7).toUInt());
        if (FPorta == 0)
            FErro = u"servidor FTP com disco pequeno não ficou pronto: "_s + QString::fromUtf8(Saida)
                    + QString::fromUtf8(FProcesso.readAllStandardError());
        return;
    }
    FPorta = TServidorPython::Iniciar(FProcesso, Args, Amb, u"FTP"_s, FErro);
}

TServidorFtp::~TServidorFtp()
{
    TServidorPython::Parar(FProcesso);
}

bool TServidorFtp::DiscoPequenoDisponivel()
{
    // Being root does not prove that unshare is allowed, so a trial one is run with nothing to do;
    // other users skip it.
    return geteuid() == 0 && Rodar(u"unshare"_s, {u"-m"_s, u"true"_s}).Codigo == 0;
}

TServidorSftp::TServidorSftp(TModo AModo) : FModo(AModo)
{
    const QString Cliente = FDir.filePath(u"cliente"_s);
    const TResultado R = Rodar(u"ssh-keygen"_s, {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, KFraseChave, u"-f"_s, Cliente});
    if (R.Codigo != 0) {
        FErro = u"ssh-keygen: "_s + QString::fromUtf8(R.Saida);
        return;
    }
    // AuthorizedKeysFile in Iniciar() names this copy, so the key just made is the one sshd
    // accepts.
    QFile::copy(Cliente + u".pub"_s, FDir.filePath(u"autorizadas"_s));
    Iniciar();
}

TServidorSftp::~TServidorSftp()
{
    Parar();
}

QString TServidorSftp::Usuario() const
{
    return FModo == TModo::SenhaPython ? u"lumivo"_s : qEnvironmentVariable("USER", u"root"_s);
}

QString TServidorSftp::ArquivoChaveCliente() const
{
    return FDir.filePath(u"cliente"_s);
}

void TServidorSftp::Parar()
{
    if (FProcesso.state() == QProcess::NotRunning)
        return;
    if (FModo == TModo::SenhaPython) {
        TServidorPython::Parar(FProcesso);
        return;
    }
    // Asks first and kills after 5 s, so that the port is free again before Iniciar() reuses it.
    FProcesso.terminate();
    if (!FProcesso.waitForFinished(5000)) {
        FProcesso.kill();
        FProcesso.waitForFinished(5000);
    }
}

// Iniciar() makes a host key when the file is gone, hence the removal. FPorta keeps its value
// through Parar(), so a client finds the same address with another fingerprint.
bool TServidorSftp::TrocarChaveHost()
{
    Parar();
    QFile::remove(FDir.filePath(u"host"_s));
    QFile::remove(FDir.filePath(u"host.pub"_s));
    return Iniciar();
}

bool TServidorSftp::Iniciar()
{
    const QString Host = FDir.filePath(u"host"_s);
    if (!QFile::exists(Host)) {
        const TResultado R = Rodar(u"ssh-keygen"_s, {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, u""_s, u"-f"_s, Host});
        if (R.Codigo != 0) {
            FErro = u"ssh-keygen: "_s + QString::fromUtf8(R.Saida);
            return false;
        }
    }
    const TResultado Fp = Rodar(u"ssh-keygen"_s, {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, Host + u".pub"_s});
    // The line reads "256 SHA256:… comment (ED25519)"; field 1, counted from 0, is the
    // fingerprint.
    FImpressao = QString::fromUtf8(Fp.Saida).section(u' ', 1, 1);
    const quint16 Porta = FPorta != 0 ? FPorta : TServidorSmtp::PortaFechada();

    if (FModo == TModo::SenhaPython) {
        QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
        Amb.insert(u"SENHA_TESTE"_s, KSenha);
        FPorta = TServidorPython::Iniciar(FProcesso,
                                          {Script(u"sftp_servidor.py"_s), u"--raiz"_s, FDir.path(), u"--chave-host"_s,
                                           Host, u"--usuario"_s, Usuario(), u"--porta"_s, QString::number(Porta)},
                                          Amb, u"SFTP"_s, FErro);
        return FPorta != 0;
    }

    // An sshd that uses this folder for privilege separation will not start as root without it.
    QDir().mkpath(u"/run/sshd"_s);
    const QString Config = FDir.filePath(u"sshd_config"_s);
    QFile F(Config);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FErro = F.errorString();
        return false;
    }
    F.write(u"Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4\n"
            "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
            "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nLogLevel VERBOSE\n"
            "Subsystem sftp internal-sftp\n"_s
                .arg(Porta)
                .arg(Host, FDir.filePath(u"sshd.pid"_s), FDir.filePath(u"autorizadas"_s))
                .toUtf8());
    F.close();
    // With -e sshd logs to standard error, while EsperarLinha() reads standard output; merging the
    // two brings the ready line there. -D keeps sshd in the foreground, as the process FProcesso
    // holds.
    FProcesso.setProcessChannelMode(QProcess::MergedChannels);
    FProcesso.start(u"/usr/sbin/sshd"_s, {u"-D"_s, u"-e"_s, u"-f"_s, Config});
    if (!FProcesso.waitForStarted(10000)) {
        FErro = u"sshd: "_s + FProcesso.errorString();
        return false;
    }
    QByteArray Saida;
    if (!EsperarLinha(FProcesso, "Server listening on 127.0.0.1", Saida).isEmpty()) {
        FPorta = Porta;
        return true;
    }
    FErro = u"sshd não ficou pronto: "_s + QString::fromUtf8(Saida);
    return false;
}
