// E-mail notices: composition of subject, body and headers, and delivery to
// a real SMTP server on the loopback (aiosmtpd), with STARTTLS against a test
// CA, login, and the event log entries of every outcome.
#include "notify/CurlGlobal.h"
#include "notify/SvcEmail.h"
#include "support/BancoTeste.h"
#include "support/CaTeste.h"
#include "support/ServidorSmtp.h"
#include "util/ConfiguracaoInstalacao.h"
#include "util/ErroLumivo.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Usuario and Senha go both into the test server and, through Configurar, into TB_CONFIG, so login
// works as long as the two sides agree. ConferirSemSenha looks for both passwords as substrings,
// so each has to remain a text that cannot turn up in a message by chance.
const QString Usuario = u"backup@lumivo.test"_s;
const QString Senha = u"Sx9-segredo-SMTP"_s;
const QString SenhaErrada = u"Qz7-errada-SMTP"_s;
const QString Remetente = u"alertas@lumivo.test"_s;
// The accented letters make the exact comparisons of body text also cover the character set on the
// way through database, composition and mail.
const QString Empresa = u"Padaria Três Irmãos"_s;
const QString PrefixoExcecao = u"Exceção ao enviar e-mail: "_s;

// One row of TB_LOGS. Logs fills it by position, so the field order must follow the column order
// of its SELECT. Detalhe and IdHistorico stay QVariant because a QString could not be told apart
// from SQL NULL as clearly as isNull() does.
struct TEntradaLog {
    QString Nivel;
    QString Categoria;
    QString Mensagem;
    QVariant Detalhe;
    QVariant IdHistorico;
};

// Turns a text into an SQL literal by doubling its apostrophes: D'Or becomes 'D''Or'. A null
// QString gives '', an empty literal and not SQL NULL. Configurar needs this because it writes the
// values into the statement instead of binding them.
QString Aspas(const QString &ATexto)
{
    return u"'"_s + QString(ATexto).replace(u"'"_s, u"''"_s) + u"'"_s;
}

// A value that is not an array, such as a missing key, gives an empty list, and an element that is
// not a string gives an empty string.
QStringList Lista(const QJsonValue &AValor)
{
    QStringList R;
    const QJsonArray A = AValor.toArray();
    for (const QJsonValue &V : A)
        R << V.toString();
    return R;
}

// The moment the service composed a body, read back from the body itself:
// to the second when the run rows are present, to the minute otherwise
// (APasso receives the precision in seconds).
QDateTime MomentoDoCorpo(const QString &ACorpo, int *APasso = nullptr)
{
    // Both patterns depend on the exact markup of the body, including the two spans standing side
    // by side. A change to the template that touches those spots makes MomentoDoCorpo return an
    // invalid time.
    static const QRegularExpression ComSegundos(
        u"Data/hora:</span><span class=\"info-value\">(\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d)<"_s);
    static const QRegularExpression SoMinutos(u"Em (\\d\\d/\\d\\d/\\d{4}) às (\\d\\d:\\d\\d)</p>"_s);
    // The form with seconds has to be tried first: a body with run rows also carries the header
    // line to the minute, and matching that one would throw the seconds away.
    const QRegularExpressionMatch S = ComSegundos.match(ACorpo);
    if (S.hasMatch()) {
        if (APasso)
            *APasso = 1;
        // The text has no zone, so it is read as local time, the same basis as the
        // currentDateTime() values it is compared with.
        return QDateTime::fromString(S.captured(1), u"dd/MM/yyyy hh:mm:ss"_s);
    }
    const QRegularExpressionMatch M = SoMinutos.match(ACorpo);
    // With no match the result is an invalid QDateTime and APasso stays as it was; callers test
    // isValid().
    if (!M.hasMatch())
        return {};
    if (APasso)
        *APasso = 60;
    return QDateTime::fromString(M.captured(1) + QLatin1Char(' ') + M.captured(2), u"dd/MM/yyyy hh:mm"_s);
}

// The moment written in the body lies between AAntes and ADepois.
bool CompostoEntre(const QString &ACorpo, const QDateTime &AAntes, const QDateTime &ADepois)
{
    // The body drops whatever is finer than its step, so the written time may be earlier than
    // AAntes although the body was composed later. Adding the step allows for that: sent at
    // 14:07:40, a minute body says 14:07:00, and 14:07:00 + 60 s = 14:08:00 lies after 14:07:40.
    // With a step of one second the test amounts to T >= AAntes in whole seconds.
    int Passo = 0;
    const QDateTime Momento = MomentoDoCorpo(ACorpo, &Passo);
    if (!Momento.isValid())
        return false;
    const qint64 T = Momento.toSecsSinceEpoch();
    return T + Passo > AAntes.toSecsSinceEpoch() && T <= ADepois.toSecsSinceEpoch();
}

} // namespace

// Runs TSvcEmail against a real database and SMTP servers. The database, the two test CAs and one
// STARTTLS server are created once in initTestCase and shared by the tests, while init empties the
// log table and the server's records before each test or data row. Tests first write the settings
// with Configurar, then call the service, then compare what the server received and what Logs
// reads back. A test that needs another kind of server starts its own. TB_CONFIG is not reset
// between tests, so a test that depends on it must set it.
class TTesteSvcEmail : public QObject
{
    Q_OBJECT

public:
    // Server situations for falhasDeEntrega. Confiavel is the shared FSrvTls; the next three get a
    // server of their own for the row, and ForaDoAr is just a port with no server started on it.
    enum class TServidor { Confiavel, NaoConfiavel, NomeErrado, SemStartTls, ForaDoAr };
    Q_ENUM(TServidor)

private:
    std::unique_ptr<TBancoTeste> FBanco;
    std::unique_ptr<TCaTeste> FAc;
    // Its certificate is not added to the trust settings, so whatever it issues comes from an
    // unknown authority.
    std::unique_ptr<TCaTeste> FAcEstranha;
    // The other two certificates differ from FCertBom in one respect each: FCertEstranho has the
    // right names but the wrong CA, FCertNomeErrado the right CA but another name. That way a
    // refused connection points to a single cause.
    TCaTeste::TCertificado FCertBom;
    TCaTeste::TCertificado FCertEstranho;
    TCaTeste::TCertificado FCertNomeErrado;
    std::unique_ptr<TServidorSmtp> FSrvTls;   // STARTTLS + AUTH, certificate of the trusted CA
    // Holds the ini file the configuration points to for the whole run, so it must live as long as
    // the tests; the directory is removed when the test object is destroyed.
    QTemporaryDir FDir;
    // One instance serves all tests and is used by three threads at once in enviosSimultaneos. It
    // is constructed together with the test object, before initTestCase creates the database.
    TSvcEmail FSvc;

