// Export and import of the settings as a JSON document, on real databases:
// a round trip into a fresh database reproduces every column, a document with
// a defect changes nothing, and passwords never leave in the clear.
#include "store/TransferenciaConfig.h"
#include "support/BancoTeste.h"
#include "util/ProtecaoSenha.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Given to Exportar and again to Importar; the row with a wrong password uses a different text.
const QString KSenhaArquivo = u"senha-do-arquivo-42"_s;

// Declared length of a text column (0 for other types).
int Largura(TBancoTeste &ABanco, const QString &ATabela, const QString &AColuna)
{
    // A column points to its domain through RDB$FIELD_SOURCE, and the domain holds the length,
    // counted in characters and not in bytes. For other types the length is NULL, which toInt
    // turns into 0. System names may be padded with blanks, hence the TRIM.
    return ABanco
        .Valor(u"SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F "
               "ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = '%1' "
               "AND TRIM(R.RDB$FIELD_NAME) = '%2'"_s.arg(ATabela, AColuna))
        .toInt();
}

// A value of its own for every (table, row, column), fitting the column.
QString Literal(TBancoTeste &ABanco, const QString &ATabela, int ALinha, int AColuna, const QString &ANome,
                const QMetaType &ATipo, QString *AClaro)
{
    // Unique within a table while it has fewer than 100 columns: row 1, column 7 gives 107, which
    // the examples below use.
    const int Semente = ALinha * 100 + AColuna;
    // 107 gives '2026-12-24 11:47:47.107'. The remainders keep each part in range, and a day of at
    // most 28 exists in every month.
    if (ATipo.id() == QMetaType::QDateTime)
        return u"'%1'"_s.arg(QDateTime(QDate(2026, 1 + Semente % 12, 1 + Semente % 28), QTime(Semente % 24, Semente % 60,
                                                                                              Semente % 60, Semente % 1000))
                                  .toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s));
    // Numbers go unquoted: 107 becomes 1107.
    if (ATipo.id() != QMetaType::QString)
        return QString::number(1000 + Semente);
    const int N = Largura(ABanco, ATabela, ANome);
    // A column of one or two characters gets a single letter, 'D' for 107 (107 % 26 = 3). Wider
    // ones get the column name and the number after a "ç", cut to the width, so that text beyond
    // ASCII makes the trip as well.
    QString Texto = N <= 2 ? QString(QChar(char16_t(u'A' + Semente % 26))) : u"ç%1-%2"_s.arg(ANome).arg(Semente).left(N);
    // A password is stored protected, as the settings tables hold it. AClaro is written only in
    // this branch and keeps the readable text.
    if (TTransferenciaConfig::EhColunaSenha(ANome)) {
        Texto = u"segredo-%1-ç"_s.arg(Semente);
        *AClaro = Texto;
        Texto = TProtecaoSenha::Proteger(Texto);
    }
    return u"'%1'"_s.arg(Texto);
}

