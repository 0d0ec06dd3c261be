// The backup engine against real components: gbak on a database made by our
// script, folders and files on disk, rclone with a local remote, and the
// archive checked by Info-ZIP, 7-Zip and Python's zipfile.
#include "engine/arquivos/SistemaArquivos.h"
#include "engine/execucao/SvcBackup.h"
#include "engine/reuso/IndiceReuso.h"
#include "engine/zip/ZipVerificador.h"
#include "notify/SvcCrm.h"
#include "support/AmbienteMotor.h"
#include "support/ArquivosTeste.h"
#include "support/ComandoTeste.h"
#include "util/ConfiguracaoInstalacao.h"
#include "util/LumivoUtil.h"
#include "util/ProcessoExterno.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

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
    Rodar(u"/usr/bin/python3"_s,
          {u"-c"_s, u"import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                                "assert z.testzip() is None\nprint('\\n'.join(z.namelist()))"_s,
           AZip},
          &Saida);
    QStringList L = Saida.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    L.sort();
    return L;
}

// A file whose name is given as raw bytes (not necessarily UTF-8).
void EscreverBruto(const QByteArray &ACaminho, const QByteArray &AConteudo)
{
    const int Fd = ::open(ACaminho.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0 || ::write(Fd, AConteudo.constData(), size_t(AConteudo.size())) != AConteudo.size())
        qFatal("cannot write %s", ACaminho.constData());
    ::close(Fd);
}

// Entries of an archive as Python's zipfile reads them: name bytes (hex) ->
// the entry's fields; empty when the archive cannot be read or fails its CRCs.
QMap<QString, QJsonObject> EntradasBrutas(const QString &AZip)
{
    const TResultado R = Rodar(u"/usr/bin/python3"_s, {u"" LUMIVO_SOURCE_DIR "/tests/support/zip_inspecao.py"_s, AZip});
    const QJsonObject Raiz = QJsonDocument::fromJson(R.Saida).object();
    QMap<QString, QJsonObject> Mapa;
    if (R.Codigo != 0 || !Raiz.value(u"testzip"_s).isNull()) {
        qWarning("%s", R.Saida.constData());
        return Mapa;
    }
    for (const QJsonValue &E : Raiz.value(u"entradas"_s).toArray())
        Mapa.insert(E[u"bruto"_s].toString(), E.toObject());
    return Mapa;
}

QString Hex(const QByteArray &ABytes)
{
    return QString::fromLatin1(ABytes.toHex());
}

// The files of a folder; the reuse index an approved run keeps in the
// working folder is not a leftover.
QStringList ArquivosDe(const QString &APasta)
{
    QStringList L = QDir(APasta).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    L.removeAll(TIndiceReuso::KNomeArquivo);
    L.removeAll(TIndiceReuso::KNomeArquivoDump);
    return L;
}

// A small tmpfs mounted on a folder for the life of the object (a disk of
// its own, or a full one); Montado is false where mounting needs a root the
// test does not have.
struct TDiscoProprio
{
    QByteArray Pasta;
    bool Montado = false;
    TDiscoProprio(const QString &APasta, const char *ATamanho) : Pasta(QFile::encodeName(APasta))
    {
        QDir().mkpath(APasta);
        Montado = ::mount("tmpfs", Pasta.constData(), "tmpfs", 0, (QByteArray("size=") + ATamanho).constData()) == 0;
    }
    ~TDiscoProprio()
    {
        if (Montado)
            ::umount2(Pasta.constData(), MNT_DETACH);
    }
    TDiscoProprio(const TDiscoProprio &) = delete;
    TDiscoProprio &operator=(const TDiscoProprio &) = delete;
};

// The one file of APasta matching APadrao (empty when none or several).
QString UnicoArquivo(const QString &APasta, const QString &APadrao)
{
    const QStringList L = QDir(APasta).entryList({APadrao}, QDir::Files | QDir::Hidden);
    return L.size() == 1 ? APasta + QLatin1Char('/') + L.first() : QString();
}

