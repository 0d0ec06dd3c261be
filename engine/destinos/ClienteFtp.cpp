/*
 * Stores, lists, measures, fetches and deletes files in one remote folder over FTP or SFTP, all
 * through a single libcurl handle. An operation resets the handle and sets the common options in
 * Preparar, adds its own options, then calls Executar, which runs it and turns a failure into an
 * EErroFtp with a reason. Preparar wipes earlier options, so a helper that runs a transfer of its
 * own must be called before it. The handle, the last server reply and the login folder are shared
 * state, so one client serves one operation at a time.
 */
#include "engine/destinos/ClienteFtp.h"

#include "notify/CurlGlobal.h"
#include "notify/CurlRecursos.h"
#include "notify/CurlTls.h"
#include "store/Configuracao.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

using TMotivo = EErroFtp::TMotivo;

TContaFtp TContaFtp::DaConfig(const TDestinoConfig &ALinha)
{
    TContaFtp C;
    C.Host = ALinha.FtpHost.trimmed();
    C.Porta = ALinha.FtpPorta;
    C.Usuario = ALinha.FtpUsuario.trimmed();
    // Passwords are taken exactly as stored, since a space at either end may be part of them; the
    // other texts are trimmed.
    C.Senha = ALinha.FtpSenha;
    C.Pasta = ALinha.FtpPasta.trimmed();
    C.Sftp = ALinha.FtpSftp;
    C.Inseguro = ALinha.FtpInseguro;
    C.ChaveHost = ALinha.FtpChaveHost.trimmed();
    C.ArquivoChave = ALinha.FtpArquivoChave.trimmed();
    C.SenhaChave = ALinha.FtpSenhaChave;
    return C;
}

QString TContaFtp::Descricao() const
{
    QString P = Pasta;
    if (!P.startsWith(u'/'))
        P.prepend(u'/');
    return Host + P;
}

QString TContaFtp::Invalidez() const
{
    // A host name or address only: anything else would change what the
    // address given to the transfer library means.
    static const QRegularExpression KHost(u"^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])$"_s);
    if (Host.isEmpty())
        return u"Servidor não informado."_s;
    if (!KHost.match(Host).hasMatch())
        return u"Servidor inválido: %1"_s.arg(Host);
    if (Porta < 0 || Porta > 65535)
        return u"Porta inválida: %1 (use de 1 a 65535)."_s.arg(Porta);
    if (Pasta.isEmpty())
        return u"Pasta remota não informada."_s;
    // The folder is also written into command lines, inside double quotes for SFTP, where a quote,
    // a backslash or a line break would change how the command is read.
    for (const QChar C : Pasta)
        if (C.unicode() < 0x20 || C == u'"' || C == u'\\' || C.unicode() == 0x7F)
            return u"A pasta remota contém caracteres não permitidos: %1"_s.arg(Pasta);
    if (Sftp && !ArquivoChave.isEmpty() && !QFileInfo(ArquivoChave).isFile())
        return u"Arquivo de chave não encontrado: %1"_s.arg(ArquivoChave);
    return {};
}

// Handle and per-operation state shared with libcurl's callbacks.
struct TClienteFtp::TEstado {
    TCurl Curl;
    // libcurl keeps only a pointer to the command list, so the list must outlive the transfer that
    // uses it.
    TLista Quote;
    QByteArray Ca;
    bool CaLido = false;
    QByteArray UltimaResposta;      // last reply line of the FTP server
    char Erro[CURL_ERROR_SIZE] = {};
    QString EntradaFtp;             // login folder of the FTP session
    bool ChaveRecusada = false;
};