// Every column of every settings row gets a distinct value (IDs and the
// group of a folder excepted); a few more rows make the tables interesting.
void Preencher(TBancoTeste &ABanco)
{
    // Only a few columns are given here; the UPDATE further down fills the others.
    ABanco.Executar(u"INSERT INTO TB_DESTINOS (ORDEM, TIPO, ATIVO) VALUES (4, 'REDE', 'S')"_s);
    ABanco.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (1, 2, 3, 'S')"_s);
    ABanco.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (5, 6, 7, 'N')"_s);
    // The first folder goes to the last group and the next two to the first one, so with several
    // groups the order of folders does not follow that of groups and a wrong link shows up. Later
    // tests change the third folder, so there must be three.
    ABanco.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO) SELECT MAX(ID), 'a' FROM TB_GRUPOS_PASTA"_s);
    ABanco.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO) SELECT MIN(ID), 'b' FROM TB_GRUPOS_PASTA"_s);
    ABanco.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO) SELECT MIN(ID), 'c' FROM TB_GRUPOS_PASTA"_s);
    for (const QString &Tabela : TDmBackup::TabelasConfiguracao()) {
        // The structure supplies the column types that Literal needs; the rows and their IDs come
        // from the reading below.
        const TDmBackup::TTabelaConfig T = ABanco.Dm().EstruturaTabela(Tabela);
        const QList<TDmBackup::TTabelaConfig> Todas = ABanco.Dm().LerTabelasConfiguracao();
        // Each table in TabelasConfiguracao must also be among the tables read, because the result
        // is used without a check for the end.
        const auto Atual = std::find_if(Todas.cbegin(), Todas.cend(),
                                        [&](const TDmBackup::TTabelaConfig &X) { return X.Tabela == Tabela; });
        for (int L = 0; L < Atual->Linhas.size(); ++L) {
            QStringList Sets;
            for (int C = 0; C < T.Colunas.size(); ++C) {
                // ID is what the UPDATE finds the row by, and ID_GRUPO is the link to a group made
                // by the inserts above; overwriting either would break the row's identity or its
                // link.
                if (T.Colunas[C] == u"ID"_s || T.Colunas[C] == u"ID_GRUPO"_s)
                    continue;
                // Not used afterwards: initTestCase gets the readable passwords from Retrato.
                QString Claro;
                Sets << T.Colunas[C] + u" = "_s + Literal(ABanco, Tabela, L, C, T.Colunas[C], T.Tipos[C], &Claro);
            }
            ABanco.Executar(u"UPDATE %1 SET %2 WHERE ID = %3"_s.arg(Tabela, Sets.join(u", "_s))
                                .arg(Atual->Linhas[L][T.Colunas.indexOf(u"ID"_s)].toInt()));
        }
    }
}

// The settings as comparable text: per table, per row (in order), per column,
// with passwords opened and a folder's group given by the group's name.
QMap<QString, QString> Retrato(TDmBackup &ADm)
{
    QMap<QString, QString> R;
    const QList<TDmBackup::TTabelaConfig> Tabelas = ADm.LerTabelasConfiguracao();
    // Group names are collected in a pass of their own, so the second pass can resolve a folder's
    // group whatever the order of the tables.
    QHash<int, QString> NomeGrupo;
    for (const auto &T : Tabelas) {
        if (T.Tabela == u"TB_GRUPOS_PASTA"_s)
            for (const QVariantList &L : T.Linhas)
                NomeGrupo.insert(L[T.Colunas.indexOf(u"ID"_s)].toInt(), L[T.Colunas.indexOf(u"NOME"_s)].toString());
    }
    for (const auto &T : Tabelas) {
        for (int L = 0; L < T.Linhas.size(); ++L) {
            for (int C = 0; C < T.Colunas.size(); ++C) {
                const QString &Nome = T.Colunas[C];
                // The import may give a row another ID, so IDs are left out and rows are matched
                // by their position.
                if (Nome == u"ID"_s)
                    continue;
                QVariant V = T.Linhas[L][C];
                // Keeps NULL apart from an empty text in the columns that the cases below do not
                // rewrite.
                QString Texto = V.isNull() ? u"<null>"_s : V.toString();
                // The format is fixed and includes milliseconds, so a loss of precision in the
                // document would show.
                if (V.typeId() == QMetaType::QDateTime)
                    Texto = V.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
                // The number may change with the import, the name may not. A group that is not
                // found gives an empty text.
                if (Nome == u"ID_GRUPO"_s)
                    Texto = NomeGrupo.value(V.toInt());
                // The stored form depends on the key of each database, so only opened passwords
                // can be compared between two of them.
                if (TTransferenciaConfig::EhColunaSenha(Nome))
                    Texto = TProtecaoSenha::Abrir(V.toString());
                // Keys look like "TB_PASTAS[0].CAMINHO", with rows counted from 0. initTestCase
                // relies on the column name standing after the last dot.
                R.insert(u"%1[%2].%3"_s.arg(T.Tabela).arg(L).arg(Nome), Texto);
            }
        }
        // The number of rows has an entry of its own, so even an empty table appears in the
        // picture.
        R.insert(T.Tabela + u" linhas"_s, QString::number(T.Linhas.size()));
    }
    return R;
}

