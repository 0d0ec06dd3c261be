/*
 * Finds a ZIP's records by working back from the end of the file: the end record, its ZIP64
 * counterpart when a field overflowed, the central directory and then single local headers.
 * Entradas gets the directory's position from LocalizarCentral and lists the offset and method of
 * each entry; ConferirLocal compares them with the header at that offset. The reads go through
 * LerEm, which checks the range against the size taken at opening, and damage ends in
 * EErroArquivo. The methods share one handle and its read position, so two threads must not use
 * one object at once.
 */
#include "engine/zip/EstruturaZip.h"

#include "engine/zip/ZipAes.h"
#include "util/ErroLumivo.h"

#include <zip.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace EstruturaZip {

namespace {

constexpr quint32 KAssinaturaLocal = 0x04034b50;
constexpr quint32 KAssinaturaCentral = 0x02014b50;
constexpr quint32 KAssinaturaFim = 0x06054b50;
constexpr quint32 KAssinaturaFim64 = 0x06064b50;
constexpr quint32 KAssinaturaLocalizador64 = 0x07064b50;
// A 16-bit or 32-bit field with all bits set says that the real value is in a ZIP64 record.
constexpr quint64 KMax16 = 0xFFFF;
constexpr quint64 KMax32 = 0xFFFFFFFFu;
constexpr qint64 KTamFim = 22;
constexpr qint64 KTamLocalizador64 = 20;
constexpr qint64 KTamFim64 = 56;
constexpr qint64 KTamCentral = 46;
constexpr qint64 KTamLocal = 30;
// The central directory is read in pieces of this size (a record is at most
// 46 + 3 * 65,535 bytes).
constexpr qint64 KTamJanelaCentral = qint64(1) << 20;

// ZIP numbers are little-endian, so the loop takes the highest byte first: 50 4B 03 04 becomes
// 0x04034b50. The range is not checked here: the caller must already hold ABytes bytes from APos
// on, and ABytes must not exceed 8.
quint64 Ler(const QByteArray &ADados, qint64 APos, int ABytes)
{
    quint64 Valor = 0;
    for (int I = ABytes - 1; I >= 0; --I)
        Valor = (Valor << 8) | quint8(ADados[APos + I]);
    return Valor;
}

} // namespace

TLeitorCentral::TLeitorCentral(const QString &ACaminho)
    : FArquivo(ACaminho), FCaminho(ACaminho)
{
    if (!FArquivo.open(QIODevice::ReadOnly))
        throw EErroArquivo(
            u"Não foi possível abrir o arquivo compactado \"%1\": %2"_s.arg(ACaminho, FArquivo.errorString()));
    FTamanho = FArquivo.size();
}

QByteArray TLeitorCentral::LerEm(qint64 APos, qint64 ATam)
{
    // The last test subtracts because APos + ATam could overflow. Zero bytes at the very end of
    // the file are accepted and give an empty array.
    if (APos < 0 || ATam < 0 || APos > FTamanho || ATam > FTamanho - APos)
        Falhar(u"estrutura aponta para fora do arquivo"_s);
    QByteArray Dados;
    // A short read counts as a failure, so callers may index all ATam bytes without checking the
    // size again.
    if (!FArquivo.seek(APos) || (Dados = FArquivo.read(ATam)).size() != ATam)
        throw EErroArquivo(u"Falha ao ler o arquivo compactado \"%1\": %2"_s.arg(FCaminho, FArquivo.errorString()));
    return Dados;
}

void TLeitorCentral::Falhar(const QString &AMotivo) const
{
    throw EErroArquivo(u"Arquivo compactado danificado \"%1\": %2"_s.arg(FCaminho, AMotivo));
}

