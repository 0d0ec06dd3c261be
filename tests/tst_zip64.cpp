#include "support/ComandoTeste.h"
#include "engine/zip/ZipVerificador.h"
#include "engine/zip/ZipWriter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 K4GiB = qint64(1) << 32;

// testzip() reads every entry and checks its CRC; then name, size and offset
// of every entry, and whether each one carries a ZIP64 extra field.
const QString KScriptPython = uR"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
ruim = z.testzip()
if ruim is not None:
    print("CRC errado:", ruim); sys.exit(1)
print(json.dumps([[i.filename, i.file_size, i.header_offset, i.extract_version,
                   z.read(i).decode() if i.file_size < 100 else ""] for i in z.infolist()]))
)"_s;

// Independent readers: each must read the whole archive without complaint.
void ConferirComLeitores(const QString &AZip)
{
    const TResultado Unzip = Rodar(u"unzip"_s, {u"-tqq"_s, AZip});
    QVERIFY2(Unzip.Codigo == 0, Unzip.Saida.right(2000).constData());
    const TResultado SeteZip = Rodar(u"7z"_s, {u"t"_s, AZip});
    QVERIFY2(SeteZip.Codigo == 0, SeteZip.Saida.right(2000).constData());
    QVERIFY2(!SeteZip.Saida.contains("Warnings"), SeteZip.Saida.right(2000).constData());
    TZipVerificador::Verificar(AZip);
}

QJsonArray InfoPython(const QString &AZip)
{
    const TResultado R = Rodar(u"/usr/bin/python3"_s, {u"-c"_s, KScriptPython, AZip});
    if (R.Codigo != 0)
        qWarning("%s", R.Saida.right(2000).constData());
    return QJsonDocument::fromJson(R.Saida).array();
}

bool TemRegistrosZip64(const QString &AZip)
{
    QFile F(AZip);
    if (!F.open(QIODevice::ReadOnly) || !F.seek(F.size() - 22 - 20))
        return false;
    return F.read(4) == QByteArray("PK\x06\x07", 4);
}

// A program's output as the archive sees it: a sequential device of
// ATamanho bytes (a repeating pattern) handed over in uneven pieces.
class TFluxoTeste : public QIODevice
{
public:
    explicit TFluxoTeste(qint64 ATamanho) : FResta(ATamanho) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *AData, qint64 AMax) override
    {
        const qint64 N = std::min({AMax, FResta, qint64(65536 + (FPos % 7) * 1000)});
        for (qint64 I = 0; I < N; ++I)
            AData[I] = char(((FPos + I) / 4096) % 251);
        FPos += N;
        FResta -= N;
        return N;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 FResta = 0;
    qint64 FPos = 0;
};

} // namespace

class TstZip64 : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FDir;

    QString Arquivo(const QString &ANome, const QByteArray &AConteudo)
    {
        QFile F(FDir.filePath(ANome));
        if (!F.open(QIODevice::WriteOnly) || F.write(AConteudo) != AConteudo.size())
            qFatal("não foi possível criar o arquivo de teste");
        return F.fileName();
    }

