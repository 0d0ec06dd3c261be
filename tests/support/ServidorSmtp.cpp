/*
 * Runs a Python mail server as a child process and exposes what it received. The constructor
 * passes the options on and gets the port from TServidorPython; the destructor stops the script.
 * Messages and logins come back through files in the temporary folder, which Mensagens and
 * Autenticacoes read afresh on each call and Limpar deletes.
 */
#include "support/ServidorSmtp.h"
#include "support/ServidorPython.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <algorithm>

using namespace Qt::StringLiterals;

TServidorSmtp::TServidorSmtp(const TOpcoes &AOpcoes)
{
    if (!FDir.isValid()) {
        FErro = u"pasta temporária: "_s + FDir.errorString();
        return;
    }
    QStringList Args{u"" LUMIVO_SOURCE_DIR "/tests/support/smtp_servidor.py"_s, u"--pasta"_s,
                     FDir.path(), u"--porta"_s, u"0"_s};
    if (!AOpcoes.Certificado.isEmpty())
        Args << u"--cert"_s << AOpcoes.Certificado << u"--chave"_s << AOpcoes.Chave;
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    // An inherited value is dropped, so the script sees this variable only when a user is
    // configured. The password travels in the environment and thus stays out of the argument list.
    Amb.remove(u"LUMIVO_SMTP_SENHA"_s);
    if (!AOpcoes.Usuario.isEmpty()) {
        Args << u"--usuario"_s << AOpcoes.Usuario;
        Amb.insert(u"LUMIVO_SMTP_SENHA"_s, AOpcoes.Senha);
    }
    FPorta = TServidorPython::Iniciar(FProcesso, Args, Amb, u"SMTP"_s, FErro);
}

TServidorSmtp::~TServidorSmtp()
{
    TServidorPython::Parar(FProcesso);
}

QList<QJsonObject> TServidorSmtp::Mensagens() const
{
    // msg_<n>.json, n counting up from 1 for the server's whole life.
    const QDir D(FDir.path());
    QList<QPair<int, QString>> Arquivos;
    const QStringList Nomes = D.entryList({u"msg_*.json"_s}, QDir::Files);
    // For msg_7.json (10 characters), mid(4, 1) gives 7. The number is the sort key, so msg_10
    // follows msg_9.
    for (const QString &N : Nomes)
        Arquivos << qMakePair(N.mid(4, N.size() - 9).toInt(), N);
    std::sort(Arquivos.begin(), Arquivos.end());
    QList<QJsonObject> R;
    for (const auto &A : std::as_const(Arquivos)) {
        QFile F(D.filePath(A.second));
        if (F.open(QIODevice::ReadOnly))
            R << QJsonDocument::fromJson(F.readAll()).object();
    }
    return R;
}

QStringList TServidorSmtp::Autenticacoes() const
{
    QFile F(QDir(FDir.path()).filePath(u"auth.txt"_s));
    // No file yields an empty list, the same as no recorded logins.
    if (!F.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(F.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Lets a test look only at what arrives after this call; the server keeps running.
void TServidorSmtp::Limpar()
{
    QDir D(FDir.path());
    const QStringList Arquivos = D.entryList({u"msg_*.json"_s, u"auth.txt"_s}, QDir::Files);
    for (const QString &A : Arquivos)
        D.remove(A);
}

// Each call empties the buffer, so text is returned once.
QString TServidorSmtp::Diagnostico()
{
    return QString::fromUtf8(FProcesso.readAllStandardError());
}

quint16 TServidorSmtp::PortaFechada()
{
    // Bound by a short-lived process and released when it ends.
    QProcess P;
    P.start(u"/usr/bin/python3"_s,
            {u"-c"_s, u"import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); "
                      "print(s.getsockname()[1]); s.close()"_s});
    // Returns 0 if the script fails or takes over ten seconds; otherwise trimmed() drops the
    // newline added by print before the number is parsed.
    if (!P.waitForFinished(10000) || P.exitCode() != 0)
        return 0;
    return static_cast<quint16>(P.readAllStandardOutput().trimmed().toUInt());
}
