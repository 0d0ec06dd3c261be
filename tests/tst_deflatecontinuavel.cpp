// Complete deflate streams of consecutive parts of some data, each turned
// into a piece the next can follow, must inflate (zlib) to the whole data.
#include "engine/zip/DeflateContinuavel.h"

#include <QRandomGenerator>
#include <QTest>

#include <zlib.h>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using TGerador = std::function<QByteArray(qsizetype, quint32)>;

// Gives the same text for the same seed, built from a few words and numbers up to 99999, so it
// compresses well. The last addition may overshoot and is cut, possibly inside a word, to return
// exactly ATamanho bytes.
QByteArray Texto(qsizetype ATamanho, quint32 ASemente)
{
    static const char *const KPalavras[] = {"cliente;", "produto ", "<nNF>", "ICMS ", "quantidade\n", "total;"};
    QRandomGenerator G(ASemente);
    QByteArray B;
    while (B.size() < ATamanho)
        B += QByteArray(KPalavras[G.bounded(6)]) + QByteArray::number(G.bounded(100000));
    B.truncate(ATamanho);
    return B;
}

// Random bytes hardly compress, which drives deflate to stored blocks. The buffer starts
// uninitialized, but the loop fills every byte of it.
QByteArray Aleatorio(qsizetype ATamanho, quint32 ASemente)
{
    QByteArray B(ATamanho, Qt::Uninitialized);
    QRandomGenerator G(ASemente);
    for (char &C : B)
        C = char(G.bounded(256));
    return B;
}

// A complete raw stream of AParte, as a one-call compressor makes it.
QByteArray Completo(const QByteArray &AParte, int ANivel, int AEstrategia = Z_DEFAULT_STRATEGY)
{
    // Negative window bits select raw deflate, with no zlib header or checksum around it. Inflar
    // has to use the same setting.
    z_stream Z{};
    if (deflateInit2(&Z, ANivel, Z_DEFLATED, -MAX_WBITS, 8, AEstrategia) != Z_OK)
        return {};
    // deflateBound gives the worst-case size, so one call with Z_FINISH can reach the end of the
    // stream. Any result other than Z_STREAM_END comes back as an empty array, which the tests
    // check for.
    QByteArray Saida(qsizetype(deflateBound(&Z, uLong(AParte.size()))) + 16, Qt::Uninitialized);
    Z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AParte.constData()));
    Z.avail_in = uInt(AParte.size());
    Z.next_out = reinterpret_cast<Bytef *>(Saida.data());
    Z.avail_out = uInt(Saida.size());
    const int R = deflate(&Z, Z_FINISH);
    Saida.truncate(qsizetype(Z.total_out));
    deflateEnd(&Z);
    return R == Z_STREAM_END ? Saida : QByteArray();
}

QByteArray Inflar(const QByteArray &AFluxo, qsizetype AEsperado, bool &AFimDoFluxo)
{
    z_stream Z{};
    inflateInit2(&Z, -MAX_WBITS);
    // The spare 1024 bytes let a stream that decodes to too much show up as a wrong size.
    QByteArray Saida(AEsperado + 1024, Qt::Uninitialized);
    Z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AFluxo.constData()));
    Z.avail_in = uInt(AFluxo.size());
    Z.next_out = reinterpret_cast<Bytef *>(Saida.data());
    Z.avail_out = uInt(Saida.size());
    const int R = inflate(&Z, Z_FINISH);
    // Reaching the end is not enough; all input must be used too. If a piece in the middle still
    // carried its final-block mark, inflate would stop there with the later pieces unread.
    AFimDoFluxo = R == Z_STREAM_END && Z.avail_in == 0;
    Saida.truncate(qsizetype(Z.total_out));
    inflateEnd(&Z);
    return Saida;
}

} // namespace

Q_DECLARE_METATYPE(TGerador)

