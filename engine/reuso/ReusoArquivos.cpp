/*
 * Decides file by file whether compressed data from an earlier archive can be copied instead of
 * compressing again. The constructor reads the index and opens the intact copy; Adicionar goes
 * from cheap checks to hashing the whole source, then copies the old data while
 * TConferenciaInflate inflates them as proof. FAnterior being open is the switch for it all:
 * Desistir closes it, and Adicionar then returns false at once. Buffer, hash state and inflater
 * are shared by the calls, so they must not overlap.
 */
#include "engine/reuso/ReusoArquivos.h"

#include "engine/arquivos/ArquivoOrigem.h"
#include "engine/comum/AmbienteEtapa.h"
#include "engine/reuso/PedacosAnteriores.h"
#include "engine/zip/ZipWriter.h"
#include "util/ErroLumivo.h"

#include <QFileInfo>

#include <xxhash.h>
#include <zlib.h>

#ifdef LUMIVO_COM_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef LUMIVO_COM_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 KTamLeitura = qint64(1) << 20;
constexpr quint16 KMetodoDeflate = 8;

// Carries a running CRC-32 on from ACrc, so data can be summed in pieces, starting from 0.
quint32 Crc32(quint32 ACrc, const unsigned char *ADados, size_t ATam)
{
#ifdef LUMIVO_COM_LIBDEFLATE
    return libdeflate_crc32(ACrc, ADados, ATam);
#else
    return quint32(crc32_z(ACrc, ADados, ATam));
#endif
}

} // namespace