// Compares only the start of the message, so the name of the imported file does not matter.
int ImportacoesNoLog(TBancoTeste &ABanco)
{
    return ABanco.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM STARTING WITH 'Configurações importadas de'"_s)
        .toInt();
}

// Bytes that are not valid JSON give an empty object here, not an error.
QJsonObject Objeto(const QByteArray &ADocumento)
{
    return QJsonDocument::fromJson(ADocumento).object();
}

QByteArray Texto(const QJsonObject &AObjeto)
{
    return QJsonDocument(AObjeto).toJson();
}

// Changes one row of one table of the document.
QJsonObject ComLinha(QJsonObject ADoc, const QString &ATabela, int ALinha,
                     const std::function<void(QJsonObject &)> &AMudanca)
{
    // Qt's JSON objects and arrays are values: each one taken out is a copy, so the change must be
    // written back from the row to the array, the tables and the document. ADoc is itself a copy,
    // and the caller's document stays as it was.
    QJsonObject Tabelas = ADoc[u"tabelas"_s].toObject();
    QJsonArray Linhas = Tabelas[ATabela].toArray();
    // ALinha counts from 0, while the import's messages count from 1: index 1 is reported as
    // "linha 2". The row must exist in the document.
    QJsonObject Linha = Linhas[ALinha].toObject();
    AMudanca(Linha);
    Linhas[ALinha] = Linha;
    Tabelas[ATabela] = Linhas;
    ADoc[u"tabelas"_s] = Tabelas;
    return ADoc;
}

} // namespace

// initTestCase fills one database, exports it twice and keeps only the documents, the picture and
// the passwords. The tests then import into a fresh database of their own and compare pictures, so
// none depends on what another one imported.
class TstTransferenciaConfig : public QObject
{
    Q_OBJECT

    // The filled database's document and its picture, taken before a second
    // database (with its own password key) comes up.
    QByteArray FDocumento;
    // The same settings exported without a file password, which leaves the passwords out.
    QByteArray FDocumentoSemSenhas;
    QMap<QString, QString> FOriginal;
    QStringList FSenhasClaras;
    QStringList FSenhasProtegidas;

private slots:
    void initTestCase()
    {
        // Local on purpose: it is gone when this slot returns, before a test opens its
        // destination.
        TBancoTeste Origem;
        QVERIFY2(Origem.Ok(), qPrintable(Origem.Erro()));
        Preencher(Origem);
        FOriginal = Retrato(Origem.Dm());
        for (auto It = FOriginal.cbegin(); It != FOriginal.cend(); ++It) {
            // Takes what follows the last dot of the key: "TB_CONFIG[0].EMAIL_SENHA" gives
            // "EMAIL_SENHA".
            if (TTransferenciaConfig::EhColunaSenha(It.key().section(u'.', -1)))
                FSenhasClaras << It.value();
        }
        // Read directly from the tables, since Retrato gives passwords only in their opened form.
        for (const auto &T : Origem.Dm().LerTabelasConfiguracao())
            for (int C = 0; C < T.Colunas.size(); ++C)
                if (TTransferenciaConfig::EhColunaSenha(T.Colunas[C]))
                    for (const QVariantList &L : T.Linhas)
                        FSenhasProtegidas << L[C].toString();
        // With no passwords collected, the search for them in the documents would pass without
        // checking a thing.
        QVERIFY(FSenhasClaras.size() >= 3);
        // An empty text is contained in every document and would make that search fail for no
        // reason.
        QVERIFY(!FSenhasClaras.contains(QString()));
        FDocumento = TTransferenciaConfig::Exportar(Origem.Dm(), KSenhaArquivo);
        FDocumentoSemSenhas = TTransferenciaConfig::Exportar(Origem.Dm());
    }

