// The backup engine against real components: gbak on a database made by our
// script, folders and files on disk, rclone with a local remote, and the
// archive checked by Info-ZIP, 7-Zip and Python's zipfile.
#include "engine/SvcBackup.h"
#include "notify/SvcCrm.h"
#include "support/BancoTeste.h"
#include "support/ComandoTeste.h"
#include "util/ConfiguracaoInstalacao.h"
#include "util/ProcessoExterno.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <thread>

namespace {

void Escrever(const QString &ACaminho, const QByteArray &AConteudo)
{
    QDir().mkpath(QFileInfo(ACaminho).path());
    QFile F(ACaminho);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(ACaminho));
    F.write(AConteudo);
}

QString Script(const QString &APasta, const QString &ANome, const QByteArray &ACorpo)
{
    const QString Caminho = APasta + QLatin1Char('/') + ANome;
    Escrever(Caminho, "#!/bin/sh\n" + ACorpo + "\n");
    QFile::setPermissions(Caminho, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return Caminho;
}

// Runs a checker; returns its exit code and output.
int Rodar(const QString &APrograma, const QStringList &AArgs, QString *ASaida)
{
    const TResultado R = Rodar(APrograma, AArgs);
    if (ASaida)
        *ASaida = QString::fromUtf8(R.Saida);
    return R.Codigo;
}

QStringList Entradas(const QString &AZip)
{
    QString Saida;
    Rodar(QStringLiteral("/usr/bin/python3"),
          {QStringLiteral("-c"), QStringLiteral("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                                "assert z.testzip() is None\nprint('\\n'.join(z.namelist()))"),
           AZip},
          &Saida);
    QStringList L = Saida.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    L.sort();
    return L;
}

QStringList ArquivosDe(const QString &APasta)
{
    QStringList L = QDir(APasta).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return L;
}

} // namespace

class TTstSvcBackup : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBancoTeste> FBanco;
    std::unique_ptr<QTemporaryDir> FDir;
    QString FErp;

    QString Dir(const QString &ARel) const { return FDir->filePath(ARel); }
    TBancoTeste &B() { return *FBanco; }

    void Config(const QString &ASets) { B().Executar(QStringLiteral("UPDATE TB_CONFIG SET %1 WHERE ID = 1").arg(ASets)); }
    void Destino(int AOrdem, const QString &ATipo, const QString &ACaminho, bool AAtivo = true)
    {
        B().Executar(QStringLiteral("UPDATE TB_DESTINOS SET TIPO = '%1', CAMINHO = '%2', ATIVO = '%3' WHERE ORDEM = %4")
                         .arg(ATipo, ACaminho, AAtivo ? QStringLiteral("S") : QStringLiteral("N"))
                         .arg(AOrdem));
    }
    void Pasta(int AGrupo, const QString &ACaminho, bool ASub, const QString &AFiltro = QString())
    {
        B().Executar(QStringLiteral("INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                                    "VALUES (%1, '%2', '%3', '%4', 'S')")
                         .arg(AGrupo)
                         .arg(ACaminho, ASub ? QStringLiteral("S") : QStringLiteral("N"), AFiltro));
    }
    QStringList Log(const QString &AWhere = QStringLiteral("1=1"))
    {
        QStringList R;
        const int N = B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE %1").arg(AWhere)).toInt();
        for (int I = 0; I < N; ++I)
            R << B().Valor(QStringLiteral("SELECT NIVEL || '|' || CATEGORIA || '|' || MENSAGEM FROM TB_LOGS WHERE %1 "
                                          "ORDER BY ID ROWS %2 TO %2").arg(AWhere).arg(I + 1)).toString();
        return R;
    }
    QString Historico(const QString &ACampo)
    {
        return B().Valor(QStringLiteral("SELECT %1 FROM TB_HISTORICO ORDER BY ID DESC ROWS 1").arg(ACampo)).toString();
    }

private slots:
    void initTestCase()
    {
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(QDir::temp().filePath(QStringLiteral("nao-existe-lumivo.ini")));
        qputenv("RCLONE_CONFIG_NUVEMTESTE_TYPE", "local");
    }

    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(B().Ok(), qPrintable(B().Erro()));
        FErp = Dir(QStringLiteral("erp dados/DADOS ERP.FDB"));
        QDir().mkpath(QFileInfo(FErp).path());
        QVERIFY(TBancoTeste::CriarBanco(FErp));
        Config(QStringLiteral("PASTA_TEMP = '%1', VERIFICAR_ZIP = 'S', MANTER_BACKUPS_QTD = 3, GBAK_USUARIO = 'SYSDBA', "
                              "GBAK_SENHA = 'segredo-do-gbak', NOME_EMPRESA = 'Empresa'").arg(Dir(QStringLiteral("trabalho"))));
        // Source folders: group 1 "Sistema", group 2 "Documentos".
        Escrever(Dir(QStringLiteral("sistema/a.txt")), "conteudo a");
        Escrever(Dir(QStringLiteral("sistema/sub/b.txt")), "conteudo b");
        Escrever(Dir(QStringLiteral("sistema/relatório ção.txt")), "acentos");
        Escrever(Dir(QStringLiteral("sistema/.oculto")), "oculto");
        Pasta(1, Dir(QStringLiteral("sistema")), true);
        Escrever(Dir(QStringLiteral("docs/n1.XML")), "<nota/>");
        Escrever(Dir(QStringLiteral("docs/r.pdf")), "%PDF");
        Escrever(Dir(QStringLiteral("docs/x.tmp")), "fora do filtro");
        Escrever(Dir(QStringLiteral("docs/sub/n2.xml")), "<nota/>");
        // Trailing ";" and a pattern matching twice: ignored / stored once.
        Pasta(2, Dir(QStringLiteral("docs")), false, QStringLiteral("*.xml; *.pdf;n?.xml;"));
        Escrever(Dir(QStringLiteral("nfe/2024-01/x.xml")), "<nfe/>");
        Escrever(Dir(QStringLiteral("nfe/2024-02/y.xml")), "<nfe/>");
        B().Executar(QStringLiteral("UPDATE TB_PASTAS_DOCS SET CAMINHO = '%1', ATIVO = 'S' WHERE TIPO = 'NFE'").arg(Dir(QStringLiteral("nfe"))));
        B().Executar(QStringLiteral("UPDATE TB_PASTAS_DOCS SET CAMINHO = '', ATIVO = 'S' WHERE TIPO = 'NFSE'"));
        B().Executar(QStringLiteral("UPDATE TB_PASTAS_DOCS SET CAMINHO = '%1', ATIVO = 'S' WHERE TIPO = 'CTE'").arg(Dir(QStringLiteral("nao existe"))));
        TProcessoExterno::DefinirFatorLimite(1.0);
    }

    void cleanup()
    {
        QVERIFY(TSvcCrm::AguardarPendentes(30000));
        FBanco.reset();
        FDir.reset();
    }

    void execucaoCompletaEntregaVerificaEPoda()
    {
        const QString A = Dir(QStringLiteral("destino A"));
        const QString Bp = Dir(QStringLiteral("destino B/novo/nivel"));
        Destino(1, QStringLiteral("LOCAL"), A);
        Destino(2, QStringLiteral("REDE"), Bp);
        Destino(3, QStringLiteral("RCLONE"), QString());
        Config(QStringLiteral("GBAK_PATH = '/usr/bin/gbak', GBAK_BANCO_PATH = '%1', RCLONE_PATH = '/usr/bin/rclone', "
                              "RCLONE_REMOTE = 'nuvemteste:%2', RCLONE_NOME_CLIENTE = 'Loja01'")
                   .arg(FErp, Dir(QStringLiteral("nuvem"))));
        // Older archives in A: retention keeps 3 run archives, nothing else is touched.
        for (const char *Velho : {"LumivoBackup_2020-01-01_10-00-00.zip", "LumivoBackup_2020-01-02_10-00-00.zip",
                                  "lumivobackup_2020-01-03_10-00-00.zip", "LumivoBackup_2020-01-04_10-00-00.zip",
                                  "LumivoGBak_2020-01-01_10-00-00.zip", "outro.txt"})
            Escrever(A + QLatin1Char('/') + QString::fromLatin1(Velho), "x");
        Escrever(A + QStringLiteral("/sub/LumivoBackup_2019-01-01_10-00-00.zip"), "x");

        TSvcBackup Motor;
        QStringList Progresso;
        Motor.SetOnProgresso([&](const QString &AMsg, int APct) { Progresso << QStringLiteral("%1 %2").arg(APct).arg(AMsg); });
        QVERIFY(Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        QCOMPARE(Motor.Status(), TStatusBackup::sbSucesso);
        const int Id = Motor.UltimoIdHistorico();
        QVERIFY(Id > 0);

        QCOMPARE(Historico(QStringLiteral("STATUS")), QStringLiteral("SUCESSO"));
        QCOMPARE(Historico(QStringLiteral("DESTINOS_OK")), QStringLiteral("1,2,3"));
        QCOMPARE(Historico(QStringLiteral("DESTINOS_FALHA")), QString());
        QCOMPARE(Historico(QStringLiteral("MENSAGEM_ERRO")), QString());
        QCOMPARE(Historico(QStringLiteral("DISPARADO_POR")), QStringLiteral("MANUAL"));
        const QString NomeZip = Historico(QStringLiteral("ARQUIVO_BACKUP"));
        const QString NomeFbk = Historico(QStringLiteral("ARQUIVO_GBAK"));
        QVERIFY(QRegularExpression(QStringLiteral("^LumivoBackup_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.zip$")).match(NomeZip).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^LumivoGBak_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.fbk$")).match(NomeFbk).hasMatch());

        const QStringList Esperadas = {
            QStringLiteral("BANCO/DADOS ERP.FDB"), QStringLiteral("DOCS_FISCAIS/NFE/2024-01/x.xml"),
            QStringLiteral("DOCS_FISCAIS/NFE/2024-02/y.xml"), QStringLiteral("Documentos/n1.XML"),
            QStringLiteral("Documentos/r.pdf"), QStringLiteral("Sistema/.oculto"), QStringLiteral("Sistema/a.txt"),
            QStringLiteral("Sistema/relatório ção.txt"), QStringLiteral("Sistema/sub/b.txt")};
        QCOMPARE(Historico(QStringLiteral("QTD_ARQUIVOS")).toInt(), Esperadas.size());
        QCOMPARE(Motor.QtdArquivos(), Esperadas.size());

        // Delivered under the final names; nothing partial left behind.
        const QString ZipA = A + QLatin1Char('/') + NomeZip;
        const QString DbZip = QString(NomeFbk).replace(QStringLiteral(".fbk"), QStringLiteral(".zip"));
        for (const QString &Pasta : {A, Bp}) {
            QVERIFY2(QFile::exists(Pasta + QLatin1Char('/') + NomeZip), qPrintable(Pasta));
            QVERIFY(QFile::exists(Pasta + QLatin1Char('/') + DbZip));
            for (const QString &Nome : ArquivosDe(Pasta))
                QVERIFY2(!Nome.endsWith(QStringLiteral(".parcial")), qPrintable(Nome));
        }
        QCOMPARE(Entradas(ZipA), Esperadas);
        QString Saida;
        QCOMPARE(Rodar(QStringLiteral("unzip"), {QStringLiteral("-t"), ZipA}, &Saida), 0);
        QVERIFY2(Saida.contains(QStringLiteral("Sistema/relatório ção.txt")), qPrintable(Saida));
        QCOMPARE(Rodar(QStringLiteral("7z"), {QStringLiteral("t"), ZipA}, &Saida), 0);

        // Retention in A: the three newest run archives by name remain.
        QCOMPARE(ArquivosDe(A).size(), 6);
        QVERIFY(!QFile::exists(A + QStringLiteral("/LumivoBackup_2020-01-01_10-00-00.zip")));
        QVERIFY(!QFile::exists(A + QStringLiteral("/LumivoBackup_2020-01-02_10-00-00.zip")));
        QVERIFY(QFile::exists(A + QStringLiteral("/lumivobackup_2020-01-03_10-00-00.zip")));
        QVERIFY(QFile::exists(A + QStringLiteral("/LumivoGBak_2020-01-01_10-00-00.zip")));
        QVERIFY(QFile::exists(A + QStringLiteral("/outro.txt")));
        QVERIFY(QFile::exists(A + QStringLiteral("/sub/LumivoBackup_2019-01-01_10-00-00.zip")));
        QCOMPARE(Log(QStringLiteral("CATEGORIA = 'RETENCAO'")),
                 (QStringList{QStringLiteral("INFO|RETENCAO|Backup antigo removido: LumivoBackup_2020-01-01_10-00-00.zip"),
                              QStringLiteral("INFO|RETENCAO|Backup antigo removido: LumivoBackup_2020-01-02_10-00-00.zip")}));

        // The dump inside the database archive restores.
        const QString Restaurar = Dir(QStringLiteral("restaurar"));
        QCOMPARE(Rodar(QStringLiteral("unzip"), {QStringLiteral("-q"), A + QLatin1Char('/') + DbZip, QStringLiteral("-d"), Restaurar}).Codigo, 0);
        QCOMPARE(Rodar(QStringLiteral("gbak"), {QStringLiteral("-c"), Restaurar + QLatin1Char('/') + NomeFbk,
                                                Restaurar + QStringLiteral("/restaurado.fdb")}, &Saida), 0);

        // Cloud slot of today's weekday.
        const QString Dia = TSvcBackup::NomeDiaSemana(QDate::currentDate());
        const QString Slot = Dir(QStringLiteral("nuvem/Loja01/")) + Dia;
        QVERIFY(QFile::exists(Slot + QStringLiteral(".zip")));
        QVERIFY(QFile::exists(Slot + QStringLiteral("_DB.zip")));
        QFile Z1(ZipA), Z2(Slot + QStringLiteral(".zip"));
        QVERIFY(Z1.open(QIODevice::ReadOnly) && Z2.open(QIODevice::ReadOnly));
        QCOMPARE(Z1.readAll(), Z2.readAll());

        // Working folder empty.
        QCOMPARE(ArquivosDe(Dir(QStringLiteral("trabalho"))), QStringList());

        // Progress: each milestone also a log entry of the run, in order.
        QCOMPARE(Progresso.mid(0, 9), (QStringList{QStringLiteral("5 Backup iniciado."),
                                                 QStringLiteral("10 Etapa 1/4 - Copiando banco + GBak Firebird..."),
                                                 QStringLiteral("12 Copiando arquivo do banco para pasta temp..."),
                                                 QStringLiteral("20 Iniciando GBak - backup do banco Firebird..."),
                                                 QStringLiteral("25 Etapa 2/4 - Compactando pastas do ERP..."),
                                                 QStringLiteral("30 Iniciando compactação das pastas do ERP..."),
                                                 QStringLiteral("35 Compactando grupo: Documentos"),
                                                 QStringLiteral("35 Compactando grupo: Sistema"),
                                                 QStringLiteral("42 Compactando docs fiscais: NFE...")}));
        QCOMPARE(Progresso.last(), QStringLiteral("100 Backup concluído com sucesso!"));
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE CATEGORIA = 'BACKUP' AND ID_HISTORICO = %1 "
                                          "AND MENSAGEM IN ('Backup iniciado.', 'Etapa 4/4 - Copiando para destinos...', "
                                          "'Backup concluído com sucesso!', 'Backup iniciado por: MANUAL')").arg(Id)).toInt(), 4);
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE ID_HISTORICO IS DISTINCT FROM %1 AND "
                                          "CATEGORIA IN ('BACKUP','GBAK','ZIP','DESTINO','NUVEM','RETENCAO')").arg(Id)).toInt(), 0);
        QVERIFY(Log().contains(QStringLiteral("AVISO|ZIP|Pasta docs fiscais CTE nao encontrada: ") + Dir(QStringLiteral("nao existe"))));
        QVERIFY(Log().contains(QStringLiteral("INFO|DESTINO|Todos os 3 destino(s) receberam o backup.")));
        // The password never reaches the log; the parameters show it masked.
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM CONTAINING 'segredo' OR DETALHE CONTAINING 'segredo'")).toInt(), 0);
        QVERIFY(B().Valor(QStringLiteral("SELECT DETALHE FROM TB_LOGS WHERE MENSAGEM = 'Executando: /usr/bin/gbak'"))
                    .toString().startsWith(QStringLiteral("Parâmetros: -b -v -t -user SYSDBA -password **** \"")));
        // The run was handed to the CRM, which says what is not configured.
        QVERIFY(TSvcCrm::AguardarPendentes(30000));
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE CATEGORIA = 'CRM' AND ID_HISTORICO = %1").arg(Id)).toInt(), 1);
    }

    void resultadosPorEtapa_data()
    {
        QTest::addColumn<QString>("gbak");       // script body, "" = not configured, "real" = /usr/bin/gbak
        QTest::addColumn<int>("destinos");       // 0 none active, 1 one good, 2 bad + good
        QTest::addColumn<bool>("vazio");         // nothing to archive
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("erro");
        QTest::addColumn<QString>("entrada");    // a log entry expected
        QTest::newRow("gbak nao configurado") << QString() << 1 << false << QStringLiteral("SUCESSO") << QString()
                                              << QStringLiteral("AVISO|GBAK|GBak não configurado - pulando backup do banco.");
        QTest::newRow("gbak falha, entrega ok") << QStringLiteral("exit 7") << 1 << false << QStringLiteral("PARCIAL")
                                                << QStringLiteral("GBak falhou.") << QStringLiteral("ERRO|GBAK|GBak encerrou com código de erro: 7");
        QTest::newRow("gbak sem arquivo") << QStringLiteral("exit 0") << 1 << false << QStringLiteral("PARCIAL")
                                          << QStringLiteral("GBak falhou.") << QStringLiteral("ERRO|GBAK|Arquivo .fbk não foi gerado pelo GBak.");
        QTest::newRow("gbak estoura tempo") << QStringLiteral("sleep 30") << 1 << false << QStringLiteral("PARCIAL")
                                            << QStringLiteral("GBak falhou.") << QStringLiteral("ERRO|GBAK|Timeout: GBak demorou mais de 30 minutos.");
        QTest::newRow("sem destino ativo") << QString() << 0 << false << QStringLiteral("FALHA")
                                           << QStringLiteral("Todos os destinos falharam.") << QStringLiteral("INFO|DESTINO|Todos os 0 destino(s) receberam o backup.");
        QTest::newRow("um destino falha") << QString() << 2 << false << QStringLiteral("SUCESSO") << QString()
                                          << QStringLiteral("AVISO|DESTINO|1 destino(s) OK, 1 com falha.");
        QTest::newRow("nada a compactar") << QString() << 1 << true << QStringLiteral("FALHA")
                                          << QStringLiteral("ZIP inválido após verificação.") << QStringLiteral("AVISO|ZIP|Nenhum arquivo foi adicionado ao ZIP.");
        QTest::newRow("gbak falha e sem destino") << QStringLiteral("exit 1") << 0 << false << QStringLiteral("FALHA")
                                                  << QStringLiteral("GBak falhou. Todos os destinos falharam.") << QString();
    }

    void resultadosPorEtapa()
    {
        QFETCH(QString, gbak);
        QFETCH(int, destinos);
        QFETCH(bool, vazio);
        QFETCH(QString, status);
        QFETCH(QString, erro);
        QFETCH(QString, entrada);
        TProcessoExterno::DefinirFatorLimite(0.001); // 30 minutes become 1.8 s
        if (!gbak.isEmpty())
            Config(QStringLiteral("GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2'")
                       .arg(Script(Dir(QString()), QStringLiteral("gbak falso"), gbak.toUtf8()), FErp));
        if (vazio)
            B().Executar(QStringLiteral("UPDATE TB_PASTAS SET ATIVO = 'N'"));
        if (vazio)
            B().Executar(QStringLiteral("UPDATE TB_PASTAS_DOCS SET ATIVO = 'N'"));
        if (destinos >= 1)
            Destino(2, QStringLiteral("LOCAL"), Dir(QStringLiteral("bom")));
        if (destinos == 2) {
            Escrever(Dir(QStringLiteral("arquivo")), "um arquivo no lugar da pasta");
            Destino(1, QStringLiteral("DISCO_EXTERNO"), Dir(QStringLiteral("arquivo/dentro")));
        }
        TSvcBackup Motor;
        const bool Ok = Motor.ExecutarBackup(QStringLiteral("AGENDAMENTO"));
        QCOMPARE(Ok, status == QStringLiteral("SUCESSO"));
        QCOMPARE(Historico(QStringLiteral("STATUS")), status);
        QCOMPARE(Historico(QStringLiteral("MENSAGEM_ERRO")), erro);
        if (destinos == 2) {
            QCOMPARE(Historico(QStringLiteral("DESTINOS_OK")), QStringLiteral("2"));
            QCOMPARE(Historico(QStringLiteral("DESTINOS_FALHA")), QStringLiteral("1"));
        }
        if (!entrada.isEmpty())
            QVERIFY2(Log().contains(entrada), qPrintable(Log().join(QLatin1Char('\n'))));
        if (status != QStringLiteral("SUCESSO")) {
            QCOMPARE(Motor.Status(), TStatusBackup::sbFalha);
            QVERIFY(Log().contains(QStringLiteral("INFO|BACKUP|Backup concluído com erros: ") + erro + QLatin1Char(' ')));
        }
        // Whatever happened, no working file is left (a gbak killed by the
        // time limit may leave a partial dump).
        QCOMPARE(ArquivosDe(Dir(QStringLiteral("trabalho"))), QStringList());
    }

    void falhasDoGbak_data()
    {
        QTest::addColumn<QString>("gbak");   // "real", "ausente", "sem execucao"
        QTest::addColumn<QString>("banco");  // "erp", "vazio", "ausente"
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("entrada");
        QTest::newRow("gbak ausente") << QStringLiteral("ausente") << QStringLiteral("erp") << QString()
                                      << QStringLiteral("ERRO|GBAK|gbak.exe não encontrado: %1");
        QTest::newRow("gbak sem permissao de execucao") << QStringLiteral("sem execucao") << QStringLiteral("erp") << QString()
                                                        << QStringLiteral("ERRO|GBAK|Falha ao iniciar gbak.exe");
        QTest::newRow("banco vazio") << QStringLiteral("real") << QStringLiteral("vazio") << QString()
                                     << QStringLiteral("ERRO|GBAK|Banco de dados não encontrado: ");
        QTest::newRow("banco ausente") << QStringLiteral("real") << QStringLiteral("ausente") << QString()
                                       << QStringLiteral("ERRO|GBAK|Banco de dados não encontrado: %2");
        QTest::newRow("servidor inacessivel") << QStringLiteral("real") << QStringLiteral("erp") << QStringLiteral("127.0.0.1")
                                              << QStringLiteral("ERRO|GBAK|GBak encerrou com código de erro: 1");
    }

    void falhasDoGbak()
    {
        QFETCH(QString, gbak);
        QFETCH(QString, banco);
        QFETCH(QString, host);
        QFETCH(QString, entrada);
        QString Gbak = QStringLiteral("/usr/bin/gbak");
        if (gbak == QStringLiteral("ausente"))
            Gbak = Dir(QStringLiteral("nao/existe/gbak"));
        if (gbak == QStringLiteral("sem execucao")) {
            Gbak = Dir(QStringLiteral("gbak-texto"));
            Escrever(Gbak, "nao executavel");
        }
        QString Banco = FErp;
        if (banco == QStringLiteral("vazio"))
            Banco.clear();
        if (banco == QStringLiteral("ausente"))
            Banco = Dir(QStringLiteral("sumiu.fdb"));
        Config(QStringLiteral("GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', GBAK_HOST = '%3', GBAK_PORTA = 3050")
                   .arg(Gbak, Banco, host));
        Destino(1, QStringLiteral("LOCAL"), Dir(QStringLiteral("d")));
        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        // The archive still reached the destination: a partial backup.
        QCOMPARE(Historico(QStringLiteral("STATUS")), QStringLiteral("PARCIAL"));
        QCOMPARE(Historico(QStringLiteral("MENSAGEM_ERRO")), QStringLiteral("GBak falhou."));
        const QString Esperada = entrada.contains(QStringLiteral("%1")) ? entrada.arg(Gbak)
                                 : entrada.contains(QStringLiteral("%2")) ? QString(entrada).replace(QStringLiteral("%2"), Banco)
                                                                          : entrada;
        QVERIFY2(Log().contains(Esperada), qPrintable(Log().join(QLatin1Char('\n'))));
        if (gbak == QStringLiteral("sem execucao"))
            QCOMPARE(B().Valor(QStringLiteral("SELECT DETALHE FROM TB_LOGS WHERE MENSAGEM = 'Falha ao iniciar gbak.exe'")).toString(),
                     QStringLiteral("Código: 13"));
        QCOMPARE(ArquivosDe(Dir(QStringLiteral("trabalho"))), QStringList());
    }

    void senhaForaDaLinhaDeComando()
    {
        const QString Registro = Dir(QStringLiteral("registro.txt"));
        Config(QStringLiteral("GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', GBAK_SENHA = ''")
                   .arg(Script(Dir(QString()), QStringLiteral("gbak"),
                               QStringLiteral("echo \"$@\" > '%1'; echo \"$ISC_USER:$ISC_PASSWORD\" >> '%1'; "
                                              "for a; do last=\"$a\"; done; echo dump > \"$last\"").arg(Registro).toUtf8()),
                        FErp));
        Config(QStringLiteral("GBAK_HOST = 'srv01', GBAK_PORTA = 3050"));
        B().Executar(QStringLiteral("UPDATE TB_CONFIG SET GBAK_SENHA = 'p@ss \"x\"' WHERE ID = 1"));
        Destino(1, QStringLiteral("LOCAL"), Dir(QStringLiteral("d")));
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        QFile F(Registro);
        QVERIFY(F.open(QIODevice::ReadOnly));
        const QStringList Linhas = QString::fromUtf8(F.readAll()).split(QLatin1Char('\n'));
        QVERIFY2(Linhas.at(0).startsWith(QStringLiteral("-b -v -t -user SYSDBA srv01/3050:") + FErp), qPrintable(Linhas.at(0)));
        QVERIFY(!Linhas.at(0).contains(QStringLiteral("p@ss")));
        QCOMPARE(Linhas.at(1), QStringLiteral("SYSDBA:p@ss \"x\""));
        QVERIFY(B().Valor(QStringLiteral("SELECT DETALHE FROM TB_LOGS WHERE CATEGORIA = 'GBAK' AND MENSAGEM STARTING 'Executando'"))
                    .toString().contains(QStringLiteral("-password **** \"srv01/3050:")));
    }

    void duasThreadsUmaSoExecucao()
    {
        Config(QStringLiteral("GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2'")
                   .arg(Script(Dir(QString()), QStringLiteral("gbak"), "sleep 2; for a; do last=\"$a\"; done; echo d > \"$last\""), FErp));
        Destino(1, QStringLiteral("LOCAL"), Dir(QStringLiteral("d")));
        TSvcBackup Motor;
        std::atomic<int> Aceitas{0};
        std::vector<std::thread> T;
        for (int I = 0; I < 4; ++I)
            T.emplace_back([&] {
                if (Motor.ExecutarBackup(QStringLiteral("MANUAL")))
                    ++Aceitas;
            });
        for (auto &X : T)
            X.join();
        QCOMPARE(Aceitas.load(), 1);
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_HISTORICO")).toInt(), 1);
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM = 'Backup já está em execução.'")).toInt(), 3);

        // A refusal while a run is open carries that run's ID and leaves it alone.
        std::thread Execucao([&] { Motor.ExecutarBackup(QStringLiteral("MANUAL")); });
        QTRY_COMPARE_WITH_TIMEOUT(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_HISTORICO")).toInt(), 2, 20000);
        const int Id = B().Valor(QStringLiteral("SELECT MAX(ID) FROM TB_HISTORICO")).toInt();
        QVERIFY(!Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        Execucao.join();
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM = 'Backup já está em execução.' "
                                          "AND ID_HISTORICO = %1").arg(Id)).toInt(), 1);
        QCOMPARE(Historico(QStringLiteral("STATUS")), QStringLiteral("SUCESSO"));
    }

    void nomesRepetidosNoGrupoFicamOsDois()
    {
        B().Executar(QStringLiteral("DELETE FROM TB_PASTAS"));
        Escrever(Dir(QStringLiteral("um/dados.txt")), "1");
        Escrever(Dir(QStringLiteral("dois/dados.txt")), "2");
        Pasta(1, Dir(QStringLiteral("um")), false);
        Pasta(1, Dir(QStringLiteral("dois")), false);
        Pasta(1, Dir(QStringLiteral("um")), true); // same folder twice: stored once
        Destino(1, QStringLiteral("LOCAL"), Dir(QStringLiteral("d")));
        B().Executar(QStringLiteral("UPDATE TB_PASTAS_DOCS SET ATIVO = 'N'"));
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        const QString Zip = Dir(QStringLiteral("d/")) + Historico(QStringLiteral("ARQUIVO_BACKUP"));
        QCOMPARE(Entradas(Zip), (QStringList{QStringLiteral("Sistema/dados (2).txt"), QStringLiteral("Sistema/dados.txt")}));
        QVERIFY(Log().contains(QStringLiteral("AVISO|ZIP|Nome repetido no ZIP: %1 gravado como Sistema/dados (2).txt")
                                   .arg(Dir(QStringLiteral("um/dados.txt")))));
    }

    void padraoInvalidoFalhaAEtapa()
    {
        Pasta(2, Dir(QStringLiteral("docs")), false, QStringLiteral("*.xml;[abc"));
        Destino(1, QStringLiteral("LOCAL"), Dir(QStringLiteral("d")));
        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        QCOMPARE(Historico(QStringLiteral("MENSAGEM_ERRO")), QStringLiteral("ZIP das pastas falhou."));
        QVERIFY(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE NIVEL = 'ERRO' AND MENSAGEM STARTING 'Falha ao gerar ZIP: '")).toInt() == 1);
        QCOMPARE(ArquivosDe(Dir(QStringLiteral("trabalho"))), QStringList());
    }

    void errosDaExecucao()
    {
        // A working folder that cannot be created: the run's error path.
        Escrever(Dir(QStringLiteral("um arquivo")), "x");
        Config(QStringLiteral("PASTA_TEMP = '%1'").arg(Dir(QStringLiteral("um arquivo/temp"))));
        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        QCOMPARE(Motor.Status(), TStatusBackup::sbFalha);
        QCOMPARE(Historico(QStringLiteral("STATUS")), QStringLiteral("FALHA"));
        QVERIFY(Historico(QStringLiteral("MENSAGEM_ERRO")).startsWith(QStringLiteral("Não foi possível criar a pasta temporária")));
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM STARTING 'Exceção não tratada: ' AND DETALHE = 'EErroArquivo'")).toInt(), 1);

        // The history row cannot be opened: no row, no CRM hand-off.
        B().Dm().DefinirFalhaNoComando(2); // LerConfig, then IniciarBackup
        QVERIFY(!Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_HISTORICO")).toInt(), 1);
        QCOMPARE(Motor.UltimoIdHistorico(), 0);
    }

    void interrupcaoFechaComoFalhaEApagaTudo()
    {
        Config(QStringLiteral("GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2'")
                   .arg(Script(Dir(QString()), QStringLiteral("gbak"), "sleep 60"), FErp));
        Destino(1, QStringLiteral("LOCAL"), Dir(QStringLiteral("d")));
        TSvcBackup Motor;
        bool Resultado = true;
        std::thread T([&] { Resultado = Motor.ExecutarBackup(QStringLiteral("MANUAL")); });
        QTRY_VERIFY_WITH_TIMEOUT(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_LOGS WHERE CATEGORIA = 'GBAK'")).toInt() > 0, 20000);
        QTest::qWait(300);
        Motor.Interromper();
        QVERIFY(Motor.AguardarFim(20000));
        T.join();
        QVERIFY(!Resultado);
        QCOMPARE(Historico(QStringLiteral("STATUS")), QStringLiteral("FALHA"));
        QVERIFY(Historico(QStringLiteral("MENSAGEM_ERRO")).startsWith(QStringLiteral("Backup interrompido")));
        QCOMPARE(ArquivosDe(Dir(QStringLiteral("trabalho"))), QStringList());
        QVERIFY(!QDir(Dir(QStringLiteral("d"))).exists());
        // After shutdown began no new run starts.
        QVERIFY(!Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        QCOMPARE(B().Valor(QStringLiteral("SELECT COUNT(*) FROM TB_HISTORICO")).toInt(), 1);
    }

    void nuvemSemClienteFalhaSemRcloneConta_data()
    {
        QTest::addColumn<QString>("sets");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("entrada");
        QTest::newRow("sem rclone: pulado, conta como sucesso") << QStringLiteral("RCLONE_PATH = '', RCLONE_REMOTE = 'x:y', RCLONE_NOME_CLIENTE = 'L'")
                                                                << QStringLiteral("1,2") << QStringLiteral("AVISO|NUVEM|rclone.exe não configurado - pulando envio para nuvem.");
        QTest::newRow("sem cliente: falha") << QStringLiteral("RCLONE_PATH = '/usr/bin/rclone', RCLONE_REMOTE = 'x:y', RCLONE_NOME_CLIENTE = ''")
                                            << QStringLiteral("1") << QStringLiteral("AVISO|NUVEM|Nome do cliente ou Remote base nao configurados. Pulando RCLONE.");
        QTest::newRow("remoto desconhecido") << QStringLiteral("RCLONE_PATH = '/usr/bin/rclone', RCLONE_REMOTE = 'naoexiste:y', RCLONE_NOME_CLIENTE = 'L'")
                                             << QStringLiteral("1") << QStringLiteral("ERRO|NUVEM|rclone encerrou com erro: 1");
    }

    void nuvemSemClienteFalhaSemRcloneConta()
    {
        QFETCH(QString, sets);
        QFETCH(QString, ok);
        QFETCH(QString, entrada);
        Config(sets);
        Destino(1, QStringLiteral("LOCAL"), Dir(QStringLiteral("d")));
        Destino(2, QStringLiteral("RCLONE"), QString());
        Destino(3, QStringLiteral("FTP"), QString()); // active without a folder: in neither list
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(QStringLiteral("MANUAL")));
        QCOMPARE(Historico(QStringLiteral("DESTINOS_OK")), ok);
        QCOMPARE(Historico(QStringLiteral("DESTINOS_FALHA")), ok == QStringLiteral("1") ? QStringLiteral("2") : QString());
        QVERIFY2(Log().contains(entrada), qPrintable(Log().join(QLatin1Char('\n'))));
        QVERIFY(Log().contains(QStringLiteral("AVISO|DESTINO|Destino 3 ativo mas sem caminho configurado.")));
    }
};

QTEST_GUILESS_MAIN(TTstSvcBackup)
#include "tst_svcbackup.moc"