namespace {

// /a//b/ gives a/b with *AAbsoluta true. The leading slash is reported apart because URLs and
// commands express it differently.
QString SegmentosPasta(const QString &APasta, bool *AAbsoluta)
{
    *AAbsoluta = APasta.startsWith(u'/');
    QStringList Partes = APasta.split(u'/', Qt::SkipEmptyParts);
    return Partes.join(u'/');
}

// Encodes each segment by itself so that the separators stay: Meus dados/a#1 becomes
// Meus%20dados/a%231.
QString Codificar(const QString &ACaminho)
{
    QStringList Partes = ACaminho.split(u'/', Qt::SkipEmptyParts);
    for (QString &P : Partes)
        P = QString::fromLatin1(QUrl::toPercentEncoding(P));
    return Partes.join(u'/');
}

// libcurl hands every reply line of the FTP server to the header callback;
// the last one is kept for the error texts. What the program sends, the
// login included, never comes here.
size_t AoResponder(char *ADados, size_t ATamanho, size_t AQtd, void *AEstado)
{
    QByteArray Linha(ADados, static_cast<qsizetype>(ATamanho * AQtd));
    Linha = Linha.trimmed();
    // A blank line leaves the previous reply standing, and a long one is cut at 300 bytes. The
    // full size is returned in either case, since libcurl takes a different count as a failure.
    if (!Linha.isEmpty())
        static_cast<QByteArray *>(AEstado)->operator=(Linha.left(300));
    return ATamanho * AQtd;
}

// Vista and Recusada point into the client, so what the callback saw is still there when Executar
// words the error.
struct TChamadaChave {
    QString Aceita;
    QString *Vista;
    bool *Recusada;
};

int AoVerChaveHost(void *AChamada, int, const char *AChave, size_t ATamanho)
{
    // The fingerprint is stored before it is judged, so that a refused key can still be shown in
    // the error. With no accepted key configured the connection is refused as well.
    auto *C = static_cast<TChamadaChave *>(AChamada);
    *C->Vista = TClienteFtp::ImpressaoDigital(QByteArray(AChave, static_cast<qsizetype>(ATamanho)));
    if (!C->Aceita.isEmpty() && *C->Vista == C->Aceita)
        return CURLKHMATCH_OK;
    *C->Recusada = true;
    return CURLKHMATCH_MISMATCH;
}

int AoProgredir(void *AInterromper, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *I = static_cast<const std::atomic<bool> *>(AInterromper);
    return I && I->load() ? 1 : 0;
}

struct TLeitura {
    std::function<size_t(char *, size_t)> Ler;
};

size_t AoLer(char *ABuffer, size_t ATamanho, size_t AQtd, void *ALeitura)
{
    return static_cast<TLeitura *>(ALeitura)->Ler(ABuffer, ATamanho * AQtd);
}

size_t AoEscrever(char *ADados, size_t ATamanho, size_t AQtd, void *AArquivo)
{
    auto *F = static_cast<QFile *>(AArquivo);
    const qint64 N = static_cast<qint64>(ATamanho * AQtd);
    // A count other than the one received makes libcurl stop with a write error, which is how a
    // full disk ends a download.
    return F->write(ADados, N) == N ? static_cast<size_t>(N) : 0;
}

// Headers and bodies nobody asked for (size queries, commands) go nowhere.
size_t AoDescartar(char *, size_t ATamanho, size_t AQtd, void *)
{
    return ATamanho * AQtd;
}

size_t AoListar(char *ADados, size_t ATamanho, size_t AQtd, void *ATexto)
{
    static_cast<QByteArray *>(ATexto)->append(ADados, static_cast<qsizetype>(ATamanho * AQtd));
    return ATamanho * AQtd;
}

} // namespace

TClienteFtp::TClienteFtp(TContaFtp AConta, const std::atomic<bool> *AInterromper)
    : FConta(std::move(AConta)), FInterromper(AInterromper), FEstado(std::make_unique<TEstado>())
{
    // libcurl's global start has to come before the first handle. A handle that could not be
    // created is not reported here but by the next Preparar.
    GarantirCurlIniciado();
    FEstado->Curl.reset(curl_easy_init());
}

TClienteFtp::~TClienteFtp() = default;

void TClienteFtp::DefinirLimites(int AConexaoSeg, int ASemDadosSeg)
{
    FConexaoSeg = AConexaoSeg;
    FSemDadosSeg = ASemDadosSeg;
}

// a.zip becomes .a.zip.parcial. Uploads are written under this name, so an unfinished one does not
// carry the final name.
QString TClienteFtp::NomeParcial(const QString &ANome)
{
    return u"."_s + ANome + u".parcial"_s;
}

