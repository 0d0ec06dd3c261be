/*
 * Writes and reads an index of what a finished zip holds, so that unchanged files or pieces can be
 * found again in that zip. TGravacaoIndice appends a record per entry to a pending file through
 * Registrar; once the zip is complete, Publicar puts a header before the records and a closing
 * hash after them and replaces the index. TIndiceLido::Ler verifies that hash and loads two maps,
 * one by source path and one by piece hash. The offsets in them hold for one particular zip, which
 * CopiaIntacta locates by name, size and central directory hash. Both sides must agree on the
 * field order.
 */
#include "engine/reuso/IndiceReuso.h"

#include "engine/comum/AmbienteEtapa.h"
#include "engine/zip/EstruturaZip.h"
#include "util/ErroLumivo.h"

#include <QFileInfo>
#include <QSaveFile>

#include <xxhash.h>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

const QString TIndiceReuso::KNomeArquivo = u".LumivoBackup-reuso.idx"_s;
const QString TIndiceReuso::KNomePendente = u".LumivoBackup-reuso.pendente"_s;
const QString TIndiceReuso::KNomeArquivoDump = u".LumivoBackup-reuso-dump.idx"_s;
const QString TIndiceReuso::KNomePendenteDump = u".LumivoBackup-reuso-dump.pendente"_s;

namespace {

constexpr char KMarca[] = "LUMIVO-REUSO";
// Ler accepts exactly this number, so a change of layout needs a new one; an index with another
// number is then ignored as a whole.
constexpr quint32 KVersao = 2;
constexpr quint8 KComHash = 1; // the entry's whole content is hashed: the file itself may be reused
constexpr qint64 KTamLeitura = qint64(1) << 20;
// Pinned so that strings and numbers keep the same encoding when the program is built with a newer
// Qt.
constexpr QDataStream::Version KVersaoFluxo = QDataStream::Qt_6_0;

using THash = TIndiceReuso::THash;

// The canonical form has a fixed byte order, so stored hashes compare equal whatever the machine's
// endianness.
THash Canonico(XXH128_hash_t AHash)
{
    XXH128_canonical_t C;
    XXH128_canonicalFromHash(&C, AHash);
    THash H;
    std::memcpy(H.data(), C.digest, H.size());
    return H;
}

// Raw bytes without a length before them; LerHash relies on both sides using the size of THash.
void EscreverHash(QDataStream &AFluxo, const THash &AHash)
{
    AFluxo.writeRawData(reinterpret_cast<const char *>(AHash.data()), int(AHash.size()));
}

bool LerHash(QDataStream &AFluxo, THash &AHash)
{
    return AFluxo.readRawData(reinterpret_cast<char *>(AHash.data()), int(AHash.size())) == int(AHash.size());
}

using PEstado64 = std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)>;

PEstado64 NovoEstado64()
{
    PEstado64 Estado(XXH3_createState(), &XXH3_freeState);
    if (!Estado || XXH3_64bits_reset(Estado.get()) != XXH_OK)
        throw std::bad_alloc();
    return Estado;
}

} // namespace

// Reads the zip's central directory and not the entries' data, so the cost follows the number of
// entries, not the size of the backup. Both callers run it inside a try block.
TIndiceReuso::THash TIndiceReuso::HashCentral(const QString &AZip)
{
    EstruturaZip::TLeitorCentral Leitor(AZip);
    const EstruturaZip::TLeitorCentral::TPosicaoCentral P = Leitor.LocalizarCentral();
    const QByteArray Central = Leitor.LerEm(qint64(P.Inicio), qint64(P.Tamanho));
    return Canonico(XXH3_128bits(Central.constData(), size_t(Central.size())));
}

// Hashes the exact UTF-16 text: a path differing in case or separator gives another key. The key
// itself is not stored; Ler recomputes it from the path in each record.
quint64 TIndiceReuso::ChaveOrigem(const QString &AOrigem)
{
    return XXH3_64bits(AOrigem.utf16(), size_t(AOrigem.size()) * sizeof(char16_t));
}

// Writing ------------------------------------------------------------------

