/*
 * Tests the reporting of backup results to the CRM, first through the functions that build the
 * body, key and URL, then through whole registrations posted to a local HTTPS server. A typical
 * end-to-end test starts the server, writes its address to a temporary ini file, runs a
 * registration, and compares the TB_LOGS entry and the requests the server received with the
 * expected ones. The database, the ini path and the time limits are shared by the whole run, so
 * they are put back to a known state before each test function and data row.
 */
#include "notify/InfoSistema.h"
#include "notify/SvcCrm.h"
#include "support/BancoTeste.h"
#include "support/CaTeste.h"
#include "support/ServidorHttps.h"
#include "util/ConfiguracaoInstalacao.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Key material of the test installation. The key it gives was chosen first
// and the table derived from it, so the assembly is checked independently;
// the mask has characters above 0xFF, whose high bits must be dropped.
const QString KTabela = u"14,9,18,21,4,54,4,16,0,39,17,22,56,16,138,960,68,95,3,6,126,85,70,85"_s;
// 20 characters long. Tests cut it to 19 to get a mask that is one character too short.
const QString KMascara = u"MascaraDeTesteçΩ2024"_s;
const QString KChave = u"ChaveDeTesteLumivo123456"_s;
const QString KCnpj = u"12345678000190"_s;

struct TEntrada {
    QString Nivel;
    QString Categoria;
    QString Mensagem;
    // Kept as a QVariant so that tests can tell a NULL column from a stored text.
    QVariant Detalhe;
    int IdHistorico = 0;
};

QString Esc(QString S)
{
    // Test-side JSON escaping of the simple texts used here.
    S.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
    return S;
}

QString UsuarioReal()
{
    // Asks the system for the owner of the process instead of using TInfoSistema, so the expected
    // user name is independent of the code under test. The entry lives in storage owned by the C
    // library, so the name is copied at once. USER is the fallback when the account has no passwd
    // entry.
    const passwd *Pw = ::getpwuid(::geteuid());
    return Pw ? QString::fromLocal8Bit(Pw->pw_name) : qEnvironmentVariable("USER");
}

} // namespace

