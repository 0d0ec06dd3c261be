/*
 * Runs a Python web server as a child process and reads back the requests it recorded. The
 * constructor turns the options into command-line arguments and lets TServidorPython start the
 * script and learn its port. From then on the two sides share only the temporary folder, where the
 * script leaves a .json and a .body file per request for Requisicoes to parse. A port of 0 means
 * that the server did not start.
 */
#include "support/ServidorHttps.h"
#include "support/ServidorPython.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// A header sent more than once gives one entry per occurrence, in the order sent; an absent one
// gives an empty list.
QStringList TServidorHttps::TRequisicao::Cabecalho(const QString &ANome) const
{
    QStringList R;
    for (const auto &C : Cabecalhos)
        if (C.first.compare(ANome, Qt::CaseInsensitive) == 0)
            R << C.second;
    return R;
}

TServidorHttps::TServidorHttps(const TOpcoes &AOpcoes)
{
    if (!FDir.isValid()) {
        FErro = u"pasta temporária: "_s + FDir.errorString();
        return;
    }
    QString Modo = u"201"_s;
    if (AOpcoes.Modo == TModo::Responder200)
        Modo = u"200"_s;
    else if (AOpcoes.Modo == TModo::Travar)
        Modo = u"travar"_s;
    // The certificate alone decides between HTTPS and HTTP, here and in Url().
    FTls = !AOpcoes.Certificado.isEmpty();
    // Port 0 lets the system pick a free port, so servers of parallel tests do not collide.
    QStringList Args{u"" LUMIVO_SOURCE_DIR "/tests/support/crm_servidor.py"_s,
                     u"--pasta"_s, FDir.path(), u"--porta"_s, u"0"_s};
    if (FTls)
        Args << u"--cert"_s << AOpcoes.Certificado << u"--chave"_s << AOpcoes.Chave;
    Args << u"--modo"_s << Modo << u"--corpo"_s << AOpcoes.CorpoResposta
         << u"--atraso-ms"_s << QString::number(AOpcoes.AtrasoMs)
         << u"--atraso-conexao-ms"_s << QString::number(AOpcoes.AtrasoConexaoMs);
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    FPorta = TServidorPython::Iniciar(FProcesso, Args, Amb, u"HTTPS"_s, FErro);
}

TServidorHttps::~TServidorHttps()
{
    TServidorPython::Parar(FProcesso);
}

QString TServidorHttps::Url() const
{
    return (FTls ? u"https://127.0.0.1:%1"_s : u"http://127.0.0.1:%1"_s).arg(FPorta);
}

QList<TServidorHttps::TRequisicao> TServidorHttps::Requisicoes() const
{
    // req_<n>.json / req_<n>.body, n counting up from 1.
    const QDir D(FDir.path());
    QList<QPair<int, QString>> Arquivos;
    const QStringList Nomes = D.entryList({u"req_*.json"_s}, QDir::Files);
    // For req_12.json (11 characters), mid(4, 2) gives the number 12 and left(6) the base name
    // req_12 shared by both files.
    for (const QString &N : Nomes)
        Arquivos << qMakePair(N.mid(4, N.size() - 9).toInt(), N.left(N.size() - 5));
    // Sorting by number keeps the arrival order; by name, req_10 would come before req_2.
    std::sort(Arquivos.begin(), Arquivos.end());
    QList<TRequisicao> R;
    for (const auto &A : std::as_const(Arquivos)) {
        QFile Js(D.filePath(A.second + u".json"_s));
        QFile Corpo(D.filePath(A.second + u".body"_s));
        // A request is listed only if both of its files can be opened.
        if (!Js.open(QIODevice::ReadOnly) || !Corpo.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject O = QJsonDocument::fromJson(Js.readAll()).object();
        TRequisicao Req;
        Req.Metodo = O.value(u"metodo"_s).toString();
        Req.Caminho = O.value(u"caminho"_s).toString();
        const QJsonArray Cab = O.value(u"cabecalhos"_s).toArray();
        for (const QJsonValue &V : Cab) {
            const QJsonArray Par = V.toArray();
            Req.Cabecalhos << qMakePair(Par.at(0).toString(), Par.at(1).toString());
        }
        Req.Corpo = Corpo.readAll();
        R << Req;
    }
    return R;
}

// Reading consumes the output, so each call returns only what came since the last one.
QString TServidorHttps::Diagnostico()
{
    return QString::fromUtf8(FProcesso.readAllStandardError());
}

quint16 TServidorHttps::PortaFechada()
{
    const int S = ::socket(AF_INET, SOCK_STREAM, 0);
    if (S < 0)
        return 0;
    sockaddr_in End{};
    End.sin_family = AF_INET;
    End.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0, bind picks a free port and getsockname writes it back into End. As listen is
    // never called, a connection to it is refused.
    End.sin_port = 0;
    socklen_t Tam = sizeof(End);
    quint16 Porta = 0;
    if (::bind(S, reinterpret_cast<sockaddr *>(&End), sizeof(End)) == 0
        && ::getsockname(S, reinterpret_cast<sockaddr *>(&End), &Tam) == 0)
        Porta = ntohs(End.sin_port);
    ::close(S);
    // Stays 0 if bind or getsockname failed.
    return Porta;
}