TGravacaoIndice::TGravacaoIndice(const QString &APendente)
    : FArquivo(APendente)
{
    // Opened for reading too, because Publicar copies the records back out of it. A failure is
    // kept in FFalha instead of thrown: Registrar then does nothing and Publicar returns the
    // reason.
    if (!FArquivo.open(QIODevice::ReadWrite | QIODevice::Truncate))
        FFalha = FArquivo.errorString();
    FFluxo.setDevice(&FArquivo);
    FFluxo.setVersion(KVersaoFluxo);
}

void TGravacaoIndice::Registrar(const TZipWriter::TEntradaGravada &AEntrada) noexcept
{
    // A stream (no source file) gives only its pieces.
    const bool ComHash = AEntrada.Hash && !AEntrada.Origem.isEmpty();
    // An entry with a source and a hash is recorded even without pieces. One with no source but
    // three pieces is recorded with mark 0 and a zeroed hash; with neither whole-file hash nor
    // pieces it is skipped and FQtd stays as it was.
    if (!FFalha.isEmpty() || AEntrada.Cifrada || (!ComHash && AEntrada.Pedacos.empty()))
        return;
    // Ler reads these fields in the same order and widths, so the two must change together. An
    // invalid modification time is stored as 0.
    FFluxo << quint8(ComHash ? KComHash : 0) << AEntrada.Nome << AEntrada.Origem << AEntrada.Original
           << (AEntrada.Modificacao.isValid() ? AEntrada.Modificacao.toMSecsSinceEpoch() : qint64(0));
    EscreverHash(FFluxo, AEntrada.Hash.value_or(THash{}));
    // 8 is the ZIP method number for Deflate. Ler takes in pieces only from entries with this
    // method.
    FFluxo << AEntrada.Crc << quint16(8) << quint8(AEntrada.Nivel) << AEntrada.InicioDados << AEntrada.Comprimido;
    FFluxo << quint32(AEntrada.Pedacos.size());
    for (const TZipWriter::TPedacoGravado &P : AEntrada.Pedacos) {
        EscreverHash(FFluxo, P.Hash);
        FFluxo << P.Inicio << P.Comprimido << P.Conferencia;
    }
    if (FFluxo.status() != QDataStream::Ok)
        FFalha = FArquivo.errorString();
    ++FQtd;
}

// Returns an empty text on success, otherwise the reason. Call it after the zip is closed, since
// the size and the central directory are read from the finished file.
QString TGravacaoIndice::Publicar(const QString &AZip, const QString &AIndice)
{
    if (!FFalha.isEmpty())
        return FFalha;
    try {
        TIndiceReuso::TCabecalho C;
        // The bare name is stored, without a folder, so that CopiaIntacta can look for the zip in
        // several places.
        C.Arquivo = QFileInfo(AZip).fileName();
        C.Tamanho = QFileInfo(AZip).size();
        C.HashCentral = TIndiceReuso::HashCentral(AZip);
        QByteArray Cabecalho;
        {
            QDataStream F(&Cabecalho, QIODevice::WriteOnly);
            F.setVersion(KVersaoFluxo);
            // Leaves out the terminating zero: sizeof is 13 and 12 bytes are written.
            F.writeRawData(KMarca, int(sizeof KMarca - 1));
            F << KVersao << C.Arquivo << C.Tamanho;
            EscreverHash(F, C.HashCentral);
            // The count is known only after the last Registrar, which is why the records wait in
            // the pending file and the header is written first here.
            F << FQtd;
        }
        // The flush brings buffered records to the file and reveals a late write error; the seek
        // lets the copy below begin at the first record.
        if (!FArquivo.flush() || !FArquivo.seek(0))
            return FArquivo.errorString();
        // QSaveFile writes to a temporary file and replaces AIndice at commit(), so the returns
        // before that leave the previous index in place.
        QSaveFile Saida(AIndice);
        if (!Saida.open(QIODevice::WriteOnly))
            return Saida.errorString();
        // The whole file is closed by an XXH3-64 of what precedes it.
        PEstado64 Estado = NovoEstado64();
        const auto Escrever = [&](const QByteArray &ADados) {
            XXH3_64bits_update(Estado.get(), ADados.constData(), size_t(ADados.size()));
            return Saida.write(ADados) == ADados.size();
        };
        bool Ok = Escrever(Cabecalho);
        while (Ok && !FArquivo.atEnd()) {
            const QByteArray Pedaco = FArquivo.read(KTamLeitura);
            if (Pedaco.isEmpty())
                return FArquivo.errorString();
            Ok = Escrever(Pedaco);
        }
        QByteArray Final;
        {
            QDataStream F(&Final, QIODevice::WriteOnly);
            F << quint64(XXH3_64bits_digest(Estado.get()));
        }
        // Written directly and not through Escrever, because the closing hash must not be part of
        // what it covers. It takes 8 bytes, the number Ler splits off the end.
        Ok = Ok && Saida.write(Final) == Final.size();
        if (!Ok) {
            Saida.cancelWriting();
            return Saida.errorString();
        }
        if (!Saida.commit())
            return Saida.errorString();
        return {};
    } catch (const std::exception &E) {
        return MensagemDaExcecao(E);
    }
}