// Gives SHA256: plus base64 without padding, the form OpenSSH prints; the 32 hash bytes make 43
// characters. Accepted keys are compared as this whole text, so another form would make a stored
// key look changed.
QString TClienteFtp::ImpressaoDigital(const QByteArray &AChave)
{
    QByteArray B = QCryptographicHash::hash(AChave, QCryptographicHash::Sha256).toBase64(QByteArray::OmitTrailingEquals);
    return u"SHA256:"_s + QString::fromLatin1(B);
}

// For FTP the folder /dados gives the path /%2Fdados/, where %2F stands for the root, and dados
// gives /dados/, relative to the login folder. For SFTP they give /dados/ and /~/dados/. The FTP
// root alone becomes /%2F/. The final slash makes libcurl treat the address as a folder and lets
// UrlArquivo append a name.
QString TClienteFtp::UrlPasta() const
{
    bool Absoluta = false;
    const QString Segs = Codificar(SegmentosPasta(FConta.Pasta, &Absoluta));
    QString Url = (FConta.Sftp ? u"sftp://"_s : u"ftp://"_s) + FConta.Host + u':'
                  + QString::number(FConta.PortaEfetiva()) + u'/';
    if (FConta.Sftp)
        Url += Absoluta ? QString() : u"~/"_s;
    else if (Absoluta)
        Url += u"%2F"_s;
    if (!Segs.isEmpty())
        Url += Segs + u'/';
    else if (!FConta.Sftp && Absoluta)
        Url += u'/';
    return Url;
}

QString TClienteFtp::UrlArquivo(const QString &ANome) const
{
    return UrlPasta() + QString::fromLatin1(QUrl::toPercentEncoding(ANome));
}

