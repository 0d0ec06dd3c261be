// The size check of the runs: the rule over history figures (a table of
// cases), what the store keeps for it (figures, findings, confirmation,
// migration, the dashboard's chart query) and a real run whose fiscal folder
// went empty after three good runs, through the scheduler to the balloon
// text and the failure e-mail on a local SMTP server.
#include "engine/execucao/SvcBackup.h"
#include "engine/anomalias/VerificacaoAnomalias.h"
#include "engine/execucao/EtapaAnomalias.h"
#include "notify/SvcEmail.h"
#include "scheduler/SvcAgendador.h"
#include "store/Configuracao.h"
#include "support/AmbienteMotor.h"
#include "support/ArquivosTeste.h"
#include "support/ServidorSmtp.h"
#include "util/ProcessoExterno.h"
#include "util/Relogio.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One run's figures written as "G:Sistema=10/1000 F:NFE=2/300 Z=12/1300
// D=1/900" (G group, F fiscal kind, Z whole archive, D dump; files/bytes);
// a leading "*" marks a run whose change the user confirmed.
TFigurasExecucao Figuras(QString ATexto)
{
    TFigurasExecucao E;
    // The star is cut off before the split, so it never ends up in the first key.
    if (ATexto.startsWith(u'*')) {
        E.Confirmada = true;
        ATexto.remove(0, 1);
    }
    // A space separates figures, so a name in the text cannot contain one. An empty text gives a
    // run without figures.
    const QStringList Partes = ATexto.split(u' ', Qt::SkipEmptyParts);
    for (const QString &P : Partes) {
        const QString Chave = P.section(u'=', 0, 0);
        const QString Valor = P.section(u'=', 1);
        TFiguraExecucao F;
        // "G:Sistema" splits into type "G" and name "Sistema". "Z" and "D" have no colon, so their
        // name stays empty, which is why their findings appear as "ZIP:" and "DUMP:" in the table
        // of cases.
        const QString Tipo = Chave.section(u':', 0, 0);
        F.Nome = Chave.section(u':', 1);
        // There is no check of the prefix: whatever is not G, F or Z becomes a dump figure, so a
        // typo in a case changes its meaning silently.
        F.Tipo = Tipo == u"G"_s ? TFiguraExecucao::KGrupo
                 : Tipo == u"F"_s ? TFiguraExecucao::KFiscal
                 : Tipo == u"Z"_s ? TFiguraExecucao::KArquivo
                                  : TFiguraExecucao::KDump;
        // "90/499" gives 90 files and 499 bytes. Text that is not a number converts to 0 without
        // an error, which reads as an emptied folder.
        F.Arquivos = Valor.section(u'/', 0, 0).toInt();
        F.Bytes = Valor.section(u'/', 1).toLongLong();
        E.Figuras << F;
    }
    return E;
}

// Keeps the order of the texts, so the caller must list the newest run first.
QList<TFigurasExecucao> Base(const QStringList &ARuns)
{
    QList<TFigurasExecucao> L;
    for (const QString &R : ARuns)
        L << Figuras(R);
    return L;
}

QStringList Repetir(const QString &ARun, int AVezes)
{
    QStringList L;
    for (int I = 0; I < AVezes; ++I)
        L << ARun;
    return L;
}

} // namespace

// The cases for the rule, the texts and the settings work on values in memory. The others call
// Preparar first for a database of their own, and cleanup closes it.
class TTstAnomalias : public QObject, private TAmbienteMotor
{
    Q_OBJECT

