/*
 * Checks the password encryption of ZIP archives from the inside out: first the key derivation,
 * then the cipher and its authentication code, then whole archives on disk. The lower layers are
 * compared with fixed answers and with a Python and openssl computation run beside the test. For
 * the archives, a shared set of files is packed with TZipWriter, and the result is read back by
 * Python, 7-Zip, bsdtar and TZipVerificador. The damage tests rewrite a finished archive in place
 * and expect both TZipVerificador and 7-Zip to refuse it. Each test works in its own temporary
 * folder, which the path helpers share.
 */
#include "support/ArquivosTeste.h"
#include "support/ComandoTeste.h"
#include "engine/zip/Pbkdf2Sha1.h"
#include "engine/zip/ZipAes.h"
#include "engine/zip/ZipVerificador.h"
#include "engine/zip/ZipWriter.h"
#include "util/ErroLumivo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Mixed case matters here: one of the wrong passwords tried on the extractors differs from this
// one only in its capitals.
const QString KSenha = u"Cofre#2024-Lumivo"_s;

// Reference of the scheme written from its description, independent of the
// program: PBKDF2 from hashlib, AES-256 of each counter block by the openssl
// command (ECB, one block per counter: the counter is a 16-byte
// little-endian number from 1), XOR, then HMAC-SHA1 of the encrypted bytes.
// Prints the 66 derived bytes, the encrypted data and the 10-byte code.
const QString KReferencia = uR"(
import hashlib, hmac, json, subprocess, sys
senha, sal, dados = sys.argv[1].encode(), bytes.fromhex(sys.argv[2]), open(sys.argv[3], "rb").read()
chaves = hashlib.pbkdf2_hmac("sha1", senha, sal, 1000, 66)
n = (len(dados) + 15) // 16
contadores = b"".join((i + 1).to_bytes(16, "little") for i in range(n))
fluxo = subprocess.run(["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", chaves[:32].hex()],
                       input=contadores, capture_output=True, check=True).stdout
cifrado = bytes(a ^ b for a, b in zip(dados, fluxo))
codigo = hmac.new(chaves[32:64], cifrado, hashlib.sha1).digest()[:10]
print(json.dumps({"chaves": chaves.hex(), "cifrado": cifrado.hex(), "codigo": codigo.hex()}))
)"_s;

// The directory fields Python's zipfile reads (it cannot decrypt AES).
const QString KCampos = uR"(
import json, sys, zipfile
print(json.dumps([{"nome": i.filename, "flag": i.flag_bits, "metodo": i.compress_type, "crc": i.CRC,
                   "versao": i.extract_version, "extra": i.extra.hex(), "tamanho": i.file_size,
                   "comprimido": i.compress_size} for i in zipfile.ZipFile(sys.argv[1]).infolist()]))
)"_s;

// Comparing digests keeps a failure message at 64 characters where the contents may be several
// MiB.
QByteArray Sha256(const QByteArray &ADados)
{
    return QCryptographicHash::hash(ADados, QCryptographicHash::Sha256).toHex();
}

// Runs the reference script on the same password, salt and data. The salt travels as hex and the
// data as a file path, since raw bytes do not fit in a command line. The script encodes the
// password in UTF-8, so the caller must hand toUtf8() bytes to the code under test.
QJsonObject Referencia(const QString &ASenha, const QByteArray &ASal, const QString &AArquivoDados)
{
    const TResultado R = Rodar(u"/usr/bin/python3"_s, {u"-c"_s, KReferencia, ASenha, QString::fromLatin1(ASal.toHex()),
                                                       AArquivoDados});
    // The output of a failed script is logged and still parsed: text that is not JSON yields an
    // empty object, which the caller has to test for.
    if (R.Codigo != 0)
        qWarning("%s", R.Saida.constData());
    return QJsonDocument::fromJson(R.Saida).object();
}

using TDano = std::function<void(QByteArray &)>;

} // namespace