    // Export, then import into a fresh database: every stored value of every
    // settings table comes back (passwords under this database's own key).
    void idaEVoltaReproduzCadaColuna()
    {
        TBancoTeste Destino;
        QVERIFY2(Destino.Ok(), qPrintable(Destino.Erro()));
        const auto V = TTransferenciaConfig::Importar(Destino.Dm(), FDocumento, u"/tmp/config.json"_s, KSenhaArquivo);
        QVERIFY2(V.Ok(), qPrintable(V.Erros.join(u"\n"_s)));
        const QMap<QString, QString> Importado = Retrato(Destino.Dm());
        // Comparing the keys first finds missing or extra rows and columns; the loop then names
        // the exact column whose value differs.
        QCOMPARE(Importado.keys(), FOriginal.keys());
        for (auto It = FOriginal.cbegin(); It != FOriginal.cend(); ++It)
            QVERIFY2(Importado.value(It.key()) == It.value(),
                     qPrintable(u"%1: %2 != %3"_s.arg(It.key(), Importado.value(It.key()), It.value())));
        // Level and category are joined so that one query checks both. The message must carry the
        // file name given to Importar.
        QCOMPARE(Destino.Valor(u"SELECT NIVEL || '|' || CATEGORIA FROM TB_LOGS WHERE MENSAGEM = "
                               "'Configurações importadas de /tmp/config.json.'"_s)
                     .toString(),
                 u"INFO|SISTEMA"_s);
        // A second import over the first gives the same.
        QVERIFY(TTransferenciaConfig::Importar(Destino.Dm(), FDocumento, u"x.json"_s, KSenhaArquivo).Ok());
        // The picture includes the row counts, so rows added beside the old ones, not in their
        // place, would be noticed.
        QCOMPARE(Retrato(Destino.Dm()), Importado);
    }

    void senhasNuncaEmTextoClaro()
    {
        for (const QByteArray &Doc : {FDocumento, FDocumentoSemSenhas}) {
            for (const QString &S : FSenhasClaras)
                QVERIFY2(!Doc.contains(S.toUtf8()), qPrintable(S));
            // The form stored in the database must not leave either, not even in the document that
            // does carry passwords.
            for (const QString &S : FSenhasProtegidas)
                QVERIFY(!Doc.contains(S.toUtf8()));
        }
        // Not even the name of a password column may appear, so the fields are absent and not just
        // empty.
        QVERIFY(!FDocumentoSemSenhas.contains("SENHA"));
        QVERIFY(!TTransferenciaConfig::TemSenhas(FDocumentoSemSenhas));
        QVERIFY(TTransferenciaConfig::TemSenhas(FDocumento));

        // Without passwords: imported all the same, passwords empty, and said.
        TBancoTeste Destino;
        QVERIFY(Destino.Ok());
        const auto V = TTransferenciaConfig::Importar(Destino.Dm(), FDocumentoSemSenhas, u"a.json"_s);
        QVERIFY2(V.Ok(), qPrintable(V.Erros.join(u"\n"_s)));
        QVERIFY(V.Avisos.join(u"\n"_s).contains(u"não contém as senhas"_s));
        const QMap<QString, QString> Importado = Retrato(Destino.Dm());
        // Only the passwords may differ from the original; each other entry, row counts included,
        // has to match.
        for (auto It = Importado.cbegin(); It != Importado.cend(); ++It) {
            if (TTransferenciaConfig::EhColunaSenha(It.key().section(u'.', -1)))
                QCOMPARE(It.value(), QString());
            else
                QCOMPARE(It.value(), FOriginal.value(It.key()));
        }
    }