    // History row closed AMinutos ago with the status, for the store cases.
    int Run(int AMinutos, const QString &AStatus, qint64 AZip = 0, int AArquivos = 0, int ADuracao = 60)
    {
        // The end is the start plus ADuracao seconds, both taken from the same CURRENT_TIMESTAMP,
        // so the duration comes out exact: Run(60, PARCIAL, 400, 4, 30) started an hour ago and
        // lasted 30 s. Marker %1 appears twice and is filled by one arg call, and %4 gives both
        // size columns the same value.
        B().Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, DISPARADO_POR, "
                     "TAMANHO_ZIP_BYTES, TAMANHO_BYTES, QTD_ARQUIVOS) VALUES ("
                     "DATEADD(MINUTE, %1, CURRENT_TIMESTAMP), DATEADD(SECOND, %2, DATEADD(MINUTE, %1, CURRENT_TIMESTAMP)), "
                     "'COMPLETO', '%3', 'MANUAL', %4, %4, %5)"_s
                         .arg(-AMinutos)
                         .arg(ADuracao)
                         .arg(AStatus)
                         .arg(AZip)
                         .arg(AArquivos));
        // The highest ID is the row just inserted only while nothing else writes history rows, so
        // do not call this while a run is in progress.
        return B().Valor(u"SELECT MAX(ID) FROM TB_HISTORICO"_s).toInt();
    }