// Qt Test runs the private slots in order of declaration. A slot ending in _data fills the rows
// for the slot of the same name, which then runs once per row.
class TstSvcCrm : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TBancoTeste> FBanco;
    std::unique_ptr<TCaTeste> FCa;
    // A second authority that the ini file never names. Its server certificate lets a test fail on
    // the issuer alone.
    std::unique_ptr<TCaTeste> FCaEstranha;
    TCaTeste::TCertificado FCert;
    TCaTeste::TCertificado FCertEstranho;
    QTemporaryDir FDir;
    QString FIni;

    // Contents of one ini file. The defaults give a valid key and the test authority but no
    // address, so a test has to set UrlBase before anything can be sent.
    struct TIni {
        QString UrlBase;
        QString Tabela = KTabela;
        QString Mascara = KMascara;
        bool CaExtra = true;
    };

    // Replaces the whole ini file, so nothing carries over from an earlier row. An empty field
    // leaves its key out altogether, which is how tests produce a missing setting. A failed check
    // in here marks the test as failed but returns from this helper, not from the calling test.
    void GravarIni(const TIni &A)
    {
        // The table goes in quotes: without them the ini format reads the commas
        // as a list.
        QFile F(FIni);
        QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray T = "[Crm]\n";
        if (!A.UrlBase.isEmpty())
            T += "UrlBase=" + A.UrlBase.toUtf8() + '\n';
        if (!A.Tabela.isEmpty())
            T += "TabelaChave=\"" + A.Tabela.toUtf8() + "\"\n";
        if (!A.Mascara.isEmpty())
            T += "MascaraChave=" + A.Mascara.toUtf8() + '\n';
        // Has to come last: keys belong to the section above them, so a Crm key written after this
        // line would land in Tls.
        if (A.CaExtra)
            T += "[Tls]\nCaExtra=" + FCa->CaminhoCertificado().toUtf8() + '\n';
        // The size comparison also catches a short write. The file is closed when F goes out of
        // scope, before the caller goes on to read the settings.
        QCOMPARE(F.write(T), T.size());
    }

    // Returns the server even when it could not start, after printing the reason. QVERIFY cannot
    // be used here because it returns without a value, so every caller checks Ok() itself.
    std::unique_ptr<TServidorHttps> Servidor(const TServidorHttps::TOpcoes &AOpcoes)
    {
        auto S = std::make_unique<TServidorHttps>(AOpcoes);
        if (!S->Ok())
            qWarning("%s", qPrintable(S->Erro()));
        return S;
    }

    // Options for a server whose certificate comes from the authority named in the ini file. Tests
    // change single fields of the result for their own case.
    TServidorHttps::TOpcoes Opcoes(TServidorHttps::TModo AModo = TServidorHttps::TModo::Responder201)
    {
        TServidorHttps::TOpcoes O;
        O.Certificado = FCert.Certificado;
        O.Chave = FCert.Chave;
        O.Modo = AModo;
        return O;
    }

    int QtdEntradas() { return FBanco->Valor(u"SELECT COUNT(*) FROM TB_LOGS"_s).toInt(); }

    // The only log entry (the caller checks there is exactly one).
    TEntrada Entrada()
    {
        // Each column is read by its own query, and the fixed order with ROWS 1 makes all of them
        // hit the same row, the one with the lowest ID.
        const QString De = u" FROM TB_LOGS ORDER BY ID ROWS 1"_s;
        TEntrada E;
        E.Nivel = FBanco->Valor(u"SELECT NIVEL"_s + De).toString();
        E.Categoria = FBanco->Valor(u"SELECT CATEGORIA"_s + De).toString();
        E.Mensagem = FBanco->Valor(u"SELECT MENSAGEM"_s + De).toString();
        E.Detalhe = FBanco->Valor(u"SELECT DETALHE"_s + De);
        E.IdHistorico = FBanco->Valor(u"SELECT ID_HISTORICO"_s + De).toInt();
        return E;
    }

    // Runs one registration with fixed figures and returns when it is over, so callers can query
    // the log straight away. The size, 5000000123, does not fit in 32 bits and would show a
    // truncation. The 125 seconds, 42 files and destination list appear again in the body expected
    // by registrado201, so change them together.
    void Registrar(const QString &AStatus, const QString &AErro = QString(), int AIdHist = 77)
    {
        TSvcCrm Svc;
        Svc.RegistrarBackup(AStatus, AErro, 5'000'000'123LL, 125, 42, u"Pasta local, Nuvem"_s, QString(), AIdHist);
    }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // Building blocks
    void escaparJson_data();
    void escaparJson();
    void statusParaCrm_data();
    void statusParaCrm();
    void mensagemCorpo_data();
    void mensagemCorpo();
    void montarCorpoExato();
    void obterChaveCrm_data();
    void obterChaveCrm();
    void urlRegistro_data();
    void urlRegistro();

    // Against a real HTTPS peer
    void registrado201_data();
    void registrado201();
    void outroCodigoHttp();
    void falhaNoEnvio_data();
    void falhaNoEnvio();
    void falhaAoGravarLog();
    void cnpjVazioNadaEnviado();
    void naoConfigurado_data();
    void naoConfigurado();
    void aguardarPendentes();
    void limitesDeConexaoEResposta_data();
    void limitesDeConexaoEResposta();
};

void TstSvcCrm::initTestCase()
{
    FBanco = std::make_unique<TBancoTeste>();
    QVERIFY2(FBanco->Ok(), qPrintable(FBanco->Erro()));
    FCa = std::make_unique<TCaTeste>();
    QVERIFY2(FCa->Ok(), qPrintable(FCa->Erro()));
    FCert = FCa->EmitirServidor(u"crm"_s, {u"127.0.0.1"_s});
    QVERIFY(FCert.Ok);
    FCaEstranha = std::make_unique<TCaTeste>(u"AC Desconhecida"_s);
    QVERIFY2(FCaEstranha->Ok(), qPrintable(FCaEstranha->Erro()));
    // Has the same address as the good certificate, so the unknown issuer is the one thing a
    // client can object to.
    FCertEstranho = FCaEstranha->EmitirServidor(u"crm-estranho"_s, {u"127.0.0.1"_s});
    QVERIFY(FCertEstranho.Ok);
    QVERIFY(FDir.isValid());
    FIni = FDir.filePath(u"LumivoBackup.ini"_s);
    // From here on the settings are read from the temporary file. init() writes that file, so the
    // path has to be set before the first test.
    TConfiguracaoInstalacao::DefinirCaminhoArquivo(FIni);
}

