// A second run takes the compressed data of the files that did not change,
// and of the blocks that did not change in the files that did, from the
// previous approved archive at the folder destination, instead of
// compressing them again. Whole runs on a small fixture and the writer on its
// own for the database copy's blocks; the archives are read by Info-ZIP,
// 7-Zip and Python's zipfile, and restored.
#include "engine/execucao/SvcBackup.h"
#include "engine/reuso/IndiceReuso.h"
#include "engine/reuso/PedacosAnteriores.h"
#include "engine/zip/ZipWriter.h"
#include "support/AmbienteMotor.h"
#include "support/ArquivosTeste.h"
#include "support/ComandoTeste.h"
#include "util/Relogio.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray Conteudo(const QString &ACaminho)
{
    QFile F(ACaminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// Entry names in the archive's order -> SHA-256 of their data, as Python's
// zipfile reads them; empty when it cannot read the archive or a CRC fails.
QList<std::pair<QString, QString>> EntradasPython(const QString &AZip)
{
    const TResultado R = Rodar(u"/usr/bin/python3"_s, {u"" LUMIVO_SOURCE_DIR "/tests/support/zip_inspecao.py"_s, AZip});
    const QJsonObject Raiz = QJsonDocument::fromJson(R.Saida).object();
    QList<std::pair<QString, QString>> Lista;
    if (R.Codigo != 0 || !Raiz.value(u"testzip"_s).isNull()) {
        qWarning("%s", R.Saida.constData());
        return Lista;
    }
    for (const QJsonValue &E : Raiz.value(u"entradas"_s).toArray())
        Lista.append({E[u"nome"_s].toString(), E[u"sha256"_s].toString()});
    return Lista;
}

// Where the compressed data of entry ANome begin in AZip, and their length.
std::pair<qint64, qint64> DadosDaEntrada(const QString &AZip, const QString &ANome)
{
    const TResultado R = Rodar(u"/usr/bin/python3"_s,
                               {u"-c"_s,
                                u"import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1]); i = z.getinfo(sys.argv[2])\n"
                                "f = open(sys.argv[1], 'rb'); f.seek(i.header_offset); h = f.read(30)\n"
                                "n = int.from_bytes(h[26:28], 'little'); e = int.from_bytes(h[28:30], 'little')\n"
                                "print(i.header_offset + 30 + n + e, i.compress_size)"_s,
                                AZip, ANome});
    const QList<QByteArray> Partes = R.Saida.trimmed().split(' ');
    return Partes.size() == 2 ? std::pair{Partes[0].toLongLong(), Partes[1].toLongLong()} : std::pair{qint64(-1), qint64(-1)};
}

void TrocarByte(const QString &ACaminho, qint64 APos)
{
    QFile F(ACaminho);
    QVERIFY(F.open(QIODevice::ReadWrite));
    QVERIFY(F.seek(APos));
    char C = 0;
    QVERIFY(F.getChar(&C));
    QVERIFY(F.seek(APos));
    QVERIFY(F.putChar(char(C ^ 0x5A)));
}

QString Sha256(const QString &ACaminho)
{
    return QString::fromLatin1(QCryptographicHash::hash(Conteudo(ACaminho), QCryptographicHash::Sha256).toHex());
}

// A pipe-like source: hands out its bytes a few thousand at a time, as a
// program's output arrives.
class TFluxoPicado : public QIODevice
{
public:
    explicit TFluxoPicado(QByteArray ADados) : FDados(std::move(ADados)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *AData, qint64 AMax) override
    {
        const qint64 N = std::min({AMax, qint64(4093), qint64(FDados.size()) - FPos});
        std::memcpy(AData, FDados.constData() + FPos, size_t(N));
        FPos += N;
        return N;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray FDados;
    qint64 FPos = 0;
};

} // namespace

class TTstReuso : public QObject, private TAmbienteMotor
{
    Q_OBJECT

    // Source files and their entry names.
    QList<std::pair<QString, QString>> FArquivos;

    QString Destino1() { return Dir(u"destino"_s); }

    // Runs a backup at AMomento; the name of its archive at the destination.
    QString Executar(const QDateTime &AMomento)
    {
        TRelogio::DefinirFonte([AMomento] { return AMomento; });
        TSvcBackup Motor;
        const bool Ok = Motor.ExecutarBackup(u"MANUAL"_s);
        TRelogio::DefinirFonte({});
        if (!Ok)
            qWarning("%s", qPrintable(Log().join(u'\n')));
        return Ok ? Destino1() + QLatin1Char('/') + Historico(u"ARQUIVO_BACKUP"_s) : QString();
    }

private slots:
    void initTestCase() { PrepararProcesso(); }

    void init()
    {
        QVERIFY(Preparar(u"erp/DADOS.FDB"_s));
        Config(u"PASTA_TEMP = '%1', VERIFICAR_ZIP = 'S', MANTER_BACKUPS_QTD = 5, GBAK_PATH = '/usr/bin/gbak', "
               "GBAK_BANCO_PATH = '%2'"_s.arg(Dir(u"trabalho"_s), Dir(u"erp/DADOS.FDB"_s)));
        Destino(1, u"LOCAL"_s, Destino1());
        // Incompressible data: its stored Deflate blocks pass 1 MiB and are
        // copied in several pieces.
        QByteArray Grande(5 << 19, Qt::Uninitialized);
        for (char &C : Grande)
            C = char(QRandomGenerator::global()->bounded(256));
        FArquivos = {{u"sistema/a.txt"_s, u"Sistema/a.txt"_s},
                     {u"sistema/sub/b.txt"_s, u"Sistema/sub/b.txt"_s},
                     {u"sistema/vazio.txt"_s, u"Sistema/vazio.txt"_s},
                     {u"sistema/grande.bin"_s, u"Sistema/grande.bin"_s},
                     {u"sistema/relatório ção.txt"_s, u"Sistema/relatório ção.txt"_s}};
        Escrever(Dir(u"sistema/a.txt"_s), QByteArray("conteudo a ").repeated(5000));
        Escrever(Dir(u"sistema/sub/b.txt"_s), "conteudo b");
        Escrever(Dir(u"sistema/vazio.txt"_s), QByteArray());
        Escrever(Dir(u"sistema/grande.bin"_s), Grande);
        Escrever(Dir(u"sistema/relatório ção.txt"_s), QByteArray("acentos ").repeated(100));
        Pasta(1, Dir(u"sistema"_s), true);
    }

    void cleanup()
    {
        TRelogio::DefinirFonte({});
        QVERIFY(Encerrar());
    }

    // Two runs; between them, what the case does. The second archive must
    // always restore the files as they are now, read by three readers.
    void segundaExecucao_data()
    {
        QTest::addColumn<QString>("entre");
        QTest::addColumn<int>("reaproveitados"); // -1: the entries before the damaged one
        QTest::addColumn<bool>("aviso");
        // Blocks of the changed large file (2.5 MiB: two whole blocks and
        // the last) taken from the previous archive.
        QTest::addColumn<int>("blocos");
        QTest::newRow("nada mudou") << u"nada"_s << 5 << false << 0;
        QTest::newRow("byte do meio trocado, mesmo tamanho e data") << u"trocar"_s << 4 << false << 1;
        QTest::newRow("arquivo tocado (nova data)") << u"tocar"_s << 4 << false << 1;
        // The file's data fail their check and so does the block whose
        // piece holds the damaged byte: the first block is still taken.
        QTest::newRow("backup anterior danificado") << u"danificar"_s << -1 << true << 1;
        QTest::newRow("backup anterior ausente") << u"apagar"_s << 0 << false << 0;
        QTest::newRow("backup anterior truncado") << u"truncar"_s << 0 << false << 0;
        QTest::newRow("índice danificado") << u"indice"_s << 0 << false << 0;
        QTest::newRow("segunda execução cifrada") << u"cifrar"_s << 0 << false << 0;
    }

    void segundaExecucao()
    {
        QFETCH(QString, entre);
        QFETCH(int, reaproveitados);
        QFETCH(bool, aviso);
        QFETCH(int, blocos);
        const QDateTime Dia1(QDate(2026, 3, 10), QTime(21, 0, 0));
        const QString Zip1 = Executar(Dia1);
        QVERIFY(!Zip1.isEmpty());
        const QString Indice = Dir(u"trabalho/"_s) + TIndiceReuso::KNomeArquivo;
        QVERIFY(QFileInfo(Indice).isFile());
        // The first run had nothing to reuse.
        QCOMPARE(Log(u"MENSAGEM STARTING 'Arquivos sem alteração copiados'"_s), QStringList());

        const QString Grande = Dir(u"sistema/grande.bin"_s);
        if (entre == u"trocar"_s || entre == u"tocar"_s) {
            struct stat Antes {};
            QCOMPARE(::stat(QFile::encodeName(Grande).constData(), &Antes), 0);
            TrocarByte(Grande, QFileInfo(Grande).size() / 2);
            if (entre == u"trocar"_s) {
                const struct timespec Tempos[2] = {Antes.st_atim, Antes.st_mtim};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(Grande).constData(), Tempos, 0), 0);
            }
        } else if (entre == u"danificar"_s) {
            const auto [Inicio, Tam] = DadosDaEntrada(Zip1, u"Sistema/grande.bin"_s);
            QVERIFY(Inicio > 0 && Tam > (1 << 20));
            TrocarByte(Zip1, Inicio + Tam / 2);
        } else if (entre == u"apagar"_s) {
            QVERIFY(QFile::remove(Zip1));
        } else if (entre == u"truncar"_s) {
            QFile F(Zip1);
            QVERIFY(F.resize(F.size() - 100));
        } else if (entre == u"indice"_s) {
            TrocarByte(Indice, QFileInfo(Indice).size() / 2);
        } else if (entre == u"cifrar"_s) {
            Config(u"CRIPTOGRAFAR_BACKUP = 'S', SENHA_BACKUP = 'segredo'"_s);
        }

        const QString Zip2 = Executar(Dia1.addDays(1));
        QVERIFY(!Zip2.isEmpty());
        QVERIFY(Zip2 != Zip1);

        // Every reader takes the new archive whole.
        QString Saida;
        if (entre != u"cifrar"_s) {
            QCOMPARE(Rodar(u"unzip"_s, {u"-tq"_s, Zip2}).Codigo, 0);
            QCOMPARE(Rodar(u"7z"_s, {u"t"_s, Zip2}).Codigo, 0);
            // Each entry restores the file as it is now.
            QList<std::pair<QString, QString>> Entradas = EntradasPython(Zip2);
            // The database copy comes last, never taken whole (it changes every run).
            QVERIFY(!Entradas.isEmpty() && Entradas.constLast().first.startsWith(u"BANCO/"_s));
            Entradas.removeLast();
            QCOMPARE(Entradas.size(), FArquivos.size());
            for (const auto &[Arquivo, Nome] : std::as_const(FArquivos)) {
                const auto It = std::find_if(Entradas.cbegin(), Entradas.cend(), [&](const auto &E) { return E.first == Nome; });
                QVERIFY2(It != Entradas.cend(), qPrintable(Nome));
                QCOMPARE(It->second, Sha256(Dir(Arquivo)));
            }
            const QString Restaurar = Dir(u"restaurado"_s);
            QCOMPARE(Rodar(u"unzip"_s, {u"-q"_s, Zip2, u"-d"_s, Restaurar}).Codigo, 0);
            QCOMPARE(Conteudo(Restaurar + u"/Sistema/grande.bin"_s), Conteudo(Grande));
            if (reaproveitados < 0) {
                // Reuse stops at the damaged entry: those before it were copied.
                reaproveitados = int(std::find_if(Entradas.cbegin(), Entradas.cend(),
                                                  [](const auto &E) { return E.first == u"Sistema/grande.bin"_s; })
                                     - Entradas.cbegin());
                QVERIFY(reaproveitados > 0);
            }
        } else {
            QCOMPARE(Rodar(u"7z"_s, {u"t"_s, u"-psegredo"_s, Zip2}).Codigo, 0);
        }

        const QStringList Copiados = Log(u"MENSAGEM STARTING 'Arquivos sem alteração copiados'"_s);
        if (reaproveitados == 0) {
            QCOMPARE(Copiados, QStringList());
        } else {
            QCOMPARE(Copiados.size(), 1);
            QVERIFY2(Copiados.first().startsWith(u"INFO|ZIP|Arquivos sem alteração copiados do backup anterior: %1 ("_s
                                                     .arg(reaproveitados)),
                     qPrintable(Copiados.first()));
        }
        const QStringList Blocos = Log(u"MENSAGEM STARTING 'Blocos sem alteração copiados'"_s);
        QCOMPARE(Blocos.size(), blocos > 0 ? 1 : 0);
        if (blocos > 0)
            QVERIFY2(Blocos.first().startsWith(u"INFO|ZIP|Blocos sem alteração copiados do backup anterior: %1 ("_s.arg(blocos)),
                     qPrintable(Blocos.first()));
        // No other warning of the archive stage (the fixture's second group is empty).
        const QStringList Avisos = Log(u"NIVEL = 'AVISO' AND CATEGORIA = 'ZIP' AND MENSAGEM NOT STARTING 'Nenhum arquivo encontrado'"_s);
        const QStringList Danificado = Avisos.filter(u"Backup anterior com dados danificados"_s);
        const QStringList BlocosDanificados = Avisos.filter(u"Backup anterior com blocos danificados"_s);
        QCOMPARE(Danificado.size(), aviso ? 1 : 0);
        QCOMPARE(BlocosDanificados.size(), aviso ? 1 : 0);
        QCOMPARE(Avisos, Danificado + BlocosDanificados);
        // The index now describes the new archive (none for an encrypted one).
        QCOMPARE(QFileInfo(Indice).isFile(), entre != u"cifrar"_s);
        // The database archive's too (this fixture's dump is too small for pieces).
        QCOMPARE(QFileInfo(Dir(u"trabalho/"_s) + TIndiceReuso::KNomeArquivoDump).isFile(), entre != u"cifrar"_s);
        QVERIFY(!QFileInfo::exists(Dir(u"trabalho/"_s) + TIndiceReuso::KNomePendenteDump));
        QVERIFY(!QFileInfo::exists(Dir(u"trabalho/"_s) + TIndiceReuso::KNomePendente));
        if (entre != u"cifrar"_s) {
            TIndiceLido Lido;
            QVERIFY(Lido.Ler(Indice));
            QCOMPARE(Lido.Cabecalho().Arquivo, QFileInfo(Zip2).fileName());
            QCOMPARE(Lido.Cabecalho().Tamanho, QFileInfo(Zip2).size());
            QCOMPARE(Lido.Cabecalho().HashCentral, TIndiceReuso::HashCentral(Zip2));
            QCOMPARE(Lido.Qtd(), FArquivos.size());
        }
    }

    // The database copy's entry (its first bytes written last) through the
    // writer alone: the blocks of the rest that did not change take the
    // pieces of the previous archive, and the new archive still restores the
    // file as it is now.
    void blocosDaCopiaDoBanco_data()
    {
        QTest::addColumn<QString>("entre");
        QTest::addColumn<int>("nivel");
        QTest::addColumn<int>("reaproveitados");
        QTest::addColumn<int>("recusados");
        // The rest: three whole blocks (the pieces) and 300 KiB.
        QTest::newRow("nada mudou") << u"nada"_s << 4 << 3 << 0;
        QTest::newRow("byte do segundo bloco trocado") << u"meio"_s << 4 << 2 << 0;
        QTest::newRow("byte do início adiado trocado") << u"inicio"_s << 4 << 3 << 0;
        QTest::newRow("cresceu 1 MiB no fim") << u"crescer"_s << 4 << 3 << 0;
        QTest::newRow("pedaço do arquivo anterior danificado") << u"danificar"_s << 4 << 2 << 1;
        QTest::newRow("outro nível de compressão") << u"nada"_s << 6 << 0 << 0;
    }

    void blocosDaCopiaDoBanco()
    {
        QFETCH(QString, entre);
        QFETCH(int, nivel);
        QFETCH(int, reaproveitados);
        QFETCH(int, recusados);
        constexpr qint64 KInicio = 65536;
        const QString Banco = Dir(u"copia/DADOS.FDB"_s);
        QByteArray Dados;
        for (int I = 0; Dados.size() < KInicio + (13 << 18); ++I)
            Dados += QByteArray::number(I) + ";registro " + QByteArray::number(I * 7919 % 100003) + ";valor\n";
        Dados.truncate(KInicio + (13 << 18));
        Escrever(Banco, Dados);
        const TZipWriter::TInicioAdiado Inicio{KInicio, {}};

        const QString Zip1 = Dir(u"anterior.zip"_s);
        const QString Indice = Dir(u"indice.idx"_s);
        std::vector<TZipWriter::TPedacoGravado> Pedacos;
        {
            TGravacaoIndice Gravacao(Dir(u"indice.pendente"_s));
            TZipWriter Zip;
            Zip.Criar(Zip1);
            Zip.DefinirNivel(4);
            Zip.DefinirAoGravar([&](const TZipWriter::TEntradaGravada &E) {
                Gravacao.Registrar(E);
                Pedacos = E.Pedacos;
            });
            Zip.DefinirPedacos(nullptr, true);
            Zip.AdicionarArquivo(Banco, u"BANCO/DADOS.FDB"_s, Inicio);
            Zip.Fechar();
            QCOMPARE(Gravacao.Publicar(Zip1, Indice), QString());
        }
        QCOMPARE(int(Pedacos.size()), 3);

        if (entre == u"meio"_s)
            TrocarByte(Banco, KInicio + (3 << 19));
        else if (entre == u"inicio"_s)
            TrocarByte(Banco, 100);
        else if (entre == u"crescer"_s)
            Escrever(Banco, Dados + QByteArray(1 << 20, 'x'));
        else if (entre == u"danificar"_s)
            TrocarByte(Zip1, Pedacos[1].Inicio + Pedacos[1].Comprimido / 2);

        auto Lido = std::make_shared<TIndiceLido>();
        QVERIFY(Lido->Ler(Indice));
        QCOMPARE(Lido->QtdPedacos(), 3);
        QCOMPARE(Lido->Qtd(), 0); // no hash of the whole: the file itself is never taken
        const auto Anteriores = std::make_shared<TPedacosAnteriores>(Lido, Zip1);
        QVERIFY(Anteriores->Ativo());
        const QString Zip2 = Dir(u"novo.zip"_s);
        TZipWriter Zip;
        Zip.Criar(Zip2);
        Zip.DefinirNivel(nivel);
        Zip.DefinirPedacos(Anteriores, true);
        Zip.AdicionarArquivo(Banco, u"BANCO/DADOS.FDB"_s, Inicio);
        Zip.Fechar();

        QCOMPARE(Zip.PedacosReaproveitados(), reaproveitados);
        QCOMPARE(Zip.BytesDePedacosReaproveitados(), qint64(reaproveitados) << 20);
        QCOMPARE(Anteriores->Recusados(), recusados);
        QCOMPARE(Anteriores->Falha().isEmpty(), recusados == 0);
        QCOMPARE(Rodar(u"7z"_s, {u"t"_s, Zip2}).Codigo, 0);
        const QList<std::pair<QString, QString>> Entradas = EntradasPython(Zip2);
        QCOMPARE(Entradas.size(), 1);
        QCOMPARE(Entradas.first().second, Sha256(Banco));
    }

    // A stream (the dump) is cut where its content says: after bytes
    // inserted or removed in one place the blocks after it are cut as before
    // and take the previous archive's pieces.
    void blocosDoFluxo_data()
    {
        QTest::addColumn<QString>("entre");
        QTest::addColumn<bool>("cortar");
        // Blocks that may differ from the previous stream's: those around
        // the change (a change at a cut may move two cuts).
        QTest::addColumn<int>("diferentes");
        QTest::newRow("nada mudou") << u"nada"_s << true << 0;
        QTest::newRow("bytes inseridos no começo") << u"inserir"_s << true << 2;
        QTest::newRow("bytes removidos no meio") << u"remover"_s << true << 2;
        // Every 1 MiB instead: one byte more at the start shifts them all.
        QTest::newRow("sem corte por conteúdo") << u"inserir"_s << false << 6;
    }

    void blocosDoFluxo()
    {
        QFETCH(QString, entre);
        QFETCH(bool, cortar);
        QFETCH(int, diferentes);
        // About 6 MiB of rows that all differ, as in a dump.
        QByteArray Dados;
        for (int I = 0; Dados.size() < (6 << 20); ++I)
            Dados += "INSERT " + QByteArray::number(I) + ";" + QByteArray::number(quint64(I) * 2654435761u % 1000003)
                     + ";PRODUTO " + QByteArray::number(I * 31 % 5000) + "\n";
        // The first stream is read whole, the second comes in small pieces,
        // as from a pipe: the cuts must not depend on how the reads fall.
        const auto Gravar = [cortar](const QString &AZip, QByteArray AConteudo,
                                     const std::shared_ptr<TZipWriter::IPedacosProntos> &AProntos,
                                     const std::function<void(const TZipWriter::TEntradaGravada &)> &AAoGravar) {
            QBuffer Inteiro(&AConteudo);
            Inteiro.open(QIODevice::ReadOnly);
            TFluxoPicado Picado(AConteudo);
            QIODevice &Fluxo = AProntos ? static_cast<QIODevice &>(Picado) : Inteiro;
            TZipWriter Zip;
            Zip.Criar(AZip);
            Zip.DefinirNivel(4);
            Zip.DefinirCorteConteudo(cortar);
            Zip.DefinirPedacos(AProntos, true);
            Zip.DefinirAoGravar(AAoGravar);
            Zip.AdicionarFluxo(Fluxo, u"dump.fbk"_s, QDateTime(QDate(2026, 3, 10), QTime(21, 0, 0)));
            Zip.Fechar();
            return Zip.PedacosReaproveitados();
        };
        const QString Zip1 = Dir(u"anterior.zip"_s);
        const QString Indice = Dir(u"indice.idx"_s);
        std::vector<TZipWriter::TPedacoGravado> Pedacos;
        {
            TGravacaoIndice Gravacao(Dir(u"indice.pendente"_s));
            Gravar(Zip1, Dados, nullptr, [&](const TZipWriter::TEntradaGravada &E) {
                Gravacao.Registrar(E);
                Pedacos = E.Pedacos;
            });
            QCOMPARE(Gravacao.Publicar(Zip1, Indice), QString());
        }
        // By content: blocks of 64 KiB to 1 MiB; otherwise six whole ones and the last.
        QVERIFY2(cortar ? Pedacos.size() >= 8 : Pedacos.size() == 6, qPrintable(QString::number(Pedacos.size())));

        QByteArray Novo = Dados;
        if (entre == u"inserir"_s)
            Novo.insert(1000, QByteArray("linha nova;").repeated(90));
        else if (entre == u"remover"_s)
            Novo.remove(3 << 20, 777);
        auto Lido = std::make_shared<TIndiceLido>();
        QVERIFY(Lido->Ler(Indice));
        QCOMPARE(Lido->QtdPedacos(), qsizetype(Pedacos.size()));
        const auto Anteriores = std::make_shared<TPedacosAnteriores>(Lido, Zip1);
        const QString Zip2 = Dir(u"novo.zip"_s);
        const int Tomados = Gravar(Zip2, Novo, Anteriores, {});
        QVERIFY2(Tomados >= int(Pedacos.size()) - diferentes, qPrintable(QString::number(Tomados)));
        QCOMPARE(Anteriores->Recusados(), 0);
        QCOMPARE(Rodar(u"7z"_s, {u"t"_s, Zip2}).Codigo, 0);
        const QList<std::pair<QString, QString>> Entradas = EntradasPython(Zip2);
        QCOMPARE(Entradas.size(), 1);
        QCOMPARE(Entradas.first().second,
                 QString::fromLatin1(QCryptographicHash::hash(Novo, QCryptographicHash::Sha256).toHex()));
    }

    // An archive the verification turns down leaves no index of it: the
    // previous one stays and still serves the next run.
    void arquivoReprovadoNaoGeraIndice()
    {
        const QDateTime Dia1(QDate(2026, 3, 10), QTime(21, 0, 0));
        QVERIFY(!Executar(Dia1).isEmpty());
        const QString Indice = Dir(u"trabalho/"_s) + TIndiceReuso::KNomeArquivo;
        const QByteArray Antes = Conteudo(Indice);
        QVERIFY(!Antes.isEmpty());
        TRelogio::DefinirFonte([Dia1] { return Dia1.addDays(1); });
        TSvcBackup Motor;
        Motor.SetOnProgresso([&](const QString &AMsg, int) {
            if (AMsg != u"Etapa 3/4 - Verificando integridade do arquivo..."_s)
                return;
            const QStringList L = QDir(Dir(u"trabalho"_s)).entryList({u"LumivoBackup_*.zip"_s}, QDir::Files);
            QCOMPARE(L.size(), 1);
            QFile Alvo(Dir(u"trabalho/"_s) + L.first());
            QVERIFY(Alvo.resize(Alvo.size() - 200));
        });
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        TRelogio::DefinirFonte({});
        QCOMPARE(Conteudo(Indice), Antes);
        QVERIFY(Log(u"MENSAGEM STARTING 'Arquivos sem alteração copiados do backup anterior: 5 '"_s).size() == 1);
    }
};

QTEST_GUILESS_MAIN(TTstReuso)
#include "tst_reuso.moc"