    // Rewrites the settings row with ID 1, which also switches e-mail on; a test of the inactive
    // state must change EMAIL_ATIVO after this call. The default recipient text ends in empty
    // entries, so deliveries that use it also pass through the splitting of recipients.
    void Configurar(const QString &AServidor, int APorta, bool ASsl, const QString &AUsuario,
                    const QString &ASenha, const QString &ADestinatario = u"a@x.com; b@x.com;;"_s)
    {
        // The last arg call replaces %4 to %8 in a single pass, so a percent sign in the user,
        // password or company is not taken for another placeholder.
        FBanco->Executar(u"UPDATE TB_CONFIG SET EMAIL_ATIVO = 'S', EMAIL_SMTP = %1, EMAIL_PORTA = %2, "
                         "EMAIL_SSL = %3, EMAIL_USUARIO = %4, EMAIL_SENHA = %5, EMAIL_REMETENTE = %6, "
                         "EMAIL_DESTINATARIO = %7, NOME_EMPRESA = %8 WHERE ID = 1"_s
                             .arg(Aspas(AServidor))
                             .arg(APorta)
                             .arg(ASsl ? u"'S'"_s : u"'N'"_s)
                             .arg(Aspas(AUsuario), Aspas(ASenha), Aspas(Remetente), Aspas(ADestinatario),
                                  Aspas(Empresa)));
    }

    // Valid settings pointing at the STARTTLS server.
    void ConfigurarTls() { Configurar(u"127.0.0.1"_s, FSrvTls->Porta(), true, Usuario, Senha); }

    // Reads the whole log over a connection of its own, opened and dropped on every call. Being a
    // separate connection, it sees just what the service has committed.
    QList<TEntradaLog> Logs()
    {
        QList<TEntradaLog> R;
        const QString Nome = u"tst_svcemail_logs"_s;
        {
            // The inner block is needed: Qt wants every QSqlDatabase and QSqlQuery using a
            // connection to be gone before removeDatabase, and both are destroyed at its closing
            // brace.
            QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
            Db.setDatabaseName(FBanco->Caminho());
            Db.setUserName(u"SYSDBA"_s);
            Db.setPassword(TConfiguracaoInstalacao::SenhaBanco());
            // QVERIFY cannot be used here because it expands to a plain return, which does not
            // compile in a function that returns a list. Aborting also keeps an unreadable log
            // from passing as an empty one.
            if (!Db.open())
                qFatal("logs: cannot open the test database");
            QSqlQuery Q(Db);
            Q.exec(u"SELECT NIVEL, CATEGORIA, MENSAGEM, DETALHE, ID_HISTORICO FROM TB_LOGS ORDER BY ID"_s);
            while (Q.next())
                R << TEntradaLog{Q.value(0).toString(), Q.value(1).toString(), Q.value(2).toString(), Q.value(3),
                                 Q.value(4)};
            Q.clear();
            Db.close();
        }
        QSqlDatabase::removeDatabase(Nome);
        return R;
    }

    // A failed check returns from this helper alone, not from the test that called it. Callers
    // must look at QTest::currentTestFailed() before going on, above all before printing the text.
    static void ConferirSemSenha(const QString &ATexto)
    {
        QVERIFY2(!ATexto.contains(Senha) && !ATexto.contains(SenhaErrada), "a password leaked into a text");
    }

    // The log has exactly one entry of the e-mail service.
    void ConferirUmaEntrada(const QString &ANivel, const QString &AMensagem, int AId)
    {
        // The size is compared first because the indexing below needs an element; a failed
        // QCOMPARE leaves the function at once. Entries of successful sends have a null Detalhe,
        // whereas error entries carry the exception class there and are checked in their own
        // tests.
        const QList<TEntradaLog> L = Logs();
        QCOMPARE(L.size(), 1);
        QCOMPARE(L[0].Nivel, ANivel);
        QCOMPARE(L[0].Categoria, u"EMAIL"_s);
        QCOMPARE(L[0].Mensagem, AMensagem);
        QVERIFY(L[0].Detalhe.isNull());
        QCOMPARE(L[0].IdHistorico.toInt(), AId);
    }

private slots:
    // Builds the fixtures in order of dependence: the CAs before their certificates, the
    // certificates and the trust setting before the server. A failure here makes Qt Test skip the
    // tests, but cleanupTestCase still runs, and its resets accept pointers that were not filled
    // yet.
    void initTestCase()
    {
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(FBanco->Ok(), qPrintable(FBanco->Erro()));

        FAc = std::make_unique<TCaTeste>();
        QVERIFY2(FAc->Ok(), qPrintable(FAc->Erro()));
        FAcEstranha = std::make_unique<TCaTeste>(u"AC Desconhecida"_s);
        QVERIFY2(FAcEstranha->Ok(), qPrintable(FAcEstranha->Erro()));
        // Both the name and the loopback address are listed because alertaDeFalhaEntregue connects
        // once by each.
        FCertBom = FAc->EmitirServidor(u"servidor"_s, {u"localhost"_s, u"127.0.0.1"_s});
        QVERIFY2(FCertBom.Ok, qPrintable(FAc->Erro()));
        FCertNomeErrado = FAc->EmitirServidor(u"outro"_s, {u"outro.exemplo"_s});
        QVERIFY2(FCertNomeErrado.Ok, qPrintable(FAc->Erro()));
        FCertEstranho = FAcEstranha->EmitirServidor(u"estranho"_s, {u"localhost"_s, u"127.0.0.1"_s});
        QVERIFY2(FCertEstranho.Ok, qPrintable(FAcEstranha->Erro()));

        // Only the test CA is added to the system store.
        const QString Ini = FDir.filePath(u"LumivoBackup.ini"_s);
        QVERIFY(FAc->GravarCaExtraNoIni(Ini));
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(Ini);
        // Reading the setting back confirms that the ini file is in effect, so that a later TLS
        // failure is not caused by a path that was not picked up.
        QCOMPARE(TConfiguracaoInstalacao::TlsCaExtra(), FAc->CaminhoCertificado());

        FSrvTls = std::make_unique<TServidorSmtp>(
            TServidorSmtp::TOpcoes{FCertBom.Certificado, FCertBom.Chave, Usuario, Senha});
        QVERIFY2(FSrvTls->Ok(), qPrintable(FSrvTls->Erro()));
    }