void TstSvcCrm::init()
{
    // Zeros bring back the built-in limits. Doing it here also covers a row that stopped before it
    // could reset them.
    TSvcCrm::DefinirLimites(0, 0);
    FBanco->Executar(u"DELETE FROM TB_LOGS"_s);
    // The spaces around the number are deliberate: registrado201 expects it without them in the
    // body, which proves the trimming. This also restores the number after cnpjVazioNadaEnviado
    // has blanked it.
    FBanco->Executar(u"UPDATE TB_CONFIG SET CNPJ_EMPRESA = ' %1 ' WHERE ID = 1"_s.arg(KCnpj));
    GravarIni({});
}

void TstSvcCrm::cleanupTestCase()
{
    // A registration still running in the background needs the database, so it gets up to 30
    // seconds to end before FBanco is destroyed.
    TSvcCrm::AguardarPendentes(30000);
    TConfiguracaoInstalacao::DefinirCaminhoArquivo(QString());
    FBanco.reset();
}

// ---- building blocks --------------------------------------------------------------

void TstSvcCrm::escaparJson_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("aspas") << u"disco \"D:\" cheio"_s << u"disco \\\"D:\\\" cheio"_s;
    QTest::newRow("barra invertida") << u"C:\\Backup\\"_s << u"C:\\\\Backup\\\\"_s;
    // Two characters become four: the backslash is doubled and the quote gets its own backslash.
    // An implementation that escapes quotes first would give a different text.
    QTest::newRow("barra antes de aspas") << u"\\\""_s << u"\\\\\\\""_s;
    QTest::newRow("CRLF vira um \\n") << u"a\r\nb"_s << u"a\\nb"_s;
    QTest::newRow("LF") << u"a\nb"_s << u"a\\nb"_s;
    QTest::newRow("CR sozinho") << u"a\rb"_s << u"a\\nb"_s;
    // Only CR followed by LF counts as one line break. In the reverse order they are two breaks,
    // so two \n sequences come out.
    QTest::newRow("LF CR") << u"a\n\rb"_s << u"a\\n\\nb"_s;
    QTest::newRow("tab fica") << u"a\tb"_s << u"a\tb"_s;
    QTest::newRow("outros controles ficam") << u"a\u0001b"_s << u"a\u0001b"_s;
    QTest::newRow("acentos ficam") << u"ção"_s << u"ção"_s;
    QTest::newRow("barra normal fica") << u"a/b"_s << u"a/b"_s;
    QTest::newRow("vazio") << QString() << QString();
}

void TstSvcCrm::escaparJson()
{
    QFETCH(QString, texto);
    QFETCH(QString, esperado);
    QCOMPARE(TSvcCrm::EscaparJson(texto), esperado);
}

void TstSvcCrm::statusParaCrm_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("SUCESSO") << u"SUCESSO"_s << u"sucesso"_s;
    QTest::newRow("FALHA") << u"FALHA"_s << u"falha"_s;
    QTest::newRow("PARCIAL") << u"PARCIAL"_s << u"parcial"_s;
    // The comparison is case-sensitive, and whatever is not one of the three known words is
    // reported as "falha", including a backup still running and an empty status.
    QTest::newRow("minúsculo não é reconhecido") << u"sucesso"_s << u"falha"_s;
    QTest::newRow("EXECUTANDO") << u"EXECUTANDO"_s << u"falha"_s;
    QTest::newRow("vazio") << QString() << u"falha"_s;
}

void TstSvcCrm::statusParaCrm()
{
    QFETCH(QString, status);
    QFETCH(QString, esperado);
    QCOMPARE(TSvcCrm::StatusParaCrm(status), esperado);
}

void TstSvcCrm::mensagemCorpo_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("erro");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("SUCESSO ignora o texto de erro") << u"SUCESSO"_s << u"aviso \"x\""_s
                                                    << u"Backup concluído com sucesso"_s;
    // The text comes back already escaped, so whoever puts it into the body must not escape it a
    // second time.
    QTest::newRow("FALHA com erro escapado") << u"FALHA"_s << u"linha 1\r\nlinha \"2\""_s
                                             << u"linha 1\\nlinha \\\"2\\\""_s;
    QTest::newRow("FALHA sem erro") << u"FALHA"_s << QString() << u"Backup concluído com status FALHA"_s;
    QTest::newRow("PARCIAL sem erro") << u"PARCIAL"_s << QString() << u"Backup concluído com status PARCIAL"_s;
}