TLeitorCentral::TPosicaoCentral TLeitorCentral::LocalizarCentral()
{
    // End of central directory: the last signature that fits with its comment.
    const qint64 Cauda = std::min<qint64>(FTamanho, KTamFim + 0xFFFF);
    // At most 65,557 bytes: the 22 of the record and the longest comment, 65,535.
    const QByteArray Fim = LerEm(FTamanho - Cauda, Cauda);
    qint64 PosFim = -1;
    // In a file of less than 22 bytes P starts negative, the loop is skipped and PosFim stays -1,
    // which is reported below. Bytes left over after the comment are tolerated.
    for (qint64 P = Cauda - KTamFim; P >= 0; --P) {
        if (Ler(Fim, P, 4) == KAssinaturaFim && P + KTamFim + qint64(Ler(Fim, P + 20, 2)) <= Cauda) {
            PosFim = P;
            break;
        }
    }
    if (PosFim < 0)
        Falhar(u"registro de fim do diretório central não encontrado"_s);
    quint64 Qtd = Ler(Fim, PosFim + 10, 2);
    quint64 TamCentral = Ler(Fim, PosFim + 12, 4);
    quint64 InicioCentral = Ler(Fim, PosFim + 16, 4);
    const qint64 PosFimAbs = FTamanho - Cauda + PosFim;
    // One full field is enough to turn to ZIP64. The locator has no search of its own: it must end
    // exactly where the end record begins.
    if (Qtd == KMax16 || TamCentral == KMax32 || InicioCentral == KMax32) {
        if (PosFimAbs < KTamLocalizador64)
            Falhar(u"localizador ZIP64 ausente"_s);
        const QByteArray Loc = LerEm(PosFimAbs - KTamLocalizador64, KTamLocalizador64);
        if (Ler(Loc, 0, 4) != KAssinaturaLocalizador64)
            Falhar(u"localizador ZIP64 ausente"_s);
        // The limit keeps a huge offset from turning negative in the cast; LerEm then rejects it,
        // as 56 bytes cannot follow the end of the file.
        const QByteArray Fim64 = LerEm(qint64(std::min<quint64>(Ler(Loc, 8, 8), quint64(FTamanho))), KTamFim64);
        if (Ler(Fim64, 0, 4) != KAssinaturaFim64)
            Falhar(u"registro de fim ZIP64 danificado"_s);
        // All three values are replaced, also those that had fitted in the short record.
        Qtd = Ler(Fim64, 32, 8);
        TamCentral = Ler(Fim64, 40, 8);
        InicioCentral = Ler(Fim64, 48, 8);
    }
    // Each value is checked alone first, so that the sum in the next check cannot wrap around.
    if (InicioCentral > quint64(FTamanho) || TamCentral > quint64(FTamanho))
        Falhar(u"diretório central fora do arquivo"_s);
    if (InicioCentral + TamCentral > quint64(FTamanho))
        Falhar(u"estrutura aponta para fora do arquivo"_s);
    return {InicioCentral, TamCentral, Qtd};
}

std::vector<TEntradaCentral> TLeitorCentral::Entradas()
{
    const auto [InicioCentral, TamCentral, Qtd] = LocalizarCentral();
    // The directory is read in pieces, not whole: the records of 200,000
    // entries take about 20 MB, read while libzip holds its own copy.
    QByteArray Central;      // the directory from InicioJanela on
    qint64 InicioJanela = 0; // in the directory
    // Whether the ATam bytes at APos of the directory exist; they are then in
    // Central, from APos - InicioJanela.
    const auto Garantir = [&](qint64 APos, qint64 ATam) {
        // The limit is the end of the directory, not of the file: a record may not run into what
        // follows it.
        if (APos + ATam > qint64(TamCentral))
            return false;
        // A new piece starts at APos itself, so a record cut by the end of one piece is whole in
        // the next. With the first piece ending at 1,048,576, a record at 1,048,560 makes the next
        // piece start at 1,048,560.
        if (APos < InicioJanela || APos + ATam > InicioJanela + Central.size()) {
            // Frees the old piece before the next is read, so that the two are not in memory
            // together.
            Central = QByteArray();
            Central = LerEm(qint64(InicioCentral) + APos,
                            std::min(qint64(TamCentral) - APos, std::max(ATam, KTamJanelaCentral)));
            InicioJanela = APos;
        }
        return true;
    };

    std::vector<TEntradaCentral> Lista;
    // Every record takes at least its fixed part: a count larger than that
    // is damage, not a reason to reserve memory.
    Lista.reserve(size_t(std::min<quint64>(Qtd, TamCentral / KTamCentral)));
    qint64 Registro = 0; // where the record starts in the directory
    for (quint64 I = 0; I < Qtd; ++I) {
        // The fixed part comes first because it holds the lengths that give the full size. A count
        // larger than the real number of records also ends here.
        if (!Garantir(Registro, KTamCentral) || Ler(Central, Registro - InicioJanela, 4) != KAssinaturaCentral)
            Falhar(u"diretório central danificado"_s);
        qint64 P = Registro - InicioJanela;
        TEntradaCentral E;
        E.Metodo = quint16(Ler(Central, P + 10, 2));
        const bool Comprimido64 = Ler(Central, P + 20, 4) == KMax32;
        const bool Original64 = Ler(Central, P + 24, 4) == KMax32;
        const qint64 TamNome = qint64(Ler(Central, P + 28, 2));
        const qint64 TamExtra = qint64(Ler(Central, P + 30, 2));
        const qint64 TamComentario = qint64(Ler(Central, P + 32, 2));
        E.Offset = Ler(Central, P + 42, 4);
        const qint64 Total = KTamCentral + TamNome + TamExtra + TamComentario;
        if (!Garantir(Registro, Total))
            Falhar(u"diretório central danificado"_s);
        // The second Garantir may have loaded another piece, which changes InicioJanela; the old P
        // would then point to the wrong bytes.
        P = Registro - InicioJanela;
        // Of the fields that can overflow only the offset is kept, so a size that overflowed alone
        // needs no search.
        if (E.Offset == KMax32) {
            // The ZIP64 extra holds, in this order, only the fields that overflowed.
            qint64 X = P + KTamCentral + TamNome;
            const qint64 FimExtra = X + TamExtra;
            bool Achou = false;
            while (X + 4 <= FimExtra) {
                const quint64 Id = Ler(Central, X, 2);
                const qint64 Tam = qint64(Ler(Central, X + 2, 2));
                // A block that claims more than what is left ends the search; without the offset
                // the entry is then reported as damaged.
                if (X + 4 + Tam > FimExtra)
                    break;
                if (Id == 0x0001) {
                    // The original and compressed sizes, 8 bytes each, precede the offset when
                    // present. If both overflowed, Pos is 16 and the block needs 24 bytes; if
                    // neither did, Pos is 0.
                    const qint64 Pos = 8 * (int(Original64) + int(Comprimido64));
                    if (Pos + 8 <= Tam) {
                        E.Offset = Ler(Central, X + 4 + Pos, 8);
                        Achou = true;
                    }
                    break;
                }
                X += 4 + Tam;
            }
            if (!Achou)
                Falhar(u"campo ZIP64 ausente na entrada \"%1\""_s.arg(
                    QString::fromUtf8(Central.mid(P + KTamCentral, TamNome))));
        }
        Lista.push_back(E);
        // A name of 12 bytes and an extra of 28 without comment put the next record 46 + 12 + 28 =
        // 86 bytes ahead.
        Registro += Total;
    }
    return Lista;
}