private slots:
    // One entry larger than 4 GiB (a sparse file: zeros compress fast), and
    // entries and a central directory that start past the 4 GiB offset (a
    // hole in the archive puts them there without writing gigabytes).
    void entradaEOffsetAlemDe4GiB()
    {
        const QString Grande = FDir.filePath(u"grande.fdb"_s);
        {
            QFile F(Grande);
            QVERIFY(F.open(QIODevice::WriteOnly) && F.resize(qint64(4200) << 20));
        }
        const QByteArray TextoPequeno = "primeiro arquivo\n";
        const QByteArray TextoDepois = u"depois da lacuna ção\n"_s.toUtf8();
        const QString Pequeno = Arquivo(u"pequeno.txt"_s, TextoPequeno);
        const QString Depois = Arquivo(u"depois.txt"_s, TextoDepois);
        const QString Zip = FDir.filePath(u"grande.zip"_s);

        class TZipWriterComLacuna : public TZipWriter
        {
        public:
            using TZipWriter::SaltarSaida;
        } W;
        W.Criar(Zip);
        W.AdicionarArquivo(Pequeno, u"pequeno.txt"_s);
        W.AdicionarArquivo(Grande, u"dados/grande.fdb"_s);
        W.SaltarSaida(K4GiB);
        W.AdicionarArquivo(Depois, u"depois ç.txt"_s);
        W.Fechar();
        QCOMPARE(W.BytesOriginais(), (qint64(4200) << 20) + TextoPequeno.size() + TextoDepois.size());
        QVERIFY(TemRegistrosZip64(Zip));

        ConferirComLeitores(Zip);
        const QJsonArray Info = InfoPython(Zip);
        QCOMPARE(Info.size(), 3);
        QCOMPARE(Info[0][0].toString(), u"pequeno.txt"_s);
        QCOMPARE(Info[0][4].toString(), u"primeiro arquivo\n"_s);
        QCOMPARE(Info[1][1].toInteger(), qint64(4200) << 20);
        QCOMPARE(Info[1][3].toInt(), 45);
        QVERIFY(Info[2][2].toInteger() > K4GiB);
        QCOMPARE(Info[2][0].toString(), u"depois ç.txt"_s);
        QCOMPARE(Info[2][4].toString(), u"depois da lacuna ção\n"_s);
        QCOMPARE(Info[2][3].toInt(), 45);
    }

    // A database copy past 4 GiB whose header page is written during the
    // wait: the sizes completed in the local header are 64-bit and the CRC
    // joins the first bytes to a rest of several GiB.
    void entradaComInicioAdiadoAlemDe4GiB()
    {
        // A minute or more: run on request, as the other second cases past 4 GiB.
        if (qEnvironmentVariableIntValue("LUMIVO_TESTES_LONGOS") != 1)
            QSKIP("teste longo: defina LUMIVO_TESTES_LONGOS=1");
        const qint64 Tamanho = qint64(4200) << 20;
        const QString Grande = FDir.filePath(u"adiado.fdb"_s);
        {
            QFile F(Grande);
            QVERIFY(F.open(QIODevice::WriteOnly) && F.resize(Tamanho));
            QVERIFY(F.seek(Tamanho - 6) && F.write("final", 5) == 5);
        }
        const QByteArray Cabecalho = "pagina de cabecalho corrigida";
        TZipWriter::TInicioAdiado Adiado;
        Adiado.Tamanho = 65536;
        Adiado.Aguardar = [&] {
            QFile F(Grande);
            if (!F.open(QIODevice::ReadWrite) || F.write(Cabecalho) != Cabecalho.size())
                throw std::runtime_error("não foi possível gravar o cabeçalho");
        };
        const QString Zip = FDir.filePath(u"adiado.zip"_s);
        TZipWriter W;
        W.Criar(Zip);
        W.AdicionarArquivo(Arquivo(u"antes.txt"_s, "antes\n"), u"antes.txt"_s);
        W.AdicionarArquivo(Grande, u"BANCO/adiado.fdb"_s, Adiado);
        W.AdicionarArquivo(Arquivo(u"depois.txt"_s, "depois\n"), u"depois.txt"_s);
        W.Fechar();
        QCOMPARE(W.BytesOriginais(), Tamanho + 13);

        ConferirComLeitores(Zip);
        const QJsonArray Info = InfoPython(Zip);
        QCOMPARE(Info.size(), 3);
        QCOMPARE(Info[1][1].toInteger(), Tamanho);
        QCOMPARE(Info[1][3].toInt(), 45);
        QCOMPARE(Info[2][4].toString(), u"depois\n"_s);
        const TResultado Inicio = Rodar(u"/bin/sh"_s, {u"-c"_s, u"unzip -p \"$1\" BANCO/adiado.fdb | head -c 40"_s, u"sh"_s, Zip});
        QCOMPARE(Inicio.Saida, Cabecalho + QByteArray(40 - Cabecalho.size(), '\0'));
    }

    // An encrypted entry larger than 4 GiB: 7-Zip tests it with the
    // password, libarchive gives back the same bytes, our full verification
    // decrypts and authenticates it.
    void entradaCifradaAlemDe4GiB()
    {
        // Minutes on a busy machine: run on request (LUMIVO_TESTES_LONGOS=1).
        if (qEnvironmentVariableIntValue("LUMIVO_TESTES_LONGOS") != 1)
            QSKIP("teste longo: defina LUMIVO_TESTES_LONGOS=1");
        const QString Grande = FDir.filePath(u"grande-cifrado.fdb"_s);
        {
            QFile F(Grande);
            QVERIFY(F.open(QIODevice::WriteOnly) && F.resize(qint64(4200) << 20));
            QVERIFY(F.seek((qint64(4200) << 20) - 6) && F.write("final", 5) == 5);
        }
        const QString Zip = FDir.filePath(u"grande-cifrado.zip"_s);
        const QString Senha = u"senha-zip64"_s;
        TZipWriter W;
        W.DefinirSenha(Senha);
        W.Criar(Zip);
        W.AdicionarArquivo(Arquivo(u"antes.txt"_s, "antes\n"), u"antes.txt"_s);
        W.AdicionarArquivo(Grande, u"BANCO/grande.fdb"_s);
        W.Fechar();
        QVERIFY(QFileInfo(Zip).size() < K4GiB);

        TZipVerificador::VerificarCompleto(Zip, nullptr, Senha);
        const TResultado SeteZip = Rodar(u"7z"_s, {u"t"_s, u"-p"_s + Senha, Zip});
        QVERIFY2(SeteZip.Codigo == 0, SeteZip.Saida.right(2000).constData());
        const TResultado Bsdtar = Rodar(u"/bin/sh"_s, {u"-c"_s, u"bsdtar -xOf \"$1\" --passphrase \"$2\" BANCO/grande.fdb | cmp - \"$3\""_s,
                                                      u"sh"_s, Zip, Senha, Grande});
        QVERIFY2(Bsdtar.Codigo == 0, Bsdtar.Saida.right(2000).constData());
    }

    // An entry from a stream of unknown size between two files: its local
    // header reserves the ZIP64 sizes, completed at the end; plain and
    // encrypted, every reader agrees on its size and contents.
    void entradaDeFluxo_data()
    {
        QTest::addColumn<QString>("senha");
        QTest::newRow("simples") << QString();
        QTest::newRow("cifrada") << u"senha-fluxo"_s;
    }
    void entradaDeFluxo()
    {
        QFETCH(QString, senha);
        constexpr qint64 KTamanho = 3 * 1048576 + 12345;
        const QString Zip = FDir.filePath(u"fluxo.zip"_s);
        TZipWriter W;
        W.DefinirSenha(senha);
        W.Criar(Zip);
        W.AdicionarArquivo(Arquivo(u"antes.txt"_s, "antes\n"), u"antes.txt"_s);
        TFluxoTeste Fluxo(KTamanho);
        W.AdicionarFluxo(Fluxo, u"LumivoGBak_2025-01-01_10-00-00.fbk"_s, QDateTime::currentDateTime());
        W.AdicionarArquivo(Arquivo(u"depois.txt"_s, "depois\n"), u"depois.txt"_s);
        W.Fechar();
        QCOMPARE(W.BytesOriginais(), KTamanho + 13);

        TZipVerificador::VerificarCompleto(Zip, nullptr, senha);
        if (!senha.isEmpty()) {
            const TResultado SeteZip = Rodar(u"7z"_s, {u"t"_s, u"-p"_s + senha, Zip});
            QVERIFY2(SeteZip.Codigo == 0, SeteZip.Saida.right(2000).constData());
            return;
        }
        ConferirComLeitores(Zip);
        const QJsonArray Info = InfoPython(Zip);
        QCOMPARE(Info.size(), 3);
        QCOMPARE(Info[1][0].toString(), u"LumivoGBak_2025-01-01_10-00-00.fbk"_s);
        QCOMPARE(Info[1][1].toInteger(), KTamanho);
        QCOMPARE(Info[1][3].toInt(), 45);
        QCOMPARE(Info[2][4].toString(), u"depois\n"_s);
        TFluxoTeste Esperado(KTamanho);
        const TResultado Conteudo = Rodar(u"unzip"_s, {u"-p"_s, Zip, u"LumivoGBak_2025-01-01_10-00-00.fbk"_s});
        QVERIFY(Conteudo.Saida == Esperado.readAll());
    }

    // A stream past 4 GiB (zeros compress fast, still minutes on a busy
    // machine): the sizes completed in the local header are 64-bit.
    void entradaDeFluxoAlemDe4GiB()
    {
        if (qEnvironmentVariableIntValue("LUMIVO_TESTES_LONGOS") != 1)
            QSKIP("teste longo: defina LUMIVO_TESTES_LONGOS=1");
        const QString Zero = FDir.filePath(u"zeros.bin"_s);
        {
            QFile F(Zero);
            QVERIFY(F.open(QIODevice::WriteOnly) && F.resize(qint64(4200) << 20));
        }
        QFile Fluxo(Zero);
        QVERIFY(Fluxo.open(QIODevice::ReadOnly));
        const QString Zip = FDir.filePath(u"fluxo-grande.zip"_s);
        TZipWriter W;
        W.Criar(Zip);
        W.AdicionarFluxo(Fluxo, u"grande.fbk"_s, QDateTime::currentDateTime());
        W.Fechar();
        ConferirComLeitores(Zip);
        const QJsonArray Info = InfoPython(Zip);
        QCOMPARE(Info.size(), 1);
        QCOMPARE(Info[0][1].toInteger(), qint64(4200) << 20);
    }

    // More entries than the end record can count.
    void maisDe65535Entradas()
    {
        const QString Fonte = Arquivo(u"nota.xml"_s, "<nota>1</nota>\n");
        const QString Zip = FDir.filePath(u"muitas.zip"_s);
        constexpr int KQtd = 65600;
        TZipWriter W;
        W.Criar(Zip);
        for (int I = 0; I < KQtd; ++I)
            W.AdicionarArquivo(Fonte, u"NFE/%1/%2.xml"_s.arg(I / 1000).arg(I));
        W.Fechar();
        QCOMPARE(W.QtdEntradas(), KQtd);
        QVERIFY(TemRegistrosZip64(Zip));

        ConferirComLeitores(Zip);
        const QJsonArray Info = InfoPython(Zip);
        QCOMPARE(Info.size(), KQtd);
        QCOMPARE(Info[KQtd - 1][0].toString(), u"NFE/65/65599.xml"_s);
        QCOMPARE(Info[KQtd - 1][3].toInt(), 20); // the entries themselves need no ZIP64
    }
};

QTEST_GUILESS_MAIN(TstZip64)
#include "tst_zip64.moc"
