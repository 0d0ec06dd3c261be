// The real program started with "/backup" and no display: one complete run
// against real peers (the gbak and rclone of the system, a local HTTPS CRM),
// checked from the outside through its database, its files and the CRM's
// request.
#include "engine/reuso/IndiceReuso.h"
#include "support/BancoTeste.h"
#include "support/CaTeste.h"
#include "support/ProgramaTeste.h"
#include "support/ServidorHttps.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Key material of the test installation (same derivation as the CRM tests:
// the table was made from the key and the mask).
const QString KTabela = u"14,9,18,21,4,54,4,16,0,39,17,22,56,16,138,960,68,95,3,6,126,85,70,85"_s;
// The mask holds two letters outside ASCII and the key table one number above 255, so the ini file
// has to carry both through unchanged for the key compared at the end to come out right.
const QString KMascara = u"MascaraDeTesteçΩ2024"_s;
// Not written to the ini, which gets only the table and the mask; finding it in the CRM's request
// header shows that the program rebuilt it from those two.
const QString KChave = u"ChaveDeTesteLumivo123456"_s;
const QString KCnpj = u"12.345.678/0001-90"_s;
// Goes into the configuration and is then searched for in the program's standard error, every log
// row and the history; a hit in one of them means the password leaked.
const QString KSenhaGbak = u"segredo-teste"_s;
const QString KMarcaErp = u"ERP marcado pelo teste"_s;

// Quotes a text as an SQL literal, doubling inner quotes: O'Neil becomes 'O''Neil'. The parameter
// is taken by value because replace() changes the string in place.
QString Lit(QString ATexto)
{
    return u"'"_s + ATexto.replace(u"'"_s, u"''"_s) + u"'"_s;
}

// Creates the missing parent folders first, so callers can name deep paths directly; an existing
// file is emptied and rewritten. False when the folder, the open or the write fails.
bool Gravar(const QString &ACaminho, const QByteArray &AConteudo)
{
    if (!QDir().mkpath(QFileInfo(ACaminho).path()))
        return false;
    QFile F(ACaminho);
    return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write(AConteudo) == AConteudo.size();
}