void TClienteFtp::Preparar(const QString &AUrl)
{
    CURL *C = FEstado->Curl.get();
    if (!C)
        throw EErroFtp(TMotivo::Outro, u"Não foi possível iniciar a biblioteca de transferência."_s);
    // The reset clears the options but keeps open connections, so consecutive operations can reuse
    // one login. It comes before Quote is freed because the handle may still point to that list.
    curl_easy_reset(C);
    FEstado->Quote.reset();
    FEstado->UltimaResposta.clear();
    FEstado->Erro[0] = 0;
    FEstado->ChaveRecusada = false;
    // Read once per client and only for FTP, since SFTP checks a host key and not a certificate.
    // The flag tells that it was read, so an empty result is not asked for again.
    if (!FEstado->CaLido && !FConta.Sftp) {
        FEstado->Ca = PacoteCaComExtra();
        FEstado->CaLido = true;
    }
    TOpcoesCurl O(C);
    const QByteArray Url = AUrl.toUtf8();
    O.Definir(CURLOPT_URL, Url.constData());
    O.Definir(CURLOPT_ERRORBUFFER, FEstado->Erro);
    O.Definir(CURLOPT_NOSIGNAL, 1L);
    O.Definir(CURLOPT_CONNECTTIMEOUT, static_cast<long>(FConexaoSeg));
    // No total time limit: a big archive on a slow line must finish; only a
    // transfer that stands still is abandoned.
    O.Definir(CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Works with the limit of 1 byte per second set before it: a transfer slower than that for
    // FSemDadosSeg seconds ends with a time-out.
    O.Definir(CURLOPT_LOW_SPEED_TIME, static_cast<long>(FSemDadosSeg));
    O.Definir(CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(FSemDadosSeg));
    const QByteArray Usuario = FConta.Usuario.toUtf8();
    const QByteArray Senha = FConta.Senha.toUtf8();
    O.Definir(CURLOPT_USERNAME, Usuario.constData());
    O.Definir(CURLOPT_PASSWORD, Senha.constData());
    // The progress callback, and with it the interruption check, runs only while this option is 0.
    O.Definir(CURLOPT_NOPROGRESS, 0L);
    O.Definir(CURLOPT_XFERINFOFUNCTION, &AoProgredir);
    O.Definir(CURLOPT_XFERINFODATA, static_cast<const void *>(FInterromper));
    // Not verbose: libcurl would trace every TLS record of a transfer
    // (it more than halved FTPS throughput); the replies come by the header hook.
    O.Definir(CURLOPT_WRITEFUNCTION, &AoDescartar);
    O.Definir(CURLOPT_HEADERFUNCTION, &AoResponder);
    O.Definir(CURLOPT_HEADERDATA, &FEstado->UltimaResposta);
    // A missing folder is created on the way. The retry variant tries to enter it again when
    // creating it failed, which covers another session having made it meanwhile.
    O.Definir(CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    // Bigger blocks let libssh2 keep more SFTP writes in flight.
    O.Definir(CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
    if (FConta.Sftp) {
        O.Definir(CURLOPT_PROTOCOLS_STR, "sftp");
        O.Definir(CURLOPT_SSH_HOSTKEYFUNCTION, &AoVerChaveHost);
        O.Definir(CURLOPT_NEW_FILE_PERMS, 0600L);
        if (!FConta.ArquivoChave.isEmpty()) {
            const QByteArray Chave = QFile::encodeName(FConta.ArquivoChave);
            const QByteArray Frase = FConta.SenhaChave.toUtf8();
            O.Definir(CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
            O.Definir(CURLOPT_SSH_PRIVATE_KEYFILE, Chave.constData());
            O.Definir(CURLOPT_KEYPASSWD, Frase.constData());
        } else {
            // Some servers take a password only through the keyboard-interactive method, so both
            // ways are offered.
            O.Definir(CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        }
    } else {
        O.Definir(CURLOPT_PROTOCOLS_STR, "ftp");
        // CURLUSESSL_ALL ends with CURLE_USE_SSL_FAILED when the server offers no TLS, which
        // Executar reports as SemTls; with CURLUSESSL_TRY the session goes on unencrypted.
        O.Definir(CURLOPT_USE_SSL, static_cast<long>(FConta.Inseguro ? CURLUSESSL_TRY : CURLUSESSL_ALL));
        O.Definir(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        O.Definir(CURLOPT_SSL_OPTIONS, OpcoesSslPlataforma());
        O.Definir(CURLOPT_FTP_USE_EPSV, 1L);
        if (!FEstado->Ca.isEmpty()) {
            // NOCOPY leaves the certificates in FEstado->Ca, which must stay unchanged while the
            // handle may use them; Blob itself is needed only during the call.
            curl_blob Blob{FEstado->Ca.data(), static_cast<size_t>(FEstado->Ca.size()), CURL_BLOB_NOCOPY};
            O.Definir(CURLOPT_CAINFO_BLOB, &Blob);
        }
    }
    if (O.Erro() != CURLE_OK)
        throw EErroFtp(TMotivo::Outro, u"Opção de transferência não aceita: %1"_s
                                           .arg(QString::fromUtf8(curl_easy_strerror(O.Erro()))));
}

void TClienteFtp::Executar(const QString &AOperacao)
{
    CURL *C = FEstado->Curl.get();
    // This local is valid only until the function returns, so it is given to libcurl here and not
    // in Preparar; the reset in the next Preparar drops the pointer.
    TChamadaChave Chave{FConta.ChaveHost, &FChaveVista, &FEstado->ChaveRecusada};
    if (FConta.Sftp) {
        curl_easy_setopt(C, CURLOPT_SSH_HOSTKEYDATA, &Chave);
    }
    const CURLcode R = curl_easy_perform(C);
    // Asked for even after a failed transfer, as the login may have worked all the same.
    // CaminhoComando builds absolute paths from this folder.
    if (!FConta.Sftp && FEstado->EntradaFtp.isEmpty()) {
        char *Entrada = nullptr;
        if (curl_easy_getinfo(C, CURLINFO_FTP_ENTRY_PATH, &Entrada) == CURLE_OK && Entrada)
            FEstado->EntradaFtp = QString::fromUtf8(Entrada);
    }
    if (R == CURLE_OK)
        return;

    const QString Onde = FConta.Descricao();
    QString Resposta = QString::fromUtf8(FEstado->UltimaResposta);
    QString Detalhe = QString::fromUtf8(FEstado->Erro).trimmed();
    if (Detalhe.isEmpty())
        Detalhe = QString::fromUtf8(curl_easy_strerror(R));
    QString Tecnico = Detalhe;
    if (!Resposta.isEmpty() && !Tecnico.contains(Resposta))
        Tecnico += u" - resposta do servidor: "_s + Resposta;
    TMotivo Motivo = TMotivo::Outro;
    QString Texto;
    // Interruption and key refusal are tested before the curl code, which does not say enough by
    // itself: a new host key and a changed one are refused by the same callback answer.
    if (FInterromper && FInterromper->load()) {
        Motivo = TMotivo::Interrompido;
        Texto = u"%1 interrompido em %2."_s.arg(AOperacao, Onde);
    } else if (FConta.Sftp && FEstado->ChaveRecusada && FConta.ChaveHost.isEmpty()) {
        Motivo = TMotivo::ChaveHostNova;
        Texto = u"A chave do servidor SFTP %1 ainda não foi aceita (%2). Use \"Testar conexão\" na configuração do "
                "destino para conferir e aceitar a chave."_s.arg(FConta.Host, FChaveVista);
    } else if (FConta.Sftp && FEstado->ChaveRecusada) {
        Motivo = TMotivo::ChaveHostMudou;
        Texto = u"A chave do servidor SFTP %1 mudou: esperada %2, recebida %3. A conexão foi recusada."_s
                    .arg(FConta.Host, FConta.ChaveHost, FChaveVista);
    } else {
        switch (R) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_FTP_WEIRD_SERVER_REPLY:
        case CURLE_SSH:
            Motivo = TMotivo::Conexao;
            Texto = u"Não foi possível conectar ao servidor %1:%2."_s.arg(FConta.Host).arg(FConta.PortaEfetiva());
            break;
        case CURLE_LOGIN_DENIED:
            Motivo = TMotivo::Login;
            Texto = u"Usuário ou senha recusados pelo servidor %1."_s.arg(FConta.Host);
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            Motivo = TMotivo::Certificado;
            Texto = u"O certificado do servidor %1 não é confiável."_s.arg(FConta.Host);
            break;
        case CURLE_USE_SSL_FAILED:
            Motivo = TMotivo::SemTls;
            Texto = u"O servidor %1 não oferece conexão criptografada (TLS). FTP sem criptografia só é usado se "
                    "for permitido na configuração do destino."_s.arg(FConta.Host);
            break;
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_FTP_COULDNT_SET_TYPE:
            Motivo = TMotivo::Pasta;
            Texto = u"Acesso negado à pasta %1."_s.arg(Onde);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            Motivo = TMotivo::Transferencia;
            Texto = u"%1 em %2: o servidor não respondeu a tempo."_s.arg(AOperacao, Onde);
            break;
        default:
            // With no reply received in this operation, a TLS failure counts as a connection
            // problem; once the server has answered, it counts as a failed transfer.
            if (R == CURLE_SSL_CONNECT_ERROR && FEstado->UltimaResposta.isEmpty()) {
                Motivo = TMotivo::Conexao;
                Texto = u"Falha na conexão segura com o servidor %1."_s.arg(FConta.Host);
            } else {
                Motivo = TMotivo::Transferencia;
                Texto = u"%1 falhou em %2."_s.arg(AOperacao, Onde);
            }
            break;
        }
    }
    throw EErroFtp(Motivo, Texto + u" ("_s + Tecnico + u")"_s);
}

// Unlike the URL, a command takes the path unencoded. With login folder /home/u, folder bkp and
// name a.zip, FTP gets /home/u/bkp/a.zip and SFTP gets bkp/a.zip. For a relative FTP folder this
// may run a transfer to learn the login folder, so call it before preparing the handle for
// something else.
QString TClienteFtp::CaminhoComando(const QString &ANome)
{
    bool Absoluta = false;
    const QString Segs = SegmentosPasta(FConta.Pasta, &Absoluta);
    QString Pasta;
    if (Absoluta)
        Pasta = u"/"_s + Segs;
    else if (FConta.Sftp)
        Pasta = Segs;       // the SFTP server resolves from the login folder
    else {
        // FTP commands run in whatever folder the session is in: the path is
        // made absolute from the folder the login started in.
        if (FEstado->EntradaFtp.isEmpty()) {
            Preparar(UrlPasta());
            curl_easy_setopt(FEstado->Curl.get(), CURLOPT_NOBODY, 1L);
            Executar(u"Acesso à pasta"_s);
        }
        Pasta = FEstado->EntradaFtp;
        if (!Pasta.endsWith(u'/'))
            Pasta += u'/';
        Pasta += Segs;
    }
    if (!Pasta.isEmpty() && !Pasta.endsWith(u'/'))
        Pasta += u'/';
    return Pasta + ANome;
}

void TClienteFtp::Comandos(const QStringList &AComandos, const QString &AOperacao)
{
    Preparar(UrlPasta());
    curl_slist *L = nullptr;
    for (const QString &C : AComandos) {
        curl_slist *N = curl_slist_append(L, C.toUtf8().constData());
        if (!N) {
            curl_slist_free_all(L);
            throw EErroFtp(TMotivo::Outro, u"Memória insuficiente."_s);
        }
        L = N;
    }
    // FEstado takes the list over here, so it is freed later even when Executar throws.
    FEstado->Quote.reset(L);
    CURL *C = FEstado->Curl.get();
    curl_easy_setopt(C, CURLOPT_QUOTE, L);
    curl_easy_setopt(C, CURLOPT_NOBODY, 1L);
    Executar(AOperacao);
}

void TClienteFtp::EnviarDe(const QString &ANome, qint64 ATamanho, const std::function<size_t(char *, size_t)> &ALer,
                           const QString &AOperacao)
{
    // The data goes up under the partial name, its size on the server is compared with ATamanho,
    // and only then is it renamed. A file under the final name has therefore passed the size
    // check.
    const QString Parcial = NomeParcial(ANome);
    TLeitura Leitura{ALer};
    Preparar(UrlArquivo(Parcial));
    CURL *C = FEstado->Curl.get();
    curl_easy_setopt(C, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(C, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ATamanho));
    curl_easy_setopt(C, CURLOPT_READFUNCTION, &AoLer);
    curl_easy_setopt(C, CURLOPT_READDATA, &Leitura);
    QElapsedTimer Tempo;
    Tempo.start();
    Executar(AOperacao);
    FSegundos = Tempo.elapsed() / 1000.0;
    FBytes = ATamanho;

    // An unknown size comes back as -1, which differs from any real one, so an upload whose size
    // the server does not tell fails too.
    const qint64 Remoto = Tamanho(Parcial);
    if (Remoto != ATamanho) {
        try {
            Apagar(Parcial);
        } catch (const EErroFtp &) {
            // The size mismatch below is the error that matters; a partial
            // name left behind is removed by the next run.
        }
        throw EErroFtp(TMotivo::Transferencia, u"Tamanho no servidor %1 (%2 bytes) difere do arquivo enviado "
                                               "(%3 bytes): %4"_s
                                                   .arg(FConta.Descricao())
                                                   .arg(Remoto)
                                                   .arg(ATamanho)
                                                   .arg(ANome));
    }
    const QString De = CaminhoComando(Parcial);
    const QString Para = CaminhoComando(ANome);
    // For SFTP the old file is removed first; the leading asterisk makes libcurl go on when that
    // fails, as it does when the name is new.
    if (FConta.Sftp)
        // SFTP's rename does not replace an existing file.
        Comandos({u"*rm \"%1\""_s.arg(Para), u"rename \"%1\" \"%2\""_s.arg(De, Para)}, u"Renomeação"_s);
    else
        Comandos({u"RNFR "_s + De, u"RNTO "_s + Para}, u"Renomeação"_s);
}

void TClienteFtp::Enviar(const QString &AArquivoLocal, const QString &ANome)
{
    QFile F(AArquivoLocal);
    if (!F.open(QIODevice::ReadOnly))
        throw EErroFtp(TMotivo::Outro, u"Não foi possível ler %1: %2"_s.arg(AArquivoLocal, F.errorString()));
    bool ErroLeitura = false;
    EnviarDe(ANome, F.size(),
             [&](char *ABuffer, size_t AMax) -> size_t {
                 const qint64 N = F.read(ABuffer, static_cast<qint64>(AMax));
                 // A read error must not be cast to a size; the abort code makes libcurl end the
                 // transfer, and EnviarDe throws.
                 if (N < 0) {
                     ErroLeitura = true;
                     return CURL_READFUNC_ABORT;
                 }
                 return static_cast<size_t>(N);
             },
             u"Envio de "_s + ANome);
    if (ErroLeitura)
        throw EErroFtp(TMotivo::Outro, u"Falha ao ler %1."_s.arg(AArquivoLocal));
}

void TClienteFtp::EnviarDados(const QByteArray &ADados, const QString &ANome)
{
    qsizetype Pos = 0;
    EnviarDe(ANome, ADados.size(),
             [&](char *ABuffer, size_t AMax) -> size_t {
                 // The last block is cut to what is left: 10 bytes with room for 4 are given as 4,
                 // 4 and 2, and a further call gets 0, which libcurl takes as the end.
                 const qsizetype N = std::min<qsizetype>(static_cast<qsizetype>(AMax), ADados.size() - Pos);
                 memcpy(ABuffer, ADados.constData() + Pos, static_cast<size_t>(N));
                 Pos += N;
                 return static_cast<size_t>(N);
             },
             u"Gravação de "_s + ANome);
}

QStringList TClienteFtp::Listar()
{
    Preparar(UrlPasta());
    QByteArray Texto;
    CURL *C = FEstado->Curl.get();
    curl_easy_setopt(C, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, &AoListar);
    curl_easy_setopt(C, CURLOPT_WRITEDATA, &Texto);
    Executar(u"Listagem"_s);
    QStringList Nomes;
    const QList<QByteArray> Linhas = Texto.split('\n');
    for (QByteArray L : Linhas) {
        if (L.endsWith('\r'))
            L.chop(1);
        // Some servers answer NLST with the path as it was asked.
        QString Nome = QString::fromUtf8(L);
        // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name; bkp/a.zip is cut
        // to a.zip.
        Nome = Nome.mid(Nome.lastIndexOf(u'/') + 1);
        if (!Nome.isEmpty() && Nome != u"."_s && Nome != u".."_s)
            Nomes << Nome;
    }
    return Nomes;
}

qint64 TClienteFtp::Tamanho(const QString &ANome)
{
    Preparar(UrlArquivo(ANome));
    CURL *C = FEstado->Curl.get();
    curl_easy_setopt(C, CURLOPT_NOBODY, 1L);
    Executar(u"Consulta de tamanho de "_s + ANome);
    // Starts at -1 because that is also libcurl's answer when the server gave no size, so callers
    // have one value to test.
    curl_off_t T = -1;
    if (curl_easy_getinfo(C, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &T) != CURLE_OK)
        return -1;
    return static_cast<qint64>(T);
}

void TClienteFtp::Apagar(const QString &ANome)
{
    const QString Caminho = CaminhoComando(ANome);
    if (FConta.Sftp)
        Comandos({u"rm \"%1\""_s.arg(Caminho)}, u"Exclusão de "_s + ANome);
    else
        Comandos({u"DELE "_s + Caminho}, u"Exclusão de "_s + ANome);
}

void TClienteFtp::Baixar(const QString &ANome, const QString &ALocal)
{
    QFile F(ALocal);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EErroFtp(TMotivo::Outro, u"Não foi possível criar %1: %2"_s.arg(ALocal, F.errorString()));
    Preparar(UrlArquivo(ANome));
    CURL *C = FEstado->Curl.get();
    curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, &AoEscrever);
    curl_easy_setopt(C, CURLOPT_WRITEDATA, &F);
    QElapsedTimer Tempo;
    Tempo.start();
    try {
        Executar(u"Download de "_s + ANome);
    } catch (...) {
        // A half-written file must not be taken for a complete download, so it is deleted before
        // the error is passed on.
        F.close();
        F.remove();
        throw;
    }
    FSegundos = Tempo.elapsed() / 1000.0;
    FBytes = F.size();
    if (!F.flush())
        throw EErroFtp(TMotivo::Outro, u"Falha ao gravar %1: %2"_s.arg(ALocal, F.errorString()));
}