// Qt Test runs init() and cleanup() around every data row too, so no row sees the files of
// another, and names such as a.zip can be reused.
class TstZipCifrado : public QObject
{
    Q_OBJECT

private:
    // Owned here, and valid only between init() and cleanup(). Deleting it removes the folder with
    // all the test's files.
    QTemporaryDir *FDir = nullptr;

    QString Caminho(const QString &ARelativo) const { return FDir->filePath(ARelativo); }

    // Writes a file under the temporary folder and returns its full path. A failure aborts the
    // whole program, because a test with incomplete input would prove nothing.
    QString Gravar(const QString &ARelativo, const QByteArray &AConteudo)
    {
        const QString C = Caminho(ARelativo);
        // QFile does not create folders, and names such as "NFe/nota ção.xml" need one.
        QDir().mkpath(QFileInfo(C).absolutePath());
        QFile F(C);
        if (!F.open(QIODevice::WriteOnly) || F.write(AConteudo) != AConteudo.size())
            qFatal("não foi possível criar o arquivo de teste");
        // The file is closed by its destructor on return, so the contents are flushed before the
        // caller uses the path.
        return C;
    }

    // Small files (a whole file in one block, encrypted by a worker), files
    // of several 1 MiB blocks (encrypted as they are written), an empty
    // one, names with accents.
    static QList<QPair<QString, QByteArray>> Conjunto()
    {
        // The sizes sit around the 1 MiB block: (3 << 20) + 333 makes three full blocks and one of
        // 333 bytes, (1 << 20) + 17 leaves a second block of 17 bytes, and 1 << 20 fills one
        // exactly. The order matters as well: camposDoDiretorio matches directory entries to this
        // list by index.
        return {
            {u"vazio.txt"_s, QByteArray()},
            {u"um.txt"_s, "x"},
            {u"NFe/nota ção.xml"_s, TextoDeNotas(20000, 1)},
            {u"BANCO/dados.fdb"_s, TextoDeNotas((3 << 20) + 333, 2)},
            {u"fotos/aleatorio.jpg"_s, BytesAleatorios((1 << 20) + 17, 3)},
            {u"bloco-exato.bin"_s, TextoDeNotas(1 << 20, 4)},
        };
    }

    // Packs the files in list order and returns the path of the archive. The password is set
    // before the archive is created, so it covers all entries; a null QString gives a plain
    // archive.
    QString Compactar(const QString &AZip, const QList<QPair<QString, QByteArray>> &AArquivos,
                      const QString &ASenha = KSenha)
    {
        TZipWriter W(2);
        W.DefinirSenha(ASenha);
        W.Criar(Caminho(AZip));
        // The source lies under origem/, but the entry gets the bare name, so extracted paths can
        // be compared with the list directly.
        for (const auto &[Nome, Conteudo] : AArquivos)
            W.AdicionarArquivo(Gravar(u"origem/"_s + Nome, Conteudo), Nome);
        // The callers read the archive from disk at once, so it has to be complete before its path
        // is returned.
        W.Fechar();
        return Caminho(AZip);
    }

    // A file that cannot be opened and an empty one both give an empty array. A caller that must
    // tell them apart has to check existence first.
    static QByteArray Ler(const QString &ACaminho)
    {
        QFile F(ACaminho);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
    }

