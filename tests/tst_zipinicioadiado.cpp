#include "support/ArquivosTeste.h"
#include "support/ComandoTeste.h"
#include "engine/zip/ZipVerificador.h"
#include "engine/zip/ZipWriter.h"
#include "util/ErroLumivo.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

// An entry whose first bytes are written last (the database copy, whose
// header page is final only after the dump): every reader must get the bytes
// the file has after the wait, and a failure must leave no trace of it.

namespace {

// Python's zipfile: CRC of every entry (testzip), name, size and compressed
// size of each, and the extraction into a folder.
const QString KScriptPython = uR"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
ruim = z.testzip()
if ruim is not None:
    print("CRC errado:", ruim); sys.exit(1)
z.extractall(sys.argv[2])
print(json.dumps([[i.filename, i.file_size, i.compress_size, i.compress_type] for i in z.infolist()]))
)"_s;

QByteArray Ler(const QString &ACaminho)
{
    QFile F(ACaminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// Overwrites AArquivo from offset APos with ABytes.
void Sobrescrever(const QString &AArquivo, qint64 APos, const QByteArray &ABytes)
{
    QFile F(AArquivo);
    if (!F.open(QIODevice::ReadWrite) || !F.seek(APos) || F.write(ABytes) != ABytes.size())
        qFatal("não foi possível alterar o arquivo de teste");
}

// unzip and 7-Zip test the whole archive; our full verification too.
void ConferirLeitores(const QString &AZip)
{
    const TResultado Unzip = Rodar(u"unzip"_s, {u"-tqq"_s, AZip});
    QVERIFY2(Unzip.Codigo == 0, Unzip.Saida.right(2000).constData());
    const TResultado SeteZip = Rodar(u"7z"_s, {u"t"_s, AZip});
    QVERIFY2(SeteZip.Codigo == 0 && !SeteZip.Saida.contains("Warnings"), SeteZip.Saida.right(2000).constData());
    TZipVerificador::VerificarCompleto(AZip);
}

// Changes the file right after its first open, before anything is read.
class TZipWriterQueAltera : public TZipWriter
{
public:
    std::function<void(const QString &)> AoAbrir;

protected:
    std::unique_ptr<QIODevice> AbrirOrigem(const QString &AArquivo, TArquivoOrigem::TInfo &AInfo) override
    {
        std::unique_ptr<QIODevice> Origem = TZipWriter::AbrirOrigem(AArquivo, AInfo);
        if (AoAbrir)
            std::exchange(AoAbrir, nullptr)(AArquivo);
        return Origem;
    }
};

} // namespace

class TstZipInicioAdiado : public QObject
{
    Q_OBJECT

private:
    std::optional<QTemporaryDir> FDir;

    QString Caminho(const QString &ANome) const { return FDir->filePath(ANome); }
    QString Arquivo(const QString &ANome, const QByteArray &AConteudo)
    {
        Escrever(Caminho(ANome), AConteudo);
        return Caminho(ANome);
    }

private slots:
    void init() { FDir.emplace(); }
    void cleanup() { FDir.reset(); }

    // The file between two ordinary entries; inside the wait its first bytes
    // are rewritten (and, in one case, bytes past them too, which the writer
    // must have read before the wait). Every reader extracts the first bytes
    // as they are after the wait and the rest as it was before.
    void entradaComInicioAdiado_data()
    {
        QTest::addColumn<qint64>("tamanho");
        QTest::addColumn<qint64>("inicio");
        QTest::addColumn<bool>("aleatorio");
        QTest::addColumn<qint64>("alterarResto"); // bytes past the first ones changed in the wait
        QTest::addColumn<qint64>("crescer");      // bytes added between the open and the reading
        QTest::addColumn<int>("nivel");
        // The database copy: 64 KiB header page, text and random contents.
        QTest::newRow("texto de vários MiB") << qint64((5 << 20) + 777) << qint64(65536) << false << qint64(0) << qint64(0) << 6;
        QTest::newRow("aleatório de vários MiB") << qint64((3 << 20) + 5) << qint64(65536) << true << qint64(0) << qint64(0) << 6;
        QTest::newRow("início de 4 blocos guardados") << qint64(2 << 20) << qint64(200000) << false << qint64(0) << qint64(0) << 1;
        QTest::newRow("início de um bloco guardado cheio") << qint64(300000) << qint64(65535) << false << qint64(0) << qint64(0) << 9;
        QTest::newRow("um byte além do início") << qint64(65537) << qint64(65536) << true << qint64(0) << qint64(0) << 6;
        QTest::newRow("sem início adiado") << qint64(1500000) << qint64(0) << false << qint64(0) << qint64(0) << 6;
        QTest::newRow("início igual ao arquivo") << qint64(65536) << qint64(65536) << false << qint64(0) << qint64(0) << 6;
        QTest::newRow("início maior que o arquivo") << qint64(1000) << qint64(65536) << false << qint64(0) << qint64(0) << 6;
        QTest::newRow("arquivo vazio") << qint64(0) << qint64(65536) << false << qint64(0) << qint64(0) << 6;
        QTest::newRow("resto lido antes da espera") << qint64(3 << 20) << qint64(65536) << false << qint64(100000) << qint64(0) << 6;
        QTest::newRow("cresce depois de aberto") << qint64((1 << 20) + 3) << qint64(65536) << false << qint64(0) << qint64(1500000) << 6;
    }
    void entradaComInicioAdiado()
    {
        QFETCH(qint64, tamanho);
        QFETCH(qint64, inicio);
        QFETCH(bool, aleatorio);
        QFETCH(qint64, alterarResto);
        QFETCH(qint64, crescer);
        QFETCH(int, nivel);
        const QByteArray Antes = TextoDeNotas(30000, 1);
        const QByteArray Depois = TextoDeNotas((1 << 20) + 10, 2);
        const QByteArray Original = aleatorio ? BytesAleatorios(tamanho, 3) : TextoDeNotas(tamanho, 3);
        const QString Banco = Arquivo(u"BANCO.FDB"_s, Original);
        const qint64 TamInicio = std::min(inicio, tamanho);
        const QByteArray NovoInicio = BytesAleatorios(TamInicio, 4);
        const QByteArray Acrescimo = TextoDeNotas(crescer, 5);

        TZipWriterQueAltera W;
        std::vector<TZipWriter::TEntradaGravada> Gravadas;
        W.DefinirAoGravar([&](const TZipWriter::TEntradaGravada &G) { Gravadas.push_back(G); });
        W.DefinirHashConteudo(true);
        W.Criar(Caminho(u"a.zip"_s));
        W.AdicionarArquivo(Arquivo(u"antes.txt"_s, Antes), u"antes.txt"_s);
        W.DefinirNivel(nivel);
        if (crescer > 0)
            W.AoAbrir = [&](const QString &AArquivo) { Sobrescrever(AArquivo, tamanho, Acrescimo); };
        int Esperas = 0;
        TZipWriter::TInicioAdiado Adiado;
        Adiado.Tamanho = inicio;
        Adiado.Aguardar = [&] {
            ++Esperas;
            Sobrescrever(Banco, 0, NovoInicio);
            if (alterarResto > 0)
                Sobrescrever(Banco, TamInicio, QByteArray(alterarResto, 'X'));
        };
        W.AdicionarArquivo(Banco, u"BANCO/BANCO.FDB"_s, Adiado);
        QCOMPARE(Esperas, 1);
        QCOMPARE(W.AlteradaNaLeitura(), crescer > 0);
        W.DefinirNivel(TZipWriter::KNivelPadrao);
        W.AdicionarArquivo(Arquivo(u"depois.txt"_s, Depois), u"depois.txt"_s);
        W.Fechar();

        const QByteArray Esperado = NovoInicio + Original.mid(TamInicio) + Acrescimo;
        if (alterarResto == 0)
            QVERIFY(Esperado == Ler(Banco));
        QCOMPARE(W.QtdEntradas(), 3);
        QCOMPARE(W.BytesOriginais(), Antes.size() + Esperado.size() + Depois.size());
        QCOMPARE(Gravadas.size(), size_t(3));
        QCOMPARE(Gravadas[1].Original, Esperado.size());
        // Read in order (and hashed) only when nothing came ahead of the first bytes.
        QCOMPARE(Gravadas[1].Hash.has_value(), tamanho <= inicio);
        QVERIFY(Gravadas[2].Hash.has_value());

        const QString Zip = Caminho(u"a.zip"_s);
        ConferirLeitores(Zip);
        const TResultado Python = Rodar(u"/usr/bin/python3"_s, {u"-c"_s, KScriptPython, Zip, Caminho(u"py"_s)});
        QVERIFY2(Python.Codigo == 0, Python.Saida.right(2000).constData());
        const QJsonArray Info = QJsonDocument::fromJson(Python.Saida).array();
        QCOMPARE(Info.size(), 3);
        QCOMPARE(Info[1][0].toString(), u"BANCO/BANCO.FDB"_s);
        QCOMPARE(Info[1][1].toInteger(), Esperado.size());
        QCOMPARE(Info[1][2].toInteger(), Gravadas[1].Comprimido);
        QCOMPARE(Info[1][3].toInt(), 8);
        QVERIFY(Ler(Caminho(u"py/BANCO/BANCO.FDB"_s)) == Esperado);
        QVERIFY(Ler(Caminho(u"py/depois.txt"_s)) == Depois);
        const TResultado Unzip = Rodar(u"unzip"_s, {u"-p"_s, Zip, u"BANCO/BANCO.FDB"_s});
        QCOMPARE(Unzip.Codigo, 0);
        QVERIFY(Unzip.Saida == Esperado);
        const TResultado SeteZip = Rodar(u"7z"_s, {u"x"_s, u"-o"_s + Caminho(u"7z"_s), Zip});
        QVERIFY2(SeteZip.Codigo == 0, SeteZip.Saida.right(2000).constData());
        QVERIFY(Ler(Caminho(u"7z/BANCO/BANCO.FDB"_s)) == Esperado);
        // Only the first bytes are stored as they are: text past them is compressed.
        if (!aleatorio && tamanho > 4 * inicio)
            QVERIFY2(Gravadas[1].Comprimido < Esperado.size() / 2, qPrintable(QString::number(Gravadas[1].Comprimido)));
    }

    // A failure before, in or after the wait leaves the archive exactly as if
    // the file had not been tried; the exception reaches the caller as it
    // was thrown, and the next entries go on.
    void falhaNaoDeixaEntrada_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<qint64>("tamanho");
        QTest::newRow("espera lança") << u"lança"_s << qint64(3 << 20);
        // Past the data kept in flight: most of the entry is on disk by then.
        QTest::newRow("espera lança depois de gravar o resto") << u"lança"_s << qint64(40 << 20);
        QTest::newRow("espera lança, arquivo menor que o início") << u"lança"_s << qint64(5000);
        QTest::newRow("apagado na espera") << u"apagado"_s << qint64(3 << 20);
        QTest::newRow("encolhe abaixo do início na espera") << u"encolhe"_s << qint64(3 << 20);
        QTest::newRow("interrompido na espera") << u"interrompido"_s << qint64(3 << 20);
        QTest::newRow("interrompido antes") << u"interrompido antes"_s << qint64(3 << 20);
    }
    void falhaNaoDeixaEntrada()
    {
        QFETCH(QString, caso);
        QFETCH(qint64, tamanho);
        const QList<QPair<QString, QByteArray>> Bons = {
            {u"antes.txt"_s, TextoDeNotas(30000, 6)},
            {u"depois.bin"_s, TextoDeNotas((2 << 20) + 5, 7)},
        };
        const QString Banco = Arquivo(u"BANCO.FDB"_s, TextoDeNotas(tamanho, 8));
        std::atomic<bool> Parar{false};
        int Esperas = 0;
        TZipWriter::TInicioAdiado Adiado;
        Adiado.Tamanho = 65536;
        Adiado.Aguardar = [&] {
            ++Esperas;
            if (caso == u"lança"_s)
                throw std::runtime_error("o dump falhou");
            if (caso == u"apagado"_s)
                QFile::remove(Banco);
            if (caso == u"encolhe"_s)
                QFile::resize(Banco, 1000);
            Parar = caso == u"interrompido"_s;
        };

        TZipWriter W;
        W.DefinirInterrupcao(&Parar);
        W.Criar(Caminho(u"com-falha.zip"_s));
        W.AdicionarArquivo(Arquivo(Bons[0].first, Bons[0].second), Bons[0].first);
        Parar = caso == u"interrompido antes"_s;
        try {
            W.AdicionarArquivo(Banco, u"BANCO/BANCO.FDB"_s, Adiado);
            QFAIL("a falha não foi lançada");
        } catch (const std::runtime_error &E) {
            QCOMPARE(caso, u"lança"_s);
            QCOMPARE(QByteArray(E.what()), QByteArray("o dump falhou"));
        } catch (const EZipInterrompido &) {
            QVERIFY(caso.startsWith(u"interrompido"_s));
        } catch (const EErroArquivo &E) {
            QVERIFY2(caso == u"apagado"_s || caso == u"encolhe"_s, qPrintable(E.Mensagem()));
            QVERIFY2(E.Mensagem().contains(Banco), qPrintable(E.Mensagem()));
        }
        QCOMPARE(Esperas, caso == u"interrompido antes"_s ? 0 : 1);
        QVERIFY(!W.Inutilizado());
        W.DefinirInterrupcao(nullptr);
        W.AdicionarArquivo(Arquivo(Bons[1].first, Bons[1].second), Bons[1].first);
        W.Fechar();
        QCOMPARE(W.QtdEntradas(), 2);

        TZipWriter Sem;
        Sem.Criar(Caminho(u"sem-falha.zip"_s));
        for (const auto &[Nome, Conteudo] : Bons)
            Sem.AdicionarArquivo(Caminho(Nome), Nome);
        Sem.Fechar();
        QVERIFY(Ler(Caminho(u"com-falha.zip"_s)) == Ler(Caminho(u"sem-falha.zip"_s)));
        const TResultado Unzip = Rodar(u"unzip"_s, {u"-t"_s, Caminho(u"com-falha.zip"_s)});
        QVERIFY2(Unzip.Codigo == 0, Unzip.Saida.constData());
    }

    // In an encrypted archive the first bytes, encrypted from the start of
    // the key stream, and the rest, encrypted as written from where the room
    // ends, make one entry that 7-Zip and our verification open with the
    // password; its code covers both parts in order: a byte changed in
    // either fails it. Rooms that end inside a counter block and on its edge.
    void arquivoCifrado_data()
    {
        QTest::addColumn<qint64>("tamanho");
        QTest::addColumn<qint64>("inicio");
        QTest::newRow("vários MiB") << qint64((5 << 20) + 777) << qint64(65536);
        QTest::newRow("quatro blocos guardados") << qint64(2 << 20) << qint64(200000);
        QTest::newRow("sala do tamanho de blocos do AES") << qint64(300000) << qint64(65531);
        QTest::newRow("um byte além do início") << qint64(65537) << qint64(65536);
    }
    void arquivoCifrado()
    {
        QFETCH(qint64, tamanho);
        QFETCH(qint64, inicio);
        const QString Senha = u"segredo çã"_s;
        const QByteArray Original = TextoDeNotas(tamanho, 9);
        const QString Banco = Arquivo(u"BANCO.FDB"_s, Original);
        const QByteArray NovoInicio = BytesAleatorios(inicio, 10);
        const QByteArray Depois = TextoDeNotas(100000, 11);
        int Esperas = 0;
        const TZipWriter::TInicioAdiado Adiado{inicio, [&] {
                                                   ++Esperas;
                                                   Sobrescrever(Banco, 0, NovoInicio);
                                               }};
        const QString Zip = Caminho(u"cifrado.zip"_s);
        TZipWriter W;
        W.DefinirSenha(Senha);
        W.Criar(Zip);
        W.AdicionarArquivo(Arquivo(u"antes.txt"_s, TextoDeNotas(5000, 12)), u"antes.txt"_s);
        W.AdicionarArquivo(Banco, u"BANCO/BANCO.FDB"_s, Adiado);
        W.AdicionarArquivo(Arquivo(u"depois.txt"_s, Depois), u"depois.txt"_s);
        W.Fechar();
        QCOMPARE(Esperas, 1);
        const QByteArray Esperado = NovoInicio + Original.mid(inicio);

        TZipVerificador::VerificarCompleto(Zip, nullptr, Senha);
        try {
            TZipVerificador::VerificarCompleto(Zip, nullptr, u"outra"_s);
            QFAIL("outra senha aceita");
        } catch (const EErroArquivo &E) {
            QCOMPARE(E.Mensagem(), u"Senha incorreta para cifrado.zip"_s);
        }
        const TResultado SeteZip = Rodar(u"7z"_s, {u"x"_s, u"-p"_s + Senha, u"-o"_s + Caminho(u"7z"_s), Zip});
        QVERIFY2(SeteZip.Codigo == 0, SeteZip.Saida.right(2000).constData());
        QVERIFY(Ler(Caminho(u"7z/BANCO/BANCO.FDB"_s)) == Esperado);
        QVERIFY(Ler(Caminho(u"7z/depois.txt"_s)) == Depois);

        // The entry's data: its local header holds the name and the extras.
        const QByteArray Bytes = Ler(Zip);
        const qsizetype Nome = Bytes.indexOf("BANCO/BANCO.FDB");
        QVERIFY(Nome > 0);
        const qsizetype Dados = Nome + 15 + qsizetype(quint8(Bytes[Nome - 2]) | quint8(Bytes[Nome - 1]) << 8);
        // Inside the first bytes (after salt and check value) and inside the
        // rest (after the room: the first bytes and 5 bytes per stored block).
        const qsizetype Sala = inicio + 5 * ((inicio + 65534) / 65535);
        const qsizetype NoResto = tamanho - inicio > 100000 ? 5000 : 1;
        for (const qsizetype Pos : {Dados + 18 + 1000, Dados + 18 + Sala + NoResto}) {
            const QString Copia = Caminho(u"alterado-%1.zip"_s.arg(Pos));
            QVERIFY(QFile::copy(Zip, Copia));
            Sobrescrever(Copia, Pos, QByteArray(1, char(Bytes[Pos] ^ 0x10)));
            try {
                TZipVerificador::VerificarCompleto(Copia, nullptr, Senha);
                QFAIL(qPrintable(u"byte alterado em %1 não percebido"_s.arg(Pos)));
            } catch (const EErroArquivo &E) {
                QVERIFY2(QString::fromUtf8(E.what()).contains(u"BANCO/BANCO.FDB"_s), E.what());
            }
            QVERIFY(Rodar(u"7z"_s, {u"t"_s, u"-p"_s + Senha, Copia}).Codigo != 0);
        }
    }
};

QTEST_GUILESS_MAIN(TstZipInicioAdiado)
#include "tst_zipinicioadiado.moc"
