// The store speaks UTF8 end to end: a new database is UTF8, and a database
// made with the former WIN1252 default is converted when the program opens
// it — once, keeping every stored text, with its old (group, path) index —
// after which a name outside Latin-1 is stored and read back byte for byte.

#include "store/DmBackup.h"
#include "support/BancoTeste.h"
#include "util/ProtecaoSenha.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString KNome = u"Ñandú ☃ 日本 😀"_s;
const QString KAntigo = u"/dados/São João/relatório € “ok”"_s;

// A database as the creation script made it before: WIN1252 default, the
// (group, path) index, and accented texts already stored.
bool CriarBancoWin1252(const QString &ACaminho, QString &AErro)
{
    QFile Script(u"" LUMIVO_SOURCE_DIR "/db/LumivoBackup_CreateDB.sql"_s);
    if (!Script.open(QIODevice::ReadOnly)) {
        AErro = u"script not found"_s;
        return false;
    }
    QByteArray Sql = "SET SQL DIALECT 3;\nSET NAMES UTF8;\nCREATE DATABASE '" + QFile::encodeName(ACaminho)
                     + "' USER 'SYSDBA' PASSWORD 'x' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n";
    Sql += Script.readAll();
    Sql += "\nCREATE INDEX IX_PASTAS_GRUPO ON TB_PASTAS (ID_GRUPO, CAMINHO);\n"
           "UPDATE TB_CONFIG SET NOME_EMPRESA = 'Padaria São João' WHERE ID = 1;\n"
           "INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
           "SELECT ID, '" + KAntigo.toUtf8() + "', 'S', '*.pdf', 'S' FROM TB_GRUPOS_PASTA WHERE NOME = 'Documentos';\n"
           "COMMIT;\n";
    const QString Arquivo = ACaminho + u".sql"_s;
    QFile F(Arquivo);
    if (!F.open(QIODevice::WriteOnly) || F.write(Sql) != Sql.size()) {
        AErro = u"cannot write the script"_s;
        return false;
    }
    F.close();
    QProcess P;
    P.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    Amb.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    P.setProcessEnvironment(Amb);
    P.start(u"isql-fb"_s, {u"-q"_s, u"-bail"_s, u"-i"_s, Arquivo});
    if (!P.waitForFinished(120000) || P.exitCode() != 0) {
        AErro = QString::fromUtf8(P.readAll());
        return false;
    }
    return true;
}

// One statement on a connection of its own (the store's stays private);
// the first column of the first row, if any.
QVariant Valor(const QString &ACaminho, const QString &ASql)
{
    const QString Nome = u"teste_utf8"_s;
    QVariant R;
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(ACaminho);
        Db.setUserName(u"SYSDBA"_s);
        if (!Db.open())
            qFatal("open: %s", qPrintable(ACaminho));
        QSqlQuery Q(Db);
        if (!Q.exec(ASql))
            qFatal("sql: %s", qPrintable(ASql));
        if (Q.isSelect() && Q.next())
            R = Q.value(0);
        Q.clear();
        Db.close();
    }
    QSqlDatabase::removeDatabase(Nome);
    return R;
}

// Text columns of the program's tables that are not UTF8.
int ColunasForaDoUtf8(const QString &ACaminho)
{
    return Valor(ACaminho, u"SELECT COUNT(*) FROM RDB$RELATION_FIELDS RF "
                      "JOIN RDB$RELATIONS T ON T.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
                      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                      "JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
                      "WHERE COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0 AND F.RDB$FIELD_TYPE IN (14, 37) "
                      "AND F.RDB$COMPUTED_BLR IS NULL AND TRIM(CS.RDB$CHARACTER_SET_NAME) <> 'UTF8'"_s)
        .toInt();
}

QString Padrao(const QString &ACaminho)
{
    return Valor(ACaminho, u"SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"_s).toString();
}