void TstSvcCrm::mensagemCorpo()
{
    QFETCH(QString, status);
    QFETCH(QString, erro);
    QFETCH(QString, esperado);
    QCOMPARE(TSvcCrm::MensagemCorpo(status, erro), esperado);
}

// Compares the body byte for byte, so key order, spacing and number format are all fixed by this
// test. The CNPJ loses its outer spaces but keeps its punctuation, and the CRLF in the error text
// becomes a single \n.
void TstSvcCrm::montarCorpoExato()
{
    const QByteArray Corpo = TSvcCrm::MontarCorpo(
        u" 12.345.678/0001-90 "_s, u"PARCIAL"_s, u"Falha no destino \"FTP\"\r\nC:\\x"_s, 5'000'000'123LL, 3600,
        1234, u"Pasta, Nuvem"_s, u"FTP \"principal\""_s, u"joão"_s, u"PC-01"_s);
    const QByteArray Esperado =
        u"{\"cnpj\":\"12.345.678/0001-90\",\"status\":\"parcial\",\"tipo\":\"completo\","
        "\"origem\":\"LumivoBackup\",\"tamanho_bytes\":5000000123,\"duracao_segundos\":3600,"
        "\"mensagem\":\"Falha no destino \\\"FTP\\\"\\nC:\\\\x\",\"usuario_pc\":\"joão\",\"nome_pc\":\"PC-01\","
        "\"detalhes\":{\"qtd_arquivos\":1234,\"destinos_ok\":\"Pasta, Nuvem\","
        "\"destinos_falha\":\"FTP \\\"principal\\\"\"}}"_s.toUtf8();
    QCOMPARE(Corpo, Esperado);
    // The body must not start with a UTF-8 byte order mark.
    QVERIFY(!Corpo.startsWith("\xEF\xBB\xBF"));
}

void TstSvcCrm::obterChaveCrm_data()
{
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("mascara");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("chave de teste") << KTabela << KMascara << KChave;
    QTest::newRow("mascara curta") << KTabela << KMascara.left(19) << QString();
    // Fields 0 to 22 are 23 of the 24 entries. A table one entry short must give an empty key, not
    // a key one character shorter.
    QTest::newRow("tabela curta") << KTabela.section(QLatin1Char(','), 0, 22) << KMascara << QString();
    QTest::newRow("tabela ausente") << QString() << KMascara << QString();
}

void TstSvcCrm::obterChaveCrm()
{
    QFETCH(QString, tabela);
    QFETCH(QString, mascara);
    QFETCH(QString, esperado);
    QList<int> Tab;
    // Skipping empty parts matters for the missing table: splitting an empty text would otherwise
    // give one empty part, which toInt() turns into a list holding a single 0.
    for (const QString &P : tabela.split(QLatin1Char(','), Qt::SkipEmptyParts))
        Tab << P.toInt();
    QCOMPARE(TSvcCrm::ObterChaveCrm(Tab, mascara), esperado);

    // The same through the installation settings.
    TIni Ini;
    Ini.Tabela = tabela;
    Ini.Mascara = mascara;
    // With an empty table the key is absent from the file, so that row also covers reading a
    // setting that does not exist.
    GravarIni(Ini);
    QCOMPARE(::ObterChaveCrm(), esperado);
}

void TstSvcCrm::urlRegistro_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("sem barra") << u"https://crm.exemplo.com.br"_s << u"https://crm.exemplo.com.br/api/backups"_s;
    // The slash at the end of the base must not be doubled in the result.
    QTest::newRow("com barra") << u"https://crm.exemplo.com.br/"_s << u"https://crm.exemplo.com.br/api/backups"_s;
    QTest::newRow("com caminho") << u"https://exemplo.com/crm/"_s << u"https://exemplo.com/crm/api/backups"_s;
}

void TstSvcCrm::urlRegistro()
{
    QFETCH(QString, base);
    QFETCH(QString, esperado);
    QCOMPARE(TSvcCrm::UrlRegistro(base), esperado);
}