private slots:
    void initTestCase() { PrepararProcesso(); }
    // Qt Test calls this after each test function and after each row of a table, so Encerrar must
    // also succeed where Preparar was never called.
    void cleanup() { QVERIFY(Encerrar()); }

    void regra_data()
    {
        QTest::addColumn<QStringList>("anteriores");   // newest first
        QTest::addColumn<QString>("atual");
        QTest::addColumn<int>("pctGrupo");
        QTest::addColumn<bool>("ativa");
        QTest::addColumn<QStringList>("achados");       // "TIPO:Nome"

        // Z is the sum of the groups and the fiscal kind: 100+1000+50 files and 1000+100000+5000
        // bytes. Sistema is about 1% of it, so its loss alone cannot trip the whole-archive limit.
        // Keep the sums right when changing a figure.
        const QString Normal = u"G:Sistema=100/1000 G:Docs=1000/100000 F:NFE=50/5000 Z=1150/106000 D=1/800000"_s;
        const QStringList Tres = Repetir(Normal, 3);
        QTest::newRow("sem mudança") << Tres << Normal << 50 << true << QStringList();
        // Only the group is reported: the archive still has 105000 of 106000 bytes, about 99%.
        QTest::newRow("grupo esvaziado")
            << Tres << u"G:Sistema=0/0 G:Docs=1000/100000 F:NFE=50/5000 Z=1050/105000 D=1/800000"_s << 50 << true
            << QStringList{u"GRUPO:Sistema"_s};
        // Same idea for a fiscal kind: the archive keeps 101000 of 106000 bytes, about 95%, so
        // there is no second finding.
        QTest::newRow("pasta fiscal esvaziada")
            << Tres << u"G:Sistema=100/1000 G:Docs=1000/100000 F:NFE=0/0 Z=1100/101000 D=1/800000"_s << 50 << true
            << QStringList{u"FISCAL:NFE"_s};
        // 499 bytes against a median of 1000 is just under the 50% limit. The 90 files left of 100
        // do not matter here.
        QTest::newRow("grupo encolheu")
            << Tres << u"G:Sistema=90/499 G:Docs=1000/100000 F:NFE=50/5000 Z=1140/105499 D=1/800000"_s << 50 << true
            << QStringList{u"GRUPO:Sistema"_s};
        // 500 of 1000 is exactly 50% and passes: a figure has to be below the limit to be
        // reported.
        QTest::newRow("grupo exatamente no limite")
            << Tres << u"G:Sistema=90/500 G:Docs=1000/100000 F:NFE=50/5000 Z=1140/105500 D=1/800000"_s << 50 << true
            << QStringList();
        // 700 of 1000 is 70%, which would pass at 50 but is reported at 80. The setting reaches
        // the groups only; the archive keeps its own limit.
        QTest::newRow("limite do grupo configurado")
            << Tres << u"G:Sistema=90/700 G:Docs=1000/100000 F:NFE=50/5000 Z=1140/105700 D=1/800000"_s << 80 << true
            << QStringList{u"GRUPO:Sistema"_s};
        // Each part falls to 60%, above the group limit of 50, while the total of 63600 out of
        // 106000, also 60%, is below the 70% for the whole archive. This catches a loss spread
        // over all groups.
        QTest::newRow("arquivo inteiro encolheu")
            << Tres << u"G:Sistema=100/600 G:Docs=1000/60000 F:NFE=50/3000 Z=1150/63600 D=1/800000"_s << 50 << true
            << QStringList{u"ZIP:"_s};
        // 500000 of 800000 is 62.5%. That is above the group limit of 50, so the finding shows
        // that the dump is not measured with the group limit.
        QTest::newRow("dump encolheu")
            << Tres << u"G:Sistema=100/1000 G:Docs=1000/100000 F:NFE=50/5000 Z=1150/106000 D=1/500000"_s << 50 << true
            << QStringList{u"DUMP:"_s};
        // Nearly everything is gone, yet two earlier runs are too few for a median and nothing is
        // reported.
        QTest::newRow("menos de três anteriores: sem julgamento")
            << Repetir(Normal, 2) << u"G:Sistema=0/0 G:Docs=0/0 F:NFE=0/0 Z=0/0 D=1/1"_s << 50 << true << QStringList();
        // Same figures as the emptied group above, so only the switch explains the missing
        // finding.
        QTest::newRow("verificação desligada")
            << Tres << u"G:Sistema=0/0 G:Docs=1000/100000 F:NFE=50/5000 Z=1050/105000 D=1/800000"_s << 50 << false
            << QStringList();
        // Novo has 0 files but appears in none of the earlier runs, so there is no median to hold
        // it against.
        QTest::newRow("grupo novo não é julgado")
            << Tres << Normal + u" G:Novo=0/0"_s << 50 << true << QStringList();
        // The median of 1000, 1000, 1000 and 100000 is 1000, and 520 is 52% of it. With the mean,
        // 25750, the same run would be at 2% and be reported.
        QTest::newRow("um backup fora da curva não move a mediana")
            << QStringList{u"G:Sistema=100/1000"_s, u"G:Sistema=100/1000"_s, u"G:Sistema=100/1000"_s,
                           u"G:Sistema=9000/100000"_s}
            << u"G:Sistema=100/520"_s << 50 << true << QStringList();
        // The 11 older runs outnumber the 10 newer ones on purpose: over all 21 the median would
        // be 1000 and the 10 bytes would be reported. Cut to the 10 newest, the median is 10.
        QTest::newRow("só os 10 mais novos contam")
            << Repetir(u"G:Sistema=1/10"_s, 10) + Repetir(u"G:Sistema=100/1000"_s, 11) << u"G:Sistema=1/10"_s << 50
            << true << QStringList();
        // The user confirmed the smaller run: it is the base, older runs no
        // longer count, and one confirmed run is enough to judge.
        QTest::newRow("mudança confirmada vira a base")
            << QStringList{u"*G:Sistema=10/100"_s} + Repetir(u"G:Sistema=100/1000"_s, 5) << u"G:Sistema=10/100"_s << 50
            << true << QStringList();
        QTest::newRow("a base confirmada julga a próxima")
            << QStringList{u"*G:Sistema=10/100"_s} + Repetir(u"G:Sistema=100/1000"_s, 5) << u"G:Sistema=0/0"_s << 50
            << true << QStringList{u"GRUPO:Sistema"_s};
    }

    void regra()
    {
        QFETCH(QStringList, anteriores);
        QFETCH(QString, atual);
        QFETCH(int, pctGrupo);
        QFETCH(bool, ativa);
        QFETCH(QStringList, achados);
        // PercentualTotal is not set, so the archive and the dump are judged at the default 70 in
        // each row of the table.
        TLimitesAnomalia L;
        L.PercentualGrupo = pctGrupo;
        L.Ativa = ativa;
        QStringList Obtidos;
        for (const TAnomalia &A : TVerificacaoAnomalias::Avaliar(Figuras(atual), Base(anteriores), L)) {
            Obtidos << A.Tipo + u':' + A.Nome;
            QVERIFY(!A.Mensagem.isEmpty());
        }
        // The comparison is by order too, so a case that expects several findings must list them
        // as Avaliar returns them.
        QCOMPARE(Obtidos, achados);
    }

    void textosDosAchados()
    {
        // 11808 files are enough to need a thousands separator, so the text below also pins the
        // Brazilian form 11.808.
        const QList<TFigurasExecucao> B = Base(Repetir(u"G:Sistema=11808/50000000 Z=11808/50000000 D=1/2000000"_s, 3));
        // The empty braces stand for default limits. The dump at 1000000 of 2000000 bytes is
        // exactly 50%, which passes for a group but is below 70.
        QList<TAnomalia> A = TVerificacaoAnomalias::Avaliar(Figuras(u"G:Sistema=0/0 Z=0/0 D=1/1000000"_s), B, {});
        QCOMPARE(A.size(), 3);
        // The findings come as group, archive, dump. A group with no files left gets the question
        // about an empty folder instead of a percentage.
        QCOMPARE(A[0].Mensagem, u"Grupo Sistema: 0 arquivo(s), mediana 11.808 — pasta vazia ou inacessível?"_s);
        // Only the start and the end of this text are pinned; the figures between them may be
        // formatted differently without breaking the test.
        QVERIFY2(A[1].Mensagem.startsWith(u"Arquivo completo: 0 arquivo(s), "_s), qPrintable(A[1].Mensagem));
        QVERIFY(A[1].Mensagem.endsWith(u"abaixo de 70% da mediana."_s));
        QVERIFY2(A[2].Mensagem.startsWith(u"Cópia do banco (GBak): "_s), qPrintable(A[2].Mensagem));
    }

    // What the store keeps for the check, and the chart query.
    void figurasAchadosEConfirmacaoNoBanco()
    {
        QVERIFY(Preparar(u"erp/ERP.FDB"_s));
        TDmBackup &Dm = B().Dm();
        // The rows are inserted from oldest to newest, so IDs and start times rise together. Each
        // one stands for a reason to be in the base or out of it.
        const int Antigo = Run(500, u"SUCESSO"_s);
        const int Falhou = Run(400, u"FALHA"_s);
        const int Parcial = Run(300, u"PARCIAL"_s);
        // Good status but no figures written below: it must not take a place in the base.
        const int SemFiguras = Run(250, u"SUCESSO"_s);
        const int Bom = Run(200, u"SUCESSO"_s);
        const int Atual = Run(100, u"SUCESSO"_s);
        for (int Id : {Antigo, Falhou, Parcial, Bom, Atual})
            Dm.GravarFigurasExecucao(Id, Figuras(u"G:Sistema=%1/100 G:Relatórios-ção=2/20"_s.arg(Id)).Figuras);
        // Written again: replaces, never doubles.
        Dm.GravarFigurasExecucao(Bom, Figuras(u"G:Sistema=7/70 G:Relatórios-ção=2/20"_s).Figuras);

        // Out of six rows, FALHA, the unconfirmed PARCIAL, the run without figures and Atual
        // itself drop out, which leaves Bom and Antigo.
        QList<TFigurasExecucao> L = Dm.LerBaseAnomalias(Atual, 10);
        QCOMPARE(L.size(), 2);   // good runs with figures, newest first, the current one left out
        QCOMPARE(L[0].IdHistorico, Bom);
        QCOMPARE(L[1].IdHistorico, Antigo);
        QVERIFY(!L[0].Confirmada);
        QCOMPARE(L[0].Figuras.size(), 2);
        // 70 bytes is the value of the second write; the first one had stored 100.
        QCOMPARE(L[0].Achar(TFiguraExecucao::KGrupo, u"Sistema"_s)->Bytes, 70);
        // The accented name must come back from the database unchanged, or a group would no longer
        // be matched with its own history.
        QVERIFY(L[0].Achar(TFiguraExecucao::KGrupo, u"Relatórios-ção"_s) != nullptr);
        // The second argument caps the number of runs, here one out of the two available.
        QCOMPARE(Dm.LerBaseAnomalias(Atual, 1).size(), 1);
        Q_UNUSED(SemFiguras);

        // The "PARCIAL" run had findings; once confirmed it joins the base.
        Dm.GravarAnomalias(Parcial, {u"Grupo Sistema: 0 arquivo(s), mediana 7 — pasta vazia ou inacessível?"_s});
        TDmBackup::TAnomaliasExecucao A = Dm.LerAnomalias(Parcial);
        QCOMPARE(A.Mensagens.size(), 1);
        QVERIFY(!A.Confirmada);
        // True is returned only when the call changes something: the run has findings and they
        // were not confirmed before.
        QVERIFY(Dm.ConfirmarMudancaEsperada(Parcial));
        QVERIFY(!Dm.ConfirmarMudancaEsperada(Parcial));   // already confirmed
        QVERIFY(!Dm.ConfirmarMudancaEsperada(Bom));       // nothing to confirm
        QVERIFY(Dm.LerAnomalias(Parcial).Confirmada);
        L = Dm.LerBaseAnomalias(Atual, 10);
        QCOMPARE(L.size(), 3);
        // The confirmed run takes its place by age, 300 minutes, between Bom at 200 and Antigo at
        // 500.
        QCOMPARE(L[1].IdHistorico, Parcial);
        QVERIFY(L[1].Confirmada);
    }

    void graficoDoDashboardNumaConsulta()
    {
        QVERIFY(Preparar(u"erp/ERP.FDB"_s));
        TDmBackup &Dm = B().Dm();
        Run(31 * 24 * 60, u"SUCESSO"_s, 999);   // outside the 30 days
        // 29 days is inside the window and 31 days outside, with a day of margin on both sides. 61
        // seconds shows that the duration is not cut to whole minutes.
        const int Um = Run(29 * 24 * 60, u"SUCESSO"_s, 1000, 10, 61);
        const int Dois = Run(60, u"PARCIAL"_s, 400, 4, 30);
        const int Tres = Run(10, u"FALHA"_s, 0, 0, 5);
        B().Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, TIPO_BACKUP, STATUS, DISPARADO_POR) "
                     "VALUES (CURRENT_TIMESTAMP, 'COMPLETO', 'EXECUTANDO', 'MANUAL')"_s);   // open: not drawn
        // Two findings on one run: the query must count them as 2 and still return the run once,
        // not one row per finding.
        Dm.GravarAnomalias(Dois, {u"a"_s, u"b"_s});

        TRowSet R = Dm.LerGraficoExecucoes(30);
        QCOMPARE(R.RecordCount(), 3);
        QList<int> Ids, Anomalias, Duracoes;
        QStringList Status;
        for (R.First(); !R.Eof(); R.Next()) {
            Ids << R.AsInteger(u"ID"_s);
            Status << R.AsString(u"STATUS"_s).trimmed();
            Anomalias << R.AsInteger(u"ANOMALIAS"_s);
            Duracoes << R.AsInteger(u"DURACAO_SEGUNDOS"_s);
        }
        QCOMPARE(Ids, (QList<int>{Um, Dois, Tres}));   // oldest first
        QCOMPARE(Status, (QStringList{u"SUCESSO"_s, u"PARCIAL"_s, u"FALHA"_s}));
        QCOMPARE(Anomalias, (QList<int>{0, 2, 0}));
        QCOMPARE(Duracoes, (QList<int>{61, 30, 5}));
        // The loop left the set past its last row, so it goes back to the oldest run, Um, before
        // reading its sizes.
        R.First();
        QCOMPARE(R.AsLargeInt(u"TAMANHO_ZIP_BYTES"_s), 1000);
        QCOMPARE(R.AsInteger(u"QTD_ARQUIVOS"_s), 10);
    }

    // The thresholds and the monitor's address as the run reads them from
    // the settings row: a missing or null value keeps its default, only "N"
    // switches the check off, shares stay within 0..100.
    void limitesDaConfiguracao_data()
    {
        QTest::addColumn<QVariantList>("valores"); // ANOMALIA_ATIVA, _PCT_GRUPO, _PCT_TOTAL, URL_MONITORAMENTO
        QTest::addColumn<bool>("ativa");
        QTest::addColumn<int>("grupo");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("url");
        // An invalid QVariant stands for a null column.
        const QVariant Nulo;
        // The spaces around the address are there to be trimmed.
        QTest::newRow("valores gravados") << QVariantList{u"S"_s, 40, 85, u" https://m.test/p/abc "_s} << true << 40
                                          << 85 << u"https://m.test/p/abc"_s;
        QTest::newRow("nulos: padrões") << QVariantList{Nulo, Nulo, Nulo, Nulo} << true << 50 << 70 << QString();
        QTest::newRow("desligada") << QVariantList{u"N"_s, 50, 70, QString()} << false << 50 << 70 << QString();
        QTest::newRow("sinal com espaço") << QVariantList{u"N "_s, 50, 70, QString()} << false << 50 << 70 << QString();
        // Values out of range are moved to the nearest bound, 150 to 100 and -5 to 0, and not
        // replaced by the defaults.
        QTest::newRow("fora da faixa") << QVariantList{u"S"_s, 150, -5, QString()} << true << 100 << 0 << QString();
    }

    void limitesDaConfiguracao()
    {
        QFETCH(QVariantList, valores);
        QFETCH(bool, ativa);
        QFETCH(int, grupo);
        QFETCH(int, total);
        QFETCH(QString, url);
        // The loop below pairs columns and values by position, so this order must match the lists
        // in the table of cases.
        const QStringList Colunas{u"ANOMALIA_ATIVA"_s, u"ANOMALIA_PCT_GRUPO"_s, u"ANOMALIA_PCT_TOTAL"_s,
                                  u"URL_MONITORAMENTO"_s};
        TRowSet Set;
        // The settings row is built in memory; no database is needed.
        Set.AbrirVazio(Colunas);
        Set.Append();
        for (int I = 0; I < Colunas.size(); ++I)
            Set.SetValor(Colunas[I], valores[I]);
        Set.Post();
        TConfiguracao C;
        TLeituraConfiguracao::LerGeral(Set, C);
        // Two steps, as in a run: LerGeral turns the row into a configuration, then the limits are
        // taken from it.
        const TLimitesAnomalia L = LimitesDaConfiguracao(C);
        QCOMPARE(L.Ativa, ativa);
        QCOMPARE(L.PercentualGrupo, grupo);
        QCOMPARE(L.PercentualTotal, total);
        QCOMPARE(C.UrlMonitoramento, url);

        // A settings row of an older version, without the columns: defaults.
        TRowSet Antigo;
        Antigo.AbrirVazio({u"PASTA_TEMP"_s});
        Antigo.Append();
        Antigo.Post();
        TConfiguracao D;
        TLeituraConfiguracao::LerGeral(Antigo, D);
        const TLimitesAnomalia Padrao = LimitesDaConfiguracao(D);
        QVERIFY(Padrao.Ativa);
        // Compared with a freshly built TLimitesAnomalia and not with numbers, so the defaults of
        // the settings and those of the rule cannot drift apart.
        QCOMPARE(Padrao.PercentualGrupo, TLimitesAnomalia().PercentualGrupo);
        QCOMPARE(Padrao.PercentualTotal, TLimitesAnomalia().PercentualTotal);
    }

    // A database of an older version: the tables and settings columns are
    // added at connection, and connecting again changes nothing.
    void migracaoIdempotente()
    {
        QVERIFY(Preparar(u"erp/ERP.FDB"_s));
        // Removing the tables and columns from a current database gives it the older shape.
        B().Executar(u"DROP TABLE TB_FIGURAS_EXECUCAO"_s);
        B().Executar(u"DROP TABLE TB_ANOMALIAS"_s);
        for (const QString &C : {u"URL_MONITORAMENTO"_s, u"ANOMALIA_ATIVA"_s, u"ANOMALIA_PCT_GRUPO"_s,
                                 u"ANOMALIA_PCT_TOTAL"_s})
            B().Executar(u"ALTER TABLE TB_CONFIG DROP "_s + C);
        // The first pass has to add what is missing, the second finds it in place and must neither
        // fail nor change a value.
        for (int Vez = 0; Vez < 2; ++Vez) {
            QVERIFY(B().Dm().ConectarBanco(B().Caminho()));
            QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN "
                               "('TB_FIGURAS_EXECUCAO', 'TB_ANOMALIAS')"_s).toInt(), 2);
            // In SQL a single null makes the whole concatenation null, so this one comparison also
            // proves that each of the four columns got a value in the existing row.
            QCOMPARE(B().Valor(u"SELECT ANOMALIA_ATIVA || '|' || ANOMALIA_PCT_GRUPO || '|' || ANOMALIA_PCT_TOTAL || '|' "
                               "|| URL_MONITORAMENTO FROM TB_CONFIG WHERE ID = 1"_s).toString(),
                     u"S|50|70|"_s);
        }
        // The recreated tables must also work: one run is written and read back. With 0 as the
        // current run, it is not left out.
        const int Id = Run(5, u"SUCESSO"_s);
        B().Dm().GravarFigurasExecucao(Id, Figuras(u"Z=1/1"_s).Figuras);
        QCOMPARE(B().Dm().LerBaseAnomalias(0, 10).size(), 1);
    }

    // Three good runs, then the fiscal folder is empty (a share that did not
    // mount): the scheduled run ends "PARCIAL", the finding is in the log, on
    // the history row, in the balloon text and in the failure e-mail; once the
    // user confirms it, the next run is judged against it and succeeds.
    void pastaFiscalVaziaDepoisDeTresBonsBackups()
    {
        QVERIFY(Preparar(u"erp/ERP.FDB"_s));
        TProcessoExterno::DefinirFatorLimite(1.0);
        TServidorSmtp Smtp;
        QVERIFY2(Smtp.Ok(), qPrintable(Smtp.Erro()));
        // The catch-up of missed runs is off, so the run of the schedule row is the only one the
        // scheduler starts here.
        Config(u"PASTA_TEMP = '%1', VERIFICAR_ZIP = 'S', MANTER_BACKUPS_QTD = 10, MISSED_BACKUP = 'N', "
               "NOME_EMPRESA = 'Empresa', EMAIL_ATIVO = 'S', EMAIL_SMTP = '127.0.0.1', EMAIL_PORTA = %2, "
               "EMAIL_SSL = 'N', EMAIL_REMETENTE = 'backup@x.com', EMAIL_DESTINATARIO = 'ti@x.com'"_s
                   .arg(Dir(u"trabalho"_s))
                   .arg(Smtp.Porta()));
        Escrever(Dir(u"sistema/a.txt"_s), QByteArray(20000, 'a'));
        Escrever(Dir(u"sistema/b.txt"_s), QByteArray(20000, 'b'));
        Pasta(1, Dir(u"sistema"_s), true);
        // Two fiscal files in each good run are where the "mediana 2" of the finding comes from.
        // Their 6000 bytes are about 13% of the 46000 bytes of source.
        Escrever(Dir(u"nfe/2024-01/x.xml"_s), QByteArray(3000, 'x'));
        Escrever(Dir(u"nfe/2024-02/y.xml"_s), QByteArray(3000, 'y'));
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET CAMINHO = '%1', ATIVO = 'S' WHERE TIPO = 'NFE'"_s.arg(Dir(u"nfe"_s)));
        Destino(1, u"LOCAL"_s, Dir(u"destino"_s));

        TSvcBackup Motor;
        TSvcBackup *Anterior = SvcBackup;
        SvcBackup = &Motor;
        TSvcEmail Email;
        // A failed QVERIFY returns from the function at once, so the global engine and the clock
        // are put back by a destructor. It is declared after Motor and therefore runs before Motor
        // is destroyed, so SvcBackup is never left pointing to a dead object.
        struct TRestaurar {
            TSvcBackup *Anterior;
            ~TRestaurar()
            {
                SvcBackup = Anterior;
                TRelogio::DefinirFonte({});
            }
        } Restaurar{Anterior};

        // Three is the smallest number of unconfirmed runs that lets the next one be judged.
        for (int I = 0; I < 3; ++I)
            QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Contar(u"SELECT COUNT(*) FROM TB_ANOMALIAS"_s), 0);
        // A run writes several figure rows, hence the DISTINCT.
        QCOMPARE(Contar(u"SELECT COUNT(DISTINCT ID_HISTORICO) FROM TB_FIGURAS_EXECUCAO"_s), 3);

        // The share did not mount: the folder is there, empty.
        QVERIFY(QDir(Dir(u"nfe"_s)).removeRecursively());
        // The folder has to exist again: the case is an empty folder, not a missing one.
        QVERIFY(QDir().mkpath(Dir(u"nfe"_s)));

        // The run of a schedule row, as the tray gets it.
        const QDateTime Agora = QDateTime::currentDateTime();
        B().Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (%1, %2, %3, 'S')"_s
                         .arg(Agora.date().dayOfWeek() % 7)
                         .arg(Agora.time().hour())
                         .arg(Agora.time().minute()));
        TRelogio::DefinirFonte([Agora] { return Agora; });
        QStringList Avisos;
        {
            TSvcAgendador Agendador;
            Agendador.SetOnNotificacao([&](const QString &ATipo, const QString &AMensagem) {
                Avisos << ATipo + u'|' + AMensagem;
            });
            Agendador.Iniciar();
            // Checks the schedule right away instead of waiting for the timer. The run must then
            // be waited for before the scheduler is stopped.
            Agendador.ForcarVerificacao();
            QVERIFY(Agendador.AguardarRunPendente(120000));
            Agendador.Parar();
        }
        TRelogio::DefinirFonte({});

        const QString Achado = u"Docs fiscais NFE: 0 arquivo(s), mediana 2 — pasta vazia ou inacessível?"_s;
        QCOMPARE(Historico(u"STATUS"_s), u"PARCIAL"_s);
        QVERIFY2(Historico(u"MENSAGEM_ERRO"_s).contains(Achado), qPrintable(Historico(u"MENSAGEM_ERRO"_s)));
        const int Id = Historico(u"ID"_s).toInt();
        // Exactly one warning is expected, so a second finding, such as one for the whole archive,
        // would fail the test here.
        QCOMPARE(Log(u"ID_HISTORICO = %1 AND NIVEL = 'AVISO' AND CATEGORIA = 'BACKUP'"_s.arg(Id)),
                 QStringList{u"AVISO|BACKUP|Anomalia no backup: "_s + Achado});
        QCOMPARE(Avisos.size(), 2);
        QCOMPARE(Avisos.at(1), u"FALHA|Backup incompleto: "_s + Achado);

        // The tray sends the failure e-mail with the balloon's text.
        QVERIFY(Email.EnviarAlertaFalha(Motor.UltimoIdHistorico(), Avisos.at(1).section(u'|', 1)));
        const QList<QJsonObject> Msgs = Smtp.Mensagens();
        QCOMPARE(Msgs.size(), 1);
        QVERIFY2(Msgs[0][u"corpo"_s].toString().contains(u"0 arquivo(s), mediana 2"_s),
                 qPrintable(Msgs[0][u"corpo"_s].toString()));

        // Confirmed: the empty folder is the new base, the next run is good.
        QVERIFY(B().Dm().ConfirmarMudancaEsperada(Id));
        // The folder is still empty, but the only base is now the confirmed run, which also had no
        // fiscal files.
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Historico(u"STATUS"_s), u"SUCESSO"_s);
        // Confirming keeps the finding on its run, and the new run adds none, so the count stays
        // at one.
        QCOMPARE(Contar(u"SELECT COUNT(*) FROM TB_ANOMALIAS"_s), 1);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included after it because
// the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TTstAnomalias)
#include "tst_anomalias.moc"