// A file that cannot be opened and an empty file both give an empty array, so a caller that
// depends on real content checks for emptiness first, as is done with the ERP database.
QByteArray Ler(const QString &ACaminho)
{
    QFile F(ACaminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// Lower-case hex, the form in which digests are compared with those reported by the Python script.
QString Sha256(const QByteArray &ADados)
{
    return QString::fromLatin1(QCryptographicHash::hash(ADados, QCryptographicHash::Sha256).toHex());
}

// Every name in a folder, hidden ones included, sorted; the reuse index an
// approved run keeps in the working folder is not a leftover.
QStringList Conteudo(const QString &APasta)
{
    // Hidden and system entries are asked for so that a leftover temporary file with a leading dot
    // still shows up. A folder that does not exist gives an empty list too.
    QStringList L = QDir(APasta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    L.removeAll(TIndiceReuso::KNomeArquivo);
    L.removeAll(TIndiceReuso::KNomeArquivoDump);
    // Order by character code, upper case before lower case. Lists compared with this result must
    // follow the same order or be sorted the same way.
    L.sort();
    return L;
}

// Names the daily slot files in the cloud folder. Qt counts from 1 for Monday to 7 for Sunday, so
// 2024-01-01, a Monday, gives "Seg" and Sunday falls to the default.
QString DiaSemana(const QDate &AData)
{
    switch (AData.dayOfWeek()) {
    case 1: return u"Seg"_s;
    case 2: return u"Ter"_s;
    case 3: return u"Qua"_s;
    case 4: return u"Qui"_s;
    case 5: return u"Sex"_s;
    case 6: return u"Sab"_s;
    default: return u"Dom"_s;
    }
}

// Runs an outside program; exit code (-1 when it did not end normally).
int Rodar(const QString &APrograma, const QStringList &AArgs, QByteArray *ASaida = nullptr)
{
    QProcess Proc;
    // Error text joins the normal output, so a failed check can print everything the tool said.
    Proc.setProcessChannelMode(QProcess::MergedChannels);
    Proc.start(APrograma, AArgs);
    if (!Proc.waitForStarted(10000))
        return -1;
    const bool Fim = Proc.waitForFinished(60000);
    // Taken before the verdict below, so the caller gets the output of a program that timed out or
    // crashed as well.
    if (ASaida)
        *ASaida = Proc.readAll();
    if (!Fim || Proc.exitStatus() != QProcess::NormalExit)
        return -1;
    return Proc.exitCode();
}

// One SQL statement on any database file from this process (never while the
// program holds that file). Value of the first column of the first row.
QVariant SqlNoBanco(const QString &ABanco, const QString &ASql)
{
    // One fixed connection name is enough because each call removes the connection again before it
    // returns.
    const QString Nome = u"tst_app_backup_sql"_s;
    QVariant R;
    QString Erro;
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(ABanco);
        Db.setUserName(u"SYSDBA"_s);
        if (Db.open()) {
            QSqlQuery Q(Db);
            if (!Q.exec(ASql))
                Erro = Q.lastError().text();
            else if (Q.next())
                R = Q.value(0);
            // Releases the statement before the connection it runs on is closed.
            Q.clear();
            Db.close();
        } else {
            Erro = Db.lastError().text();
        }
    }
    // Qt requires that no QSqlDatabase or QSqlQuery object still uses a connection when it is
    // removed; the inner block exists to destroy Db and Q before this point.
    QSqlDatabase::removeDatabase(Nome);
    // A failure is only warned about and leaves R null. The callers notice it by comparing the
    // value read with the one they expect, which is why the UPDATE of the mark is followed by a
    // SELECT.
    if (!Erro.isEmpty())
        qWarning("%s: %s", qPrintable(ASql), qPrintable(Erro));
    return R;
}

// What the system Python's zipfile sees in an archive.
struct TZipVisto {
    // Stays false until the script has ended normally with exit code 0 and its answer has been
    // read, so it must be checked before the other fields are used.
    bool Ok = false;
    QString Erro;
    QVariant TestZip;                    // null when every entry checks out
    QStringList Nomes;                   // central directory order
    QMap<QString, QString> Sha;          // name -> sha256 of the content
    QMap<QString, qint64> Tamanho;
    QMap<QString, bool> Utf8;
};

// Inspects an archive through the Python script and turns its JSON answer into a TZipVisto. When
// AExtrair names an entry, the script is also asked to write that entry to ADestino, which lets
// the tests open the database copy and restore the dump.
TZipVisto VerZip(const QString &AZip, const QString &AExtrair = QString(), const QString &ADestino = QString())
{
    TZipVisto V;
    // The empty u"" in front turns the whole run of joined literals, the macro's included, into
    // one UTF-16 literal that _s accepts.
    QStringList Args{u"" LUMIVO_SOURCE_DIR "/tests/support/zip_inspecao.py"_s, AZip};
    if (!AExtrair.isEmpty())
        Args << u"--extrair"_s << AExtrair << ADestino;
    QProcess Proc;
    Proc.start(u"/usr/bin/python3"_s, Args);
    // A program that could not be started also ends here, since waitForFinished() then returns
    // false.
    if (!Proc.waitForFinished(60000) || Proc.exitStatus() != QProcess::NormalExit || Proc.exitCode() != 0) {
        V.Erro = QString::fromUtf8(Proc.readAllStandardError());
        return V;
    }
    const QJsonObject O = QJsonDocument::fromJson(Proc.readAllStandardOutput()).object();
    // A JSON null becomes a null QVariant, which the callers test with isNull(); otherwise the
    // value is printed in the failure message.
    V.TestZip = O.value(u"testzip"_s).toVariant();
    for (const QJsonValue &E : O.value(u"entradas"_s).toArray()) {
        const QJsonObject En = E.toObject();
        const QString Nome = En.value(u"nome"_s).toString();
        // The list keeps a name that occurs twice, while the maps below hold one value per name;
        // comparing the list is therefore what reveals a duplicated entry.
        V.Nomes << Nome;
        V.Sha.insert(Nome, En.value(u"sha256"_s).toString());
        // JSON numbers arrive as double, which is exact for whole numbers up to 2^53, far above
        // the sizes used here.
        V.Tamanho.insert(Nome, static_cast<qint64>(En.value(u"tamanho"_s).toDouble()));
        V.Utf8.insert(Nome, En.value(u"utf8"_s).toBool());
    }
    V.Ok = true;
    return V;
}

// One row of the event log.
struct TEntrada {
    // 0 stands for a row without a history id, because LerLog replaces NULL with 0; the program's
    // own start and end messages are such rows.
    int IdHist = 0;
    QString Nivel, Categoria, Mensagem, Detalhe;
    QString Texto() const
    {
        // The four texts are replaced in a single arg() call, so a message that itself contains
        // something like %1 is not taken for a placeholder.
        return u"%1|%2|%3|%4|%5"_s.arg(IdHist).arg(Nivel, Categoria, Mensagem, Detalhe);
    }
};

// Reads the log one column at a time and joins the columns by position. This works because each
// query uses the same ORDER BY ID and the tests call it only after the program has ended, when no
// row can be added between two queries.
QList<TEntrada> LerLog(const TProgramaTeste &P)
{
    // One column per query: messages may hold the separator of Linhas().
    auto Coluna = [&](const QString &AExpr) {
        return P.Linhas(u"SELECT "_s + AExpr + u" FROM TB_LOGS ORDER BY ID"_s);
    };
    const QStringList Ids = Coluna(u"COALESCE(ID_HISTORICO, 0)"_s);
    const QStringList Niveis = Coluna(u"NIVEL"_s);
    const QStringList Categorias = Coluna(u"CATEGORIA"_s);
    const QStringList Mensagens = Coluna(u"MENSAGEM"_s);
    const QStringList Detalhes = Coluna(u"COALESCE(DETALHE, '')"_s);
    QList<TEntrada> R;
    // value(I) yields an empty string where a column came back shorter than the ids, instead of
    // reading past its end.
    for (qsizetype I = 0; I < Ids.size(); ++I)
        R.append({Ids[I].toInt(), Niveis.value(I), Categorias.value(I), Mensagens.value(I), Detalhes.value(I)});
    return R;
}

QString Despejar(const QList<TEntrada> &ALog)
{
    QStringList L;
    for (const TEntrada &E : ALog)
        L << E.Texto();
    return L.join(u'\n');
}

// Builds the program's ini: address of the local CRM, key table and mask, and the test CA's
// certificate, the issuer of the one the local server presents.
QString IniCrm(const QString &AUrl, const QString &ACa)
{
    // The table goes in quotes: without them the ini format reads the commas as a list.
    return u"[Crm]\nUrlBase="_s + AUrl + u"\nTabelaChave=\""_s + KTabela + u"\"\nMascaraChave="_s + KMascara +
           u"\n[Tls]\nCaExtra="_s + ACa + u"\n"_s;
}

void GravarCnpj(const TProgramaTeste &P)
{
    // The column the program adds at its first connection; added here first,
    // so the program's own attempt fails harmlessly.
    P.Executar(u"ALTER TABLE TB_CONFIG ADD CNPJ_EMPRESA VARCHAR(18)"_s);
    // Needs the column from the statement above, so the two cannot change places. The same number
    // is expected later in the CRM's request body.
    P.Executar(u"UPDATE TB_CONFIG SET CNPJ_EMPRESA = "_s + Lit(KCnpj) + u" WHERE ID = 1"_s);
}

} // namespace

// The two tests share only the certificate authority and the server certificate. Each one makes
// its own temporary folder, CRM server and program instance, so neither sees the files, rows or
// requests of the other.
class TstAppBackup : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TCaTeste> FCa;
    TCaTeste::TCertificado FCert;

    // Gives the caller a server of its own that answers requests with 201. A server that failed to
    // start is returned all the same, with only a warning, so callers check Ok() before using it.
    std::unique_ptr<TServidorHttps> NovoCrm()
    {
        TServidorHttps::TOpcoes O;
        O.Certificado = FCert.Certificado;
        O.Chave = FCert.Chave;
        O.Modo = TServidorHttps::TModo::Responder201;
        auto S = std::make_unique<TServidorHttps>(O);
        if (!S->Ok())
            qWarning("%s", qPrintable(S->Erro()));
        return S;
    }

    // Waits for the end of the run started by "/backup": the CRM's request
    // comes after the history row is closed, and the working folder is
    // emptied last. False when the program ended or the run never reported.
    static bool AguardarFimDaExecucao(TProgramaTeste &P, const TServidorHttps &ACrm, const QString &ATrabalho)
    {
        // The program's exit also ends the wait, so a crash at the start does not cost the full
        // two minutes.
        const bool Postou = QTest::qWaitFor(
            [&] { return !ACrm.Requisicoes().isEmpty() || P.Processo().state() == QProcess::NotRunning; }, 120000);
        // The wait may have ended because the program stopped; only a request that really arrived
        // counts. A program that posted and then exited still goes on to the next check.
        if (!Postou || ACrm.Requisicoes().isEmpty())
            return false;
        // The request alone is not the end, since files may still be in the working folder.
        // Conteudo() leaves out the reuse index, which would otherwise keep this from ever
        // becoming true after an approved run.
        return QTest::qWaitFor([&] { return Conteudo(ATrabalho).isEmpty(); }, 30000);
    }

private slots:
    void initTestCase();
    void backupCompletoSemTela();
    void backupPedidoDuasVezesExecutaUmaVez();
};