// Reading ------------------------------------------------------------------

bool TIndiceLido::Ler(const QString &AIndice)
{
    // Cleared first, so a failed load cannot leave entries of an earlier index behind. The header
    // may be partly filled even when the result is false, so the return value must be checked.
    FPorOrigem.clear();
    FPedacos.clear();
    FCabecalho = {};
    QFile F(AIndice);
    if (!QFileInfo(AIndice).isFile() || !F.open(QIODevice::ReadOnly) || F.size() < 8)
        return false;
    // The closing hash first: a damaged index is left aside as a whole.
    const qint64 Corpo = F.size() - 8;
    {
        PEstado64 Estado = NovoEstado64();
        qint64 Resta = Corpo;
        while (Resta > 0) {
            // Never reads beyond the body, which leaves the file standing at the closing hash. In
            // a file of 1000 bytes the body is 992 and the hash occupies bytes 992 to 999.
            const QByteArray Pedaco = F.read(std::min(Resta, KTamLeitura));
            if (Pedaco.isEmpty())
                return false;
            XXH3_64bits_update(Estado.get(), Pedaco.constData(), size_t(Pedaco.size()));
            Resta -= Pedaco.size();
        }
        QDataStream Fim(&F);
        quint64 Gravado = 0;
        Fim >> Gravado;
        if (Fim.status() != QDataStream::Ok || Gravado != XXH3_64bits_digest(Estado.get()))
            return false;
    }
    if (!F.seek(0))
        return false;
    QDataStream Fluxo(&F);
    Fluxo.setVersion(KVersaoFluxo);
    char Marca[sizeof KMarca - 1];
    quint32 Versao = 0;
    if (Fluxo.readRawData(Marca, int(sizeof Marca)) != int(sizeof Marca) || std::memcmp(Marca, KMarca, sizeof Marca) != 0)
        return false;
    Fluxo >> Versao;
    if (Versao != KVersao)
        return false;
    Fluxo >> FCabecalho.Arquivo >> FCabecalho.Tamanho;
    if (!LerHash(Fluxo, FCabecalho.HashCentral))
        return false;
    Fluxo >> FCabecalho.Qtd;
    if (Fluxo.status() != QDataStream::Ok)
        return false;
    for (quint64 I = 0; I < FCabecalho.Qtd; ++I) {
        TIndiceReuso::TEntrada E;
        quint8 Marcas = 0;
        Fluxo >> Marcas >> E.Nome >> E.Origem >> E.Tamanho >> E.ModificacaoMs;
        if (!LerHash(Fluxo, E.Hash))
            break;
        quint32 QtdPedacos = 0;
        Fluxo >> E.Crc >> E.Metodo >> E.Nivel >> E.InicioDados >> E.Comprimido >> QtdPedacos;
        // A record that runs into the closing hash is as invalid as a short read. The breaks in
        // this loop lead to the final test below, which discards everything loaded.
        if (Fluxo.status() != QDataStream::Ok || F.pos() > Corpo)
            break;
        // Without the mark the stored hash stands for no content, so the entry can offer pieces
        // but is not found by its path.
        if (Marcas & KComHash) {
            const TRegistro R{E.Tamanho, E.ModificacaoMs, E.InicioDados, E.Comprimido, E.Hash, E.Crc, E.Metodo, E.Nivel};
            FPorOrigem.emplace(TIndiceReuso::ChaveOrigem(E.Origem), R);
        }
        // Testing the stream status on each turn ends the loop at the end of the file, however
        // large the stored count is.
        for (quint32 P = 0; P < QtdPedacos && Fluxo.status() == QDataStream::Ok; ++P) {
            THash H;
            TIndiceReuso::TPedaco Pedaco;
            if (!LerHash(Fluxo, H))
                break;
            Fluxo >> Pedaco.Inicio >> Pedaco.Comprimido >> Pedaco.Conferencia;
            // Pieces carry no level of their own in the index; they take the one of their entry.
            Pedaco.Nivel = E.Nivel;
            // An unusable piece is dropped only after its fields were read, so the stream stays
            // aligned with the next one.
            if (E.Metodo == 8 && Pedaco.Inicio >= 0 && Pedaco.Comprimido > 0)
                FPedacos.emplace(H, Pedaco);
        }
        if (Fluxo.status() != QDataStream::Ok || F.pos() > Corpo)
            break;
    }
    // The records must end exactly where the closing hash begins: leftover bytes mean that the
    // count and the content disagree, and then nothing is kept.
    if (Fluxo.status() != QDataStream::Ok || F.pos() != Corpo || quint64(FPorOrigem.size()) > FCabecalho.Qtd) {
        FPorOrigem.clear();
        FPedacos.clear();
        return false;
    }
    return true;
}