// ---- against a real HTTPS peer ------------------------------------------------------

void TstSvcCrm::registrado201_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("erro");
    QTest::addColumn<QString>("statusCrm");
    QTest::addColumn<QString>("mensagem");
    QTest::newRow("SUCESSO") << u"SUCESSO"_s << u"ignorado"_s << u"sucesso"_s << u"Backup concluído com sucesso"_s;
    QTest::newRow("FALHA com erro") << u"FALHA"_s << u"gbak: \"erro\"\r\nfim"_s << u"falha"_s
                                    << u"gbak: \\\"erro\\\"\\nfim"_s;
    QTest::newRow("PARCIAL sem erro") << u"PARCIAL"_s << QString() << u"parcial"_s
                                      << u"Backup concluído com status PARCIAL"_s;
}

void TstSvcCrm::registrado201()
{
    QFETCH(QString, status);
    QFETCH(QString, erro);
    QFETCH(QString, statusCrm);
    QFETCH(QString, mensagem);
    auto Srv = Servidor(Opcoes());
    QVERIFY(Srv->Ok());
    TIni Ini;
    // The added slash checks the joining of the address end to end: the server must still see
    // /api/backups.
    Ini.UrlBase = Srv->Url() + u"/"_s;
    GravarIni(Ini);

    Registrar(status, erro);

    QCOMPARE(QtdEntradas(), 1);
    const TEntrada E = Entrada();
    QCOMPARE(E.Nivel, u"INFO"_s);
    QCOMPARE(E.Categoria, u"CRM"_s);
    QCOMPARE(E.Mensagem, u"Backup registrado no CRM. Status: "_s + status);
    QVERIFY(E.Detalhe.isNull());
    QCOMPARE(E.IdHistorico, 77);

    const auto Reqs = Srv->Requisicoes();
    // Exactly one request, so a registration that was accepted is not sent again.
    QCOMPARE(Reqs.size(), 1);
    const auto &R = Reqs.first();
    QCOMPARE(R.Metodo, u"POST"_s);
    QCOMPARE(R.Caminho, u"/api/backups"_s);
    // Comparing with a list of one value also proves that the header was not sent twice. The value
    // is the key assembled from the table and mask in the ini file.
    QCOMPARE(R.Cabecalho(u"x-backup-key"_s), QStringList{KChave});
    QCOMPARE(R.Cabecalho(u"Content-Type"_s), QStringList{u"application/json"_s});

    const QString Usuario = UsuarioReal();
    const QString Computador = QSysInfo::machineHostName();
    QVERIFY(!Usuario.isEmpty());
    QVERIFY(!Computador.isEmpty());
    QCOMPARE(TInfoSistema::NomeUsuario(), Usuario);
    QCOMPARE(TInfoSistema::NomeComputador(), Computador);
    // Put together by hand, not with MontarCorpo, so a mistake there cannot hide on both sides.
    // The message column already holds escaped text, while the user and computer names come raw
    // from the system and go through Esc().
    const QByteArray Esperado =
        (u"{\"cnpj\":\""_s + KCnpj + u"\",\"status\":\""_s + statusCrm
         + u"\",\"tipo\":\"completo\",\"origem\":\"LumivoBackup\",\"tamanho_bytes\":5000000123,"
           "\"duracao_segundos\":125,\"mensagem\":\""_s
         + mensagem + u"\",\"usuario_pc\":\""_s + Esc(Usuario) + u"\",\"nome_pc\":\""_s + Esc(Computador)
         + u"\",\"detalhes\":{\"qtd_arquivos\":42,\"destinos_ok\":\"Pasta local, Nuvem\","
           "\"destinos_falha\":\"\"}}"_s)
            .toUtf8();
    QCOMPARE(R.Corpo, Esperado);
}