    // Whatever is wrong with the document, the database stays as it was and
    // no import is logged.
    void documentoComDefeitoNaoAlteraNada_data()
    {
        QTest::addColumn<QByteArray>("Documento");
        QTest::addColumn<QString>("Senha");
        QTest::addColumn<QString>("Erro");
        // Qt calls this slot after initTestCase, so FDocumento is already filled when the rows are
        // built.
        const QJsonObject D = Objeto(FDocumento);
        // Works on a fresh copy of D for each row, so every document has just the one defect under
        // test.
        auto Mudar = [&D](const std::function<void(QJsonObject &)> &F) {
            QJsonObject X = D;
            F(X);
            return Texto(X);
        };
        QTest::newRow("não é JSON") << QByteArray("{\"formato\": ") << KSenhaArquivo << u"não é um JSON válido"_s;
        QTest::newRow("outro documento") << Mudar([](QJsonObject &X) { X[u"formato"_s] = u"outro"_s; }) << KSenhaArquivo
                                         << u"não é uma exportação"_s;
        QTest::newRow("versão desconhecida") << Mudar([](QJsonObject &X) { X[u"versao"_s] = 2; }) << KSenhaArquivo
                                             << u"Versão de formato desconhecida: 2"_s;
        // A missing version is reported as "ausente", apart from the number 2 of the row before.
        QTest::newRow("sem versão") << Mudar([](QJsonObject &X) { X.remove(u"versao"_s); }) << KSenhaArquivo
                                    << u"Versão de formato desconhecida: ausente"_s;
        QTest::newRow("senha errada") << FDocumento << u"outra-senha-qualquer"_s << u"Senha do arquivo incorreta."_s;
        QTest::newRow("senha não informada") << FDocumento << QString() << u"informe a senha do arquivo"_s;
        QTest::newRow("falta uma tabela") << Mudar([](QJsonObject &X) {
            QJsonObject T = X[u"tabelas"_s].toObject();
            T.remove(u"TB_AGENDAMENTOS"_s);
            X[u"tabelas"_s] = T;
        }) << KSenhaArquivo << u"Falta a tabela TB_AGENDAMENTOS."_s;
        // Index 1 is the second destination, hence "linha 2" in the expected text.
        QTest::newRow("falta um campo")
            << Texto(ComLinha(D, u"TB_DESTINOS"_s, 1, [](QJsonObject &L) { L.remove(u"CAMINHO"_s); })) << KSenhaArquivo
            << u"TB_DESTINOS, linha 2: falta o campo CAMINHO."_s;
        QTest::newRow("campo desconhecido")
            << Texto(ComLinha(D, u"TB_CONFIG"_s, 0, [](QJsonObject &L) { L[u"NOVO"_s] = 1; })) << KSenhaArquivo
            << u"campo desconhecido NOVO"_s;
        QTest::newRow("tipo errado")
            << Texto(ComLinha(D, u"TB_AGENDAMENTOS"_s, 0, [](QJsonObject &L) { L[u"HORA"_s] = u"sete"_s; }))
            << KSenhaArquivo << u"valor inválido no campo HORA"_s;
        // Starts from the document without passwords and gives no file password, so the plain text
        // in the field is the only thing to refuse.
        QTest::newRow("senha em claro")
            << Texto(ComLinha(Objeto(FDocumentoSemSenhas), u"TB_CONFIG"_s, 0,
                              [](QJsonObject &L) { L[u"EMAIL_SENHA"_s] = u"aberta"_s; }))
            << QString() << u"em texto claro"_s;
        // The file password is the right one here: the message must blame the single field, not
        // the password.
        QTest::newRow("senha adulterada") << Texto(ComLinha(D, u"TB_DESTINOS"_s, 0, [](QJsonObject &L) {
            L[u"FTP_SENHA"_s] = QJsonObject{{u"cifrado"_s, u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_s}};
        })) << KSenhaArquivo << u"FTP_SENHA não pôde ser decifrada"_s;
        // Every folder needs its group in the same document, and no group there has the number
        // 999.
        QTest::newRow("pasta sem grupo")
            << Texto(ComLinha(D, u"TB_PASTAS"_s, 0, [](QJsonObject &L) { L[u"ID_GRUPO"_s] = 999; })) << KSenhaArquivo
            << u"ID_GRUPO 999 não corresponde a nenhum grupo"_s;
        // The added row is a copy of a valid one, so only the number of rows is wrong.
        QTest::newRow("duas linhas de configuração") << Mudar([](QJsonObject &X) {
            QJsonObject T = X[u"tabelas"_s].toObject();
            QJsonArray C = T[u"TB_CONFIG"_s].toArray();
            C.append(C[0]);
            T[u"TB_CONFIG"_s] = C;
            X[u"tabelas"_s] = T;
        }) << KSenhaArquivo << u"exatamente uma linha"_s;
        // Passes the checks, fails in the database half-way through.
        QTest::newRow("recusado pelo banco")
            << Texto(ComLinha(D, u"TB_PASTAS"_s, 2, [](QJsonObject &L) { L[u"ATIVO"_s] = u"SIM"_s; }))
            << KSenhaArquivo << u"exceção"_s;
    }