QString TIndiceLido::CopiaIntacta(const QStringList &APastas, const QString &APrefixo,
                                  std::vector<std::pair<QString, QString>> &AIlegiveis) const
{
    const QString &Nome = FCabecalho.Arquivo;
    // The name comes from the index, so it must be a bare file name with the expected prefix and
    // ending: "sub/x.zip" fails the fileName() comparison. The backslash is tested apart because
    // outside Windows Qt does not treat it as a separator.
    if (Nome.isEmpty() || QFileInfo(Nome).fileName() != Nome || Nome.contains(QLatin1Char('\\'))
        || !Nome.startsWith(APrefixo) || !Nome.endsWith(u".zip"_s))
        return {};
    for (const QString &Pasta : APastas) {
        if (Pasta.isEmpty())
            continue;
        const QString Caminho = JuntarCaminho(Pasta, Nome);
        const QFileInfo Info(Caminho);
        // The cheap size comparison comes first and spares opening zips that cannot match.
        if (!Info.isFile() || Info.size() != FCabecalho.Tamanho)
            continue;
        try {
            if (TIndiceReuso::HashCentral(Caminho) == FCabecalho.HashCentral)
                return Caminho;
        } catch (const std::exception &E) {
            // A zip that cannot be read is noted for the caller and the search goes on; the first
            // matching folder in the order of APastas wins.
            AIlegiveis.emplace_back(Caminho, MensagemDaExcecao(E));
        }
    }
    return {};
}

// The pointer leads into the map, so it is valid until the next Ler or the end of this object;
// null means that the piece is unknown.
const TIndiceReuso::TPedaco *TIndiceLido::ProcurarPedaco(const TIndiceReuso::THash &AHash) const
{
    const auto It = FPedacos.find(AHash);
    return It == FPedacos.end() ? nullptr : &It->second;
}

// Matches by path alone. Whether the file has changed since is for the caller to decide from the
// size and time in the record.
const TIndiceLido::TRegistro *TIndiceLido::Procurar(const QString &AOrigem) const
{
    const auto It = FPorOrigem.find(TIndiceReuso::ChaveOrigem(AOrigem));
    return It == FPorOrigem.end() ? nullptr : &It->second;
}