    void cleanupTestCase()
    {
        FSrvTls.reset();
        // The path set in initTestCase points into FDir, which disappears with the test object, so
        // the setting goes back to an empty path.
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(QString());
        FBanco.reset();
    }

    void init()
    {
        // Qt Test calls init before every test function and every data row. The checks for exactly
        // one message or one log entry rely on this.
        FBanco->Executar(u"DELETE FROM TB_LOGS"_s);
        FSrvTls->Limpar();
    }

    // ----- composition -----------------------------------------------------

    void portaSmtp_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("porta");
        QTest::newRow("587") << u"587"_s << 587;
        QTest::newRow("465") << u"465"_s << 465;
        QTest::newRow("2525") << u"2525"_s << 2525;
        // Empty text and text that is not a number fall back to 587. The "25x" row shows that
        // leading digits do not count: the result is 587, not 25.
        QTest::newRow("vazio") << QString() << 587;
        QTest::newRow("abc") << u"abc"_s << 587;
        QTest::newRow("25x") << u"25x"_s << 587;
    }

    void portaSmtp()
    {
        QFETCH(QString, texto);
        QFETCH(int, porta);
        QCOMPARE(TSvcEmail::PortaSmtp(texto), porta);
    }

    void destinatarios_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QStringList>("lista");
        QTest::newRow("sobras") << u"a@x.com; b@x.com;;"_s << QStringList{u"a@x.com"_s, u"b@x.com"_s};
        QTest::newRow("espacos") << u"  a@x.com ;\tb@x.com  ; c@x.com"_s
                                 << QStringList{u"a@x.com"_s, u"b@x.com"_s, u"c@x.com"_s};
        // Only the semicolon separates, so a text with a comma stays one entry, comma and space
        // included.
        QTest::newRow("virgula nao separa") << u"a@x.com, b@x.com"_s << QStringList{u"a@x.com, b@x.com"_s};
        // Entries left blank after trimming are dropped, so the list comes out empty instead of
        // holding empty strings.
        QTest::newRow("so separadores") << u" ; ;"_s << QStringList();
    }

    void destinatarios()
    {
        QFETCH(QString, texto);
        QFETCH(QStringList, lista);
        QCOMPARE(TSvcEmail::SepararDestinatarios(texto), lista);
    }

    void assunto_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("assunto");
        QTest::newRow("FALHA") << u"FALHA"_s << u"[LUMIVO BACKUP] ✗ FALHA no backup — 05/03/2025 14:07"_s;
        QTest::newRow("PARCIAL") << u"PARCIAL"_s << u"[LUMIVO BACKUP] ⚠ Backup PARCIAL — 05/03/2025 14:07"_s;
        QTest::newRow("SUCESSO") << u"SUCESSO"_s << u"[LUMIVO BACKUP] ✓ Backup realizado — 05/03/2025 14:07"_s;
        // Any status other than the exact upper-case FALHA or PARCIAL gets the success subject in
        // these rows, including the empty and the lower-case one.
        QTest::newRow("vazio") << QString() << u"[LUMIVO BACKUP] ✓ Backup realizado — 05/03/2025 14:07"_s;
        QTest::newRow("minusculas") << u"falha"_s << u"[LUMIVO BACKUP] ✓ Backup realizado — 05/03/2025 14:07"_s;
    }

    void assunto()
    {
        QFETCH(QString, status);
        QFETCH(QString, assunto);
        // The 59 seconds show that the time is cut and not rounded: 14:07:59 must appear as 14:07.
        const QDateTime Momento(QDate(2025, 3, 5), QTime(14, 7, 59));
        QCOMPARE(TSvcEmail::MontarAssunto(status, Momento), assunto);
    }

    void assuntoCodificado_data()
    {
        QTest::addColumn<QString>("texto");
        const QDateTime Momento(QDate(2025, 3, 5), QTime(14, 7));
        QTest::newRow("falha") << TSvcEmail::MontarAssunto(u"FALHA"_s, Momento);
        QTest::newRow("parcial") << TSvcEmail::MontarAssunto(u"PARCIAL"_s, Momento);
        QTest::newRow("ascii curto") << u"ok"_s;
        // One repetition is 16 bytes in UTF-8, mixing characters of 1, 2, 3 and 4 bytes, so the
        // text has 192 bytes and needs several encoded words. Cutting blindly every 39 bytes would
        // split a dash at byte 78, which the decoding check in assuntoCodificado would catch.
        QTest::newRow("longo com pares substitutos")
            << QString(u"Ação 🔥 — "_s).repeated(12);
        // CR and LF must vanish from the encoded value, leaving the two halves joined in one
        // header.
        QTest::newRow("quebra de linha") << u"um\r\nBcc: intruso@x.com"_s;
    }

    void assuntoCodificado()
    {
        QFETCH(QString, texto);
        const QByteArray Cod = TSvcEmail::CodificarCabecalho(texto);
        // Splitting at LF leaves the CR at the end of each folded line, which is how the loop
        // checks that the folds are CRLF.
        const QList<QByteArray> Linhas = Cod.split('\n');
        static const QRegularExpression Palavra(u"^ ?=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=\\r?$"_s);
        QByteArray Tudo;
        for (qsizetype I = 0; I < Linhas.size(); ++I) {
            const QByteArray &L = Linhas[I];
            // Folded lines start with a space and end with CR; the last has no CR.
            QCOMPARE(L.startsWith(' '), I > 0);
            QCOMPARE(L.endsWith('\r'), I + 1 < Linhas.size());
            const QRegularExpressionMatch M = Palavra.match(QString::fromLatin1(L));
            QVERIFY2(M.hasMatch(), L.constData());
            QVERIFY(L.trimmed().size() <= 75);
            // This is the tighter of the two limits: "Subject: " takes 9 characters, so a word may
            // have 67. Of those, 12 are the fixed marks around the data, which leaves 55, or 52 in
            // whole base64 groups, that is 39 bytes of text. The limit is applied to every line,
            // not just to the first one.
            QVERIFY(u"Subject: "_s.size() + L.trimmed().size() <= 76);
            // Each word holds whole characters on its own.
            const QByteArray Bytes = QByteArray::fromBase64(M.captured(1).toLatin1());
            // A stateless decoder reports a character cut off at the end of a word as an error. A
            // stateful one would keep the partial bytes for the next call and hide the split.
            QStringDecoder Dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString Parte = Dec(Bytes);
            QVERIFY2(!Dec.hasError(), L.constData());
            Tudo += Bytes;
        }
        QString Esperado = texto;
        // The same removal the encoder is expected to do; texts without line breaks must come back
        // unchanged.
        Esperado.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        QCOMPARE(QString::fromUtf8(Tudo), Esperado);
    }

    void corpoCompleto()
    {
        const QDateTime Momento(QDate(2025, 3, 5), QTime(14, 7, 9));
        // The complete template, line by line, for a body with both run rows and the error box: 42
        // lines. corpoVariacoes relies on the same layout through fixed positions and line counts,
        // so a change to the template has to be carried over to both tests.
        const QStringList Esperado = {
            u"<html><head>"_s,
            u"<style>"_s,
            u"  body { font-family: Segoe UI, Arial, sans-serif; font-size: 14px; color: #333; margin: 0; padding: 0; }"_s,
            u"  .container { max-width: 600px; margin: 24px auto; border: 1px solid #ddd; border-radius: 8px; overflow: hidden; }"_s,
            u"  .header { padding: 20px 24px; background: #72B472; }"_s,
            u"  .header-falha { background: #C0392B; }"_s,
            u"  .header-parcial { background: #E67E22; }"_s,
            u"  .header h1 { margin: 0; color: #fff; font-size: 18px; }"_s,
            u"  .header p { margin: 4px 0 0; color: rgba(255,255,255,0.85); font-size: 13px; }"_s,
            u"  .body { padding: 24px; background: #fff; }"_s,
            u"  .info-row { display: flex; margin-bottom: 10px; }"_s,
            u"  .info-label { width: 180px; color: #666; font-size: 13px; }"_s,
            u"  .info-value { flex: 1; font-weight: 500; }"_s,
            u"  .erro-box { background: #FFF3F3; border-left: 4px solid #C0392B; padding: 12px 16px; border-radius: 4px; margin-top: 16px; }"_s,
            u"  .erro-box p { margin: 0; color: #C0392B; font-size: 13px; }"_s,
            u"  .footer { padding: 16px 24px; background: #F5F5F5; font-size: 12px; color: #999; border-top: 1px solid #eee; }"_s,
            u"</style></head><body>"_s,
            u"<div class=\"container\">"_s,
            u"<div class=\"header header-falha\">"_s,
            u"<h1>✗ Falha no backup</h1>"_s,
            u"<p>Padaria Três Irmãos &nbsp;|&nbsp; Em 05/03/2025 às 14:07</p>"_s,
            u"</div>"_s,
            u"<div class=\"body\">"_s,
            u"<div class=\"info-row\">"_s,
            u"<span class=\"info-label\">Data/hora:</span><span class=\"info-value\">05/03/2025 14:07:09</span>"_s,
            u"</div>"_s,
            u"<div class=\"info-row\">"_s,
            u"<span class=\"info-label\">Status:</span><span class=\"info-value\">FALHA</span>"_s,
            u"</div>"_s,
            u"<div class=\"erro-box\">"_s,
            u"<p><strong>Motivo da falha:</strong></p>"_s,
            u"<p>Disco cheio</p>"_s,
            u"</div>"_s,
            u"<p style=\"margin-top: 20px; font-size: 13px; color: #666;\">"_s,
            u"Verifique o histórico e os logs no Lumivo Backup para mais detalhes."_s,
            u"</p>"_s,
            u"</div>"_s,
            u"<div class=\"footer\">"_s,
            u"Este e-mail foi enviado automaticamente pelo Lumivo Backup. "_s,
            u"Não responda esta mensagem."_s,
            u"</div>"_s,
            u"</div></body></html>"_s,
        };
        const QString Corpo = TSvcEmail::MontarCorpoHtml(u"FALHA"_s, u"Disco cheio"_s, 42, Empresa, Momento);
        // Comparing as lists first makes a failure name the first line that differs, instead of
        // showing two long texts.
        QCOMPARE(Corpo.split(u"\r\n"_s), Esperado);
        QCOMPARE(Corpo, Esperado.join(u"\r\n"_s));
    }

    void corpoVariacoes_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("erro");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("cabecalho");
        QTest::addColumn<QString>("titulo");
        const QString Normal = u"<div class=\"header\">"_s;
        const QString Falha = u"<div class=\"header header-falha\">"_s;
        const QString Parcial = u"<div class=\"header header-parcial\">"_s;
        const QString TituloOk = u"<h1>✓ Backup realizado com sucesso</h1>"_s;
        const QString TituloParcial = u"<h1>⚠ Backup parcialmente concluído</h1>"_s;
        const QString TituloFalha = u"<h1>✗ Falha no backup</h1>"_s;
        QTest::newRow("sucesso com id") << u"SUCESSO"_s << QString() << 7 << Normal << TituloOk;
        QTest::newRow("parcial sem id") << u"PARCIAL"_s << u"1 destino falhou"_s << 0 << Parcial << TituloParcial;
        QTest::newRow("falha sem erro") << u"FALHA"_s << QString() << 3 << Falha << TituloFalha;
        QTest::newRow("teste") << u"FALHA"_s << u"E-mail de teste enviado pelo Lumivo Backup."_s << 0 << Falha
                               << TituloFalha;
        // Header colour and title are chosen separately: an unknown status keeps the normal header
        // but gets the failure title. The negative id counts as no id, just like 0.
        QTest::newRow("outro status") << u"CANCELADO"_s << QString() << -1 << Normal << TituloFalha;
    }

    void corpoVariacoes()
    {
        QFETCH(QString, status);
        QFETCH(QString, erro);
        QFETCH(int, id);
        QFETCH(QString, cabecalho);
        QFETCH(QString, titulo);
        const QStringList L =
            TSvcEmail::MontarCorpoHtml(status, erro, id, Empresa, QDateTime(QDate(2025, 3, 5), QTime(9, 1, 2)))
                .split(u"\r\n"_s);
        // Seventeen lines of head and style and the container div's line come before the header,
        // at positions 0 to 17, so the header is at 18. value() gives an empty string if the body
        // is too short, where indexing would assert.
        QCOMPARE(L.value(18), cabecalho);
        QCOMPARE(L.value(19), titulo);
        QCOMPARE(L.value(20), u"<p>Padaria Três Irmãos &nbsp;|&nbsp; Em 05/03/2025 às 09:01</p>"_s);

        // 32 lines are present in every body. An id above zero adds two rows of three lines, and
        // an error text adds a box of four. With id 7 and no error that makes 38; without id but
        // with an error, 36.
        const qsizetype Linhas = 32 + (id > 0 ? 6 : 0) + (erro.isEmpty() ? 0 : 4);
        QCOMPARE(L.size(), Linhas);
        // indexOf on the list compares whole lines, so the .info-row rule in the style block is
        // not mistaken for the row itself. The rows take three lines each, which puts the date at
        // +1 and the status at +4.
        const qsizetype Info = L.indexOf(u"<div class=\"info-row\">"_s);
        QCOMPARE(Info >= 0, id > 0);
        if (id > 0) {
            QCOMPARE(L.value(Info + 1),
                     u"<span class=\"info-label\">Data/hora:</span><span class=\"info-value\">05/03/2025 09:01:02</span>"_s);
            QCOMPARE(L.value(Info + 4),
                     u"<span class=\"info-label\">Status:</span><span class=\"info-value\">%1</span>"_s.arg(status));
        }
        // The box opens with its div and its heading, so the error text is at +2.
        const qsizetype Caixa = L.indexOf(u"<div class=\"erro-box\">"_s);
        QCOMPARE(Caixa >= 0, !erro.isEmpty());
        if (!erro.isEmpty())
            QCOMPARE(L.value(Caixa + 2), u"<p>"_s + erro + u"</p>"_s);
    }

    // Status, error and company all carry markup here. The template has neither a <b> nor an <i>
    // tag of its own, so finding one in the body would mean that a value went in unescaped.
    void corpoEscapaTextos()
    {
        const QString Corpo = TSvcEmail::MontarCorpoHtml(u"<i>"_s, u"Falha <b>& \"x\""_s, 5, u"<b>&"_s,
                                                         QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
        QVERIFY(Corpo.contains(u"<p>&lt;b&gt;&amp; &nbsp;|&nbsp; Em 02/01/2025 às 03:04</p>"_s));
        QVERIFY(Corpo.contains(u"<span class=\"info-value\">&lt;i&gt;</span>"_s));
        QVERIFY(Corpo.contains(u"<p>Falha &lt;b&gt;&amp; &quot;x&quot;</p>"_s));
        QVERIFY(!Corpo.contains(u"<b>"_s));
        QVERIFY(!Corpo.contains(u"<i>"_s));
    }

    // A line break in any value would start a header of its own (e.g. Bcc).
    void cabecalhosSemQuebraDeLinha()
    {
        const QByteArray M = TSvcEmail::MontarMensagem(
            u"r@x.com\r\nBcc: espiao@x.com"_s, {u"a@x.com\nBcc: espiao@x.com"_s, u"b@x.com"_s},
            u"assunto\r\nBcc: espiao@x.com"_s, u"<p>corpo</p>"_s, QDateTime(QDate(2025, 3, 5), QTime(14, 7)));
        // The first empty line ends the headers. Cutting there also drops the CR of the last
        // header line, which is why that line is excused from ending in CR below.
        const qsizetype Fim = M.indexOf("\r\n\r\n");
        QVERIFY(Fim > 0);
        const QList<QByteArray> Linhas = M.left(Fim).split('\n');
        QStringList Nomes;
        for (qsizetype I = 0; I < Linhas.size(); ++I) {
            const QByteArray &L = Linhas[I];
            QVERIFY2(L.endsWith('\r') || I + 1 == Linhas.size(), L.constData());
            // Continuation lines of a folded header have no name of their own. All other lines are
            // listed, so an extra header would show up in the comparison, as would a missing or
            // reordered one.
            if (L.startsWith(' ') || L.startsWith('\t'))
                continue;
            Nomes << QString::fromLatin1(L.left(L.indexOf(':'))).toLower();
        }
        QCOMPARE(Nomes, (QStringList{u"date"_s, u"from"_s, u"to"_s, u"subject"_s, u"message-id"_s,
                                     u"mime-version"_s, u"content-type"_s, u"content-transfer-encoding"_s}));
        // The break is taken out without a substitute, so what followed it stays inside the
        // address as plain text.
        QVERIFY(M.contains("From: \"Lumivo Backup\" <r@x.comBcc: espiao@x.com>\r\n"));
    }

    // Trust store handed to libcurl: the system bundle, then the extra CA.
    void pacoteDeConfianca()
    {
        QFile Sistema(u"/etc/ssl/certs/ca-certificates.crt"_s);
        QFile Extra(FAc->CaminhoCertificado());
        QVERIFY(Sistema.open(QIODevice::ReadOnly) && Extra.open(QIODevice::ReadOnly));
        const QByteArray DoSistema = Sistema.readAll();
        const QByteArray DaAc = Extra.readAll();
        const QByteArray Pacote = PacoteCaComExtra();
        QVERIFY(Pacote.startsWith(DoSistema));
        QVERIFY(Pacote.endsWith(DaAc));
        // Leaves room for one byte between the two parts, enough for a line break when the system
        // bundle does not end in one.
        QVERIFY(Pacote.size() <= DoSistema.size() + 1 + DaAc.size());

        // No extra CA: libcurl keeps its default store.
        QTemporaryDir Dir;
        // The file is not created, so the configuration has no extra CA and the result must be
        // empty.
        const QString SemExtra = Dir.filePath(u"sem.ini"_s);
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(SemExtra);
        const QByteArray Vazio = PacoteCaComExtra();
        // A configured file that cannot be read is an error, not a silent fallback.
        const QString Ausente = Dir.filePath(u"ausente.ini"_s);
        {
            // The block makes QSettings go out of scope, and its destructor writes the file to
            // disk before the configuration reads it.
            QSettings S(Ausente, QSettings::IniFormat);
            S.setValue(u"Tls/CaExtra"_s, Dir.filePath(u"nao-existe.pem"_s));
        }
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(Ausente);
        bool Levantou = false;
        try {
            PacoteCaComExtra();
        } catch (const EErroLumivo &) {
            Levantou = true;
        }
        // The shared path must be restored before anything is verified. A failed QVERIFY returns
        // at once and would leave the later TLS tests with the wrong configuration, which is why
        // the results are kept in variables until here.
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(FDir.filePath(u"LumivoBackup.ini"_s));
        QVERIFY(Vazio.isEmpty());
        QVERIFY(Levantou);
    }

    // ----- delivery --------------------------------------------------------

    void alertaDeFalhaEntregue_data()
    {
        QTest::addColumn<QString>("servidor");
        QTest::newRow("IP no certificado") << u"127.0.0.1"_s;
        QTest::newRow("nome no certificado") << u"localhost"_s;
    }

    void alertaDeFalhaEntregue()
    {
        QFETCH(QString, servidor);
        Configurar(servidor, FSrvTls->Porta(), true, Usuario, Senha);
        const QString Erro = u"Disco <b>& cheio"_s;

        // The two times enclose the send, because the service takes the moment itself and the test
        // cannot know it beforehand.
        const QDateTime Antes = QDateTime::currentDateTime();
        QVERIFY(FSvc.EnviarAlertaFalha(42, Erro));
        const QDateTime Depois = QDateTime::currentDateTime();

        const QList<QJsonObject> Msgs = FSrvTls->Mensagens();
        QCOMPARE(Msgs.size(), 1);
        const QJsonObject &M = Msgs[0];
        QCOMPARE(M[u"de"_s].toString(), Remetente);
        QCOMPARE(Lista(M[u"para"_s]), (QStringList{u"a@x.com"_s, u"b@x.com"_s}));
        QVERIFY(M[u"tls"_s].toBool());
        QCOMPARE(M[u"login"_s].toString(), Usuario);
        QCOMPARE(FSrvTls->Autenticacoes().size(), 1);
        // Just the end of the record is compared, so the test does not fix what the server notes
        // before the user name.
        QVERIFY(FSrvTls->Autenticacoes()[0].endsWith(u" "_s + Usuario + u" ok"_s));

        // Headers as a standard parser reads them.
        QCOMPARE(M[u"from_nome"_s].toString(), u"Lumivo Backup"_s);
        QCOMPARE(M[u"from_endereco"_s].toString(), Remetente);
        QCOMPARE(Lista(M[u"to"_s]), (QStringList{u"a@x.com"_s, u"b@x.com"_s}));
        QCOMPARE(M[u"content_type"_s].toString(), u"text/html"_s);
        QCOMPARE(M[u"charset"_s].toString(), u"utf-8"_s);
        QCOMPARE(M[u"mime_version"_s].toString(), u"1.0"_s);
        QVERIFY(!M[u"multiparte"_s].toBool());
        QVERIFY(M[u"date_valida"_s].toBool());
        QVERIFY(M[u"message_id"_s].toString().startsWith(QLatin1Char('<')));
        QCOMPARE(Lista(M[u"defeitos"_s]), QStringList());
        const QStringList Palavras = Lista(M[u"assunto_bruto"_s]);
        // The failure subject has 56 bytes in UTF-8, more than the 39 that fit in one word under
        // the limits of assuntoCodificado, so it must arrive folded.
        QVERIFY(Palavras.size() > 1);
        for (const QString &P : Palavras)
            QVERIFY2(P.trimmed().startsWith(u"=?UTF-8?B?"_s) && P.trimmed().size() <= 75, qPrintable(P));

        // Subject and body exactly as composed at the moment of sending.
        const QString Corpo = M[u"corpo"_s].toString();
        QVERIFY2(CompostoEntre(Corpo, Antes, Depois), qPrintable(Corpo));
        // With the moment read back from the body, subject and body can be composed again and
        // compared in full, with no tolerance for the clock.
        const QDateTime Momento = MomentoDoCorpo(Corpo);
        QCOMPARE(M[u"assunto"_s].toString(), TSvcEmail::MontarAssunto(u"FALHA"_s, Momento));
        QCOMPARE(Corpo, TSvcEmail::MontarCorpoHtml(u"FALHA"_s, Erro, 42, Empresa, Momento));
        QVERIFY(Corpo.contains(u"<p>Disco &lt;b&gt;&amp; cheio</p>"_s));

        ConferirUmaEntrada(u"INFO"_s, u"Alerta de falha enviado com sucesso."_s, 42);
        // The message as received must not contain the SMTP password.
        QVERIFY(!M[u"bruto"_s].toString().contains(Senha));
    }

    void sucessoSemTls()
    {
        // Without options this server takes mail with neither STARTTLS nor login. Together with an
        // empty user it shows that the service then sends in clear and makes no AUTH attempt.
        TServidorSmtp Plano;
        QVERIFY2(Plano.Ok(), qPrintable(Plano.Erro()));
        Configurar(u"127.0.0.1"_s, Plano.Porta(), false, QString(), QString(), u"ops@x.com"_s);

        QVERIFY(FSvc.EnviarSucesso(7));

        const QList<QJsonObject> Msgs = Plano.Mensagens();
        QCOMPARE(Msgs.size(), 1);
        QVERIFY(!Msgs[0][u"tls"_s].toBool());
        QVERIFY(Msgs[0][u"login"_s].isNull());
        QVERIFY(Plano.Autenticacoes().isEmpty());
        QCOMPARE(Lista(Msgs[0][u"para"_s]), QStringList{u"ops@x.com"_s});
        const QString Corpo = Msgs[0][u"corpo"_s].toString();
        const QDateTime Momento = MomentoDoCorpo(Corpo);
        QVERIFY(Momento.isValid());
        QCOMPARE(Msgs[0][u"assunto"_s].toString(), TSvcEmail::MontarAssunto(u"SUCESSO"_s, Momento));
        QCOMPARE(Corpo, TSvcEmail::MontarCorpoHtml(u"SUCESSO"_s, QString(), 7, Empresa, Momento));
        ConferirUmaEntrada(u"INFO"_s, u"Confirmação de sucesso enviada."_s, 7);
    }

    void falhasDeEntrega_data()
    {
        QTest::addColumn<TServidor>("servidor");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<bool>("confirmacao");   // EnviarSucesso instead of EnviarAlertaFalha
        QTest::addColumn<QString>("autenticacao"); // AUTH attempts the server saw
        QTest::addColumn<QString>("trecho");     // part of the reason
        // An empty value means that the server must not see a single AUTH attempt, not that the
        // column is left unchecked.
        const QString Nenhuma;
        QTest::newRow("AC desconhecida") << TServidor::NaoConfiavel << Senha << false << Nenhuma
                                         << u"certificate"_s;
        QTest::newRow("nome errado") << TServidor::NomeErrado << Senha << true << Nenhuma << u"host name"_s;
        // The one row in which the certificate is accepted, so the login is tried once and
        // refused. 535 is the SMTP reply code for failed authentication.
        QTest::newRow("senha errada") << TServidor::Confiavel << SenhaErrada << false
                                      << u" %1 falha"_s.arg(Usuario) << u"535"_s;
        QTest::newRow("sem STARTTLS") << TServidor::SemStartTls << Senha << true << Nenhuma << u"STARTTLS"_s;
        QTest::newRow("fora do ar") << TServidor::ForaDoAr << Senha << false << Nenhuma << u"connect"_s;
    }

    void falhasDeEntrega()
    {
        QFETCH(TServidor, servidor);
        QFETCH(QString, senha);
        QFETCH(bool, confirmacao);
        QFETCH(QString, autenticacao);
        QFETCH(QString, trecho);

        // Proprio owns a server started for this row and stops it when the test ends. Srv merely
        // points to the server in use, shared or own, and stays null when there is none.
        std::unique_ptr<TServidorSmtp> Proprio;
        TServidorSmtp *Srv = nullptr;
        quint16 Porta = 0;
        switch (servidor) {
        case TServidor::Confiavel:
            Srv = FSrvTls.get();
            break;
        case TServidor::NaoConfiavel:
            Proprio.reset(new TServidorSmtp({FCertEstranho.Certificado, FCertEstranho.Chave, Usuario, Senha}));
            break;
        case TServidor::NomeErrado:
            Proprio.reset(new TServidorSmtp({FCertNomeErrado.Certificado, FCertNomeErrado.Chave, Usuario, Senha}));
            break;
        case TServidor::SemStartTls:
            // Offers AUTH in clear: the client must not take it.
            Proprio.reset(new TServidorSmtp({QString(), QString(), Usuario, Senha}));
            break;
        case TServidor::ForaDoAr:
            Porta = TServidorSmtp::PortaFechada();
            QVERIFY(Porta != 0);
            break;
        }
        if (Proprio) {
            QVERIFY2(Proprio->Ok(), qPrintable(Proprio->Erro()));
            Srv = Proprio.get();
        }
        if (Srv)
            Porta = Srv->Porta();
        // The password of the row goes into the settings while the servers keep Senha, so the two
        // differ in the "senha errada" row alone.
        Configurar(u"127.0.0.1"_s, Porta, true, Usuario, senha);

        // Both methods report a failed delivery by returning false; an exception leaving either of
        // them would fail the test.
        const bool Ok = confirmacao ? FSvc.EnviarSucesso(9) : FSvc.EnviarAlertaFalha(9, u"gbak falhou"_s);
        QVERIFY(!Ok);

        if (Srv) {
            QVERIFY(Srv->Mensagens().isEmpty());
            const QStringList Auth = Srv->Autenticacoes();
            if (autenticacao.isEmpty()) {
                QVERIFY2(Auth.isEmpty(), "credentials went to an unverified server");
            } else {
                QCOMPARE(Auth.size(), 1);
                QVERIFY(Auth[0].endsWith(autenticacao));
            }
        }

        const QList<TEntradaLog> L = Logs();
        QCOMPARE(L.size(), 1);
        QCOMPARE(L[0].Nivel, u"ERRO"_s);
        QCOMPARE(L[0].Categoria, u"EMAIL"_s);
        ConferirSemSenha(L[0].Mensagem);
        // The checks below print the message when they fail. Stopping here keeps a password found
        // in it out of the test output.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(L[0].Mensagem.startsWith(PrefixoExcecao), qPrintable(L[0].Mensagem));
        // A reason of more than 10 characters must follow the prefix: with a prefix of 26
        // characters, the message needs at least 37.
        QVERIFY2(L[0].Mensagem.size() > PrefixoExcecao.size() + 10, qPrintable(L[0].Mensagem));
        QVERIFY2(L[0].Mensagem.contains(trecho), qPrintable(L[0].Mensagem));
        // For errors the detail is the name of the exception class, while the reason is in the
        // message.
        QCOMPARE(L[0].Detalhe.toString(), u"EErroLumivo"_s);
        QCOMPARE(L[0].IdHistorico.toInt(), 9);
    }

    void configuracaoIncompleta_data()
    {
        QTest::addColumn<QString>("smtp");
        QTest::addColumn<QString>("destinatario");
        QTest::addColumn<bool>("confirmacao");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("sem servidor") << QString() << u"a@x.com"_s << false
                                      << u"Exceção ao enviar e-mail: Servidor SMTP não configurado."_s;
        QTest::newRow("sem servidor, sucesso") << QString() << u"a@x.com"_s << true
                                               << u"Exceção ao enviar e-mail: Servidor SMTP não configurado."_s;
        QTest::newRow("sem destinatario") << u"127.0.0.1"_s << QString() << false
                                          << u"Exceção ao enviar e-mail: E-mail destinatário não configurado."_s;
    }

    void configuracaoIncompleta()
    {
        QFETCH(QString, smtp);
        QFETCH(QString, destinatario);
        QFETCH(bool, confirmacao);
        QFETCH(QString, mensagem);
        // The port and the login belong to a running server, so the missing field is what stops
        // the delivery. The empty values reach the table as empty strings, not as NULL.
        Configurar(smtp, FSrvTls->Porta(), true, Usuario, Senha, destinatario);

        QVERIFY(!(confirmacao ? FSvc.EnviarSucesso(11) : FSvc.EnviarAlertaFalha(11, u"x"_s)));

        QVERIFY(FSrvTls->Mensagens().isEmpty());
        QVERIFY(FSrvTls->Autenticacoes().isEmpty());
        const QList<TEntradaLog> L = Logs();
        QCOMPARE(L.size(), 1);
        QCOMPARE(L[0].Nivel, u"ERRO"_s);
        QCOMPARE(L[0].Categoria, u"EMAIL"_s);
        QCOMPARE(L[0].Mensagem, mensagem);
        QCOMPARE(L[0].Detalhe.toString(), u"EErroLumivo"_s);
        QCOMPARE(L[0].IdHistorico.toInt(), 11);
    }

    void emailInativoNaoEnviaNemRegistra()
    {
        ConfigurarTls();
        // Must come after ConfigurarTls, which sets EMAIL_ATIVO to 'S'. Everything else stays
        // valid, so a message would arrive if the flag were ignored.
        FBanco->Executar(u"UPDATE TB_CONFIG SET EMAIL_ATIVO = 'N' WHERE ID = 1"_s);
        // An inactive service returns true: having nothing to send is not a failure for the
        // caller.
        QVERIFY(FSvc.EnviarAlertaFalha(3, u"x"_s));
        QVERIFY(FSvc.EnviarSucesso(3));
        QVERIFY(FSrvTls->Mensagens().isEmpty());
        QVERIFY(FSrvTls->Autenticacoes().isEmpty());
        QVERIFY(Logs().isEmpty());
    }

    // A failure to write the log entry must not escape either.
    void falhaDoLogNaoEscapa()
    {
        // The empty server name makes the send fail before any connection, which leads straight to
        // the writing of an error entry.
        Configurar(QString(), FSrvTls->Porta(), true, Usuario, Senha);
        // Statements 1 and 2 read the settings and the destinations,
        // statement 3 is the log entry.
        FBanco->Dm().DefinirFalhaNoComando(3);
        bool Ok = true;
        try {
            Ok = FSvc.EnviarAlertaFalha(4, u"x"_s);
        } catch (...) {
            // The injected failure has to be switched off on both ways out, and here before QFAIL
            // returns, or it would stay armed for later tests.
            FBanco->Dm().DefinirFalhaNoComando(0);
            QFAIL("exception escaped");
        }
        FBanco->Dm().DefinirFalhaNoComando(0);
        QVERIFY(!Ok);
        QVERIFY(Logs().isEmpty());
    }

    void envioDeTeste()
    {
        // Stores Empresa, which the second pass expects as company; server, login and addresses
        // are given to EnviarTeste directly.
        ConfigurarTls();
        // The company typed in the window, or the stored one when none was typed.
        for (const QString &Digitada : {u"Loja Digitada"_s, QString()}) {
            const QString Nome = Digitada.isEmpty() ? Empresa : Digitada;
            const QDateTime Antes = QDateTime::currentDateTime();
            // Unlike the two alert methods, EnviarTeste raises EErroLumivo on failure. Catching it
            // puts the reason into the test report.
            try {
                QVERIFY(FSvc.EnviarTeste(u"127.0.0.1"_s, QString::number(FSrvTls->Porta()), true, Usuario, Senha,
                                         Remetente, u"teste@x.com"_s, Digitada));
            } catch (const EErroLumivo &E) {
                QFAIL(qPrintable(E.Mensagem()));
            }
            const QDateTime Depois = QDateTime::currentDateTime();

            const QList<QJsonObject> Msgs = FSrvTls->Mensagens();
            QVERIFY(!Msgs.isEmpty());
            // init does not run between the two passes, so the message of the first one is still
            // there and the newest is the last.
            const QJsonObject M = Msgs.last();
            QVERIFY(M[u"tls"_s].toBool());
            QCOMPARE(Lista(M[u"para"_s]), QStringList{u"teste@x.com"_s});
            const QString Corpo = M[u"corpo"_s].toString();
            // With id 0 the body has no run rows, so its time goes to the minute and CompostoEntre
            // works with a step of 60 seconds.
            QVERIFY2(CompostoEntre(Corpo, Antes, Depois), qPrintable(Corpo));
            const QDateTime Momento = MomentoDoCorpo(Corpo);
            // Its own subject and body: never a failure alert.
            QCOMPARE(M[u"assunto"_s].toString(), u"[LUMIVO BACKUP] E-mail de teste — "_s + Nome);
            QCOMPARE(Corpo, TSvcEmail::MontarCorpoHtml(TSvcEmail::KStatusTeste, QString(), 0, Nome, Momento));
            QVERIFY(Corpo.contains(u"<h1>E-mail de teste</h1>"_s));
            QVERIFY(!Corpo.contains(u"Falha no backup"_s) && !Corpo.contains(u"Motivo da falha"_s));
        }
        QCOMPARE(FSrvTls->Mensagens().size(), 2);
        // Test sends leave no entry in the log; the caller learns the outcome from the return
        // value or the exception.
        QVERIFY(Logs().isEmpty());
    }

    void envioDeTesteLevantaErro_data()
    {
        QTest::addColumn<QString>("smtp");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QString>("trecho");
        QTest::addColumn<bool>("exata");
        // Where the reason depends on the server's reply, a fragment is looked for; the service's
        // own message in the next row is compared whole.
        QTest::newRow("senha errada") << u"127.0.0.1"_s << SenhaErrada << u"535"_s << false;
        QTest::newRow("sem servidor") << QString() << Senha << u"Servidor SMTP não configurado."_s << true;
    }

    void envioDeTesteLevantaErro()
    {
        QFETCH(QString, smtp);
        QFETCH(QString, senha);
        QFETCH(QString, trecho);
        QFETCH(bool, exata);
        QString Mensagem;
        try {
            FSvc.EnviarTeste(smtp, QString::number(FSrvTls->Porta()), true, Usuario, senha, Remetente,
                             u"teste@x.com"_s);
            QFAIL("no exception");
        } catch (const EErroLumivo &E) {
            Mensagem = E.Mensagem();
        }
        ConferirSemSenha(Mensagem);
        // Same precaution as in falhasDeEntrega: the checks below would print the message.
        if (QTest::currentTestFailed())
            return;
        if (exata)
            QCOMPARE(Mensagem, trecho);
        else
            QVERIFY2(Mensagem.contains(trecho), qPrintable(Mensagem));
        QVERIFY(FSrvTls->Mensagens().isEmpty());
        QVERIFY(Logs().isEmpty());
    }

    // Alerts come from worker threads, several at a time.
    void enviosSimultaneos()
    {
        ConfigurarTls();
        QList<QThread *> Threads;
        // Atomic because the three threads add to it at the same time. The threads just count, and
        // the comparisons are made in the test's own thread, where a failed one ends the test.
        std::atomic<int> Enviados{0};
        for (int I = 1; I <= 3; ++I)
            Threads << QThread::create([this, I, &Enviados] {
                if (FSvc.EnviarSucesso(100 + I))
                    ++Enviados;
            });
        for (QThread *T : std::as_const(Threads))
            T->start();
        // Each thread must be finished before it is deleted, since destroying a running QThread
        // aborts the program. Waiting also keeps Enviados, captured by reference, alive until the
        // last thread is done with it.
        for (QThread *T : std::as_const(Threads)) {
            T->wait();
            delete T;
        }
        QCOMPARE(Enviados.load(), 3);
        QCOMPARE(FSrvTls->Mensagens().size(), 3);
        const QList<TEntradaLog> L = Logs();
        QCOMPARE(L.size(), 3);
        QList<int> Ids;
        for (const TEntradaLog &E : L) {
            QCOMPARE(E.Mensagem, u"Confirmação de sucesso enviada."_s);
            Ids << E.IdHistorico.toInt();
        }
        // The threads may finish in any order, so the ids are sorted before being compared with
        // 100 + 1 to 100 + 3.
        std::sort(Ids.begin(), Ids.end());
        QCOMPARE(Ids, (QList<int>{101, 102, 103}));
    }
};

// Creates a QCoreApplication, so the tests run without a display. The moc include below is
// required because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TTesteSvcEmail)
#include "tst_svcemail.moc"