void TstSvcCrm::outroCodigoHttp()
{
    // 201 is the one answer these tests accept as registered. Even a 200 gives a warning, and the
    // answer's body is kept in the detail column.
    auto O = Opcoes(TServidorHttps::TModo::Responder200);
    O.CorpoResposta = u"{\"erro\":\"backup já registrado\"}"_s;
    auto Srv = Servidor(O);
    QVERIFY(Srv->Ok());
    TIni Ini;
    Ini.UrlBase = Srv->Url();
    GravarIni(Ini);

    Registrar(u"SUCESSO"_s, QString(), 31);

    QCOMPARE(Srv->Requisicoes().size(), 1);
    QCOMPARE(QtdEntradas(), 1);
    const TEntrada E = Entrada();
    QCOMPARE(E.Nivel, u"AVISO"_s);
    QCOMPARE(E.Categoria, u"CRM"_s);
    QCOMPARE(E.Mensagem, u"CRM retornou HTTP 200 ao registrar backup."_s);
    QCOMPARE(E.Detalhe.toString(), O.CorpoResposta);
    QCOMPARE(E.IdHistorico, 31);
}

void TstSvcCrm::falhaNoEnvio_data()
{
    QTest::addColumn<QString>("caso");
    // Name of the exception class expected in the detail column of the log entry.
    QTest::addColumn<QString>("classe");
    QTest::addColumn<int>("requisicoes");
    QTest::newRow("conexão recusada") << u"recusada"_s << u"ECurlErro"_s << 0;
    QTest::newRow("certificado de AC desconhecida") << u"ac"_s << u"ECurlErro"_s << 0;
    // The address points to the port of the running server, yet no request may arrive, because the
    // scheme is turned down before anything is sent.
    QTest::newRow("endereço http:// não é usado") << u"http"_s << u"EErroLumivo"_s << 0;
    // Waits for the 15 s response limit.
    QTest::newRow("servidor não responde") << u"travar"_s << u"ECurlErro"_s << 1;
}

void TstSvcCrm::falhaNoEnvio()
{
    QFETCH(QString, caso);
    QFETCH(QString, classe);
    QFETCH(int, requisicoes);
    auto O = Opcoes(caso == u"travar"_s ? TServidorHttps::TModo::Travar : TServidorHttps::TModo::Responder201);
    if (caso == u"ac"_s) {
        // Certificate and key belong together, so both have to be swapped.
        O.Certificado = FCertEstranho.Certificado;
        O.Chave = FCertEstranho.Chave;
    }
    auto Srv = Servidor(O);
    QVERIFY(Srv->Ok());
    TIni Ini;
    Ini.UrlBase = Srv->Url();
    // The server keeps running but the address leads to a closed port, so its request count must
    // stay at 0.
    if (caso == u"recusada"_s)
        Ini.UrlBase = u"https://127.0.0.1:%1"_s.arg(TServidorHttps::PortaFechada());
    else if (caso == u"http"_s)
        Ini.UrlBase = u"http://127.0.0.1:%1"_s.arg(Srv->Porta());
    GravarIni(Ini);

    Registrar(u"FALHA"_s, u"erro"_s, 12);

    QCOMPARE(QtdEntradas(), 1);
    const TEntrada E = Entrada();
    QCOMPARE(E.Nivel, u"AVISO"_s);
    QCOMPARE(E.Categoria, u"CRM"_s);
    QVERIFY2(E.Mensagem.startsWith(u"Falha ao registrar backup no CRM: "_s), qPrintable(E.Mensagem));
    // Something must follow the fixed prefix, so that the entry tells why the sending failed.
    QVERIFY(E.Mensagem.size() > u"Falha ao registrar backup no CRM: "_s.size());
    QVERIFY2(!E.Mensagem.contains(KChave), "a chave não pode ir para o log");
    QCOMPARE(E.Detalhe.toString(), classe);
    QCOMPARE(E.IdHistorico, 12);
    QCOMPARE(Srv->Requisicoes().size(), requisicoes);
}

// The CRM has already accepted the backup when writing the INFO entry fails. The error must not
// escape from the registration: it is logged as a warning by the next statement, which succeeds
// because just the third one is made to fail. If the registration gains or loses a statement
// before the INFO entry, the number 3 has to follow.
void TstSvcCrm::falhaAoGravarLog()
{
    auto Srv = Servidor(Opcoes());
    QVERIFY(Srv->Ok());
    TIni Ini;
    Ini.UrlBase = Srv->Url();
    GravarIni(Ini);
    // Statements 1 and 2 read the settings and the destinations,
    // statement 3 is the INFO entry.
    FBanco->Dm().DefinirFalhaNoComando(3);

    Registrar(u"SUCESSO"_s);
    // Switched off before the test's own queries on TB_LOGS, which use the same database.
    FBanco->Dm().DefinirFalhaNoComando(0);

    QCOMPARE(Srv->Requisicoes().size(), 1);
    QCOMPARE(QtdEntradas(), 1);
    const TEntrada E = Entrada();
    QCOMPARE(E.Nivel, u"AVISO"_s);
    QVERIFY2(E.Mensagem.startsWith(u"Falha ao registrar backup no CRM: "_s), qPrintable(E.Mensagem));
    QCOMPARE(E.Detalhe.toString(), u"EErroBanco"_s);
}