    // Loads the whole archive, lets ADano edit the bytes in memory and writes them back. The file
    // is truncated on opening, so a buffer that ADano shortened also shortens the archive.
    static void Danificar(const QString &AZip, const TDano &ADano)
    {
        QByteArray Bytes = Ler(AZip);
        ADano(Bytes);
        QFile F(AZip);
        if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate) || F.write(Bytes) != Bytes.size())
            qFatal("não foi possível gravar o arquivo de teste");
    }

    // Where the stored data (salt first) of the entry starts.
    static qsizetype InicioDados(const QByteArray &AZip, const QByteArray &ANome)
    {
        // A local header has 30 fixed bytes and then the name, so the header starts 30 bytes
        // before the name. The first match is wanted, as the directory repeats the name later. A
        // missing name gives -1 - 30 = -31, caught below, and the signature check catches a match
        // that is not in a header.
        const qsizetype Local = AZip.indexOf(ANome) - 30;
        // ZIP numbers are little-endian. The cast to quint8 comes first because char may be
        // signed, and a byte of 0x80 or more would otherwise turn negative.
        const auto Le16 = [&](qsizetype P) { return qsizetype(quint8(AZip[P])) | (qsizetype(quint8(AZip[P + 1])) << 8); };
        if (Local < 0 || AZip.mid(Local, 4) != QByteArray("PK\x03\x04", 4))
            qFatal("cabeçalho local não encontrado");
        // Offsets 26 and 28 hold the lengths of the name and of the extra field. With a 5-byte
        // name and 11 bytes of extra, the data starts 30 + 5 + 11 = 46 bytes after the header.
        return Local + 30 + Le16(Local + 26) + Le16(Local + 28);
    }

    static QByteArray Hex(const std::array<unsigned char, 32> &A) { return QByteArray(reinterpret_cast<const char *>(A.data()), 32).toHex(); }