    void documentoComDefeitoNaoAlteraNada()
    {
        QFETCH(QByteArray, Documento);
        QFETCH(QString, Senha);
        QFETCH(QString, Erro);
        // A new database for each row, so a change let through by one defect cannot hide in the
        // next comparison.
        TBancoTeste Destino;
        QVERIFY(Destino.Ok());
        const QMap<QString, QString> Antes = Retrato(Destino.Dm());
        QString Mensagem;
        // A document can be refused in two ways: by errors in the result, or by an exception when
        // the database rejects a value. Both end up in Mensagem and go through the same checks.
        try {
            const auto V = TTransferenciaConfig::Importar(Destino.Dm(), Documento, u"ruim.json"_s, Senha);
            QVERIFY(!V.Ok());
            Mensagem = V.Erros.join(u"\n"_s);
        } catch (const std::exception &E) {
            // The prefix is what the row "recusado pelo banco" looks for, so that row passes only
            // if the import really threw.
            Mensagem = u"exceção: "_s + QString::fromUtf8(E.what());
        }
        QVERIFY2(Mensagem.contains(Erro), qPrintable(Mensagem));
        // Holds for the exception too: rows written before the failure must have been undone.
        QCOMPARE(Retrato(Destino.Dm()), Antes);
        QCOMPARE(ImportacoesNoLog(Destino), 0);
    }

    // Paths that do not exist here are listed, and the import goes on.
    void caminhosAusentesSaoAvisos()
    {
        // A folder that does exist, to show that the warning is not given for each path.
        QTemporaryDir Existe;
        QJsonObject D = ComLinha(Objeto(FDocumento), u"TB_PASTAS"_s, 0,
                                 [](QJsonObject &L) { L[u"CAMINHO"_s] = u"/nao/existe/ERP"_s; });
        D = ComLinha(D, u"TB_PASTAS"_s, 1, [&](QJsonObject &L) { L[u"CAMINHO"_s] = Existe.path(); });
        D = ComLinha(D, u"TB_CONFIG"_s, 0, [](QJsonObject &L) {
            L[u"PASTA_TEMP"_s] = u"/nao/existe/temp"_s;
            // A bare name is searched in PATH and must give no warning, although there is no such
            // file at that relative path.
            L[u"GBAK_PATH"_s] = u"sh"_s;   // a tool in PATH
        });
        TBancoTeste Destino;
        QVERIFY(Destino.Ok());
        const auto V = TTransferenciaConfig::Importar(Destino.Dm(), Texto(D), u"b.json"_s, KSenhaArquivo);
        QVERIFY2(V.Ok(), qPrintable(V.Erros.join(u"\n"_s)));
        // Other paths filled in by Preencher may give warnings as well, so the checks look for
        // single texts and not for an exact list.
        const QString Avisos = V.Avisos.join(u"\n"_s);
        QVERIFY2(Avisos.contains(u"TB_PASTAS, linha 1: caminho não encontrado nesta máquina em CAMINHO: /nao/existe/ERP"_s),
                 qPrintable(Avisos));
        QVERIFY(Avisos.contains(u"PASTA_TEMP: /nao/existe/temp"_s));
        QVERIFY(!Avisos.contains(Existe.path()));
        QVERIFY(!Avisos.contains(u"GBAK_PATH"_s));
        // Warnings do not stop the import: it is logged, and only once.
        QCOMPARE(ImportacoesNoLog(Destino), 1);
    }
};

// Runs without a graphical interface. The moc file is included below because the class with
// Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TstTransferenciaConfig)
#include "tst_transferenciaconfig.moc"