class TstDeflateContinuavel : public QObject
{
    Q_OBJECT

private slots:
    // Stored, fixed and dynamic blocks, streams ending on every bit of their
    // last byte, parts of one byte and of several megabytes.
    void pedacosFormamUmFluxo_data()
    {
        QTest::addColumn<TGerador>("gerador");
        QTest::addColumn<qsizetype>("parte");
        QTest::addColumn<int>("nivel");
        QTest::addColumn<int>("estrategia");
        const TGerador Zeros = [](qsizetype N, quint32) { return QByteArray(N, '\0'); };
        // Alternates 4096 bytes of text with 4096 random ones, each with its own seed, so that one
        // part mixes data that compresses with data that does not.
        const TGerador Misto = [](qsizetype N, quint32 S) {
            QByteArray B;
            for (quint32 I = 0; B.size() < N; ++I)
                B += (I % 2 ? Aleatorio(4096, S + I) : Texto(4096, S + I));
            B.truncate(N);
            return B;
        };
        QTest::newRow("texto, nível 6") << TGerador(Texto) << qsizetype(1 << 20) << 6 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("texto, partes pequenas") << TGerador(Texto) << qsizetype(777) << 6 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("aleatório (blocos guardados)") << TGerador(Aleatorio) << qsizetype(300000) << 6 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("nível 0 (só guardados)") << TGerador(Texto) << qsizetype(100000) << 0 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("códigos fixos") << TGerador(Texto) << qsizetype(50000) << 6 << int(Z_FIXED);
        QTest::newRow("só literais (sem distâncias)") << TGerador(Texto) << qsizetype(65536) << 6 << int(Z_HUFFMAN_ONLY);
        QTest::newRow("zeros (distância 1)") << Zeros << qsizetype(1 << 20) << 9 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("misto") << Misto << qsizetype(400000) << 1 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("um byte") << TGerador(Texto) << qsizetype(1) << 6 << int(Z_DEFAULT_STRATEGY);
    }
    void pedacosFormamUmFluxo()
    {
        QFETCH(TGerador, gerador);
        QFETCH(qsizetype, parte);
        QFETCH(int, nivel);
        QFETCH(int, estrategia);
        // 23 full parts and a tail of 5 bytes, limited to 6 MiB. Parts of 777 give 17876 bytes;
        // parts of 1 MiB reach the limit and make exactly six; parts of one byte make 28 pieces.
        const qsizetype Total = std::min<qsizetype>(parte * 23 + 5, 6 << 20);
        const QByteArray Dados = gerador(Total, 7);
        QByteArray Fluxo;
        for (qsizetype Inicio = 0; Inicio < Dados.size(); Inicio += parte) {
            const QByteArray Parte = Dados.mid(Inicio, parte);
            QByteArray Pedaco = Completo(Parte, nivel, estrategia);
            QVERIFY(!Pedaco.isEmpty());
            // The last part stays as the compressor made it, because the joined stream still needs
            // one real end.
            if (Inicio + parte < Dados.size()) {
                size_t Tam = size_t(Pedaco.size());
                // Converter works in place and may lengthen the stream, so the buffer grows by
                // KAcrescimo first. Tam goes in as the length of the stream and comes out as that
                // of the piece, to which the buffer is then cut.
                Pedaco.resize(Pedaco.size() + qsizetype(TDeflateContinuavel::KAcrescimo));
                QVERIFY2(TDeflateContinuavel::Converter(reinterpret_cast<uint8_t *>(Pedaco.data()), Tam, uint64_t(Parte.size())),
                         qPrintable(u"parte em %1"_s.arg(Inicio)));
                Pedaco.truncate(qsizetype(Tam));
            }
            Fluxo += Pedaco;
        }
        bool FimDoFluxo = false;
        const QByteArray Inflado = Inflar(Fluxo, Dados.size(), FimDoFluxo);
        QVERIFY(FimDoFluxo);
        QCOMPARE(Inflado.size(), Dados.size());
        QVERIFY(Inflado == Dados);
    }

    // A stream that is not whole, has bytes after its end or decodes to
    // another length is refused and left untouched.
    void recusaFluxoInvalido_data()
    {
        QTest::addColumn<int>("caso");
        QTest::newRow("comprimento errado") << 0;
        QTest::newRow("truncado") << 2;
        QTest::newRow("bytes depois do fim") << 3;
        QTest::newRow("vazio") << 4;
    }
    void recusaFluxoInvalido()
    {
        QFETCH(int, caso);
        const QByteArray Parte = Texto(200000, 3);
        QByteArray Pedaco = Completo(Parte, 6);
        uint64_t Original = uint64_t(Parte.size());
        switch (caso) {
        // Announces 200001 bytes for a stream that decodes to 200000. The stream itself is valid,
        // so only the comparison of lengths can refuse it.
        case 0: Original += 1; break;
        case 2: Pedaco.chop(40); break;
        case 3: Pedaco += QByteArray(3, '\x7F'); break;
        default: Pedaco.clear(); break;
        }
        // Copied before the buffer grows, as the added room has no defined content and is left out
        // of the comparison.
        const QByteArray Antes = Pedaco;
        size_t Tam = size_t(Pedaco.size());
        Pedaco.resize(Pedaco.size() + qsizetype(TDeflateContinuavel::KAcrescimo));
        QVERIFY(!TDeflateContinuavel::Converter(reinterpret_cast<uint8_t *>(Pedaco.data()), Tam, Original));
        // A refusal must leave the length alone as well as the bytes, so the caller can still use
        // the original stream.
        QCOMPARE(qsizetype(Tam), Antes.size());
        QVERIFY(Pedaco.left(Antes.size()) == Antes);
    }
};

QTEST_GUILESS_MAIN(TstDeflateContinuavel)
#include "tst_deflatecontinuavel.moc"