// Qt Test calls this before the tests. A QSKIP here skips them all, so a machine without the tools
// or the built program reports a skip, not a failure.
void TstAppBackup::initTestCase()
{
    if (TProgramaTeste::Executavel().isEmpty())
        QSKIP("program not built in this configuration");
    for (const char *Programa : {"/usr/bin/gbak", "/usr/bin/rclone", "/usr/bin/unzip", "/usr/bin/7z", "/usr/bin/python3"})
        if (!QFileInfo(QString::fromLatin1(Programa)).isExecutable())
            QSKIP(qPrintable(u"missing %1"_s.arg(QString::fromLatin1(Programa))));
    FCa = std::make_unique<TCaTeste>();
    QVERIFY2(FCa->Ok(), qPrintable(FCa->Erro()));
    FCert = FCa->EmitirServidor(u"crm"_s, {u"127.0.0.1"_s});
    QVERIFY(FCert.Ok);
}

void TstAppBackup::backupCompletoSemTela()
{
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QString Raiz = Dir.path();
    // The folder names contain blanks, so a path that gets split at a blank somewhere on its way
    // to gbak, rclone or the archive shows up as a missing file.
    const QString Sistema = Raiz + u"/erp sistema"_s;
    const QString Documentos = Raiz + u"/erp documentos"_s;
    const QString Imagens = Raiz + u"/erp imagens"_s;
    const QString Nfe = Raiz + u"/fiscais/NFe emitidas"_s;
    // Never created: the run must report this folder with a warning and still end in success.
    const QString CteAusente = Raiz + u"/fiscais/CTe inexistente"_s;
    const QString DestinoA = Raiz + u"/destino A"_s;
    const QString DestinoB = Raiz + u"/destino B"_s;
    // The test creates neither this folder nor the cloud folder below; the run has to manage with
    // both missing.
    const QString Trabalho = Raiz + u"/trabalho"_s;
    const QString Nuvem = Raiz + u"/nuvem"_s;
    const QString NomeErp = u"ERP Loja.fdb"_s;
    const QString Erp = Raiz + u"/erp dados/"_s + NomeErp;

    // Sources: name inside the archive -> file on disk.
    const QString Acentuado = u"relatório ção.txt"_s;
    QByteArray Grande;
    // The product modulo 10007 makes the numbers jump (0, 7919, 5831 for the first three lines)
    // while staying the same on every run, so the file is large, varied and has a stable digest.
    for (int I = 0; I < 20000; ++I)
        Grande += "linha " + QByteArray::number(I * 7919 % 10007) + " do arquivo de subpasta\n";
    // The keys are the exact entry names expected in the archive: the group's name followed by the
    // path below the configured folder, or DOCS_FISCAIS and the document type for fiscal folders.
    // The map later supplies the expected file count, total size, names and digests.
    const QMap<QString, QPair<QString, QByteArray>> Fontes = {
        {u"Sistema/a.txt"_s, {Sistema + u"/a.txt"_s, "conteúdo de a\n"}},
        {u"Sistema/sub/b.txt"_s, {Sistema + u"/sub/b.txt"_s, Grande}},
        {u"Sistema/"_s + Acentuado, {Sistema + u"/"_s + Acentuado, "relatório com acentuação\r\n"}},
        {u"Documentos/nota.xml"_s, {Documentos + u"/nota.xml"_s, "<nota>1</nota>"}},
        {u"Documentos/manual.PDF"_s, {Documentos + u"/manual.PDF"_s, "%PDF-1.4 falso"}},
        {u"DOCS_FISCAIS/NFE/2024-01/x.xml"_s, {Nfe + u"/2024-01/x.xml"_s, "<nfe>x</nfe>"}},
        {u"DOCS_FISCAIS/NFE/2024-02/y.xml"_s, {Nfe + u"/2024-02/y.xml"_s, "<nfe>y</nfe>"}},
    };
    for (const auto &F : Fontes)
        QVERIFY(Gravar(F.first, F.second));
    // Left out: other extensions, a subfolder not asked for, an inactive group.
    QVERIFY(Gravar(Documentos + u"/planilha.xlsx"_s, "xlsx"));
    QVERIFY(Gravar(Documentos + u"/sub/outra.xml"_s, "<fora/>"));
    QVERIFY(Gravar(Imagens + u"/logo.png"_s, "png"));

    // Destination B already holds older runs, a database archive and
    // something else: only the run archives are subject to retention.
    const QStringList Antigos = {u"LumivoBackup_2020-01-01_10-00-00.zip"_s, u"LumivoBackup_2020-01-02_10-00-00.zip"_s,
                                 u"LumivoBackup_2020-01-03_10-00-00.zip"_s};
    for (const QString &A : Antigos)
        QVERIFY(Gravar(DestinoB + u"/"_s + A, "antigo " + A.toUtf8()));
    QVERIFY(Gravar(DestinoB + u"/LumivoGBak_2020-01-01_10-00-00.zip"_s, "banco antigo"));
    QVERIFY(Gravar(DestinoB + u"/leiame.txt"_s, "não apagar"));
    QVERIFY(QDir().mkpath(DestinoA));

    // The "ERP" database gbak dumps, with a mark to find after a restore.
    QVERIFY(QDir().mkpath(QFileInfo(Erp).path()));
    QString ErroBanco;
    QVERIFY2(TBancoTeste::CriarBanco(Erp, &ErroBanco), qPrintable(ErroBanco));
    SqlNoBanco(Erp, u"UPDATE TB_CONFIG SET NOME_EMPRESA = "_s + Lit(KMarcaErp) + u" WHERE ID = 1"_s);
    QCOMPARE(SqlNoBanco(Erp, u"SELECT NOME_EMPRESA FROM TB_CONFIG WHERE ID = 1"_s).toString(), KMarcaErp);
    // Read after the mark is written and the connection closed, so its size is the one the archive
    // copy and the live file are compared with at the end.
    const QByteArray ErpOriginal = Ler(Erp);
    QVERIFY(!ErpOriginal.isEmpty());

    auto Crm = NovoCrm();
    QVERIFY(Crm->Ok());

    TProgramaTeste P;
    QVERIFY(P.Ok());
    P.EscreverIni(IniCrm(Crm->Url(), FCa->CaminhoCertificado()));
    GravarCnpj(P);
    // Keeping 2 run archives means that destination B, with three old ones plus the new one, must
    // lose the two oldest. The four placeholders are filled in one arg() call, so a percent sign
    // in a path does no harm.
    P.Executar(u"UPDATE TB_CONFIG SET NOME_EMPRESA = 'Loja de Teste', MANTER_BACKUPS_QTD = 2, VERIFICAR_ZIP = 'S', "
               "EMAIL_ATIVO = 'N', PASTA_TEMP = %1, GBAK_PATH = '/usr/bin/gbak', GBAK_HOST = '', "
               "GBAK_BANCO_PATH = %2, GBAK_USUARIO = 'SYSDBA', GBAK_SENHA = %3, "
               "RCLONE_PATH = '/usr/bin/rclone', RCLONE_REMOTE = %4, RCLONE_NOME_CLIENTE = 'Loja01' WHERE ID = 1"_s
                   .arg(Lit(Trabalho), Lit(Erp), Lit(KSenhaGbak), Lit(u"nuvemteste:"_s + Nuvem)));
    P.Executar(u"UPDATE TB_DESTINOS SET TIPO = 'LOCAL', CAMINHO = %1, ATIVO = 'S' WHERE ORDEM = 1"_s.arg(Lit(DestinoA)));
    P.Executar(u"UPDATE TB_DESTINOS SET TIPO = 'DISCO_EXTERNO', CAMINHO = %1, ATIVO = 'S' WHERE ORDEM = 2"_s.arg(Lit(DestinoB)));
    // The path stays empty here because the cloud target comes from RCLONE_REMOTE and
    // RCLONE_NOME_CLIENTE in the configuration row.
    P.Executar(u"UPDATE TB_DESTINOS SET TIPO = 'RCLONE', CAMINHO = '', ATIVO = 'S' WHERE ORDEM = 3"_s);
    const QString InserirPasta = u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                                 "VALUES (%1, %2, %3, %4, 'S')"_s;
    P.Executar(InserirPasta.arg(u"1"_s, Lit(Sistema), u"'S'"_s, u"''"_s));
    // The filter has a blank after the separator and a separator at the end, and manual.PDF must
    // match *.pdf despite its case. 'N' for subfolders keeps sub/outra.xml out, and the filter
    // keeps planilha.xlsx out.
    P.Executar(InserirPasta.arg(u"2"_s, Lit(Documentos), u"'N'"_s, u"'*.xml; *.pdf;'"_s));
    // The folder itself is active but its group is not, so logo.png must stay out and the log must
    // carry the warning allowed further down.
    P.Executar(InserirPasta.arg(u"3"_s, Lit(Imagens), u"'S'"_s, u"''"_s));
    P.Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'S', CAMINHO = %1 WHERE TIPO = 'NFE'"_s.arg(Lit(Nfe)));
    P.Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'S', CAMINHO = '' WHERE TIPO = 'NFSE'"_s);
    P.Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'S', CAMINHO = %1 WHERE TIPO = 'CTE'"_s.arg(Lit(CteAusente)));

    // The cloud remote exists only in the program's environment, which its
    // children inherit.
    const QDate DiaAntes = QDate::currentDate();
    // The switch is given in upper case here and in other spellings in the second test, so its
    // case must not matter. RCLONE_CONFIG names a file that does not exist, which keeps the
    // remotes of the user running the test out of the run.
    P.Iniciar({u"/BACKUP"_s},
              {u"RCLONE_CONFIG_NUVEMTESTE_TYPE=local"_s, u"RCLONE_CONFIG="_s + Raiz + u"/rclone-inexistente.conf"_s},
              true);
    const bool Terminou = AguardarFimDaExecucao(P, *Crm, Trabalho);
    // The program is stopped before the log is read, because its closing message is checked as the
    // last row. The checks come after the log is collected, so each failure can show it.
    const int Codigo = P.Encerrar();
    const QDate DiaDepois = QDate::currentDate();
    const QList<TEntrada> Log = LerLog(P);
    const QString Diagnostico = u"\n--- log ---\n"_s + Despejar(Log) + u"\n--- stderr ---\n"_s + P.Erros();
    QVERIFY2(Terminou, qPrintable(u"the run did not finish"_s + Diagnostico));
    QVERIFY2(Codigo == 0, qPrintable(Diagnostico));
    QVERIFY2(!P.Erros().contains(KSenhaGbak), "password on the program's standard error");

    // ---- history ----
    QCOMPARE(P.Valor(u"SELECT COUNT(*) FROM TB_HISTORICO"_s).toInt(), 1);
    const int Id = P.Valor(u"SELECT ID FROM TB_HISTORICO"_s).toInt();
    QVERIFY(Id > 0);
    // NULL is shown as <nulo> to tell it from an empty text, which is what a successful run must
    // store. Duration and end time cannot be predicted, so they are reduced to S or N.
    const QStringList Hist = P.Linhas(
        u"SELECT STATUS, DISPARADO_POR, TIPO_BACKUP, DESTINOS_OK, COALESCE(DESTINOS_FALHA, '<nulo>'), QTD_ARQUIVOS, "
        "COALESCE(MENSAGEM_ERRO, '<nulo>'), TRIM(CASE WHEN DURACAO_SEGUNDOS >= 0 THEN 'S' ELSE 'N' END), "
        "TRIM(CASE WHEN DT_FIM >= DT_INICIO THEN 'S' ELSE 'N' END) FROM TB_HISTORICO"_s);
    // Seven source files plus the database copy make 8, so the row reads
    // SUCESSO|MANUAL|COMPLETO|1,2,3||8||S|S.
    QCOMPARE(Hist, QStringList{u"SUCESSO|MANUAL|COMPLETO|1,2,3||%1||S|S"_s.arg(Fontes.size() + 1)});
    const QString Arquivo = P.Valor(u"SELECT ARQUIVO_BACKUP FROM TB_HISTORICO"_s).toString();
    const QString Gbak = P.Valor(u"SELECT ARQUIVO_GBAK FROM TB_HISTORICO"_s).toString();
    const qint64 TamZip = P.Valor(u"SELECT TAMANHO_ZIP_BYTES FROM TB_HISTORICO"_s).toLongLong();
    const qint64 Tam = P.Valor(u"SELECT TAMANHO_BYTES FROM TB_HISTORICO"_s).toLongLong();
    const QRegularExpression Carimbo(u"^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}$"_s);
    // The prefix has 13 characters and the extension 4, so LumivoBackup_2020-01-01_10-00-00.zip
    // leaves 2020-01-01_10-00-00 for the pattern. For the dump below the prefix has 11.
    QVERIFY2(Arquivo.startsWith(u"LumivoBackup_"_s) && Arquivo.endsWith(u".zip"_s) &&
                 Carimbo.match(Arquivo.mid(13).chopped(4)).hasMatch(), qPrintable(Arquivo));
    QVERIFY2(Gbak.startsWith(u"LumivoGBak_"_s) && Gbak.endsWith(u".fbk"_s) &&
                 Carimbo.match(Gbak.mid(11).chopped(4)).hasMatch(), qPrintable(Gbak));
    // The archive that holds the dump carries the dump's own name and time stamp, with only the
    // extension changed.
    const QString ZipBanco = Gbak.chopped(4) + u".zip"_s;
    // The recorded size is the uncompressed total of the database and the source files; the dump
    // is not part of it.
    qint64 TamFontes = ErpOriginal.size();
    for (const auto &F : Fontes)
        TamFontes += F.second.size();
    QCOMPARE(Tam, TamFontes);

    // ---- event log ----
    struct TMarco {
        int IdHist;
        QString Nivel, Categoria, Mensagem;
    };
    // Milestones that must appear in this order, with other rows allowed between them. The old
    // archives are removed oldest first, before the summary of the destinations.
    const QList<TMarco> Marcos = {
        {0, u"INFO"_s, u"SISTEMA"_s, u"Lumivo Backup iniciado. Versão " LUMIVO_VERSAO ""_s},
        {Id, u"INFO"_s, u"BACKUP"_s, u"Backup iniciado."_s},
        {Id, u"INFO"_s, u"BACKUP"_s, u"Backup iniciado por: MANUAL"_s},
        {Id, u"INFO"_s, u"BACKUP"_s, u"Etapa 1/4 - Copiando banco + GBak Firebird..."_s},
        {Id, u"INFO"_s, u"GBAK"_s, u"Executando: /usr/bin/gbak"_s},
        {Id, u"INFO"_s, u"BACKUP"_s, u"Etapa 2/4 - Compactando pastas do ERP..."_s},
        {Id, u"AVISO"_s, u"ZIP"_s, u"Pasta docs fiscais CTE nao encontrada: "_s + CteAusente},
        {Id, u"INFO"_s, u"BACKUP"_s, u"Etapa 3/4 - Verificando integridade do arquivo..."_s},
        {Id, u"INFO"_s, u"ZIP"_s, u"Verificação de integridade OK."_s},
        {Id, u"INFO"_s, u"BACKUP"_s, u"Etapa 4/4 - Copiando para destinos..."_s},
        {Id, u"INFO"_s, u"RETENCAO"_s, u"Backup antigo removido: "_s + Antigos[0]},
        {Id, u"INFO"_s, u"RETENCAO"_s, u"Backup antigo removido: "_s + Antigos[1]},
        {Id, u"INFO"_s, u"DESTINO"_s, u"Todos os 3 destino(s) receberam o backup."_s},
        {Id, u"INFO"_s, u"BACKUP"_s, u"Backup concluído com sucesso!"_s},
    };
    qsizetype Pos = 0;
    for (const TMarco &M : Marcos) {
        // Pos only moves forward, so a milestone logged too early is not found any more and counts
        // as missing.
        while (Pos < Log.size() && !(Log[Pos].IdHist == M.IdHist && Log[Pos].Nivel == M.Nivel &&
                                     Log[Pos].Categoria == M.Categoria && Log[Pos].Mensagem == M.Mensagem))
            ++Pos;
        QVERIFY2(Pos < Log.size(), qPrintable(u"missing or out of order: "_s + M.Mensagem + Diagnostico));
        // Steps past the matched row, so that one row cannot satisfy two milestones.
        ++Pos;
    }
    QVERIFY(!Log.isEmpty());
    // The trailing bar belongs to the empty detail; the comparison covers all five fields.
    QCOMPARE(Log.last().Texto(), u"0|INFO|SISTEMA|Lumivo Backup encerrado.|"_s);
    int Crms = 0, GbakCmd = 0;
    for (const TEntrada &E : Log) {
        QVERIFY2(!E.Mensagem.contains(KSenhaGbak) && !E.Detalhe.contains(KSenhaGbak), qPrintable(E.Texto()));
        // Nothing went wrong, and the only warnings are the missing CTe folder
        // and the disabled group that still lists folders (besides the tray
        // icon, which a run without a display cannot have).
        QVERIFY2(E.Nivel == u"INFO"_s || E.Mensagem.startsWith(u"Pasta docs fiscais CTE"_s) ||
                     E.Texto().endsWith(u"|AVISO|ZIP|Grupo Imagens desativado: pasta(s) não incluída(s).|"_s) ||
                     E.Texto() == u"0|ERRO|SISTEMA|Não foi possível adicionar o ícone na bandeja do sistema.|"_s,
                 qPrintable(E.Texto()));
        // The empty NFS-e path is skipped without a word.
        QVERIFY2(!E.Mensagem.contains(u"NFSE"_s), qPrintable(E.Texto()));
        // Everything a run writes carries its history id.
        if (E.Categoria != u"SISTEMA"_s && E.Categoria != u"AGENDADOR"_s)
            QVERIFY2(E.IdHist == Id, qPrintable(E.Texto()));
        if (E.Categoria == u"CRM"_s) {
            ++Crms;
            QCOMPARE(E.Texto(), u"%1|INFO|CRM|Backup registrado no CRM. Status: SUCESSO|"_s.arg(Id));
        }
        if (E.Categoria == u"GBAK"_s && E.Mensagem == u"Executando: /usr/bin/gbak"_s) {
            ++GbakCmd;
            // The dump reads the working copy, never the live file, writes
            // to its standard output (no dump file), and the password is
            // masked.
            QCOMPARE(E.Detalhe, u"Parâmetros: -b -v -t -g -user SYSDBA -password **** \"%1/%2\" \"stdout\""_s
                                    .arg(Trabalho, NomeErp));
        }
    }
    // The checks inside the loop run only for rows that exist; these counts make sure that there
    // was exactly one of each.
    QCOMPARE(Crms, 1);
    QCOMPARE(GbakCmd, 1);
    // CONTAINING ignores case in Firebird, so the password's first word is found in any spelling.
    QCOMPARE(P.Valor(u"SELECT COUNT(*) FROM TB_HISTORICO WHERE MENSAGEM_ERRO CONTAINING 'segredo'"_s).toInt(), 0);

    // ---- destinations ----
    QCOMPARE(Conteudo(DestinoA), (QStringList{Arquivo, ZipBanco}));
    // The newest of the old archives survives, as do the old database archive and the text file.
    // The list is sorted because the place of the new names depends on the day of the run.
    QStringList EsperadoB{Antigos[2], Arquivo, u"LumivoGBak_2020-01-01_10-00-00.zip"_s, ZipBanco, u"leiame.txt"_s};
    EsperadoB.sort();
    QCOMPARE(Conteudo(DestinoB), EsperadoB);
    QCOMPARE(Ler(DestinoB + u"/"_s + Antigos[2]), "antigo " + Antigos[2].toUtf8());
    QCOMPARE(Ler(DestinoB + u"/LumivoGBak_2020-01-01_10-00-00.zip"_s), QByteArray("banco antigo"));
    QCOMPARE(Ler(DestinoB + u"/leiame.txt"_s), QByteArray("não apagar"));
    // These bytes are the reference for the copies in destination B and in the cloud.
    const QByteArray ZipA = Ler(DestinoA + u"/"_s + Arquivo);
    QCOMPARE(qint64(ZipA.size()), TamZip);
    QVERIFY(ZipA == Ler(DestinoB + u"/"_s + Arquivo));
    QCOMPARE(Conteudo(Trabalho), QStringList());

    // ---- the run archive, read by three other implementations ----
    const QString CaminhoZipA = DestinoA + u"/"_s + Arquivo;
    QByteArray Saida;
    QVERIFY2(Rodar(u"/usr/bin/unzip"_s, {u"-tq"_s, CaminhoZipA}, &Saida) == 0, Saida.constData());
    QVERIFY2(Rodar(u"/usr/bin/7z"_s, {u"t"_s, CaminhoZipA}, &Saida) == 0, Saida.constData());
    const QString BancoExtraido = Raiz + u"/extraido.fdb"_s;
    const TZipVisto Z = VerZip(CaminhoZipA, u"BANCO/"_s + NomeErp, BancoExtraido);
    QVERIFY2(Z.Ok, qPrintable(Z.Erro));
    QVERIFY2(Z.TestZip.isNull(), qPrintable(Z.TestZip.toString()));
    // The order of the entries in the archive is left open; the sorted lists must match exactly,
    // which also proves that the excluded files are absent and nothing is stored twice.
    QStringList Nomes = Z.Nomes;
    Nomes.sort();
    QStringList Esperados = Fontes.keys();
    Esperados << u"BANCO/"_s + NomeErp;
    Esperados.sort();
    QCOMPARE(Nomes, Esperados);
    QVERIFY(Z.Utf8.value(u"Sistema/"_s + Acentuado));
    for (auto It = Fontes.cbegin(); It != Fontes.cend(); ++It)
        QCOMPARE(Z.Sha.value(It.key()), Sha256(It.value().second));
    // The database copy is the one gbak read (its header may differ from the
    // live file): same size, and a database that opens with the same data.
    QCOMPARE(Z.Tamanho.value(u"BANCO/"_s + NomeErp), qint64(ErpOriginal.size()));
    QCOMPARE(SqlNoBanco(BancoExtraido, u"SELECT NOME_EMPRESA FROM TB_CONFIG WHERE ID = 1"_s).toString(), KMarcaErp);
    // The live database took the backup lock (its header records it) and
    // was released: it opens with its data, at its size.
    QCOMPARE(SqlNoBanco(Erp, u"SELECT NOME_EMPRESA FROM TB_CONFIG WHERE ID = 1"_s).toString(), KMarcaErp);
    QCOMPARE(QFileInfo(Erp).size(), qint64(ErpOriginal.size()));

    // ---- the database archive: one dump that restores ----
    const QString Fbk = Raiz + u"/restaurar/"_s + Gbak;
    QVERIFY(QDir().mkpath(QFileInfo(Fbk).path()));
    const TZipVisto ZB = VerZip(DestinoA + u"/"_s + ZipBanco, Gbak, Fbk);
    QVERIFY2(ZB.Ok, qPrintable(ZB.Erro));
    QVERIFY(ZB.TestZip.isNull());
    QCOMPARE(ZB.Nomes, QStringList{Gbak});
    const QString Restaurado = Raiz + u"/restaurar/restaurado de teste.fdb"_s;
    // -c creates a new database from the dump; a dump that is cut short or damaged makes gbak end
    // with an error, and the mark read next shows that the data came along.
    QVERIFY2(Rodar(u"/usr/bin/gbak"_s, {u"-c"_s, Fbk, Restaurado}, &Saida) == 0, Saida.constData());
    QCOMPARE(SqlNoBanco(Restaurado, u"SELECT NOME_EMPRESA FROM TB_CONFIG WHERE ID = 1"_s).toString(), KMarcaErp);
    const TZipVisto ZBB = VerZip(DestinoB + u"/"_s + ZipBanco);
    QVERIFY2(ZBB.Ok, qPrintable(ZBB.Erro));
    // Compares the names and digests of the entries, not the bytes of the archives themselves.
    QCOMPARE(ZBB.Sha, ZB.Sha);

    // ---- the cloud slots of the day ----
    const QString Cliente = Nuvem + u"/Loja01"_s;
    QString Dia = DiaSemana(DiaAntes);
    if (!QFileInfo::exists(Cliente + u"/"_s + Dia + u".zip"_s))
        Dia = DiaSemana(DiaDepois);   // the run crossed midnight
    // The full stop sorts before the underscore, so Seg.zip comes before Seg_DB.zip as Conteudo()
    // returns them.
    QCOMPARE(Conteudo(Cliente), (QStringList{Dia + u".zip"_s, Dia + u"_DB.zip"_s}));
    QVERIFY(Ler(Cliente + u"/"_s + Dia + u".zip"_s) == ZipA);
    const TZipVisto ZN = VerZip(Cliente + u"/"_s + Dia + u"_DB.zip"_s);
    QVERIFY2(ZN.Ok, qPrintable(ZN.Erro));
    QCOMPARE(ZN.Sha, ZB.Sha);

    // ---- the CRM's record ----
    const auto Reqs = Crm->Requisicoes();
    QCOMPARE(Reqs.size(), 1);
    QCOMPARE(Reqs[0].Metodo, u"POST"_s);
    QCOMPARE(Reqs[0].Caminho, u"/api/backups"_s);
    // The whole list of values is compared, so a header sent twice would fail as well.
    QCOMPARE(Reqs[0].Cabecalho(u"x-backup-key"_s), QStringList{KChave});
    QJsonParseError ErroJson;
    const QJsonObject Corpo = QJsonDocument::fromJson(Reqs[0].Corpo, &ErroJson).object();
    QVERIFY2(ErroJson.error == QJsonParseError::NoError, Reqs[0].Corpo.constData());
    QCOMPARE(Corpo.value(u"cnpj"_s).toString(), KCnpj);
    QCOMPARE(Corpo.value(u"status"_s).toString(), u"sucesso"_s);
    QCOMPARE(Corpo.value(u"mensagem"_s).toString(), u"Backup concluído com sucesso"_s);
    QCOMPARE(static_cast<qint64>(Corpo.value(u"tamanho_bytes"_s).toDouble()), TamZip);
    const QJsonObject Detalhes = Corpo.value(u"detalhes"_s).toObject();
    // Compared with the stored row, whose value was already checked against the number of sources,
    // so the CRM and the local history must agree.
    QCOMPARE(Detalhes.value(u"qtd_arquivos"_s).toInt(), P.Valor(u"SELECT QTD_ARQUIVOS FROM TB_HISTORICO"_s).toInt());
    QCOMPARE(Detalhes.value(u"destinos_ok"_s).toString(), u"1,2,3"_s);
    QCOMPARE(Detalhes.value(u"destinos_falha"_s).toString(), QString());
}