void TstSvcCrm::cnpjVazioNadaEnviado()
{
    auto Srv = Servidor(Opcoes());
    QVERIFY(Srv->Ok());
    TIni Ini;
    Ini.UrlBase = Srv->Url();
    GravarIni(Ini);
    // A number made up of spaces counts as not configured. Address and key are valid here, so the
    // CNPJ is the only reason for sending nothing.
    FBanco->Executar(u"UPDATE TB_CONFIG SET CNPJ_EMPRESA = '    ' WHERE ID = 1"_s);

    Registrar(u"SUCESSO"_s, QString(), 5);

    QCOMPARE(QtdEntradas(), 1);
    const TEntrada E = Entrada();
    QCOMPARE(E.Nivel, u"AVISO"_s);
    QCOMPARE(E.Categoria, u"CRM"_s);
    QCOMPARE(E.Mensagem, u"CNPJ não configurado — registro no CRM ignorado."_s);
    QVERIFY(E.Detalhe.isNull());
    QCOMPARE(E.IdHistorico, 5);
    QCOMPARE(Srv->Requisicoes().size(), 0);
}

void TstSvcCrm::naoConfigurado_data()
{
    QTest::addColumn<bool>("comUrl");
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("mascara");
    QTest::addColumn<QString>("mensagem");
    const QString Pre = u"CRM não configurado: informe "_s;
    const QString Pos = u" no arquivo LumivoBackup.ini — registro ignorado."_s;
    QTest::newRow("sem endereço") << false << KTabela << KMascara << Pre + u"Crm/UrlBase"_s + Pos;
    // One entry that is not a number makes the whole table unusable. It is reported like a missing
    // setting instead of being skipped.
    QTest::newRow("tabela malformada") << true << KTabela + u",x"_s << KMascara << Pre + u"Crm/TabelaChave"_s + Pos;
    QTest::newRow("máscara curta") << true << KTabela << KMascara.left(19) << Pre + u"Crm/MascaraChave"_s + Pos;
    // Several missing settings are named in one message, separated by commas and with "e" before
    // the last.
    QTest::newRow("nada configurado") << false << QString() << QString()
                                      << Pre + u"Crm/UrlBase, Crm/TabelaChave e Crm/MascaraChave"_s + Pos;
}

void TstSvcCrm::naoConfigurado()
{
    QFETCH(bool, comUrl);
    QFETCH(QString, tabela);
    QFETCH(QString, mascara);
    QFETCH(QString, mensagem);
    // Started even for the rows without an address, so that the check for 0 requests at the end
    // applies to each row.
    auto Srv = Servidor(Opcoes());
    QVERIFY(Srv->Ok());
    TIni Ini;
    Ini.UrlBase = comUrl ? Srv->Url() : QString();
    Ini.Tabela = tabela;
    Ini.Mascara = mascara;
    GravarIni(Ini);

    Registrar(u"SUCESSO"_s, QString(), 9);

    QCOMPARE(QtdEntradas(), 1);
    const TEntrada E = Entrada();
    QCOMPARE(E.Nivel, u"AVISO"_s);
    QCOMPARE(E.Categoria, u"CRM"_s);
    QCOMPARE(E.Mensagem, mensagem);
    QVERIFY(E.Detalhe.isNull());
    QCOMPARE(E.IdHistorico, 9);
    QCOMPARE(Srv->Requisicoes().size(), 0);
}