// Inflates the copied data piece by piece: they must end exactly with their
// stream and give the file's size and CRC-32. ISA-L inflates several times
// faster than zlib; zlib does it where ISA-L is not there. One for the run,
// started again for every file.
class TConferenciaInflate
{
public:
    TConferenciaInflate()
    {
#ifndef LUMIVO_COM_ISAL
        std::memset(&FZ, 0, sizeof FZ);
        // Negative window bits mean raw deflate, without the zlib header and trailer, as zip
        // entries hold it.
        if (inflateInit2(&FZ, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
#endif
    }
    // Must come before the first piece of each file: it also clears what a file abandoned halfway
    // left behind.
    void Iniciar(qint64 AOriginal, quint32 ACrc)
    {
        FEsperado = AOriginal;
        FCrcEsperado = ACrc;
        FTotal = 0;
        FCrc = 0;
        FFim = false;
#ifdef LUMIVO_COM_ISAL
        isal_inflate_init(FEstado.get());
        // Makes ISA-L keep the gzip CRC-32 over a headerless stream; Inflar takes it from the
        // state at the end. Set after the init, which resets the state.
        FEstado->crc_flag = ISAL_GZIP_NO_HDR;
#else
        if (inflateReset(&FZ) != Z_OK)
            throw std::bad_alloc();
#endif
    }
    ~TConferenciaInflate()
    {
#ifndef LUMIVO_COM_ISAL
        inflateEnd(&FZ);
#endif
    }
    TConferenciaInflate(const TConferenciaInflate &) = delete;
    TConferenciaInflate &operator=(const TConferenciaInflate &) = delete;

    void Conferir(const unsigned char *APedaco, qsizetype ATam, bool AUltimo)
    {
        if (FFim)
            Falhar(u"dados depois do fim do fluxo Deflate"_s);
        const bool Resta = Inflar(APedaco, ATam);
        if (FFim && Resta)
            Falhar(u"dados depois do fim do fluxo Deflate"_s);
        // Size and CRC-32 are only final at the last piece; a stream cut short shows up here as
        // FFim still false.
        if (AUltimo && (!FFim || FTotal != FEsperado || FCrc != FCrcEsperado))
            Falhar(u"CRC-32 ou tamanho não conferem com o arquivo"_s);
    }

private:
    [[noreturn]] static void Falhar(const QString &AMotivo) { throw EErroArquivo(AMotivo); }

    void Contar(size_t AFeito)
    {
        FTotal += qint64(AFeito);
        // Checked after every output buffer, so a damaged stream stops soon after passing the
        // expected size instead of inflating on to its end.
        if (FTotal > FEsperado)
            Falhar(u"os dados descomprimidos passam do tamanho do arquivo"_s);
    }

    // Inflates one piece, as far as it goes; whether input is left over.
    bool Inflar(const unsigned char *APedaco, qsizetype ATam)
    {
#ifdef LUMIVO_COM_ISAL
        inflate_state &S = *FEstado;
        S.next_in = const_cast<unsigned char *>(APedaco);
        S.avail_in = uint32_t(ATam);
        for (;;) {
            S.next_out = FSaida.data();
            S.avail_out = uint32_t(FSaida.size());
            const int R = isal_inflate(&S);
            if (R < 0)
                Falhar(u"fluxo Deflate inválido (código %1)"_s.arg(R));
            const size_t Feito = FSaida.size() - S.avail_out;
            Contar(Feito);
            if (S.block_state == ISAL_BLOCK_FINISH) {
                FFim = true;
                FCrc = S.crc;
                break;
            }
            // A full output buffer may mean more is waiting, so the loop goes round again; room
            // left means the input is used up. A piece giving 600 KiB takes rounds of 256, 256 and
            // 88 KiB.
            if (S.avail_out != 0 || (S.avail_in == 0 && Feito == 0))
                break;
        }
        return S.avail_in != 0;
#else
        FZ.next_in = const_cast<unsigned char *>(APedaco);
        FZ.avail_in = uInt(ATam);
        for (;;) {
            FZ.next_out = FSaida.data();
            FZ.avail_out = uInt(FSaida.size());
            const int R = inflate(&FZ, Z_NO_FLUSH);
            const size_t Feito = FSaida.size() - FZ.avail_out;
            FCrc = Crc32(FCrc, FSaida.data(), Feito);
            Contar(Feito);
            if (R == Z_STREAM_END) {
                FFim = true;
                break;
            }
            // Z_BUF_ERROR is no damage here: it comes when the previous round filled the output
            // just as the input ran out, so this one had nothing to do.
            if (R != Z_OK && R != Z_BUF_ERROR)
                Falhar(u"fluxo Deflate inválido (zlib %1)"_s.arg(R));
            if (FZ.avail_out != 0 || R == Z_BUF_ERROR)
                break;
        }
        return FZ.avail_in != 0;
#endif
    }

#ifdef LUMIVO_COM_ISAL
    std::unique_ptr<inflate_state> FEstado = std::make_unique<inflate_state>();
#else
    z_stream FZ;
#endif
    std::vector<unsigned char> FSaida = std::vector<unsigned char>(256 * 1024);
    qint64 FEsperado = 0;
    quint32 FCrcEsperado = 0;
    qint64 FTotal = 0;
    quint32 FCrc = 0;
    bool FFim = false;
};

// Reads the whole file once: XXH3-128 and CRC-32 of what it holds; false
// when it cannot be read to the end or its size is not ATamanho.
bool TReusoArquivos::Resumir(QIODevice &AOrigem, qint64 ATamanho, TIndiceReuso::THash &AHash, quint32 &ACrc)
{
    XXH3_state_t *Estado = FEstadoHash.get();
    if (!Estado || XXH3_128bits_reset(Estado) != XXH_OK)
        throw std::bad_alloc();
    std::vector<unsigned char> &Buffer = FBuffer;
    const std::atomic<bool> *AInterromper = FAmbiente.Interrompido();
    qint64 Total = 0;
    quint32 Crc = 0;
    for (;;) {
        // Asks for up to one byte more than expected, so a file that grew is noticed without
        // reading all of it: with ATamanho 10, an 11th byte makes Total 11 and the result false. A
        // file that shrank ends early and fails the final comparison.
        const qint64 R = AOrigem.read(reinterpret_cast<char *>(Buffer.data()), std::min(qint64(Buffer.size()), ATamanho + 1 - Total));
        if (R < 0)
            return false;
        if (R == 0)
            break;
        if (AInterromper && AInterromper->load())
            throw EZipInterrompido();
        XXH3_128bits_update(Estado, Buffer.data(), size_t(R));
        Crc = Crc32(Crc, Buffer.data(), size_t(R));
        Total += R;
        if (Total > ATamanho)
            return false;
    }
    XXH128_canonical_t C;
    // The canonical form has a fixed byte order, so the hash bytes do not depend on the processor.
    XXH128_canonicalFromHash(&C, XXH3_128bits_digest(Estado));
    std::memcpy(AHash.data(), C.digest, AHash.size());
    ACrc = Crc;
    return Total == ATamanho;
}

// Defined here because the unique_ptr needs the complete TConferenciaInflate, which the header
// only declares.
TReusoArquivos::~TReusoArquivos() = default;

TReusoArquivos::TReusoArquivos(const QString &APastaTrabalho, const QStringList &APastasDestino, int ANivel,
                               const TAmbienteEtapa &AAmbiente)
    : FAmbiente(AAmbiente), FNivel(ANivel)
{
    FEstadoHash.reset(XXH3_createState());
    if (!FIndice->Ler(JuntarCaminho(APastaTrabalho, TIndiceReuso::KNomeArquivo)))
        return;
    std::vector<std::pair<QString, QString>> Ilegiveis;
    const QString Caminho = FIndice->CopiaIntacta(APastasDestino, u"LumivoBackup_"_s, Ilegiveis);
    for (const auto &[Copia, Motivo] : Ilegiveis)
        FAmbiente.Log(u"AVISO"_s, u"ZIP"_s, u"Backup anterior ilegível: "_s + Copia, Motivo);
    if (Caminho.isEmpty())
        return;
    FAnterior.setFileName(Caminho);
    if (FAnterior.open(QIODevice::ReadOnly)) {
        // Set only once the file is open; Pedacos takes an empty path as having no earlier
        // archive.
        FCaminhoAnterior = Caminho;
        FAmbiente.Log(u"INFO"_s, u"ZIP"_s, u"Arquivos sem alteração serão copiados do backup anterior: "_s + Caminho);
    }
}

std::shared_ptr<TPedacosAnteriores> TReusoArquivos::Pedacos() const
{
    if (FCaminhoAnterior.isEmpty() || FIndice->QtdPedacos() == 0)
        return nullptr;
    // Opens the archive a second time, so reading pieces does not disturb the position of
    // FAnterior.
    auto P = std::make_shared<TPedacosAnteriores>(FIndice, FCaminhoAnterior);
    return P->Ativo() ? P : nullptr;
}

bool TReusoArquivos::Adicionar(TZipWriter &AZip, const QString &AArquivo, const QString &ANome)
{
    if (!FAnterior.isOpen())
        return false;
    const TIndiceLido::TRegistro *R = FIndice->Procurar(AArquivo);
    // The index is not taken at its word: the data must lie within the archive as it is now, and
    // the subtraction cannot overflow once InicioDados is known not to be negative.
    if (!R || R->Metodo != KMetodoDeflate || R->Nivel != FNivel || R->Comprimido <= 0 || R->InicioDados < 0
        || R->Comprimido > FAnterior.size() - R->InicioDados)
        return false;
    TZipWriter::TDadosProntos P;
    std::unique_ptr<QIODevice> Origem;
    try {
        Origem = TArquivoOrigem::Abrir(AArquivo, P.Info);
    } catch (const EErroArquivo &) {
        return false; // the usual way tells why
    }
    if (P.Info.Tamanho != R->Tamanho || !P.Info.Modificacao.isValid()
        || P.Info.Modificacao.toMSecsSinceEpoch() != R->ModificacaoMs)
        return false;
    // Allocated for the first file that gets this far. Resumir needs the buffer sized: with an
    // empty one it would read 0 bytes and take that for the end of the file.
    if (FBuffer.empty()) {
        FBuffer.resize(size_t(KTamLeitura));
        FConferencia = std::make_unique<TConferenciaInflate>();
    }
    if (!Resumir(*Origem, R->Tamanho, P.Hash, P.Crc) || P.Hash != R->Hash || P.Crc != R->Crc)
        return false;
    Origem.reset();
    P.Comprimido = R->Comprimido;
    P.Original = R->Tamanho;
    P.Nivel = R->Nivel;
    if (!FAnterior.seek(R->InicioDados)) {
        Desistir(FAnterior.errorString());
        return false;
    }
    try {
        TConferenciaInflate &Conferencia = *FConferencia;
        // The expected CRC-32 is the one just computed from the source, so the old data are held
        // against the file as it is now.
        Conferencia.Iniciar(P.Original, P.Crc);
        AZip.AdicionarComprimido(FAnterior, P, AArquivo, ANome,
                                 [&Conferencia](const unsigned char *APedaco, qsizetype ATam, bool AUltimo) {
                                     Conferencia.Conferir(APedaco, ATam, AUltimo);
                                 });
    } catch (const EZipInterrompido &) {
        // Caught apart so that an interruption is not logged as a damaged earlier archive.
        throw;
    } catch (const std::exception &E) {
        // When the new archive itself is unusable, compressing the file the usual way cannot help,
        // so the failure goes up. Otherwise the old data are given up and false sends the caller
        // to compress.
        if (AZip.Inutilizado())
            throw;
        Desistir(u"%1: %2"_s.arg(ANome, MensagemDaExcecao(E)));
        return false;
    }
    ++FQtd;
    FBytes += P.Original;
    return true;
}

void TReusoArquivos::Desistir(const QString &AMotivo)
{
    FAmbiente.Log(u"AVISO"_s, u"ZIP"_s,
                  u"Backup anterior com dados danificados; os arquivos voltam a ser compactados: "_s + FCaminhoAnterior,
                  AMotivo);
    // With the file closed, Adicionar stops at its first test, which also keeps this warning from
    // being repeated for each later file.
    FAnterior.close();
}

void TReusoArquivos::TLiberarHash::operator()(XXH3_state_s *AEstado) const
{
    XXH3_freeState(AEstado);
}
