#include "app/InstanciaUnica.h"

#include "util/TravaArquivo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

using namespace Qt::StringLiterals;

namespace {
constexpr int KConexaoMs = 3000;
// The first process answers once its event loop runs, which may be after
// its own start-up (database, scheduler): a generous limit.
constexpr int KRespostaMs = 20000;
constexpr int KTravaMs = 10000;
constexpr qint64 KMensagemMax = 64 * 1024;
const QByteArray KResposta = "OK\n";

QString PastaCanonica(const QString &APasta)
{
    QString Pasta = QFileInfo(APasta).canonicalFilePath();
    if (Pasta.isEmpty())
        Pasta = QDir::cleanPath(QFileInfo(APasta).absoluteFilePath());
#ifdef Q_OS_WIN
    Pasta = Pasta.toLower();
#endif
    return Pasta;
}
} // namespace

TInstanciaUnica::TInstanciaUnica(const QString &APastaInstalacao, QObject *AParent)
    : QObject(AParent), FNome(NomeServidor(APastaInstalacao))
{
}

TInstanciaUnica::~TInstanciaUnica()
{
    if (FServidor)
        FServidor->close();
}

QString TInstanciaUnica::NomeServidor(const QString &APastaInstalacao)
{
    const QByteArray Resumo =
        QCryptographicHash::hash(PastaCanonica(APastaInstalacao).toUtf8(), QCryptographicHash::Sha256).toHex();
    return u"LumivoBackup-"_s + QString::fromLatin1(Resumo.left(24));
}

QString TInstanciaUnica::CaminhoServidor(const QString &APastaInstalacao)
{
#ifdef Q_OS_WIN
    return u"\\\\.\\pipe\\"_s + NomeServidor(APastaInstalacao);
#else
    return QDir(QDir::tempPath()).filePath(NomeServidor(APastaInstalacao));
#endif
}

TInstanciaUnica::TResultado TInstanciaUnica::Iniciar(const QStringList &AArgumentos)
{
    // Two starts at the same moment must not both find the socket dead and
    // both claim it: the claim is made under a lock file (which a crashed
    // holder does not keep locked).
    QLockFile Trava(QDir(QDir::tempPath()).filePath(FNome + u".lock"_s));
    Trava.setStaleLockTime(0);
    if (!TTravaArquivo::Tomar(Trava, KTravaMs)) {
        FErro = u"Não foi possível verificar outra instância do programa."_s;
        return TResultado::Falhou;
    }

    if (Entregar(AArgumentos))
        return TResultado::Entregue;

    // Nobody answers: no process holds the installation, or one crashed and
    // left its socket behind.
    QLocalServer::removeServer(FNome);
    FServidor = new QLocalServer(this);
    FServidor->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServidor->listen(FNome)) {
        FErro = FServidor->errorString();
        delete FServidor;
        FServidor = nullptr;
        return TResultado::Falhou;
    }
    connect(FServidor, &QLocalServer::newConnection, this, &TInstanciaUnica::AtenderConexao);
    return TResultado::Primeira;
}

bool TInstanciaUnica::Entregar(const QStringList &AArgumentos)
{
    QLocalSocket Socket;
    Socket.connectToServer(FNome);
    if (!Socket.waitForConnected(KConexaoMs))
        return false;
    const QByteArray Mensagem =
        QJsonDocument(QJsonArray::fromStringList(AArgumentos)).toJson(QJsonDocument::Compact) + '\n';
    Socket.write(Mensagem);
    if (!Socket.waitForBytesWritten(KConexaoMs))
        return false;
    // The arguments are with the other process once they are written; its
    // answer only tells that it read them, so a slow answer is not a failure.
    QByteArray Resposta;
    while (!Resposta.contains('\n') && Socket.waitForReadyRead(KRespostaMs))
        Resposta += Socket.readAll();
    Socket.disconnectFromServer();
    return true;
}

void TInstanciaUnica::Receber()
{
    FRecebendo = true;
    if (FServidor)
        while (FServidor->hasPendingConnections())
            AtenderConexao();
}

void TInstanciaUnica::AtenderConexao()
{
    if (!FRecebendo || !FServidor)
        return;
    while (QLocalSocket *Socket = FServidor->nextPendingConnection()) {
        connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
        auto Ler = [this, Socket] {
            if (Socket->bytesAvailable() > KMensagemMax) {
                Socket->abort();
                return;
            }
            if (!Socket->canReadLine())
                return;
            const QByteArray Linha = Socket->readLine(KMensagemMax);
            Socket->write(KResposta);
            Socket->flush();
            QStringList Argumentos;
            const QJsonArray Lista = QJsonDocument::fromJson(Linha).array();
            for (const QJsonValue &V : Lista)
                Argumentos << V.toString();
            emit ArgumentosRecebidos(Argumentos);
        };
        connect(Socket, &QLocalSocket::readyRead, this, Ler);
        if (Socket->bytesAvailable() > 0)
            Ler();
    }
}