void TstSvcCrm::aguardarPendentes()
{
    auto O = Opcoes();
    // The delayed answer keeps the registration open long enough for the check on Pendentes() to
    // find it still running.
    O.AtrasoMs = 1500;
    auto Srv = Servidor(O);
    QVERIFY(Srv->Ok());
    TIni Ini;
    Ini.UrlBase = Srv->Url();
    GravarIni(Ini);

    TRegistroCrm Reg;
    Reg.IdHist = 88;
    Reg.StFinal = u"PARCIAL"_s;
    Reg.TamZip = 10;
    Reg.DuracaoSeg = 2;
    Reg.QtdArq = 1;
    TSvcCrm::IniciarRegistroAsync(Reg);
    // Read without any wait, so the registration must be counted before IniciarRegistroAsync
    // returns, not when its work begins.
    QCOMPARE(TSvcCrm::Pendentes(), 1);

    QVERIFY(TSvcCrm::AguardarPendentes(60000));
    QCOMPARE(TSvcCrm::Pendentes(), 0);
    // The post had finished, log entry included, when the wait returned.
    QCOMPARE(QtdEntradas(), 1);
    const TEntrada E = Entrada();
    QCOMPARE(E.Nivel, u"INFO"_s);
    QCOMPARE(E.Mensagem, u"Backup registrado no CRM. Status: PARCIAL"_s);
    QCOMPARE(E.IdHistorico, 88);
    QCOMPARE(Srv->Requisicoes().size(), 1);
}

void TstSvcCrm::limitesDeConexaoEResposta_data()
{
    QTest::addColumn<int>("atrasoConexaoMs");
    QTest::addColumn<int>("atrasoRespostaMs");
    QTest::addColumn<bool>("travar");
    QTest::addColumn<QString>("nivel");
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<int>("requisicoes");
    // Limits of 2.5 s each. Slow connection and slow answer together take
    // longer than one limit, but each phase stays inside its own.
    QTest::newRow("conexão e resposta lentas, cada uma no seu limite")
        << 1500 << 1500 << false << u"INFO"_s << u"Backup registrado no CRM. Status: SUCESSO"_s << 1;
    // The time in the message comes from the limit in force: 2500 ms is written as 2,5 s, with a
    // decimal comma. The request did arrive, hence the count of 1.
    QTest::newRow("servidor recebe e não responde")
        << 0 << 0 << true << u"AVISO"_s
        << u"Falha ao registrar backup no CRM: o CRM não respondeu em 2,5 s após o envio do registro."_s << 1;
    // 4000 ms is beyond the 2500 ms limit, so the attempt ends before a request is sent. Just the
    // fixed prefix of the message is given, as the rest is not checked.
    QTest::newRow("conexão passa do limite")
        << 4000 << 0 << false << u"AVISO"_s << u"Falha ao registrar backup no CRM: "_s << 0;
}

void TstSvcCrm::limitesDeConexaoEResposta()
{
    QFETCH(int, atrasoConexaoMs);
    QFETCH(int, atrasoRespostaMs);
    QFETCH(bool, travar);
    QFETCH(QString, nivel);
    QFETCH(QString, mensagem);
    QFETCH(int, requisicoes);
    auto O = Opcoes(travar ? TServidorHttps::TModo::Travar : TServidorHttps::TModo::Responder201);
    O.AtrasoConexaoMs = atrasoConexaoMs;
    O.AtrasoMs = atrasoRespostaMs;
    auto Srv = Servidor(O);
    QVERIFY(Srv->Ok());
    TIni Ini;
    Ini.UrlBase = Srv->Url();
    GravarIni(Ini);
    TSvcCrm::DefinirLimites(2500, 2500);

    Registrar(u"SUCESSO"_s, QString(), 31);
    // Reset before the checks, since a failing check leaves the function at once.
    TSvcCrm::DefinirLimites(0, 0);

    QCOMPARE(QtdEntradas(), 1);
    const TEntrada E = Entrada();
    QCOMPARE(E.Nivel, nivel);
    QCOMPARE(E.Categoria, u"CRM"_s);
    // Compares the beginning only, because one row gives no more than the prefix.
    QVERIFY2(E.Mensagem.startsWith(mensagem), qPrintable(E.Mensagem));
    QCOMPARE(E.IdHistorico, 31);
    QCOMPARE(Srv->Requisicoes().size(), requisicoes);
}

// Creates a main() with a QCoreApplication, so the tests run without a display. The moc file is
// included at the end because the class is declared in this source file and its generated code
// needs the full declaration.
QTEST_GUILESS_MAIN(TstSvcCrm)
#include "tst_svccrm.moc"