// Stores KNome as the company and as a folder through the store's own save,
// and checks both come back unchanged through another connection.
void GravarEConferir(TDmBackup &ADm, const QString &ACaminho)
{
    ADm.CarregarConfig();
    ADm.cdsConfig.First();
    ADm.cdsConfig.Edit();
    ADm.cdsConfig.SetValor(u"NOME_EMPRESA"_s, KNome);
    ADm.cdsConfig.Post();
    ADm.SalvarConfig();
    Valor(ACaminho, u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                    "SELECT ID, '/dados/"_s + KNome + u"', 'N', '', 'S' FROM TB_GRUPOS_PASTA WHERE NOME = 'Sistema'"_s);

    TDmBackup Outro;
    Outro.ConectarBanco(ACaminho);
    Outro.CarregarConfig();
    Outro.cdsConfig.First();
    QCOMPARE(Outro.cdsConfig.AsString(u"NOME_EMPRESA"_s).toUtf8(), KNome.toUtf8());
    QCOMPARE(Valor(ACaminho, u"SELECT CAMINHO FROM TB_PASTAS WHERE CAMINHO STARTING WITH '/dados/Ñ'"_s)
                 .toString()
                 .toUtf8(),
             (u"/dados/"_s + KNome).toUtf8());
}

} // namespace

class TstBancoUtf8 : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase() { TProtecaoSenha::DefinirPastaChave(FDir.filePath(u"chave"_s)); }

    void bancoNovoJaEhUtf8()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        QCOMPARE(Padrao(B.Caminho()), u"UTF8"_s);
        QCOMPARE(ColunasForaDoUtf8(B.Caminho()), 0);
        GravarEConferir(B.Dm(), B.Caminho());
    }

    void bancoWin1252ConvertidoAoAbrir()
    {
        const QString Caminho = FDir.filePath(u"antigo.fdb"_s);
        QString Erro;
        QVERIFY2(CriarBancoWin1252(Caminho, Erro), qPrintable(Erro));
        QCOMPARE(Padrao(Caminho), u"WIN1252"_s);
        QVERIFY(ColunasForaDoUtf8(Caminho) > 60);
        {
            TDmBackup Dm;
            Dm.ConectarBanco(Caminho);
            QCOMPARE(Padrao(Caminho), u"UTF8"_s);
            QCOMPARE(ColunasForaDoUtf8(Caminho), 0);
            // What was stored before is still there, character for character.
            QCOMPARE(Valor(Caminho, u"SELECT NOME_EMPRESA FROM TB_CONFIG WHERE ID = 1"_s).toString(), u"Padaria São João"_s);
            QCOMPARE(Valor(Caminho, u"SELECT CAMINHO FROM TB_PASTAS WHERE FILTRO_EXTENSAO = '*.pdf'"_s).toString(), KAntigo);
            // Keys, defaults and required columns are as they were.
            QCOMPARE(Valor(Caminho, u"SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE "
                                    "RDB$CONSTRAINT_NAME = 'PK_FIGURAS_EXECUCAO'"_s).toInt(), 1);
            Valor(Caminho, u"INSERT INTO TB_HISTORICO (STATUS) VALUES ('SUCESSO')"_s);
            QCOMPARE(Valor(Caminho, u"SELECT EMAIL_ENVIADO FROM TB_HISTORICO"_s).toString(), u"N"_s);
            GravarEConferir(Dm, Caminho);
        }
        // A second opening finds nothing to do and loses nothing.
        TDmBackup Dm;
        Dm.ConectarBanco(Caminho);
        QCOMPARE(ColunasForaDoUtf8(Caminho), 0);
        QCOMPARE(Valor(Caminho, u"SELECT CAMINHO FROM TB_PASTAS WHERE FILTRO_EXTENSAO = '*.pdf'"_s).toString(), KAntigo);
        QCOMPARE(Valor(Caminho, u"SELECT NOME_EMPRESA FROM TB_CONFIG WHERE ID = 1"_s).toString().toUtf8(), KNome.toUtf8());
    }

    // A start-up killed while the conversion had the run figures' key
    // dropped: the next opening puts the key back.
    void chaveDasFigurasRefeitaDepoisDeQueda()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        const QString Contar = u"SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE "
                               "RDB$CONSTRAINT_NAME = 'PK_FIGURAS_EXECUCAO'"_s;
        Valor(B.Caminho(), u"ALTER TABLE TB_FIGURAS_EXECUCAO DROP CONSTRAINT PK_FIGURAS_EXECUCAO"_s);
        QCOMPARE(Valor(B.Caminho(), Contar).toInt(), 0);
        TDmBackup Dm;
        Dm.ConectarBanco(B.Caminho());
        QCOMPARE(Valor(B.Caminho(), Contar).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TstBancoUtf8)
#include "tst_bancoutf8.moc"