QByteArray Conteudo(const QString &ACaminho)
{
    QFile F(ACaminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// The database copy extracted from a run's archive (AFdb) passes gfix's full
// validation and its header statistics come out; their text in AEstatisticas.
void ConferirBancoExtraido(const QString &AFdb, QString &AEstatisticas)
{
    QString Saida;
    QCOMPARE(Rodar(u"gfix"_s, {u"-v"_s, u"-full"_s, AFdb}, &Saida), 0);
    QVERIFY2(Saida.trimmed().isEmpty(), qPrintable(Saida));
    QCOMPARE(Rodar(u"fbstat"_s, {u"-h"_s, AFdb}, &AEstatisticas), 0);
}

} // namespace

class TTstSvcBackup : public QObject, private TAmbienteMotor
{
    Q_OBJECT

private slots:
    void initTestCase() { PrepararProcesso(); }

    void init()
    {
        QVERIFY(Preparar(u"erp dados/DADOS ERP.FDB"_s));
        Config(u"PASTA_TEMP = '%1', VERIFICAR_ZIP = 'S', MANTER_BACKUPS_QTD = 3, GBAK_USUARIO = 'SYSDBA', "
                              "GBAK_SENHA = 'segredo-do-gbak', NOME_EMPRESA = 'Empresa'"_s.arg(Dir(u"trabalho"_s)));
        // Source folders: group 1 "Sistema", group 2 "Documentos".
        Escrever(Dir(u"sistema/a.txt"_s), "conteudo a");
        Escrever(Dir(u"sistema/sub/b.txt"_s), "conteudo b");
        Escrever(Dir(u"sistema/relatório ção.txt"_s), "acentos");
        Escrever(Dir(u"sistema/.oculto"_s), "oculto");
        Pasta(1, Dir(u"sistema"_s), true);
        Escrever(Dir(u"docs/n1.XML"_s), "<nota/>");
        Escrever(Dir(u"docs/r.pdf"_s), "%PDF");
        Escrever(Dir(u"docs/x.tmp"_s), "fora do filtro");
        Escrever(Dir(u"docs/sub/n2.xml"_s), "<nota/>");
        // Trailing ";" and a pattern matching twice: ignored / stored once.
        Pasta(2, Dir(u"docs"_s), false, u"*.xml; *.pdf;n?.xml;"_s);
        Escrever(Dir(u"nfe/2024-01/x.xml"_s), "<nfe/>");
        Escrever(Dir(u"nfe/2024-02/y.xml"_s), "<nfe/>");
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET CAMINHO = '%1', ATIVO = 'S' WHERE TIPO = 'NFE'"_s.arg(Dir(u"nfe"_s)));
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET CAMINHO = '', ATIVO = 'S' WHERE TIPO = 'NFSE'"_s);
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET CAMINHO = '%1', ATIVO = 'S' WHERE TIPO = 'CTE'"_s.arg(Dir(u"nao existe"_s)));
        TProcessoExterno::DefinirFatorLimite(1.0);
    }

    void cleanup() { QVERIFY(Encerrar()); }

    void execucaoCompletaEntregaVerificaEPoda()
    {
        const QString A = Dir(u"destino A"_s);
        const QString Bp = Dir(u"destino B/novo/nivel"_s);
        Destino(1, u"LOCAL"_s, A);
        Destino(2, u"REDE"_s, Bp);
        Destino(3, u"RCLONE"_s, QString());
        Config(u"GBAK_PATH = '/usr/bin/gbak', GBAK_BANCO_PATH = '%1', RCLONE_PATH = '/usr/bin/rclone', "
                              "RCLONE_REMOTE = 'nuvemteste:%2', RCLONE_NOME_CLIENTE = 'Loja01'"_s
                   .arg(FErp, Dir(u"nuvem"_s)));
        // Older archives in A: retention keeps 3 run archives, nothing else is touched.
        for (const char *Velho : {"LumivoBackup_2020-01-01_10-00-00.zip", "LumivoBackup_2020-01-02_10-00-00.zip",
                                  "lumivobackup_2020-01-03_10-00-00.zip", "LumivoBackup_2020-01-04_10-00-00.zip",
                                  "LumivoGBak_2020-01-01_10-00-00.zip", "outro.txt"})
            Escrever(A + QLatin1Char('/') + QString::fromLatin1(Velho), "x");
        Escrever(A + u"/sub/LumivoBackup_2019-01-01_10-00-00.zip"_s, "x");

        TSvcBackup Motor;
        QStringList Progresso;
        Motor.SetOnProgresso([&](const QString &AMsg, int APct) { Progresso << u"%1 %2"_s.arg(APct).arg(AMsg); });
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Motor.Status(), TStatusBackup::sbSucesso);
        const int Id = Motor.UltimoIdHistorico();
        QVERIFY(Id > 0);

        QCOMPARE(Historico(u"STATUS"_s), u"SUCESSO"_s);
        QCOMPARE(Historico(u"DESTINOS_OK"_s), u"1,2,3"_s);
        QCOMPARE(Historico(u"DESTINOS_FALHA"_s), QString());
        QCOMPARE(Historico(u"MENSAGEM_ERRO"_s), QString());
        QCOMPARE(Historico(u"DISPARADO_POR"_s), u"MANUAL"_s);
        const QString NomeZip = Historico(u"ARQUIVO_BACKUP"_s);
        const QString NomeFbk = Historico(u"ARQUIVO_GBAK"_s);
        QVERIFY(QRegularExpression(u"^LumivoBackup_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.zip$"_s).match(NomeZip).hasMatch());
        QVERIFY(QRegularExpression(u"^LumivoGBak_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.fbk$"_s).match(NomeFbk).hasMatch());

        const QStringList Esperadas = {
            u"BANCO/DADOS ERP.FDB"_s, u"DOCS_FISCAIS/NFE/2024-01/x.xml"_s,
            u"DOCS_FISCAIS/NFE/2024-02/y.xml"_s, u"Documentos/n1.XML"_s,
            u"Documentos/r.pdf"_s, u"Sistema/.oculto"_s, u"Sistema/a.txt"_s,
            u"Sistema/relatório ção.txt"_s, u"Sistema/sub/b.txt"_s};
        QCOMPARE(Historico(u"QTD_ARQUIVOS"_s).toInt(), Esperadas.size());
        QCOMPARE(Motor.QtdArquivos(), Esperadas.size());

        // Delivered under the final names; nothing partial left behind.
        const QString ZipA = A + QLatin1Char('/') + NomeZip;
        const QString DbZip = QString(NomeFbk).replace(u".fbk"_s, u".zip"_s);
        for (const QString &Pasta : {A, Bp}) {
            QVERIFY2(QFile::exists(Pasta + QLatin1Char('/') + NomeZip), qPrintable(Pasta));
            QVERIFY(QFile::exists(Pasta + QLatin1Char('/') + DbZip));
            for (const QString &Nome : ArquivosDe(Pasta))
                QVERIFY2(!Nome.endsWith(u".parcial"_s), qPrintable(Nome));
        }
        QCOMPARE(Entradas(ZipA), Esperadas);
        QString Saida;
        QCOMPARE(Rodar(u"unzip"_s, {u"-t"_s, ZipA}, &Saida), 0);
        QVERIFY2(Saida.contains(u"Sistema/relatório ção.txt"_s), qPrintable(Saida));
        QCOMPARE(Rodar(u"7z"_s, {u"t"_s, ZipA}, &Saida), 0);

        // Retention in A: the three newest run archives by name remain.
        QCOMPARE(ArquivosDe(A).size(), 6);
        QVERIFY(!QFile::exists(A + u"/LumivoBackup_2020-01-01_10-00-00.zip"_s));
        QVERIFY(!QFile::exists(A + u"/LumivoBackup_2020-01-02_10-00-00.zip"_s));
        QVERIFY(QFile::exists(A + u"/lumivobackup_2020-01-03_10-00-00.zip"_s));
        QVERIFY(QFile::exists(A + u"/LumivoGBak_2020-01-01_10-00-00.zip"_s));
        QVERIFY(QFile::exists(A + u"/outro.txt"_s));
        QVERIFY(QFile::exists(A + u"/sub/LumivoBackup_2019-01-01_10-00-00.zip"_s));
        QCOMPARE(Log(u"CATEGORIA = 'RETENCAO'"_s),
                 (QStringList{u"INFO|RETENCAO|Backup antigo removido: LumivoBackup_2020-01-01_10-00-00.zip"_s,
                              u"INFO|RETENCAO|Backup antigo removido: LumivoBackup_2020-01-02_10-00-00.zip"_s}));

        // gbak's output went straight into the database archive (no dump
        // file): one entry, read whole by the other archivers.
        QVERIFY(B().Valor(u"SELECT DETALHE FROM TB_LOGS WHERE MENSAGEM = 'Executando: /usr/bin/gbak'"_s)
                    .toString().endsWith(u"\" \"stdout\""_s));
        QCOMPARE(Entradas(A + QLatin1Char('/') + DbZip), QStringList{NomeFbk});
        QCOMPARE(Rodar(u"7z"_s, {u"t"_s, A + QLatin1Char('/') + DbZip}, &Saida), 0);
        QCOMPARE(Rodar(u"/usr/bin/python3"_s, {u"-c"_s, u"import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)"_s,
                                               A + QLatin1Char('/') + DbZip}, &Saida), 0);
        QCOMPARE(Log(u"CATEGORIA = 'GBAK' AND MENSAGEM STARTING 'GBak concluído'"_s).size(), 1);
        QVERIFY(Log(u"CATEGORIA = 'GBAK' AND MENSAGEM STARTING 'GBak concluído'"_s)
                    .constFirst().startsWith(u"INFO|GBAK|GBak concluído. Arquivo: "_s + NomeFbk + u" ("_s));
        // The dump inside the database archive restores.
        const QString Restaurar = Dir(u"restaurar"_s);
        QCOMPARE(Rodar(u"unzip"_s, {u"-q"_s, A + QLatin1Char('/') + DbZip, u"-d"_s, Restaurar}).Codigo, 0);
        QCOMPARE(Rodar(u"gbak"_s, {u"-c"_s, Restaurar + QLatin1Char('/') + NomeFbk,
                                                Restaurar + u"/restaurado.fdb"_s}, &Saida), 0);

        // Cloud slot of today's weekday.
        const QString Dia = TSvcBackup::NomeDiaSemana(QDate::currentDate());
        const QString Slot = Dir(u"nuvem/Loja01/"_s) + Dia;
        QVERIFY(QFile::exists(Slot + u".zip"_s));
        QVERIFY(QFile::exists(Slot + u"_DB.zip"_s));
        QFile Z1(ZipA), Z2(Slot + u".zip"_s);
        QVERIFY(Z1.open(QIODevice::ReadOnly) && Z2.open(QIODevice::ReadOnly));
        QCOMPARE(Z1.readAll(), Z2.readAll());
        // The database archive was written once: the same bytes in the two
        // folders and in the cloud slot, one packing in the log.
        QFile BancoA(A + QLatin1Char('/') + DbZip), BancoB(Bp + QLatin1Char('/') + DbZip), BancoNuvem(Slot + u"_DB.zip"_s);
        QVERIFY(BancoA.open(QIODevice::ReadOnly) && BancoB.open(QIODevice::ReadOnly) && BancoNuvem.open(QIODevice::ReadOnly));
        const QByteArray BytesBanco = BancoA.readAll();
        QCOMPARE(BancoB.readAll(), BytesBanco);
        QCOMPARE(BancoNuvem.readAll(), BytesBanco);
        QCOMPARE(Log(u"CATEGORIA = 'ZIP' AND MENSAGEM STARTING 'Banco compactado: '"_s),
                 QStringList{u"INFO|ZIP|Banco compactado: %1 (%2)"_s.arg(DbZip, TLumivoUtil::FormatarBytes(BytesBanco.size()))});
        // Both archives were read in full by the verification.
        QCOMPARE(Log(u"MENSAGEM = 'Verificação de integridade OK.'"_s).size(), 2);

        // Working folder empty.
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());

        // Progress: each milestone also a log entry of the run, in order; in
        // the archive stage the percent follows the files archived (the
        // steps between milestones reach only the callback).
        QStringList Marcos;
        QList<int> Percentuais;
        for (const QString &P : std::as_const(Progresso)) {
            Percentuais << P.section(QLatin1Char(' '), 0, 0).toInt();
            if (!P.contains(u" compactados..."_s))
                Marcos << P.section(QLatin1Char(' '), 1);
        }
        QCOMPARE(Marcos.mid(0, 9), (QStringList{u"Backup iniciado."_s,
                                              u"Etapa 1/4 - Copiando banco + GBak Firebird..."_s,
                                              u"Copiando arquivo do banco para pasta temp..."_s,
                                              u"Iniciando GBak - backup do banco Firebird..."_s,
                                              u"Etapa 2/4 - Compactando pastas do ERP..."_s,
                                              u"Iniciando compactação das pastas do ERP..."_s,
                                              u"Compactando grupo: Documentos"_s,
                                              u"Compactando grupo: Sistema"_s,
                                              u"Compactando docs fiscais: NFE..."_s}));
        QVERIFY2(std::is_sorted(Percentuais.cbegin(), Percentuais.cend()), qPrintable(Progresso.join(u'\n')));
        const auto Pct = [&](const QString &AMsg) {
            for (const QString &P : std::as_const(Progresso))
                if (P.section(QLatin1Char(' '), 1) == AMsg)
                    return P.section(QLatin1Char(' '), 0, 0).toInt();
            return -1;
        };
        QCOMPARE(Pct(u"Iniciando compactação das pastas do ERP..."_s), 30);
        QVERIFY(Pct(u"Compactando grupo: Sistema"_s) > Pct(u"Compactando grupo: Documentos"_s));
        QVERIFY(Pct(u"Compactando docs fiscais: NFE..."_s) > Pct(u"Compactando grupo: Sistema"_s));
        QVERIFY(Pct(u"Compactando docs fiscais: NFE..."_s) < 70);
        QCOMPARE(Progresso.last(), u"100 Backup concluído com sucesso!"_s);
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE CATEGORIA = 'BACKUP' AND ID_HISTORICO = %1 "
                                          "AND MENSAGEM IN ('Backup iniciado.', 'Etapa 4/4 - Copiando para destinos...', "
                                          "'Backup concluído com sucesso!', 'Backup iniciado por: MANUAL')"_s.arg(Id)).toInt(), 4);
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE ID_HISTORICO IS DISTINCT FROM %1 AND "
                                          "CATEGORIA IN ('BACKUP','GBAK','ZIP','DESTINO','NUVEM','RETENCAO')"_s.arg(Id)).toInt(), 0);
        QVERIFY(Log().contains(u"AVISO|ZIP|Pasta docs fiscais CTE nao encontrada: "_s + Dir(u"nao existe"_s)));
        QVERIFY(Log().contains(u"INFO|DESTINO|Todos os 3 destino(s) receberam o backup."_s));
        // The password never reaches the log; the parameters show it masked.
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM CONTAINING 'segredo' OR DETALHE CONTAINING 'segredo'"_s).toInt(), 0);
        QVERIFY(B().Valor(u"SELECT DETALHE FROM TB_LOGS WHERE MENSAGEM = 'Executando: /usr/bin/gbak'"_s)
                    .toString().startsWith(u"Parâmetros: -b -v -t -g -user SYSDBA -password **** \""_s));
        // The run was handed to the CRM, which says what is not configured.
        QVERIFY(TSvcCrm::AguardarPendentes(30000));
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE CATEGORIA = 'CRM' AND ID_HISTORICO = %1"_s.arg(Id)).toInt(), 1);
    }

    // The folder destinations copy the archives to their hidden names while
    // the verification reads them (a folder on a disk of its own beside two
    // on the same disk); only the verdict names them. A rejected run archive
    // or a cancellation leaves no file at all, a rejected database archive
    // is not delivered (the dump exists only inside it); never a partial
    // copy left behind.
    void veredictoDecideOsNomes_data()
    {
        QTest::addColumn<QString>("acao");          // what happens when the verification starts
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("entregues"); // extensions/kinds each folder holds at the end
        QTest::newRow("aprovado") << u"nada"_s << u"SUCESSO"_s << QStringList{u"LumivoBackup.zip"_s, u"LumivoGBak.zip"_s};
        QTest::newRow("zip da execução corrompido") << u"zip"_s << u"FALHA"_s << QStringList();
        QTest::newRow("zip do banco corrompido") << u"banco"_s << u"PARCIAL"_s
                                                 << QStringList{u"LumivoBackup.zip"_s};
        QTest::newRow("cancelado") << u"cancelar"_s << u"FALHA"_s << QStringList();
    }

    void veredictoDecideOsNomes()
    {
        QFETCH(QString, acao);
        QFETCH(QString, status);
        QFETCH(QStringList, entregues);
        const QString Trabalho = Dir(u"trabalho"_s);
        const TDiscoProprio Outro(Dir(u"outro disco"_s), "64m");
        const QStringList Pastas{Dir(u"d1"_s), Dir(u"outro disco"_s), Dir(u"d3"_s)};
        // Folders not made yet are told by the disk of their nearest parent.
        QCOMPARE(TSistemaArquivos::Dispositivo(Pastas[2]), TSistemaArquivos::Dispositivo(Pastas[0]));
        QCOMPARE(TSistemaArquivos::Dispositivo(Pastas[0]), TSistemaArquivos::Dispositivo(Dir(QString())));
        if (Outro.Montado)
            QVERIFY(TSistemaArquivos::Dispositivo(Pastas[1]) != TSistemaArquivos::Dispositivo(Pastas[0]));
        Destino(1, u"LOCAL"_s, Pastas[0]);
        Destino(2, u"DISCO_EXTERNO"_s, Pastas[1]);
        Destino(3, u"REDE"_s, Pastas[2]);
        Config(u"GBAK_PATH = '/usr/bin/gbak', GBAK_BANCO_PATH = '%1'"_s.arg(FErp));
        QByteArray Aleatorio(2 << 20, Qt::Uninitialized);
        for (char &C : Aleatorio)
            C = char(QRandomGenerator::global()->bounded(256));
        Escrever(Dir(u"sistema/grande.bin"_s), Aleatorio);

        TSvcBackup Motor;
        bool CopiasAntes = false;
        Motor.SetOnProgresso([&](const QString &AMsg, int) {
            if (AMsg != u"Etapa 3/4 - Verificando integridade do arquivo..."_s)
                return;
            // Every folder already holds both hidden copies, none named yet.
            QDeadlineTimer Limite(30000);
            const auto Prontas = [&] {
                for (const QString &P : Pastas)
                    if (UnicoArquivo(P, u".LumivoBackup_*.zip.parcial"_s).isEmpty()
                        || UnicoArquivo(P, u".LumivoGBak_*.zip.parcial"_s).isEmpty()
                        || !UnicoArquivo(P, u"Lumivo*.zip"_s).isEmpty())
                        return false;
                return true;
            };
            while (!(CopiasAntes = Prontas()) && !Limite.hasExpired())
                QThread::msleep(20);
            if (acao == u"cancelar"_s) {
                Motor.CancelarBackup();
                return;
            }
            if (acao == u"nada"_s)
                return;
            QFile Alvo(UnicoArquivo(Trabalho, acao == u"zip"_s ? u"LumivoBackup_*.zip"_s : u"LumivoGBak_*.zip"_s));
            QVERIFY(Alvo.size() > 400 && Alvo.resize(Alvo.size() - 200));
        });
        QCOMPARE(Motor.ExecutarBackup(u"MANUAL"_s), status == u"SUCESSO"_s);
        QVERIFY(CopiasAntes);
        QCOMPARE(Historico(u"STATUS"_s), status);
        if (acao == u"cancelar"_s)
            QCOMPARE(Historico(u"MENSAGEM_ERRO"_s), u"Cancelado pelo usuário."_s);
        else if (acao != u"nada"_s)
            QVERIFY2(Historico(u"MENSAGEM_ERRO"_s).contains(u"ZIP inválido após verificação."_s),
                     qPrintable(Historico(u"MENSAGEM_ERRO"_s)));

        // The same files under their names in every folder, byte for byte.
        static const QRegularExpression Carimbo(u"_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d"_s);
        const QStringList Esperados = ArquivosDe(Pastas[0]);
        QStringList Tipos;
        for (const QString &Nome : Esperados)
            Tipos << QString(Nome).remove(Carimbo);
        QCOMPARE(Tipos, entregues);
        for (const QString &P : Pastas) {
            QCOMPARE(ArquivosDe(P), Esperados);
            for (const QString &Nome : Esperados)
                QCOMPARE(Conteudo(P + QLatin1Char('/') + Nome), Conteudo(Pastas[0] + QLatin1Char('/') + Nome));
        }
        if (!Esperados.isEmpty()) {
            QCOMPARE(Rodar(u"unzip"_s, {u"-tq"_s, Pastas[1] + QLatin1Char('/') + Esperados[0]}, nullptr), 0);
            // The log a user reads, destination by destination.
            QCOMPARE(Log(u"CATEGORIA = 'DESTINO'"_s),
                     (QStringList{u"INFO|DESTINO|Destino 1: cópia/envio concluído."_s,
                                  u"INFO|DESTINO|Destino 2: cópia/envio concluído."_s,
                                  u"INFO|DESTINO|Destino 3: cópia/envio concluído."_s,
                                  u"INFO|DESTINO|Todos os 3 destino(s) receberam o backup."_s}));
        }
        QCOMPARE(ArquivosDe(Trabalho), QStringList());
    }

    // A full disk under one destination during the early copy: that
    // destination fails with the system's reason and leaves nothing, the
    // other one (on another disk, copied at the same time) gets the backup,
    // and the log still reads destination by destination: the failure of
    // the second copy, found early, is written after the first destination.
    void discoCheioNumDestinoSoEleFalha()
    {
        const TDiscoProprio Cheio(Dir(u"disco cheio"_s), "1m");
        if (!Cheio.Montado)
            QSKIP("a small tmpfs cannot be mounted here (needs root)");
        QByteArray Aleatorio(3 << 20, Qt::Uninitialized);
        for (char &C : Aleatorio)
            C = char(QRandomGenerator::global()->bounded(256));
        Escrever(Dir(u"sistema/grande.bin"_s), Aleatorio);
        Destino(1, u"LOCAL"_s, Dir(u"d1"_s));
        Destino(2, u"DISCO_EXTERNO"_s, Dir(u"disco cheio"_s));

        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Historico(u"DESTINOS_OK"_s), u"1"_s);
        QCOMPARE(Historico(u"DESTINOS_FALHA"_s), u"2"_s);
        const QString Nome = Historico(u"ARQUIVO_BACKUP"_s);
        QCOMPARE(ArquivosDe(Dir(u"disco cheio"_s)), QStringList());
        QCOMPARE(ArquivosDe(Dir(u"d1"_s)), QStringList{Nome});
        QCOMPARE(Log(u"CATEGORIA = 'DESTINO'"_s),
                 (QStringList{u"INFO|DESTINO|Destino 1: cópia/envio concluído."_s,
                              u"ERRO|DESTINO|Falha ao copiar %1 para %2"_s.arg(Dir(u"trabalho/"_s) + Nome,
                                                                               Dir(u"disco cheio/"_s) + Nome),
                              u"ERRO|DESTINO|Destino 2: falha na cópia/envio."_s,
                              u"AVISO|DESTINO|1 destino(s) OK, 1 com falha."_s}));
        QStringList Razoes{QString::fromLocal8Bit(std::strerror(ENOSPC))};
        if (const locale_t C = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr))) {
            Razoes << QString::fromLatin1(::strerror_l(ENOSPC, C));
            ::freelocale(C);
        }
        const QString Detalhe =
            B().Valor(u"SELECT DETALHE FROM TB_LOGS WHERE MENSAGEM STARTING 'Falha ao copiar'"_s).toString();
        QVERIFY2(std::any_of(Razoes.cbegin(), Razoes.cend(), [&](const QString &R) { return Detalhe.contains(R); }),
                 qPrintable(Detalhe));
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());
    }

    // gbak skips its garbage collection (-g) only when it reads the working
    // copy, which is thrown away after the run; never on a server's database.
    void coletaDeLixoSoNaCopia_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("semColeta");
        QTest::newRow("local, cópia de trabalho") << QString() << true;
        QTest::newRow("servidor") << u"srv01"_s << false;
    }
    void coletaDeLixoSoNaCopia()
    {
        QFETCH(QString, host);
        QFETCH(bool, semColeta);
        const QString Registro = Dir(u"registro.txt"_s);
        Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', GBAK_HOST = '%3', GBAK_PORTA = 3050"_s
                   .arg(Script(Dir(QString()), u"gbak"_s,
                               u"echo \"$@\" > '%1'; echo dump"_s.arg(Registro).toUtf8()),
                        FErp, host));
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QFile F(Registro);
        QVERIFY(F.open(QIODevice::ReadOnly));
        const QStringList Argumentos = QString::fromUtf8(F.readAll()).trimmed().split(QLatin1Char(' '));
        QCOMPARE(Argumentos.contains(u"-g"_s), semColeta);
        const QString Base = semColeta ? Dir(u"trabalho/DADOS ERP.FDB"_s) : u"srv01/3050:"_s + FErp;
        QVERIFY2(Argumentos.join(QLatin1Char(' ')).contains(Base), qPrintable(Argumentos.join(QLatin1Char(' '))));
        QCOMPARE(B().Valor(u"SELECT DETALHE FROM TB_LOGS WHERE CATEGORIA = 'GBAK' AND MENSAGEM STARTING 'Executando'"_s)
                     .toString().contains(u" -g "_s), semColeta);
    }

    // The dump runs beside the folder archive: this gbak waits until the
    // run's archive is being written, then fails. The run still delivers the
    // archive (database copy included, added after gbak ended) as "PARCIAL"
    // and leaves nothing in the working folder. A run that dumped first and
    // archived later would let this gbak give up (exit 9) instead.
    void gbakFalhaDuranteACompactacao()
    {
        const QString Trabalho = Dir(u"trabalho"_s);
        const QByteArray Corpo =
            u"i=0; while [ $i -lt 600 ]; do ls '%1'/LumivoBackup_*.zip >/dev/null 2>&1 && break; sleep 0.05; i=$((i+1)); done\n"
            "[ $i -lt 600 ] || exit 9\n"
            "echo parcial; exit 3"_s.arg(Trabalho).toUtf8();
        Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2'"_s.arg(Script(Dir(QString()), u"gbak lento"_s, Corpo), FErp));
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        QVERIFY2(Log().contains(u"ERRO|GBAK|GBak encerrou com código de erro: 3"_s), qPrintable(Log().join(QLatin1Char('\n'))));
        QCOMPARE(Historico(u"STATUS"_s), u"PARCIAL"_s);
        QCOMPARE(Historico(u"MENSAGEM_ERRO"_s), u"GBak falhou."_s);
        QCOMPARE(Historico(u"ARQUIVO_GBAK"_s), QString());
        const QString Zip = Dir(u"d/"_s) + Historico(u"ARQUIVO_BACKUP"_s);
        QVERIFY(Entradas(Zip).contains(u"BANCO/DADOS ERP.FDB"_s));
        QCOMPARE(ArquivosDe(Dir(u"d"_s)), QStringList{Historico(u"ARQUIVO_BACKUP"_s)});
        QCOMPARE(ArquivosDe(Trabalho), QStringList());
    }

    void resultadosPorEtapa_data()
    {
        QTest::addColumn<QString>("gbak");       // script body, "" = not configured, "real" = /usr/bin/gbak
        QTest::addColumn<int>("destinos");       // 0 none active, 1 one good, 2 bad + good
        QTest::addColumn<bool>("vazio");         // nothing to archive
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("erro");
        QTest::addColumn<QString>("entrada");    // a log entry expected
        QTest::newRow("gbak nao configurado") << QString() << 1 << false << u"SUCESSO"_s << QString()
                                              << u"AVISO|GBAK|GBak não configurado - pulando backup do banco."_s;
        QTest::newRow("gbak falha, entrega ok") << u"exit 7"_s << 1 << false << u"PARCIAL"_s
                                                << u"GBak falhou."_s << u"ERRO|GBAK|GBak encerrou com código de erro: 7"_s;
        // The dump streams into its archive as it comes: a gbak that fails
        // after writing part of it leaves no database archive.
        QTest::newRow("gbak falha no meio do fluxo") << u"head -c 300000 /dev/urandom; exit 5"_s << 1 << false
                                                     << u"PARCIAL"_s << u"GBak falhou."_s
                                                     << u"ERRO|GBAK|GBak encerrou com código de erro: 5"_s;
        QTest::newRow("gbak sem arquivo") << u"exit 0"_s << 1 << false << u"PARCIAL"_s
                                          << u"GBak falhou."_s << u"ERRO|GBAK|Arquivo .fbk não foi gerado pelo GBak."_s;
        QTest::newRow("gbak estoura tempo") << u"sleep 30"_s << 1 << false << u"PARCIAL"_s
                                            << u"GBak falhou."_s << u"ERRO|GBAK|Timeout: GBak demorou mais de 30 minutos."_s;
        QTest::newRow("sem destino ativo") << QString() << 0 << false << u"FALHA"_s
                                           << u"Todos os destinos falharam."_s << u"INFO|DESTINO|Todos os 0 destino(s) receberam o backup."_s;
        QTest::newRow("um destino falha") << QString() << 2 << false << u"SUCESSO"_s << QString()
                                          << u"AVISO|DESTINO|1 destino(s) OK, 1 com falha."_s;
        QTest::newRow("nada a compactar") << QString() << 1 << true << u"FALHA"_s
                                          << u"ZIP inválido após verificação."_s << u"AVISO|ZIP|Nenhum arquivo foi adicionado ao ZIP."_s;
        QTest::newRow("gbak falha e sem destino") << u"exit 1"_s << 0 << false << u"FALHA"_s
                                                  << u"GBak falhou. Todos os destinos falharam."_s << QString();
    }

    // The database copy is taken under the backup lock (released after),
    // and with the test restore on, a dump that does not restore makes the
    // run PARCIAL and is never delivered; a good one is recorded as tested.
    void copiaConsistenteETesteDeRestauracao_data()
    {
        QTest::addColumn<bool>("dumpDanificado");
        QTest::addColumn<bool>("bloqueio");
        QTest::newRow("dump bom") << false << true;
        QTest::newRow("dump danificado") << true << true;
        QTest::newRow("copia consistente desligada") << false << false;
    }

    void copiaConsistenteETesteDeRestauracao()
    {
        QFETCH(bool, dumpDanificado);
        QFETCH(bool, bloqueio);
        // gbak beside nbackup, as installed; the dump itself may be spoilt.
        const QString Bin = Dir(u"firebird bin"_s);
        QDir().mkpath(Bin);
        QVERIFY(QFile::link(u"/usr/bin/nbackup"_s, Bin + u"/nbackup"_s));
        const QByteArray Corpo = dumpDanificado
                                     ? "case \" $* \" in *' -b '*) head -c 4096 /dev/urandom; exit 0;; esac; exec /usr/bin/gbak \"$@\""
                                     : "exec /usr/bin/gbak \"$@\"";
        Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', TESTAR_RESTAURACAO = 'S', COPIA_CONSISTENTE = '%3'"_s
                   .arg(Script(Bin, u"gbak"_s, Corpo), FErp, bloqueio ? u"S"_s : u"N"_s));
        Destino(1, u"LOCAL"_s, Dir(u"destino"_s));
        TSvcBackup Motor;
        QCOMPARE(Motor.ExecutarBackup(u"MANUAL"_s), !dumpDanificado);
        const QStringList Logs = Log();
        QCOMPARE(Logs.contains(u"INFO|BACKUP|Banco bloqueado para cópia consistente."_s), bloqueio);
        QCOMPARE(Logs.contains(u"INFO|BACKUP|Banco liberado."_s), bloqueio);
        QCOMPARE(Logs.contains(u"AVISO|BACKUP|Cópia do banco feita sem bloqueio: pode estar inconsistente."_s), !bloqueio);
        const QStringList Entregues = ArquivosDe(Dir(u"destino"_s));
        if (dumpDanificado) {
            QCOMPARE(Historico(u"STATUS"_s), u"PARCIAL"_s);
            QVERIFY2(Historico(u"MENSAGEM_ERRO"_s).contains(u"Teste de restauração do dump falhou."_s),
                     qPrintable(Historico(u"MENSAGEM_ERRO"_s)));
            QCOMPARE(Historico(u"RESTAURACAO_TESTADA"_s), u"F"_s);
            QCOMPARE(Historico(u"ARQUIVO_GBAK"_s), QString());
            QVERIFY(Logs.contains(u"ERRO|GBAK|Teste de restauração do dump falhou."_s));
            for (const QString &N : Entregues)
                QVERIFY2(!N.startsWith(u"LumivoGBak"_s), qPrintable(N));
        } else {
            QCOMPARE(Historico(u"STATUS"_s), u"SUCESSO"_s);
            QCOMPARE(Historico(u"RESTAURACAO_TESTADA"_s), u"S"_s);
            QCOMPARE(Entregues.filter(u"LumivoGBak_"_s).size(), 1);
        }
        // The copy opened as a normal database: the archive's BANCO/ entry is
        // there, and nothing is left in the working folder. With the lock the
        // copy was read while gbak dumped it (frozen): what the archive holds
        // is a sound database, out of backup mode.
        const QString Zip = Dir(u"destino/"_s) + Historico(u"ARQUIVO_BACKUP"_s);
        QVERIFY(Entradas(Zip).contains(u"BANCO/DADOS ERP.FDB"_s));
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());
        QCOMPARE(Logs.filter(u"compactada depois do GBak"_s), QStringList());
        const QString Extraido = Dir(u"extraido"_s);
        QCOMPARE(Rodar(u"unzip"_s, {u"-q"_s, Zip, u"BANCO/*"_s, u"-d"_s, Extraido}).Codigo, 0);
        QString Saida;
        ConferirBancoExtraido(Extraido + u"/BANCO/DADOS ERP.FDB"_s, Saida);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(Saida.contains(u"Attributes"_s) && !Saida.contains(u"backup lock"_s) && !Saida.contains(u"merge"_s),
                 qPrintable(Saida));
    }

    // The copy frozen for the dump is fixed up after it; when that fails the
    // copy's header is not usable: the archive goes without the database
    // copy (said in the log), the dump is delivered, nothing is left behind.
    void ajusteDaCopiaFalhaDepoisDoDump()
    {
        const QString Bin = Dir(u"firebird bin"_s);
        QDir().mkpath(Bin);
        QVERIFY(QFile::link(u"/usr/bin/gbak"_s, Bin + u"/gbak"_s));
        // The copy's own fix-up (the first -F) passes, the one after the dump fails.
        const QString Marca = Dir(u"marca"_s) + u"/ajustado"_s;
        Script(Bin, u"nbackup"_s,
               "if [ \"$1\" = -F ]; then [ -e '" + Marca.toUtf8() + "' ] && exit 1; touch '" + Marca.toUtf8()
                   + "'; fi; exec /usr/bin/nbackup \"$@\"");
        QDir().mkpath(Dir(u"marca"_s));
        Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2'"_s.arg(Bin + u"/gbak"_s, FErp));
        Destino(1, u"LOCAL"_s, Dir(u"destino"_s));
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Historico(u"STATUS"_s), u"SUCESSO"_s);
        QVERIFY2(Log().contains(u"AVISO|ZIP|Erro ao incluir banco no ZIP: Não foi possível preparar a cópia do banco "
                                "(nbackup -F): código de saída 1"_s),
                 qPrintable(Log().join(u'\n')));
        QVERIFY(!Entradas(Dir(u"destino/"_s) + Historico(u"ARQUIVO_BACKUP"_s)).contains(u"BANCO/DADOS ERP.FDB"_s));
        QCOMPARE(ArquivosDe(Dir(u"destino"_s)).filter(u"LumivoGBak_"_s).size(), 1);
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());
    }

    // With encryption on, both archives of the run are encrypted with the
    // password (7-Zip tests them with it), the full verification and the
    // test restore still pass, and the history says so. On without a
    // password, the run fails instead of writing plain archives.
    void criptografiaDosArquivos_data()
    {
        QTest::addColumn<QString>("senha");
        QTest::newRow("com senha") << u"c0fre ção"_s;
        QTest::newRow("sem senha") << QString();
    }
    void criptografiaDosArquivos()
    {
        QFETCH(QString, senha);
        // gbak notes whether the copy it dumps is frozen (its delta beside it).
        const QString Bin = Dir(u"firebird bin"_s);
        QDir().mkpath(Bin);
        QVERIFY(QFile::link(u"/usr/bin/nbackup"_s, Bin + u"/nbackup"_s));
        const QString Congelada = Dir(u"copia congelada no dump"_s);
        Script(Bin, u"gbak"_s,
               "for a in \"$@\"; do [ -e \"$a.delta\" ] && touch '" + Congelada.toUtf8()
                   + "'; done; exec /usr/bin/gbak \"$@\"");
        Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', TESTAR_RESTAURACAO = 'S', "
               "CRIPTOGRAFAR_BACKUP = 'S', SENHA_BACKUP = '%3'"_s.arg(Bin + u"/gbak"_s, FErp, senha));
        Destino(1, u"LOCAL"_s, Dir(u"destino"_s));
        TSvcBackup Motor;
        QCOMPARE(Motor.ExecutarBackup(u"MANUAL"_s), !senha.isEmpty());
        const QStringList Entregues = ArquivosDe(Dir(u"destino"_s));
        if (senha.isEmpty()) {
            QVERIFY(Historico(u"STATUS"_s) != u"SUCESSO"_s);
            QCOMPARE(Historico(u"CRIPTOGRAFADO"_s), u"N"_s);
            QCOMPARE(Entregues.filter(u"LumivoBackup_"_s), QStringList());
            return;
        }
        QCOMPARE(Historico(u"STATUS"_s), u"SUCESSO"_s);
        QCOMPARE(Historico(u"RESTAURACAO_TESTADA"_s), u"S"_s);
        QCOMPARE(Historico(u"CRIPTOGRAFADO"_s), u"S"_s);
        QCOMPARE(Entregues.size(), 2);
        for (const QString &N : Entregues) {
            const QString Zip = Dir(u"destino/"_s) + N;
            QVERIFY2(TZipVerificador::Cifrado(Zip), qPrintable(N));
            QVERIFY(TZipVerificador::SenhaConfere(Zip, senha));
            const TResultado T = Rodar(u"7z"_s, {u"t"_s, u"-p"_s + senha, Zip});
            QVERIFY2(T.Codigo == 0, T.Saida.constData());
        }
        // The password is never written to the event log.
        for (const QString &L : Log())
            QVERIFY2(!L.contains(senha), qPrintable(L));
        // The copy was frozen and read while gbak dumped it, as in a plain
        // run: the encrypted entry holds a sound database, out of backup mode.
        QVERIFY(QFileInfo::exists(Congelada));
        QCOMPARE(Log().filter(u"compactada depois do GBak"_s), QStringList());
        const QString Zip = Dir(u"destino/"_s) + Historico(u"ARQUIVO_BACKUP"_s);
        const QString Extraido = Dir(u"extraido"_s);
        const TResultado X = Rodar(u"7z"_s, {u"x"_s, u"-p"_s + senha, u"-o"_s + Extraido, Zip, u"BANCO/*"_s});
        QVERIFY2(X.Codigo == 0, X.Saida.constData());
        QString Saida;
        ConferirBancoExtraido(Extraido + u"/BANCO/DADOS ERP.FDB"_s, Saida);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(Saida.contains(u"Attributes"_s) && !Saida.contains(u"backup lock"_s), qPrintable(Saida));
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
            Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2'"_s
                       .arg(Script(Dir(QString()), u"gbak falso"_s, gbak.toUtf8()), FErp));
        if (vazio)
            B().Executar(u"UPDATE TB_PASTAS SET ATIVO = 'N'"_s);
        if (vazio)
            B().Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'N'"_s);
        if (destinos >= 1)
            Destino(2, u"LOCAL"_s, Dir(u"bom"_s));
        if (destinos == 2) {
            Escrever(Dir(u"arquivo"_s), "um arquivo no lugar da pasta");
            Destino(1, u"DISCO_EXTERNO"_s, Dir(u"arquivo/dentro"_s));
        }
        TSvcBackup Motor;
        const bool Ok = Motor.ExecutarBackup(u"AGENDAMENTO"_s);
        QCOMPARE(Ok, status == u"SUCESSO"_s);
        QCOMPARE(Historico(u"STATUS"_s), status);
        QCOMPARE(Historico(u"MENSAGEM_ERRO"_s), erro);
        if (destinos == 2) {
            QCOMPARE(Historico(u"DESTINOS_OK"_s), u"2"_s);
            QCOMPARE(Historico(u"DESTINOS_FALHA"_s), u"1"_s);
        }
        if (!entrada.isEmpty())
            QVERIFY2(Log().contains(entrada), qPrintable(Log().join(QLatin1Char('\n'))));
        if (status != u"SUCESSO"_s) {
            QCOMPARE(Motor.Status(), TStatusBackup::sbFalha);
            QVERIFY(Log().contains(u"INFO|BACKUP|Backup concluído com erros: "_s + erro + QLatin1Char(' ')));
        }
        // A dump that failed is never delivered.
        if (erro.contains(u"GBak falhou."_s) && destinos >= 1)
            QCOMPARE(ArquivosDe(Dir(u"bom"_s)).filter(u"LumivoGBak_"_s), QStringList());
        // Whatever happened, no working file is left (a gbak killed by the
        // time limit may leave a partial dump).
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());
    }

    void falhasDoGbak_data()
    {
        QTest::addColumn<QString>("gbak");   // "real", "ausente", "sem execucao"
        QTest::addColumn<QString>("banco");  // "erp", "vazio", "ausente"
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("entrada");
        QTest::newRow("gbak ausente") << u"ausente"_s << u"erp"_s << QString()
                                      << u"ERRO|GBAK|gbak.exe não encontrado: %1"_s;
        QTest::newRow("gbak sem permissao de execucao") << u"sem execucao"_s << u"erp"_s << QString()
                                                        << u"ERRO|GBAK|Falha ao iniciar gbak.exe"_s;
        QTest::newRow("banco vazio") << u"real"_s << u"vazio"_s << QString()
                                     << u"ERRO|GBAK|Banco de dados não encontrado: "_s;
        QTest::newRow("banco ausente") << u"real"_s << u"ausente"_s << QString()
                                       << u"ERRO|GBAK|Banco de dados não encontrado: %2"_s;
        QTest::newRow("servidor inacessivel") << u"real"_s << u"erp"_s << u"127.0.0.1"_s
                                              << u"ERRO|GBAK|GBak encerrou com código de erro: 1"_s;
    }

    void falhasDoGbak()
    {
        QFETCH(QString, gbak);
        QFETCH(QString, banco);
        QFETCH(QString, host);
        QFETCH(QString, entrada);
        QString Gbak = u"/usr/bin/gbak"_s;
        if (gbak == u"ausente"_s)
            Gbak = Dir(u"nao/existe/gbak"_s);
        if (gbak == u"sem execucao"_s) {
            Gbak = Dir(u"gbak-texto"_s);
            Escrever(Gbak, "nao executavel");
        }
        QString Banco = FErp;
        if (banco == u"vazio"_s)
            Banco.clear();
        if (banco == u"ausente"_s)
            Banco = Dir(u"sumiu.fdb"_s);
        Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', GBAK_HOST = '%3', GBAK_PORTA = 3050"_s
                   .arg(Gbak, Banco, host));
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        // The archive still reached the destination: a partial backup.
        QCOMPARE(Historico(u"STATUS"_s), u"PARCIAL"_s);
        QCOMPARE(Historico(u"MENSAGEM_ERRO"_s), u"GBak falhou."_s);
        const QString Esperada = entrada.contains(u"%1"_s) ? entrada.arg(Gbak)
                                 : entrada.contains(u"%2"_s) ? QString(entrada).replace(u"%2"_s, Banco)
                                                                          : entrada;
        QVERIFY2(Log().contains(Esperada), qPrintable(Log().join(QLatin1Char('\n'))));
        if (gbak == u"sem execucao"_s)
            QCOMPARE(B().Valor(u"SELECT DETALHE FROM TB_LOGS WHERE MENSAGEM = 'Falha ao iniciar gbak.exe'"_s).toString(),
                     u"Código: 13"_s);
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());
    }

    void senhaForaDaLinhaDeComando()
    {
        const QString Registro = Dir(u"registro.txt"_s);
        Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', GBAK_SENHA = ''"_s
                   .arg(Script(Dir(QString()), u"gbak"_s,
                               u"echo \"$@\" > '%1'; echo \"$ISC_USER:$ISC_PASSWORD\" >> '%1'; "
                                              "echo dump"_s.arg(Registro).toUtf8()),
                        FErp));
        Config(u"GBAK_HOST = 'srv01', GBAK_PORTA = 3050"_s);
        B().Executar(u"UPDATE TB_CONFIG SET GBAK_SENHA = 'p@ss \"x\"' WHERE ID = 1"_s);
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QFile F(Registro);
        QVERIFY(F.open(QIODevice::ReadOnly));
        const QStringList Linhas = QString::fromUtf8(F.readAll()).split(QLatin1Char('\n'));
        QVERIFY2(Linhas.at(0).startsWith(u"-b -v -t -user SYSDBA srv01/3050:"_s + FErp), qPrintable(Linhas.at(0)));
        QVERIFY(!Linhas.at(0).contains(u"p@ss"_s));
        QCOMPARE(Linhas.at(1), u"SYSDBA:p@ss \"x\""_s);
        QVERIFY(B().Valor(u"SELECT DETALHE FROM TB_LOGS WHERE CATEGORIA = 'GBAK' AND MENSAGEM STARTING 'Executando'"_s)
                    .toString().contains(u"-password **** \"srv01/3050:"_s));
    }

    void duasThreadsUmaSoExecucao()
    {
        Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2'"_s
                   .arg(Script(Dir(QString()), u"gbak"_s, "sleep 2; echo d"), FErp));
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        std::atomic<int> Aceitas{0};
        std::vector<std::thread> T;
        for (int I = 0; I < 4; ++I)
            T.emplace_back([&] {
                if (Motor.ExecutarBackup(u"MANUAL"_s))
                    ++Aceitas;
            });
        for (auto &X : T)
            X.join();
        QCOMPARE(Aceitas.load(), 1);
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_HISTORICO"_s).toInt(), 1);
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM = 'Backup já está em execução.'"_s).toInt(), 3);

        // A refusal while a run is open carries that run's ID and leaves it alone.
        std::thread Execucao([&] { Motor.ExecutarBackup(u"MANUAL"_s); });
        QTRY_COMPARE_WITH_TIMEOUT(B().Valor(u"SELECT COUNT(*) FROM TB_HISTORICO"_s).toInt(), 2, 20000);
        const int Id = B().Valor(u"SELECT MAX(ID) FROM TB_HISTORICO"_s).toInt();
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        Execucao.join();
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM = 'Backup já está em execução.' "
                                          "AND ID_HISTORICO = %1"_s.arg(Id)).toInt(), 1);
        QCOMPARE(Historico(u"STATUS"_s), u"SUCESSO"_s);
    }

    void nomesRepetidosNoGrupoFicamOsDois()
    {
        B().Executar(u"DELETE FROM TB_PASTAS"_s);
        Escrever(Dir(u"um/dados.txt"_s), "1");
        Escrever(Dir(u"dois/dados.txt"_s), "2");
        Pasta(1, Dir(u"um"_s), false);
        Pasta(1, Dir(u"dois"_s), false);
        Pasta(1, Dir(u"um"_s), true); // same folder twice: stored once
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'N'"_s);
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        const QString Zip = Dir(u"d/"_s) + Historico(u"ARQUIVO_BACKUP"_s);
        QCOMPARE(Entradas(Zip), (QStringList{u"Sistema/dados (2).txt"_s, u"Sistema/dados.txt"_s}));
        QVERIFY(Log().contains(u"AVISO|ZIP|Nome repetido no ZIP: %1 gravado como Sistema/dados (2).txt"_s
                                   .arg(Dir(u"um/dados.txt"_s))));
    }

    // What the file system holds goes into the archive as it is, and what
    // cannot go in is named in the log: a Latin-1 name, a FIFO, a link loop,
    // a folder linked twice, a linked folder outside, a file whose size is not
    // what it reads.
    void nomesBrutosLinksEArquivosEspeciais()
    {
        B().Executar(u"DELETE FROM TB_PASTAS"_s);
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'N'"_s);
        const QString Raiz = Dir(u"arquivos erp"_s);
        Escrever(Raiz + u"/a.txt"_s, "a");
        Escrever(Raiz + u"/sub/b.txt"_s, "b");
        EscreverBruto(QFile::encodeName(Raiz) + "/caf\xE7 relat\xF3rio.txt", "nome latin-1");
        // "\\" is a character of the name here; archives read it as a folder.
        Escrever(Raiz + u"/back\\slash.txt"_s, "barra invertida");
        QCOMPARE(::mkfifo(QFile::encodeName(Raiz + u"/fila"_s).constData(), 0644), 0);
        QVERIFY(QFile::link(Raiz, Raiz + u"/sub/volta"_s));
        Escrever(Dir(u"fora/f.txt"_s), "de fora");
        QVERIFY(QFile::link(Dir(u"fora"_s), Raiz + u"/atalho"_s));
        QVERIFY(QFile::link(Dir(u"fora"_s), Raiz + u"/sub/atalho2"_s));
        // Reads much more than the zero size it declares.
        QVERIFY(QFile::link(u"/proc/self/status"_s, Raiz + u"/estado"_s));
        Pasta(1, Raiz, true);
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));

        TSvcBackup Motor;
        QVERIFY2(Motor.ExecutarBackup(u"MANUAL"_s), qPrintable(Log().join(u'\n')));
        const QString Zip = Dir(u"d/"_s) + Historico(u"ARQUIVO_BACKUP"_s);
        const QMap<QString, QJsonObject> E = EntradasBrutas(Zip);
        const QByteArray Latin1 = "Sistema/caf\xE7 relat\xF3rio.txt";
        QCOMPARE(E.keys(), (QStringList{Hex("Sistema/a.txt"), Hex("Sistema/atalho/f.txt"), Hex("Sistema/back_slash.txt"),
                                        Hex(Latin1), Hex("Sistema/estado"), Hex("Sistema/sub/b.txt")}));
        QCOMPARE(E[Hex(Latin1)][u"utf8"_s].toBool(), false);
        QCOMPARE(E[Hex("Sistema/a.txt")][u"utf8"_s].toBool(), true);
        QCOMPARE(E[Hex(Latin1)][u"sha256"_s].toString(),
                 Hex(QCryptographicHash::hash("nome latin-1", QCryptographicHash::Sha256)));
        QVERIFY(E[Hex("Sistema/estado")][u"tamanho"_s].toInt() > 0);
        QCOMPARE(Historico(u"QTD_ARQUIVOS"_s).toInt(), 6);
        // Info-ZIP lists the name with its own bytes and the archive tests good.
        const TResultado Lista = Rodar(u"unzip"_s, {u"-l"_s, Zip});
        QCOMPARE(Lista.Codigo, 0);
        QVERIFY2(Lista.Saida.contains(Latin1), Lista.Saida.constData());
        QCOMPARE(Rodar(u"unzip"_s, {u"-tq"_s, Zip}).Codigo, 0);

        const QStringList Logs = Log();
        for (const QString &Esperada :
             {u"AVISO|ZIP|Nome de arquivo não UTF-8 gravado com os bytes originais: %1/caf\\xE7 relat\\xF3rio.txt"_s,
              u"AVISO|ZIP|Ignorado (não é um arquivo comum): %1/fila"_s,
              u"AVISO|ZIP|Pasta ignorada (laço de links): %1/sub/volta"_s,
              u"AVISO|ZIP|Pasta ignorada (já incluída por outro caminho): %1/sub/atalho2"_s,
              u"AVISO|ZIP|Arquivo alterado durante a leitura: %1/estado"_s,
              u"AVISO|ZIP|Nome com barra invertida gravado como: Sistema/back_slash.txt (arquivo %1/back\\slash.txt)"_s})
            QVERIFY2(Logs.count(Esperada.arg(Raiz)) == 1, qPrintable(Logs.join(u'\n')));
        QCOMPARE(Historico(u"STATUS"_s), u"SUCESSO"_s);
    }

    // A file that is there but cannot be read is named in an AVISO and the
    // run cannot end "SUCESSO" (the archive is still delivered).
    void arquivoIlegivelNaoEhSucesso()
    {
        B().Executar(u"DELETE FROM TB_PASTAS"_s);
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'N'"_s);
        const QString Raiz = Dir(u"ilegivel"_s);
        Escrever(Raiz + u"/bom.txt"_s, "bom");
        // Opens as a regular file and fails on the first read (EIO).
        QVERIFY(QFile::link(u"/proc/self/mem"_s, Raiz + u"/memoria"_s));
        Pasta(1, Raiz, false);
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));

        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Historico(u"STATUS"_s), u"PARCIAL"_s);
        QVERIFY2(Historico(u"MENSAGEM_ERRO"_s).contains(u"1 arquivo(s) ou pasta(s) que não puderam ser lidos."_s),
                 qPrintable(Historico(u"MENSAGEM_ERRO"_s)));
        const QStringList Avisos = Log(u"NIVEL = 'AVISO' AND CATEGORIA = 'ZIP'"_s);
        QVERIFY2(Avisos.contains(u"AVISO|ZIP|Erro ao adicionar arquivo: %1/memoria"_s.arg(Raiz)), qPrintable(Avisos.join(u'\n')));
        QCOMPARE(Historico(u"QTD_ARQUIVOS"_s).toInt(), 1);
    }

    // A full disk under the working folder: the stage fails with the
    // system's reason, not "Unknown error".
    void discoCheioDizORazao()
    {
        const QString Pequeno = Dir(u"disco pequeno"_s);
        QVERIFY(QDir().mkpath(Pequeno));
        if (::mount("tmpfs", QFile::encodeName(Pequeno).constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("a small tmpfs cannot be mounted here (needs root)");
        struct TDesmontar
        {
            QByteArray P;
            ~TDesmontar() { ::umount2(P.constData(), MNT_DETACH); }
        } Desmontar{QFile::encodeName(Pequeno)};
        Config(u"PASTA_TEMP = '%1'"_s.arg(Pequeno));
        QByteArray Aleatorio(3 << 20, Qt::Uninitialized);
        for (char &C : Aleatorio)
            C = char(QRandomGenerator::global()->bounded(256));
        Escrever(Dir(u"sistema/grande.bin"_s), Aleatorio);
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));

        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Historico(u"MENSAGEM_ERRO"_s), u"ZIP das pastas falhou."_s);
        // The system's text, in the user's language or as Qt words it (English).
        QStringList Razoes{QString::fromLocal8Bit(std::strerror(ENOSPC))};
        if (const locale_t C = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr))) {
            Razoes << QString::fromLatin1(::strerror_l(ENOSPC, C));
            ::freelocale(C);
        }
        const QString Erro = B().Valor(u"SELECT MENSAGEM FROM TB_LOGS WHERE NIVEL = 'ERRO' AND CATEGORIA = 'ZIP'"_s).toString();
        QVERIFY2(Erro.startsWith(u"Falha ao gerar ZIP: "_s) &&
                     std::any_of(Razoes.cbegin(), Razoes.cend(), [&](const QString &R) { return Erro.contains(R); }),
                 qPrintable(Erro));
        QCOMPARE(ArquivosDe(Pequeno), QStringList());
    }

    // The percent moves with the files archived, inside the archive stage's
    // share of the bar; the log gets a few rows, not one per file.
    void progressoSegueOsArquivos()
    {
        B().Executar(u"DELETE FROM TB_PASTAS"_s);
        for (int I = 0; I < 130; ++I)
            Escrever(Dir(u"muitos/%1.txt"_s.arg(I, 3, 10, QLatin1Char('0'))), QByteArray::number(I));
        Pasta(1, Dir(u"muitos"_s), false);
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        QList<QPair<int, QString>> Chamadas;
        TSvcBackup Motor;
        Motor.SetOnProgresso([&](const QString &AMsg, int APct) { Chamadas << qMakePair(APct, AMsg); });
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));

        const auto Posicao = [&](const QString &AMsg) {
            return std::find_if(Chamadas.cbegin(), Chamadas.cend(), [&](const auto &C) { return C.second == AMsg; });
        };
        const auto Inicio = Posicao(u"Etapa 2/4 - Compactando pastas do ERP..."_s);
        const auto Fim = Posicao(u"Etapa 3/4 - Verificando integridade do arquivo..."_s);
        QVERIFY(Inicio != Chamadas.cend() && Fim != Chamadas.cend() && Inicio < Fim);
        QList<int> Etapa;
        int NoGrupo = 0;
        for (auto C = Inicio; C <= Fim; ++C) {
            Etapa << C->first;
            NoGrupo += C->second.startsWith(u"Sistema: "_s) ? 1 : 0;
        }
        QVERIFY2(std::is_sorted(Etapa.cbegin(), Etapa.cend()), qPrintable(QDebug::toString(Etapa)));
        QCOMPARE(Etapa.first(), 25);
        QCOMPARE(Etapa.last(), 70);
        QList<int> Distintos = Etapa;
        Distintos.erase(std::unique(Distintos.begin(), Distintos.end()), Distintos.end());
        QVERIFY2(Distintos.size() >= 10, qPrintable(QDebug::toString(Etapa)));
        QVERIFY(NoGrupo > 2);
        // The log gets the group's first 50 files, then a row only every
        // few seconds: this quick group gives one.
        QCOMPARE(Log(u"MENSAGEM LIKE 'Sistema: % arquivos compactados...'"_s),
                 QStringList{u"INFO|BACKUP|Sistema: 50 arquivos compactados..."_s});
    }

    // A configuration stored before the window refused overlaps: the
    // backed-up folder holds the working folder and the destination. Runs
    // leave both out (no snowball, no journal, no archive inside itself);
    // a filter stored with commas and bare extensions selects its files;
    // a disabled group with folders is named once.
    void pastasSobrepostasFiltroAntigoEGrupoDesativado()
    {
        B().Executar(u"DELETE FROM TB_PASTAS"_s);
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'N'"_s);
        Escrever(Dir(u"raiz/a.txt"_s), "a");
        Config(u"PASTA_TEMP = '%1'"_s.arg(Dir(u"raiz/trabalho"_s)));
        Destino(1, u"LOCAL"_s, Dir(u"raiz/backups"_s));
        Pasta(1, Dir(u"raiz"_s), true);
        Pasta(2, Dir(u"docs"_s), false, u"*.XML, pdf"_s);
        Pasta(3, Dir(u"sistema"_s), true); // "Imagens", disabled
        QStringList Esperadas{u"Documentos/n1.XML"_s, u"Documentos/r.pdf"_s, u"Sistema/a.txt"_s};
        for (int Rodada = 0; Rodada < 2; ++Rodada) {
            TSvcBackup Motor;
            QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
            const QString Zip = Dir(u"raiz/backups/"_s) + Historico(u"ARQUIVO_BACKUP"_s);
            QStringList Lista = Entradas(Zip);
            Lista.removeIf([](const QString &E) { return E.startsWith(u"BANCO/"_s); });
            QCOMPARE(Lista, Esperadas);
        }
        const QStringList L = Log(u"NIVEL = 'AVISO'"_s);
        const QString Raiz = QFileInfo(Dir(u"raiz"_s)).canonicalFilePath();
        // The working folder holds the archive being written at every run;
        // the destination holds an earlier archive only at the second.
        for (const auto &[Pasta, Vezes] : {std::pair{Raiz + u"/trabalho"_s, 2}, std::pair{Raiz + u"/backups"_s, 1}}) {
            QCOMPARE(L.count(u"AVISO|ZIP|Pasta de trabalho ou de destino dentro de uma pasta do backup, deixada de fora: "_s
                             + Pasta),
                     Vezes);
        }
        QCOMPARE(L.count(u"AVISO|ZIP|Grupo Imagens desativado: pasta(s) não incluída(s)."_s), 2);
    }

    void padraoInvalidoFalhaAEtapa()
    {
        Pasta(2, Dir(u"docs"_s), false, u"*.xml;[abc"_s);
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Historico(u"MENSAGEM_ERRO"_s), u"ZIP das pastas falhou."_s);
        QVERIFY(B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE NIVEL = 'ERRO' AND MENSAGEM STARTING 'Falha ao gerar ZIP: '"_s).toInt() == 1);
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());
    }

    void errosDaExecucao()
    {
        // A working folder that cannot be created: the run's error path.
        Escrever(Dir(u"um arquivo"_s), "x");
        Config(u"PASTA_TEMP = '%1'"_s.arg(Dir(u"um arquivo/temp"_s)));
        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Motor.Status(), TStatusBackup::sbFalha);
        QCOMPARE(Historico(u"STATUS"_s), u"FALHA"_s);
        QVERIFY(Historico(u"MENSAGEM_ERRO"_s).startsWith(u"Não foi possível criar a pasta temporária"_s));
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM STARTING 'Exceção não tratada: ' AND DETALHE = 'EErroArquivo'"_s).toInt(), 1);

        // The history row cannot be opened: no row, no CRM hand-off.
        B().Dm().DefinirFalhaNoComando(2); // LerConfig, then IniciarBackup
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_HISTORICO"_s).toInt(), 1);
        QCOMPARE(Motor.UltimoIdHistorico(), 0);
    }

    void interrupcaoFechaComoFalhaEApagaTudo()
    {
        Config(u"GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2'"_s
                   .arg(Script(Dir(QString()), u"gbak"_s, "sleep 60"), FErp));
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        bool Resultado = true;
        std::thread T([&] { Resultado = Motor.ExecutarBackup(u"MANUAL"_s); });
        QTRY_VERIFY_WITH_TIMEOUT(B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE CATEGORIA = 'GBAK'"_s).toInt() > 0, 20000);
        QTest::qWait(300);
        Motor.Interromper();
        QVERIFY(Motor.AguardarFim(20000));
        T.join();
        QVERIFY(!Resultado);
        QCOMPARE(Historico(u"STATUS"_s), u"FALHA"_s);
        QVERIFY(Historico(u"MENSAGEM_ERRO"_s).startsWith(u"Backup interrompido"_s));
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());
        QVERIFY(!QDir(Dir(u"d"_s)).exists());
        // After shutdown began no new run starts.
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_HISTORICO"_s).toInt(), 1);
    }

    void nuvemSemClienteFalhaSemRcloneConta_data()
    {
        QTest::addColumn<QString>("sets");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("entrada");
        QTest::newRow("sem rclone: pulado, conta como sucesso") << u"RCLONE_PATH = '', RCLONE_REMOTE = 'x:y', RCLONE_NOME_CLIENTE = 'L'"_s
                                                                << u"1,2"_s << u"AVISO|NUVEM|rclone.exe não configurado - pulando envio para nuvem."_s;
        QTest::newRow("sem cliente: falha") << u"RCLONE_PATH = '/usr/bin/rclone', RCLONE_REMOTE = 'x:y', RCLONE_NOME_CLIENTE = ''"_s
                                            << u"1"_s << u"AVISO|NUVEM|Nome do cliente ou Remote base nao configurados. Pulando RCLONE."_s;
        QTest::newRow("remoto desconhecido") << u"RCLONE_PATH = '/usr/bin/rclone', RCLONE_REMOTE = 'naoexiste:y', RCLONE_NOME_CLIENTE = 'L'"_s
                                             << u"1"_s << u"ERRO|NUVEM|rclone encerrou com erro: 1"_s;
    }

    void nuvemSemClienteFalhaSemRcloneConta()
    {
        QFETCH(QString, sets);
        QFETCH(QString, ok);
        QFETCH(QString, entrada);
        Config(sets);
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        Destino(2, u"RCLONE"_s, QString());
        Destino(3, u"FTP"_s, QString()); // active without a folder: in neither list
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Historico(u"DESTINOS_OK"_s), ok);
        QCOMPARE(Historico(u"DESTINOS_FALHA"_s), ok == u"1"_s ? u"2"_s : QString());
        QVERIFY2(Log().contains(entrada), qPrintable(Log().join(QLatin1Char('\n'))));
        QVERIFY(Log().contains(u"AVISO|DESTINO|Destino 3 ativo mas sem caminho configurado."_s));
    }
};

QTEST_GUILESS_MAIN(TTstSvcBackup)
#include "tst_svcbackup.moc"

using namespace Qt::StringLiterals;