private slots:
    void init() { FDir = new QTemporaryDir(); }
    void cleanup()
    {
        delete FDir;
        FDir = nullptr;
    }

    // The key derivation against known answers (RFC 6070's, and others
    // computed by Python's hashlib.pbkdf2_hmac), by both ways of computing
    // it: the one a processor with SHA instructions takes and OpenSSL's.
    void derivacaoConhecida_data()
    {
        // The length of the expected value also decides how many bytes are derived, so a row tests
        // the output length as well as the contents.
        QTest::addColumn<QByteArray>("senha");
        QTest::addColumn<QByteArray>("sal");
        QTest::addColumn<int>("iteracoes");
        QTest::addColumn<QByteArray>("esperado");
        QTest::newRow("rfc 1 iteração") << QByteArray::fromHex("70617373776f7264") << QByteArray::fromHex(
            "73616c74")
                             << 1 << QByteArray::fromHex("0c60c80f961f0e71f3a9b524af6012062fe037a6");
        QTest::newRow("rfc 2 iterações") << QByteArray::fromHex("70617373776f7264") << QByteArray::fromHex(
            "73616c74")
                             << 2 << QByteArray::fromHex("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
        QTest::newRow("rfc 4096 iterações") << QByteArray::fromHex("70617373776f7264") << QByteArray::fromHex(
            "73616c74")
                             << 4096 << QByteArray::fromHex("4b007901b765489abead49d926f721d065a429c1");
        // 25 bytes of output need two SHA-1 results of 20 bytes, the second cut to 5.
        QTest::newRow("rfc sal longo") << QByteArray::fromHex("70617373776f726450415353574f524470617373776f7264") << QByteArray::fromHex(
            "73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74")
                             << 4096 << QByteArray::fromHex("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
        // An entry takes 66 bytes: 32 for AES, 32 for HMAC and 2 to check the password. That is
        // four SHA-1 results, with only 6 bytes used of the last.
        QTest::newRow("chaves de uma entrada") << QByteArray::fromHex("73656e686120636f6d206163656e747561c3a7c3a36f3a20c3a720c3a320c3a9") << QByteArray::fromHex(
            "000102030405060708090a0b0c0d0e0f")
                             << 1000 << QByteArray::fromHex("d925b7a5b493f8019834240cabe78446209adab558abd907eaeb726d2b7653a92de4ad5728faec7fedfa32a88433cacb27391ed7284e7e6e65f6941bf9be3bab0b3a");
        // HMAC replaces a key longer than 64 bytes with its digest, a step that shorter passwords
        // skip.
        QTest::newRow("senha maior que um bloco") << QByteArray::fromHex("6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b") << QByteArray::fromHex(
            "6465666768696a6b6c6d6e6f70717273")
                             << 1000 << QByteArray::fromHex("3b3583acb2c070e0bcbaba7b1029ebbe817815c0597a683238a976400bc5151599c3c507b2b67ec1c207a7fe7a3b42d39ce0493fbaa075419618b73c41b1dba0ea82");
        // 100 bytes are exactly five results of 20, so the last one is used whole.
        QTest::newRow("cinco blocos de saída") << QByteArray::fromHex("616263") << QByteArray::fromHex(
            "000102030405060708090a0b0c0d0e0f")
                             << 3 << QByteArray::fromHex("f00d9de9c2d3bbe7fb9324976d3df79c7492820d93258e7febb0f605b543ca5eba96882213f7c08c781d9c05a99f83de2e890446df0386aad9499a8f5764301f504c86bea0383eaa736fd39b6e880579bb20501f548980dee66c7fe2ddaa8ba056e96c69");
        // The longest salt that still fits one 64-byte SHA-1 block: 51 bytes of salt, 4 of block
        // index, 1 of padding mark and 8 of length make 64.
        QTest::newRow("sal no limite de um bloco") << QByteArray::fromHex("616263") << QByteArray::fromHex(
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132")
                             << 5 << QByteArray::fromHex("dfb6e7a97ffeb65696ff1ce0fdd5b083f55ede62b38176e649ce1fa6e819f036659c3bd188e5a78efba978a0269b03477f8060386168d7ff4a6fb72e5dcb360fc9ca");
        // One byte more than the row above, 52, pushes the padding into a second block.
        QTest::newRow("sal de dois blocos") << QByteArray::fromHex("616263") << QByteArray::fromHex(
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f30313233")
                             << 5 << QByteArray::fromHex("56e4b5de95a0d9a6ac2cc4128d74bc7d943bf124765a8c6ba7ae5bebc8eb6a6f6d28a6e6aeb3e97a396a9728bfdde88a0c651dfaf1afde6d42c99b9c6beb449b7568");
        QTest::newRow("senha vazia") << QByteArray::fromHex("") << QByteArray::fromHex(
            "00000000000000000000000000000000")
                             << 2 << QByteArray::fromHex("746fe491517227cf6028e9eab1b1c96df1b5b950db7163d227331503b321d2a633be8090b3a8c55677879f70396d7156a31654534cf7158212062c25c88e047f6796");
    }
    void derivacaoConhecida()
    {
        QFETCH(QByteArray, senha);
        QFETCH(QByteArray, sal);
        QFETCH(int, iteracoes);
        QFETCH(QByteArray, esperado);
        // Inside the loop this name hides the Caminho() method.
        for (const auto Caminho : {Pbkdf2Sha1::TCaminho::Automatico, Pbkdf2Sha1::TCaminho::OpenSsl}) {
            // Derivar writes into a buffer of the caller, so it needs its full size beforehand.
            QByteArray Saida(esperado.size(), '\0');
            Pbkdf2Sha1::Derivar(senha, reinterpret_cast<const unsigned char *>(sal.constData()), size_t(sal.size()),
                                iteracoes, reinterpret_cast<unsigned char *>(Saida.data()), size_t(Saida.size()),
                                Caminho);
            QCOMPARE(Saida.toHex(), esperado.toHex());
        }
    }

    // The keys, the counter mode and the code agree with the reference,
    // with the data fed in pieces that split counter blocks anywhere.
    void conformeAReferencia_data()
    {
        // The pieces of a row must add up to its size: 1 + 15 + 17 + 4099 + 65536 + 333 = 70001.
        // Of these, 1 and 15 together fill the first counter block, and 17 ends one byte into the
        // third.
        QTest::addColumn<QString>("senha");
        QTest::addColumn<int>("tamanho");
        QTest::addColumn<QList<int>>("pedacos");
        QTest::newRow("um bloco") << u"segredo"_s << 16 << QList<int>{16};
        QTest::newRow("menos que um bloco") << u"a"_s << 5 << QList<int>{5};
        // With no pieces at all, the code is the HMAC of zero bytes and must still match.
        QTest::newRow("vazio") << u"senha longa com espaços e acentuação: ç ã é"_s << 0 << QList<int>{};
        // Past 256 counter blocks: the counter's second byte is in use.
        QTest::newRow("pedaços tortos") << KSenha << 70001 << QList<int>{1, 15, 17, 4099, 65536, 333};
        // 70001 bytes are 4375 full counter blocks and one byte of the next. The result must equal
        // the reference here as it does for the uneven pieces.
        QTest::newRow("um só pedaço grande") << KSenha << 70001 << QList<int>{70001};
        // A password longer than SHA-1's block enters the HMAC hashed.
        QTest::newRow("senha maior que um bloco") << QString(70, u'k') + u"ç"_s << 100 << QList<int>{100};
    }
    void conformeAReferencia()
    {
        QFETCH(QString, senha);
        QFETCH(int, tamanho);
        QFETCH(QList<int>, pedacos);
        const QByteArray Dados = BytesAleatorios(tamanho, 77);
        // The salt is new on each run, so a stored answer could not serve and the reference is
        // computed on the spot.
        const ZipAes::TSal Sal = ZipAes::NovoSal();
        const QByteArray SalBytes(reinterpret_cast<const char *>(Sal.data()), Sal.size());
        const QJsonObject Ref = Referencia(senha, SalBytes, Gravar(u"dados.bin"_s, Dados));
        // Stops here if python or openssl failed; otherwise the comparisons below would blame the
        // cipher for missing fields.
        QVERIFY(!Ref.isEmpty());

        const ZipAes::TChaves Chaves = ZipAes::DerivarChaves(senha.toUtf8(), Sal);
        // Put together in the order of the derivation, AES key, HMAC key, check value, to match
        // the 66 bytes the reference prints as one string.
        const QByteArray Derivado = Hex(Chaves.Aes) + Hex(Chaves.Hmac)
            + QByteArray(reinterpret_cast<const char *>(Chaves.Verificador.data()), 2).toHex();
        QCOMPARE(Derivado, Ref[u"chaves"_s].toString().toLatin1());
        // Asked again (remembered from the first derivation), and with the
        // same salt but another password: each password keeps its own keys.
        const ZipAes::TChaves Outra = ZipAes::DerivarChaves(senha.toUtf8() + "x", Sal);
        // Keys remembered by salt alone would come back equal here.
        QVERIFY(Outra.Aes != Chaves.Aes);
        // Being different is not enough: the derivation that bypasses the memory shows that these
        // are the right keys for the second password.
        QVERIFY(Outra.Aes == ZipAes::DerivarSemGuardar(senha.toUtf8() + "x", Sal).Aes);
        QVERIFY(ZipAes::DerivarChaves(senha.toUtf8(), Sal).Aes == Chaves.Aes);

        // The cipher works in place. Calling data() on this copy detaches it from Dados, which
        // stays intact for the comparison after decryption.
        QByteArray Cifrado = Dados;
        // One object serves the whole stream: it carries the counter position and the running HMAC
        // from call to call, so the pieces have to go in order.
        ZipAes::TCifra Cifra(Chaves);
        qsizetype Pos = 0;
        for (const int P : pedacos) {
            Cifra.Cifrar(reinterpret_cast<unsigned char *>(Cifrado.data()) + Pos, size_t(P));
            Pos += P;
        }
        // Pieces that fell short of the size would leave the tail unencrypted.
        QCOMPARE(Pos, Dados.size());
        QCOMPARE(Cifrado.toHex(), Ref[u"cifrado"_s].toString().toLatin1());
        const ZipAes::TCodigo Codigo = Cifra.Codigo();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(Codigo.data()), Codigo.size()).toHex(),
                 Ref[u"codigo"_s].toString().toLatin1());

        // And back: the same pieces decrypt to the data, with the same code.
        ZipAes::TCifra Volta(Chaves);
        // All the data goes in a single call, whatever the pieces were, so decryption must not
        // depend on where encryption was split. The code covers the encrypted bytes, which means
        // each one has to enter the HMAC before it is overwritten with plain data.
        Volta.Decifrar(reinterpret_cast<unsigned char *>(Cifrado.data()), size_t(Cifrado.size()));
        QCOMPARE(Cifrado, Dados);
        QVERIFY(Volta.Codigo() == Codigo);
    }

    // Every entry: method 99, encrypted flag, version 51, no CRC (AE-2), the
    // 0x9901 field naming AES-256 and deflate, 28 bytes beyond the data.
    void camposDoDiretorio()
    {
        const auto Arquivos = Conjunto();
        const QString Zip = Compactar(u"a.zip"_s, Arquivos);
        const TResultado R = Rodar(u"/usr/bin/python3"_s, {u"-c"_s, KCampos, Zip});
        QVERIFY2(R.Codigo == 0, R.Saida.constData());
        const QJsonArray Info = QJsonDocument::fromJson(R.Saida).array();
        // Checked before the loop, which uses the same index for both lists.
        QCOMPARE(Info.size(), Arquivos.size());
        const QByteArray Zipado = Ler(Zip);
        for (qsizetype I = 0; I < Info.size(); ++I) {
            const QJsonObject E = Info[I].toObject();
            const QString Nome = Arquivos[I].first;
            QCOMPARE(E[u"nome"_s].toString(), Nome);
            QCOMPARE(E[u"metodo"_s].toInt(), 99);
            // Bit 0 of the flags marks an encrypted entry; other bits may be set as well.
            QCOMPARE(E[u"flag"_s].toInt() & 1, 1);
            QCOMPARE(E[u"versao"_s].toInt(), 51);
            QCOMPARE(E[u"crc"_s].toInteger(), 0);
            // The hex follows the byte order of the file, so 0x9901 appears as 0199 and method 8,
            // deflate, as 0800. A substring search is used because other extra fields may stand
            // beside this one. Even the empty file must carry it.
            QVERIFY2(E[u"extra"_s].toString().contains(u"019907000200414503"_s + u"0800"_s), qPrintable(Nome));
            QCOMPARE(E[u"tamanho"_s].toInteger(), Arquivos[I].second.size());
            // The plain text appears nowhere in the archive.
            if (Arquivos[I].second.size() > 100)
                QVERIFY2(!Zipado.contains(Arquivos[I].second.left(64)), qPrintable(Nome));
        }
        // A fresh salt for every entry, also for equal contents.
        const QString Duplo = Compactar(u"duplo.zip"_s, {{u"a.txt"_s, "igual"}, {u"b.txt"_s, "igual"}});
        const QByteArray D = Ler(Duplo);
        // The salt is the first 16 bytes of the stored data. The counter restarts at 1 for each
        // entry, so two entries with the same password and salt would be encrypted with the same
        // key stream.
        QVERIFY(D.mid(InicioDados(D, "a.txt"), 16) != D.mid(InicioDados(D, "b.txt"), 16));
        QVERIFY(TZipVerificador::Cifrado(Duplo));
        QVERIFY(!TZipVerificador::Cifrado(Compactar(u"simples.zip"_s, {{u"a.txt"_s, "x"}}, QString())));
    }

    // 7-Zip and libarchive extract every entry byte for byte with the
    // password and refuse a wrong one.
    void extraidoPorLeitoresIndependentes_data()
    {
        QTest::addColumn<QString>("programa");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<bool>("aceita");
        QTest::newRow("7z") << u"7z"_s << KSenha << true;
        QTest::newRow("bsdtar") << u"bsdtar"_s << KSenha << true;
        // Differs from the right password only in the case of two letters.
        QTest::newRow("7z senha errada") << u"7z"_s << u"cofre#2024-lumivo"_s << false;
        QTest::newRow("bsdtar senha errada") << u"bsdtar"_s << u"outra"_s << false;
    }
    void extraidoPorLeitoresIndependentes()
    {
        QFETCH(QString, programa);
        QFETCH(QString, senha);
        QFETCH(bool, aceita);
        const auto Arquivos = Conjunto();
        const QString Zip = Compactar(u"a.zip"_s, Arquivos);
        const QString Destino = Caminho(u"extraido"_s);
        // bsdtar changes into the folder given with -C, so it has to exist already.
        QDir().mkpath(Destino);
        // 7z takes the password and the folder glued to their switches, while bsdtar takes them as
        // separate arguments. -y answers any question 7z might ask, as nobody is there to reply.
        const QStringList Args = programa == u"7z"_s
            ? QStringList{u"x"_s, u"-y"_s, u"-p"_s + senha, u"-o"_s + Destino, Zip}
            : QStringList{u"-x"_s, u"--passphrase"_s, senha, u"-f"_s, Zip, u"-C"_s, Destino};
        const TResultado R = Rodar(programa, Args);
        if (!aceita) {
            QVERIFY2(R.Codigo != 0, R.Saida.constData());
            // An extractor may leave a partial or garbled file behind, so contents are compared
            // rather than existence. The empty entry is skipped: Ler gives the same empty array
            // for a file that is missing.
            for (const auto &[Nome, Conteudo] : Arquivos)
                if (!Conteudo.isEmpty())
                    QVERIFY2(Sha256(Ler(Destino + u'/' + Nome)) != Sha256(Conteudo), qPrintable(Nome));
            return;
        }
        QVERIFY2(R.Codigo == 0, R.Saida.constData());
        for (const auto &[Nome, Conteudo] : Arquivos) {
            // Without this, a missing vazio.txt would pass the comparison below, since Ler returns
            // empty for it.
            QVERIFY2(QFileInfo::exists(Destino + u'/' + Nome), qPrintable(Nome));
            QCOMPARE(Sha256(Ler(Destino + u'/' + Nome)), Sha256(Conteudo));
        }
    }

    // Our full verification decrypts, authenticates and inflates every
    // entry; the password is checked on its own too.
    void verificacaoComSenha()
    {
        // The error messages expected below quote this file name.
        const QString Zip = Compactar(u"LumivoBackup_20240101_0300.zip"_s, Conjunto());
        // Both verifications report failure by throwing, so simply returning is the success
        // checked here.
        TZipVerificador::Verificar(Zip, KSenha);
        TZipVerificador::VerificarCompleto(Zip, nullptr, KSenha);
        QVERIFY(TZipVerificador::SenhaConfere(Zip, KSenha));
        // SenhaConfere answers false for a wrong or missing password instead of throwing.
        QVERIFY(!TZipVerificador::SenhaConfere(Zip, u"errada"_s));
        QVERIFY(!TZipVerificador::SenhaConfere(Zip, QString()));
        // The structure alone needs no password.
        TZipVerificador::Verificar(Zip);

        // Runs a verification and returns the message of its EErroArquivo, or an empty string if
        // it passed, so a password accepted by mistake fails the comparison. Other exceptions go
        // through.
        const auto Falha = [&](const std::function<void()> &AVerificar) {
            try {
                AVerificar();
            } catch (const EErroArquivo &E) {
                return E.Mensagem();
            }
            return QString();
        };
        QCOMPARE(Falha([&] { TZipVerificador::Verificar(Zip, u"errada"_s); }),
                 u"Senha incorreta para LumivoBackup_20240101_0300.zip"_s);
        QCOMPARE(Falha([&] { TZipVerificador::VerificarCompleto(Zip, nullptr, u"errada"_s); }),
                 u"Senha incorreta para LumivoBackup_20240101_0300.zip"_s);
        // A missing password has its own message, distinct from a wrong one.
        QCOMPARE(Falha([&] { TZipVerificador::VerificarCompleto(Zip); }),
                 u"Senha não informada para LumivoBackup_20240101_0300.zip"_s);
    }

    // One changed byte anywhere in an entry's encrypted data or code fails
    // our verification, naming the entry, and 7-Zip's test; so does a
    // truncated archive.
    void alteracaoDetectada_data()
    {
        QTest::addColumn<QByteArray>("entrada");
        QTest::addColumn<int>("deslocamento"); // from the start of the stored data; negative: from its end
        QTest::addColumn<bool>("codigo"); // the reason must be the authentication code
        // The first 18 bytes are the salt (16) and the check value (2), so 18 + 500 falls in the
        // encrypted data. Here any reason for the failure will do, since a changed byte may break
        // the inflating before the code is compared.
        QTest::newRow("arquivo de um bloco") << QByteArray("NFe/nota ção.xml") << 18 + 500 << false;
        QTest::newRow("meio de arquivo grande") << QByteArray("BANCO/dados.fdb") << 18 + 600000 << false; // its second block
        // The code takes the last 10 bytes, so -11 is the final encrypted byte and -3 lies inside
        // the code.
        QTest::newRow("último byte dos dados") << QByteArray("fotos/aleatorio.jpg") << -11 << true;
        QTest::newRow("código") << QByteArray("BANCO/dados.fdb") << -3 << true;
    }
    void alteracaoDetectada()
    {
        QFETCH(QByteArray, entrada);
        QFETCH(int, deslocamento);
        QFETCH(bool, codigo);
        const auto Arquivos = Conjunto();
        const QString Zip = Compactar(u"a.zip"_s, Arquivos);
        Danificar(Zip, [&](QByteArray &B) {
            const qsizetype Inicio = InicioDados(B, entrada);
            // The end of the stored data: found by the next local header or the directory.
            qsizetype Fim = B.indexOf(QByteArray("PK\x03\x04", 4), Inicio);
            // No local header follows the last entry, so the search above gives -1 and the first
            // directory header marks the end instead.
            const qsizetype Central = B.indexOf(QByteArray("PK\x01\x02", 4), Inicio);
            if (Fim < 0 || (Central >= 0 && Central < Fim))
                Fim = Central;
            QVERIFY(Fim > Inicio);
            const qsizetype Pos = deslocamento >= 0 ? Inicio + deslocamento : Fim + deslocamento;
            // Flipping one bit guarantees a different byte, whatever value was there.
            B[Pos] = char(B[Pos] ^ 0x20);
        });
        try {
            TZipVerificador::VerificarCompleto(Zip, nullptr, KSenha);
            QFAIL("a verificação aceitou o arquivo alterado");
        } catch (const EErroArquivo &E) {
            // The message has to name the damaged entry, so that the user knows which file is
            // affected.
            QVERIFY2(E.Mensagem().contains(QString::fromUtf8(entrada)), qPrintable(E.Mensagem()));
            if (codigo)
                QVERIFY2(E.Mensagem().contains(u"código de autenticação"_s), qPrintable(E.Mensagem()));
        }
        // An outside reader must reject the same archive, which shows that the damage hit data the
        // format protects.
        const TResultado T = Rodar(u"7z"_s, {u"t"_s, u"-p"_s + KSenha, Zip});
        QVERIFY2(T.Codigo != 0, T.Saida.constData());
    }

    void truncadoDetectado()
    {
        const QString Zip = Compactar(u"a.zip"_s, Conjunto());
        // The directory is at the end of a ZIP, so keeping two thirds removes it along with the
        // last of the data.
        Danificar(Zip, [](QByteArray &B) { B.truncate(B.size() * 2 / 3); });
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, TZipVerificador::VerificarCompleto(Zip, nullptr, KSenha));
        QVERIFY(Rodar(u"7z"_s, {u"t"_s, u"-p"_s + KSenha, Zip}).Codigo != 0);
    }
};

// Provides a main() without a GUI, so the tests run with no display. The moc output is included
// after it because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TstZipCifrado)
#include "tst_zipcifrado.moc"