void TLeitorCentral::ConferirLocal(const TEntradaCentral &AEntrada, const std::function<QString()> &ANome)
{
    // Keeps the cast from giving a negative position; LerEm rejects the capped value as outside
    // the file.
    const qint64 Pos = qint64(std::min<quint64>(AEntrada.Offset, quint64(std::numeric_limits<qint64>::max())));
    const QByteArray Local = LerEm(Pos, KTamLocal);
    if (Ler(Local, 0, 4) != KAssinaturaLocal)
        Falhar(u"cabeçalho local da entrada \"%1\" não encontrado"_s.arg(ANome()));
    auto Metodo = quint16(Ler(Local, 8, 2));
    // Must come before the AES case, which replaces Metodo: for such entries both headers hold the
    // AES marker, not the real method.
    if (Metodo != AEntrada.Metodo)
        Falhar(u"método de compressão do cabeçalho local da entrada \"%1\" difere do diretório central"_s.arg(ANome()));
    if (Metodo == ZipAes::KMetodo) {
        // The method of an AES entry's data is in its extra field 0x9901,
        // one of AE-1/AE-2 with a known key size.
        Metodo = 0xFFFF;
        // The lengths are read again from the local header, since its extra field may differ from
        // the central one.
        const qint64 TamNome = qint64(Ler(Local, 26, 2));
        const qint64 TamExtra = qint64(Ler(Local, 28, 2));
        const QByteArray Extra = LerEm(Pos + KTamLocal + TamNome, TamExtra);
        for (qint64 X = 0; X + 4 <= TamExtra;) {
            const quint64 Id = Ler(Extra, X, 2);
            const qint64 Tam = qint64(Ler(Extra, X + 2, 2));
            if (X + 4 + Tam > TamExtra)
                break;
            // The 7 bytes are version (2), "AE" (2), key size (1) and real method (2), hence the
            // offsets 4, 6, 8 and 9 after the 4-byte block header.
            if (Id == ZipAes::KIdExtra && Tam == 7) {
                const quint64 Versao = Ler(Extra, X + 4, 2);
                const quint64 Forca = Ler(Extra, X + 8, 1);
                if ((Versao == 1 || Versao == 2) && Extra.mid(X + 6, 2) == "AE" && Forca >= 1 && Forca <= 3)
                    Metodo = quint16(Ler(Extra, X + 9, 2));
                // The first field with this id and size decides. If its values were not accepted,
                // Metodo is still 0xFFFF and the check below fails.
                break;
            }
            X += 4 + Tam;
        }
        if (Metodo == 0xFFFF)
            Falhar(u"campo de criptografia AES ausente ou inválido na entrada \"%1\""_s.arg(ANome()));
    }
    // For an AES entry this tests the real method found above. The 0 asks about decompression, not
    // compression.
    if (!zip_compression_method_supported(Metodo, 0))
        Falhar(u"método de compressão %1 não suportado na entrada \"%2\""_s.arg(QString::number(Metodo), ANome()));
}

} // namespace EstruturaZip