// A small setup is enough here, one file and one destination, because only the handling of two
// requests at once matters. No ERP database is configured, so the destination must end up with a
// single archive.
void TstAppBackup::backupPedidoDuasVezesExecutaUmaVez()
{
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QString Origem = Dir.path() + u"/origem"_s;
    const QString Destino = Dir.path() + u"/destino"_s;
    const QString Trabalho = Dir.path() + u"/trabalho"_s;
    QVERIFY(Gravar(Origem + u"/um.txt"_s, "um"));
    QVERIFY(QDir().mkpath(Destino));

    auto Crm = NovoCrm();
    QVERIFY(Crm->Ok());
    TProgramaTeste P;
    QVERIFY(P.Ok());
    P.EscreverIni(IniCrm(Crm->Url(), FCa->CaminhoCertificado()));
    GravarCnpj(P);
    P.Executar(u"UPDATE TB_CONFIG SET PASTA_TEMP = %1, EMAIL_ATIVO = 'N' WHERE ID = 1"_s.arg(Lit(Trabalho)));
    P.Executar(u"UPDATE TB_DESTINOS SET CAMINHO = %1, ATIVO = 'S' WHERE ORDEM = 1"_s.arg(Lit(Destino)));
    P.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
               "VALUES (1, %1, 'S', '', 'S')"_s.arg(Lit(Origem)));

    // Each "/backup" starts its own worker; the second finds the first running.
    P.Iniciar({u"/backup"_s, u"/Backup"_s}, {}, true);
    const bool Terminou = AguardarFimDaExecucao(P, *Crm, Trabalho);
    const int Codigo = P.Encerrar();
    const QList<TEntrada> Log = LerLog(P);
    const QString Diagnostico = u"\n--- log ---\n"_s + Despejar(Log) + u"\n--- stderr ---\n"_s + P.Erros();
    QVERIFY2(Terminou, qPrintable(u"the run did not finish"_s + Diagnostico));
    QCOMPARE(Codigo, 0);

    // Linhas() would return a second element if the refused request had left a history row of its
    // own.
    QCOMPARE(P.Linhas(u"SELECT STATUS, DISPARADO_POR, QTD_ARQUIVOS FROM TB_HISTORICO"_s),
             QStringList{u"SUCESSO|MANUAL|1"_s});
    int Recusas = 0, Inicios = 0;
    for (const TEntrada &E : Log) {
        if (E.Mensagem == u"Backup já está em execução."_s) {
            ++Recusas;
            QCOMPARE(E.Nivel + u"|"_s + E.Categoria, u"AVISO|BACKUP"_s);
        }
        if (E.Mensagem == u"Backup iniciado."_s)
            ++Inicios;
    }
    // Exactly one refusal shows that the second request was seen and turned down, not dropped
    // silently or run later.
    QVERIFY2(Recusas == 1 && Inicios == 1, qPrintable(Diagnostico));
    QCOMPARE(Crm->Requisicoes().size(), 1);
    const QStringList NaPasta = Conteudo(Destino);
    QVERIFY2(NaPasta.size() == 1 && NaPasta[0].startsWith(u"LumivoBackup_"_s), qPrintable(NaPasta.join(u", "_s)));
}

// Uses QCoreApplication, so the test itself needs no display either, while qWaitFor still has an
// event loop.
QTEST_GUILESS_MAIN(TstAppBackup)
#include "tst_app_backup.moc"
