// The archive writer is one file on purpose, past the size of the others:
// the compression pool, the stitching of a big file's blocks and the records
// of the archive (local headers, data descriptors, ZIP64 extras, central
// directory) all work on the same per-entry state, which stays private here
// instead of becoming an interface between files.
#include "engine/zip/ZipWriter.h"

#include "engine/zip/DeflateContinuavel.h"
#include "engine/arquivos/NomeBruto.h"
#include "engine/zip/ZipAes.h"
#include "util/ErroLumivo.h"
#include "util/Trabalhadores.h"

#include <QDateTime>
#include <QFile>

#include <openssl/crypto.h>

#include <xxhash.h>
#include <zlib.h>

#ifdef LUMIVO_COM_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Files are read and compressed in blocks of this size.
constexpr qint64 KTamBloco = qint64(1) << 20;
// Streams cut by their content: no block shorter than this (but the last) nor
// longer than KTamBloco; a cut where the top KBitsCorte bits of a gear hash
// of the last 64 bytes are zero, once in 2^KBitsCorte bytes on average.
constexpr qint64 KMinCorte = qint64(64) << 10;
constexpr int KBitsCorte = 18;
// Each block is primed with this much of the previous data (deflate's window).
constexpr qsizetype KJanela = 32768;
constexpr quint64 KMax16 = 0xFFFF;
constexpr quint64 KMax32 = 0xFFFFFFFFu;
// Files from this size on get the ZIP64 sizes in their local header up front:
// the compressed size is only known at the end, and deflate may grow
// incompressible data a little (far less than 16 MiB below 4 GiB).
constexpr quint64 KLimiteZip64Local = KMax32 - (quint64(16) << 20);
// Bounds of the data read ahead and not yet written.
constexpr qint64 KMaxBytesEmVoo = qint64(16) << 20;
constexpr int KMaxBlocosEmVoo = 256;
constexpr size_t KTamBufferSaida = 256 * 1024;
// Buffers of whole blocks are kept and reused: allocating a fresh megabyte
// for every block costs more in page faults than the copy it holds.
constexpr size_t KCapBufferGrande = size_t(KTamBloco) + 64 * 1024;
constexpr size_t KLimiteBufferPequeno = 256 * 1024;
constexpr size_t KMaxBuffersLivres = 16;

constexpr quint32 KAssinaturaLocal = 0x04034b50;
constexpr quint32 KAssinaturaCentral = 0x02014b50;
constexpr quint32 KAssinaturaFim = 0x06054b50;
constexpr quint32 KAssinaturaFim64 = 0x06064b50;
constexpr quint32 KAssinaturaLocalizador64 = 0x07064b50;
constexpr quint16 KVersaoCriador = (3 << 8) | 63; // host Unix, format 6.3
constexpr quint16 KVersaoDeflate = 20;
constexpr quint16 KVersaoZip64 = 45;
constexpr quint16 KFlagUtf8 = 0x0800;
constexpr quint16 KFlagCifrada = 0x0001;
constexpr quint16 KMetodoDeflate = 8;
constexpr quint16 KExtraZip64 = 0x0001;
constexpr quint16 KExtraTempo = 0x5455;
constexpr qsizetype KTamCabecalhoLocal = 30;
// A stored deflate block: its header (BFINAL 0, BTYPE 00, padding to the
// byte), LEN and NLEN, then at most 65,535 bytes as they are.
constexpr qint64 KMaxArmazenado = 0xFFFF;
constexpr qint64 KCabecalhoArmazenado = 5;

// Room for the first ATamanho bytes of a file as stored blocks.
qint64 SalaDoInicio(qint64 ATamanho)
{
    return ATamanho + KCabecalhoArmazenado * ((ATamanho + KMaxArmazenado - 1) / KMaxArmazenado);
}

// The gear hash's byte table: fixed pseudo-random values (splitmix64), the
// same in every build, so a stream is cut at the same places every run.
constexpr std::array<quint64, 256> TabelaGear()
{
    std::array<quint64, 256> T{};
    quint64 X = 0x4C554D49564F2D31ull;
    for (quint64 &V : T) {
        X += 0x9E3779B97F4A7C15ull;
        quint64 Z = X;
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        V = Z ^ (Z >> 31);
    }
    return T;
}
constexpr std::array<quint64, 256> KGear = TabelaGear();

// The search for a content-defined cut in a block that grows as it is read.
// The hash only holds the last 64 bytes: starting 64 before the minimum gives
// there the value a start at the block's beginning would.
class TBuscaCorte
{
public:
    // Scans the bytes of ADados not scanned yet, up to ATam; the block's end
    // (just past the first cut beyond KMinCorte), or -1 when none yet.
    qint64 Procurar(const unsigned char *ADados, qint64 ATam)
    {
        qint64 I = std::max(FVarrido, KMinCorte - 64);
        quint64 H = FHash;
        for (; I < std::min(ATam, KMinCorte); ++I)
            H = (H << 1) + KGear[ADados[I]];
        // Eight bytes a step, tested together: the hash's chain of
        // dependencies is the only serial part.
        for (; I + 8 <= ATam; I += 8) {
            std::array<quint64, 8> V;
            for (size_t K = 0; K < V.size(); ++K)
                V[K] = H = (H << 1) + KGear[ADados[I + qint64(K)]];
            bool Algum = false;
            for (const quint64 X : V)
                Algum |= (X & KMascara) == 0;
            if (Algum)
                for (size_t K = 0; K < V.size(); ++K)
                    if ((V[K] & KMascara) == 0)
                        return I + qint64(K) + 1;
        }
        for (; I < ATam; ++I) {
            H = (H << 1) + KGear[ADados[I]];
            if ((H & KMascara) == 0)
                return I + 1;
        }
        FVarrido = std::max(I, FVarrido);
        FHash = H;
        return -1;
    }

private:
    static constexpr quint64 KMascara = ~quint64(0) << (64 - KBitsCorte);
    qint64 FVarrido = 0;
    quint64 FHash = 0;
};
// A stream cut by content is read this much at a time, so that little is
// read past a cut and carried to the next block.
constexpr qint64 KPassoCorte = qint64(64) << 10;

// Little-endian record under construction.
class TRegistro
{
public:
    void U16(quint64 AValor) { Inteiro(AValor, 2); }
    void U32(quint64 AValor) { Inteiro(AValor, 4); }
    void U64(quint64 AValor) { Inteiro(AValor, 8); }
    void U8(quint64 AValor) { Inteiro(AValor, 1); }
    void Bytes(const QByteArray &ABytes) { FDados.insert(FDados.end(), ABytes.cbegin(), ABytes.cend()); }
    const char *Dados() const { return FDados.data(); }
    size_t Tamanho() const { return FDados.size(); }

private:
    void Inteiro(quint64 AValor, int ABytes)
    {
        for (int I = 0; I < ABytes; ++I)
            FDados.push_back(char((AValor >> (8 * I)) & 0xFF));
    }
    std::vector<char> FDados;
};

// Bytes without initialisation, resized only by reallocation.
class TBuffer
{
public:
    TBuffer() = default;
    TBuffer(TBuffer &&AOutro) noexcept { *this = std::move(AOutro); }
    TBuffer &operator=(TBuffer &&AOutro) noexcept
    {
        FDados = std::move(AOutro.FDados);
        FCapacidade = std::exchange(AOutro.FCapacidade, 0);
        FTamanho = std::exchange(AOutro.FTamanho, 0);
        return *this;
    }
    unsigned char *Dados() { return FDados.get(); }
    const unsigned char *Dados() const { return FDados.get(); }
    size_t Tamanho() const { return FTamanho; }
    size_t Capacidade() const { return FCapacidade; }
    void DefinirTamanho(size_t ATamanho) { FTamanho = ATamanho; }
    // Room for ACapacidade bytes; the content is kept.
    void Reservar(size_t ACapacidade)
    {
        if (ACapacidade <= FCapacidade)
            return;
        std::unique_ptr<unsigned char[]> Novo(new unsigned char[ACapacidade]);
        if (FTamanho > 0)
            std::memcpy(Novo.get(), FDados.get(), FTamanho);
        FDados = std::move(Novo);
        FCapacidade = ACapacidade;
    }

private:
    std::unique_ptr<unsigned char[]> FDados;
    size_t FCapacidade = 0;
    size_t FTamanho = 0;
};

struct TCifraEntrada;

// One piece of a file on its way through the compression pool.
struct TBloco
{
    // Filled by the reading thread before the block is queued.
    TBuffer Entrada;
    std::vector<unsigned char> Dicionario; // last 32 KiB of the previous block
    qint64 TamEntrada = 0;
    // What it counts against the data in flight: its length, or for a block
    // cut by content (a whole block's buffer, usually far from full) the
    // block size.
    qint64 Peso = 0;
    bool Curto = false;  // the read returned less than asked: end of file
    bool Ultimo = false; // last block of its file: ends the deflate stream
    bool Primeiro = false; // first block of its file
    int Nivel = TZipWriter::KNivelPadrao; // compression level of its entry
    std::shared_ptr<TCifraEntrada> Cifra; // set when the entry is encrypted
    // Set for a block of an entry that is not encrypted: where ready pieces
    // come from, and whether its piece is told to AoGravar.
    std::shared_ptr<TZipWriter::IPedacosProntos> Prontos;
    bool RegistrarPedaco = false;
    // Filled by the worker.
    TBuffer Saida; // may come with room reserved by the reading thread
    uLong Crc = 0;
    int ErroZlib = Z_OK;
    bool Independente = false;   // decodes without the data before it
    bool Reaproveitado = false;  // Saida is a ready piece
    TZipWriter::THashConteudo HashEntrada{}; // set when Prontos or RegistrarPedaco
    quint64 HashSaida = 0;       // XXH3-64 of Saida, set with RegistrarPedaco
    // Guarded by the pool's mutex.
    bool Pronto = false;
    bool Cancelado = false;
};
using PBloco = std::shared_ptr<TBloco>;

// The encryption of one entry. The keys are derived by the worker of the
// entry's first block (the derivation is slow on purpose, so thousands of
// small files share it out over the cores); a file of one block is also
// encrypted and authenticated there. The blocks of a larger file are
// encrypted by the writing thread, in order, as they are written.
struct TCifraEntrada
{
    QByteArray Senha;
    ZipAes::TSal Sal{};
    ZipAes::TVerificador Verificador{};
    std::unique_ptr<ZipAes::TCifra> Cifra;
    bool Completa = false; // the worker encrypted the whole entry
    ZipAes::TCodigo Codigo{};
    QString Erro;
    // Set for an entry whose first bytes are written last: the rest is
    // encrypted from this byte of the key stream on, and the code is
    // computed over the whole data once the first bytes are in, with the
    // keys kept here until then.
    qint64 Deslocamento = -1;
    ZipAes::TChaves Chaves{};

    TCifraEntrada() = default;
    TCifraEntrada(const TCifraEntrada &) = delete;
    TCifraEntrada &operator=(const TCifraEntrada &) = delete;
    ~TCifraEntrada() { OPENSSL_cleanse(&Chaves, sizeof Chaves); }

    // In the worker, after the compression of ABloco.
    void Preparar(unsigned char *ADados, size_t ATam, bool AUnico)
    {
        try {
            const ZipAes::TChaves Derivadas = ZipAes::DerivarChaves(Senha, Sal);
            Verificador = Derivadas.Verificador;
            Cifra = std::make_unique<ZipAes::TCifra>(Derivadas);
            if (Deslocamento >= 0) {
                Cifra->Posicionar(quint64(Deslocamento));
                Chaves = Derivadas;
            } else if (AUnico) {
                Cifra->Cifrar(ADados, ATam);
                Codigo = Cifra->Codigo();
                Completa = true;
            }
        } catch (const std::exception &E) {
            Erro = MensagemDaExcecao(E);
        }
    }
};


uLong Crc32(const unsigned char *ADados, size_t ATamanho)
{
#ifdef LUMIVO_COM_LIBDEFLATE
    return libdeflate_crc32(0, ADados, ATamanho);
#else
    return crc32_z(0L, ADados, ATamanho);
#endif
}

// CRC-32 of A followed by B from theirs and B's length. zlib's length is a
// long, 32 bits on Windows: a long B is taken in steps (the combination
// shifts ACrcA by the length and adds ACrcB, and shifts compose).
uLong CombinarCrc(uLong ACrcA, uLong ACrcB, quint64 ATamB)
{
    constexpr quint64 KPasso = quint64(1) << 30;
    while (ATamB > KPasso) {
        ACrcA = crc32_combine(ACrcA, 0, z_off_t(KPasso));
        ATamB -= KPasso;
    }
    return crc32_combine(ACrcA, ACrcB, z_off_t(ATamB));
}

// Raw deflate of one block with a z_stream kept for the worker's lifetime.
class TCompressor
{
public:
    TCompressor()
    {
        std::memset(&FZ, 0, sizeof FZ);
        FOk = deflateInit2(&FZ, FNivelZlib, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~TCompressor()
    {
        if (FOk)
            deflateEnd(&FZ);
#ifdef LUMIVO_COM_LIBDEFLATE
        for (libdeflate_compressor *C : FLibdeflate)
            if (C)
                libdeflate_free_compressor(C);
#endif
    }
    TCompressor(const TCompressor &) = delete;
    TCompressor &operator=(const TCompressor &) = delete;

    // A block that is not the last ends with a sync flush, so it stops on a
    // byte boundary and the next block's output continues the same stream.
    void Comprimir(TBloco &ABloco)
    {
        if (!FOk) {
            ABloco.ErroZlib = Z_MEM_ERROR;
            return;
        }
        const auto Tam = uInt(ABloco.Entrada.Tamanho());
        ABloco.Crc = Crc32(ABloco.Entrada.Dados(), Tam);
#ifdef LUMIVO_COM_LIBDEFLATE
        // libdeflate compresses a block in one call, about three times faster
        // than zlib at the same level and no larger. Each block is compressed
        // on its own (no dictionary: a little is lost at block boundaries);
        // a block that is not the last is turned into a piece the next one
        // can follow. Should that ever fail, zlib does the block below.
        if (libdeflate_compressor *Libdeflate = CompressorLibdeflate(ABloco.Nivel)) {
            ABloco.Saida.DefinirTamanho(0);
            ABloco.Saida.Reservar(libdeflate_deflate_compress_bound(Libdeflate, Tam) + TDeflateContinuavel::KAcrescimo);
            size_t Feito = libdeflate_deflate_compress(Libdeflate, ABloco.Entrada.Dados(), Tam, ABloco.Saida.Dados(),
                                                       ABloco.Saida.Capacidade() - TDeflateContinuavel::KAcrescimo);
            if (Feito != 0 && (ABloco.Ultimo || TDeflateContinuavel::Converter(ABloco.Saida.Dados(), Feito, Tam))) {
                ABloco.Saida.DefinirTamanho(Feito);
                ABloco.Independente = !ABloco.Ultimo;
                std::vector<unsigned char>().swap(ABloco.Dicionario);
                return;
            }
        }
#endif
        int R = deflateReset(&FZ);
        // Right after the reset no data is pending: the level changes freely.
        if (R == Z_OK && ABloco.Nivel != FNivelZlib) {
            R = deflateParams(&FZ, ABloco.Nivel, Z_DEFAULT_STRATEGY);
            FNivelZlib = ABloco.Nivel;
        }
        if (R == Z_OK && !ABloco.Dicionario.empty())
            R = deflateSetDictionary(&FZ, ABloco.Dicionario.data(), uInt(ABloco.Dicionario.size()));
        if (R != Z_OK) {
            ABloco.ErroZlib = R;
            return;
        }
        FZ.next_in = ABloco.Entrada.Dados();
        FZ.avail_in = Tam;
        ABloco.Saida.DefinirTamanho(0);
        ABloco.Saida.Reservar(deflateBound(&FZ, Tam) + 16);
        const int Descarga = ABloco.Ultimo ? Z_FINISH : Z_SYNC_FLUSH;
        size_t Feito = 0;
        for (;;) {
            FZ.next_out = ABloco.Saida.Dados() + Feito;
            FZ.avail_out = uInt(ABloco.Saida.Capacidade() - Feito);
            R = deflate(&FZ, Descarga);
            Feito = ABloco.Saida.Capacidade() - FZ.avail_out;
            ABloco.Saida.DefinirTamanho(Feito);
            if (R == Z_STREAM_ERROR) {
                ABloco.ErroZlib = R;
                return;
            }
            if (ABloco.Ultimo ? R == Z_STREAM_END : (FZ.avail_out != 0 && FZ.avail_in == 0))
                break;
            if (FZ.avail_out != 0 && R != Z_OK) {
                ABloco.ErroZlib = R;
                return;
            }
            if (FZ.avail_out == 0)
                ABloco.Saida.Reservar(ABloco.Saida.Capacidade() * 2);
        }
        std::vector<unsigned char>().swap(ABloco.Dicionario);
    }

private:
#ifdef LUMIVO_COM_LIBDEFLATE
    // One compressor per level, made when a block first asks for it.
    libdeflate_compressor *CompressorLibdeflate(int ANivel)
    {
        libdeflate_compressor *&C = FLibdeflate[size_t(ANivel)];
        if (!C)
            C = libdeflate_alloc_compressor(ANivel);
        return C;
    }
    std::array<libdeflate_compressor *, TZipWriter::KNivelMaximo + 1> FLibdeflate{};
#endif
    z_stream FZ;
    bool FOk = false;
    int FNivelZlib = TZipWriter::KNivelPadrao;
};

class TPoolCompressao
{
public:
    explicit TPoolCompressao(int AThreads)
    {
        for (int I = 0; I < AThreads; ++I)
            FThreads.emplace_back([this] {
                TTrabalhadores::NomearThreadAtual(u"Compressão"_s);
                Executar();
            });
    }
    ~TPoolCompressao()
    {
        {
            std::lock_guard Trava(FMutex);
            FParar = true;
        }
        FTemTrabalho.notify_all();
        for (auto &T : FThreads)
            T.join();
    }
    TPoolCompressao(const TPoolCompressao &) = delete;
    TPoolCompressao &operator=(const TPoolCompressao &) = delete;

    void Enviar(PBloco ABloco)
    {
        {
            std::lock_guard Trava(FMutex);
            FFila.push_back(std::move(ABloco));
        }
        FTemTrabalho.notify_one();
    }
    bool Pronto(const TBloco &ABloco)
    {
        std::lock_guard Trava(FMutex);
        return ABloco.Pronto;
    }
    void Aguardar(const TBloco &ABloco)
    {
        std::unique_lock Trava(FMutex);
        FConcluido.wait(Trava, [&] { return ABloco.Pronto; });
    }
    // A block still in the queue is skipped; one being compressed finishes.
    void Cancelar(TBloco &ABloco)
    {
        std::lock_guard Trava(FMutex);
        ABloco.Cancelado = true;
    }

private:
    // A block that is not the last of its file is hashed when its piece is
    // wanted or may be ready elsewhere; a ready piece is taken instead of
    // compressing. Whether it was.
    static bool TomarPronto(TBloco &ABloco)
    {
        if (ABloco.Ultimo || (!ABloco.Prontos && !ABloco.RegistrarPedaco))
            return false;
        const size_t Tam = ABloco.Entrada.Tamanho();
        XXH128_canonical_t Canonico;
        XXH128_canonicalFromHash(&Canonico, XXH3_128bits(ABloco.Entrada.Dados(), Tam));
        std::memcpy(ABloco.HashEntrada.data(), Canonico.digest, ABloco.HashEntrada.size());
        if (!ABloco.Prontos)
            return false;
        const qint64 Comprimido = ABloco.Prontos->Procurar(ABloco.HashEntrada, ABloco.Nivel);
        // Deflate never makes a piece much larger than its input.
        if (Comprimido <= 0 || Comprimido > qint64(Tam) + qint64(Tam / 8) + 1024)
            return false;
        ABloco.Saida.DefinirTamanho(0);
        ABloco.Saida.Reservar(size_t(Comprimido));
        if (!ABloco.Prontos->Ler(ABloco.HashEntrada, ABloco.Nivel, ABloco.Saida.Dados(), Comprimido))
            return false;
        ABloco.Saida.DefinirTamanho(size_t(Comprimido));
        ABloco.Crc = Crc32(ABloco.Entrada.Dados(), Tam);
        ABloco.Independente = true;
        ABloco.Reaproveitado = true;
        std::vector<unsigned char>().swap(ABloco.Dicionario);
        return true;
    }

    void Executar()
    {
        TCompressor Compressor;
        for (;;) {
            PBloco Bloco;
            {
                std::unique_lock Trava(FMutex);
                FTemTrabalho.wait(Trava, [this] { return FParar || !FFila.empty(); });
                if (FParar)
                    return;
                Bloco = std::move(FFila.front());
                FFila.pop_front();
                if (Bloco->Cancelado) {
                    Bloco->Pronto = true;
                    continue;
                }
            }
            if (!TomarPronto(*Bloco))
                Compressor.Comprimir(*Bloco);
            if (Bloco->RegistrarPedaco && Bloco->Independente)
                Bloco->HashSaida = XXH3_64bits(Bloco->Saida.Dados(), Bloco->Saida.Tamanho());
            if (Bloco->Cifra && Bloco->Primeiro && Bloco->ErroZlib == Z_OK)
                Bloco->Cifra->Preparar(Bloco->Saida.Dados(), Bloco->Saida.Tamanho(), Bloco->Ultimo);
            {
                std::lock_guard Trava(FMutex);
                Bloco->Pronto = true;
            }
            FConcluido.notify_all();
        }
    }

    std::mutex FMutex;
    std::condition_variable FTemTrabalho;
    std::condition_variable FConcluido;
    std::deque<PBloco> FFila;
    bool FParar = false;
    std::vector<std::thread> FThreads;
};

// What the central directory needs of one entry.
struct TRegistroCentral
{
    QByteArray Nome;
    bool Utf8 = true; // the name is UTF-8 (flag bit 11)
    quint16 Hora = 0;
    quint16 Data = 0;
    quint32 AtributosExternos = 0;
    std::optional<qint32> MTime; // Unix time for the extended timestamp
    bool Zip64Local = false;
    bool Cifrada = false; // AES (AE-2): method 99, no CRC stored
    quint32 Crc = 0;
    quint64 Comprimido = 0;
    quint64 Original = 0;
    quint64 Offset = 0;
};

// The central directory of the entries already written, serialized as it
// grows: a record is final once its entry's data is written, so it is kept as
// the bytes that will go into the archive, in pieces of 1 MiB (no per-entry
// allocation, no copy when it grows). About 100 bytes per entry instead of a
// structure and a name of its own.
class TDiretorioCentral
{
public:
    void Adicionar(const char *ADados, size_t ATam)
    {
        while (ATam > 0) {
            if (FPedacos.empty() || FUsadoUltimo == KTamPedaco) {
                FPedacos.emplace_back(new char[KTamPedaco]);
                FUsadoUltimo = 0;
            }
            const size_t N = std::min(ATam, KTamPedaco - FUsadoUltimo);
            std::memcpy(FPedacos.back().get() + FUsadoUltimo, ADados, N);
            FUsadoUltimo += N;
            ADados += N;
            ATam -= N;
        }
    }
    void RegistroConcluido() { ++FQtd; }
    quint64 Qtd() const { return FQtd; }
    // Calls AGravar(dados, tamanho) for each piece, in order.
    template <typename F> void Percorrer(F &&AGravar) const
    {
        for (size_t I = 0; I < FPedacos.size(); ++I)
            AGravar(FPedacos[I].get(), I + 1 < FPedacos.size() ? KTamPedaco : FUsadoUltimo);
    }
    void Limpar()
    {
        FPedacos.clear();
        FPedacos.shrink_to_fit();
        FUsadoUltimo = 0;
        FQtd = 0;
    }

private:
    static constexpr size_t KTamPedaco = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> FPedacos;
    size_t FUsadoUltimo = 0;
    quint64 FQtd = 0;
};

// An entry whose blocks are being read, compressed or written.
struct TEntrada
{
    TRegistroCentral R;
    std::deque<PBloco> Blocos;     // queued and not yet written
    std::shared_ptr<TCifraEntrada> Cifra;
    bool CabecalhoGravado = false;
    bool CabecalhoExato = false;   // the local header got the final CRC and sizes
    bool Pronta = false;           // data compressed elsewhere (AdicionarComprimido)
    // The first TamAdiado bytes come last, into room left in front of the
    // rest's data; the entry is completed by GravarInicio.
    bool Adiada = false;
    qint64 TamAdiado = 0;
    qint64 InicioDados = 0;        // where its compressed data begin
    // For AoGravar.
    QString Origem;
    QDateTime Modificacao;
    std::optional<TZipWriter::THashConteudo> Hash;
    int Nivel = TZipWriter::KNivelPadrao;
    std::vector<TZipWriter::TPedacoGravado> Pedacos;
};

// With a password, the entry is encrypted with a salt of its own.
void CifrarSeHouverSenha(TEntrada &AEntrada, const QByteArray &ASenha)
{
    if (ASenha.isEmpty())
        return;
    AEntrada.Cifra = std::make_shared<TCifraEntrada>();
    AEntrada.Cifra->Senha = ASenha;
    AEntrada.Cifra->Sal = ZipAes::NovoSal();
    AEntrada.R.Cifrada = true;
}

void DataHoraDos(const QDateTime &AMomento, quint16 &AHora, quint16 &AData)
{
    QDate Dia = AMomento.date();
    QTime Hora = AMomento.time();
    if (!AMomento.isValid() || Dia.year() < 1980) {
        Dia = QDate(1980, 1, 1);
        Hora = QTime(0, 0);
    } else if (Dia.year() > 2107) {
        Dia = QDate(2107, 12, 31);
        Hora = QTime(23, 59, 58);
    }
    AData = quint16(((Dia.year() - 1980) << 9) | (Dia.month() << 5) | Dia.day());
    AHora = quint16((Hora.hour() << 11) | (Hora.minute() << 5) | (Hora.second() / 2));
}

quint32 ModoUnix(QFileDevice::Permissions APermissoes)
{
    quint32 Modo = 0100000; // regular file
    const std::pair<QFileDevice::Permission, quint32> Mapa[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
        {QFileDevice::ReadGroup, 0040}, {QFileDevice::WriteGroup, 0020}, {QFileDevice::ExeGroup, 0010},
        {QFileDevice::ReadOther, 0004}, {QFileDevice::WriteOther, 0002}, {QFileDevice::ExeOther, 0001},
    };
    for (const auto &[Permissao, Bit] : Mapa)
        if (APermissoes.testFlag(Permissao))
            Modo |= Bit;
    return Modo;
}

// Name, times and permissions of an entry from what its file was when opened.
void DescreverOrigem(TEntrada &AEntrada, const TArquivoOrigem::TInfo &AInfo)
{
    TRegistroCentral &R = AEntrada.R;
    DataHoraDos(AInfo.Modificacao, R.Hora, R.Data);
    if (AInfo.Modificacao.isValid()) {
        const qint64 Segundos = AInfo.Modificacao.toSecsSinceEpoch();
        if (Segundos >= std::numeric_limits<qint32>::min() && Segundos <= std::numeric_limits<qint32>::max())
            R.MTime = qint32(Segundos);
    }
    R.AtributosExternos =
        (ModoUnix(AInfo.Permissoes) << 16) | (AInfo.Permissoes.testFlag(QFileDevice::WriteOwner) ? 0 : 0x01);
    AEntrada.Modificacao = AInfo.Modificacao;
}

QString NomeNormalizado(const QString &ANome)
{
    QString Nome = ANome;
    Nome.replace(u'\\', u'/');
    while (Nome.startsWith(u'/'))
        Nome.remove(0, 1);
    return Nome;
}

// The bytes of an entry name; AUtf8 tells whether they are UTF-8. Empty when
// the name cannot be stored.
QByteArray BytesDoNome(const QString &ANome, bool &AUtf8)
{
    const QString Nome = NomeNormalizado(ANome);
    AUtf8 = !TNomeBruto::TemBytesBrutos(Nome);
    // A character with no byte form would be written as something else.
    if (Nome.isEmpty() || Nome.contains(QChar(0)) || !TNomeBruto::Representavel(Nome))
        return {};
    const QByteArray Bytes = TNomeBruto::ParaBytes(Nome);
    return Bytes.size() > 0xFFFF ? QByteArray() : Bytes;
}

QByteArray NomeDaEntrada(const QString &ANome, bool &AUtf8)
{
    QByteArray Bytes = BytesDoNome(ANome, AUtf8);
    if (Bytes.isEmpty())
        throw EErroArquivo(u"Nome de entrada inválido para o arquivo compactado: \"%1\""_s.arg(
            TNomeBruto::ParaExibir(ANome)));
    return Bytes;
}

void ConfigurarAlocador()
{
#if defined(__GLIBC__)
    // Thousands of small files make glibc give memory back to the system and
    // take it again for every file; keeping up to 64 MiB avoids that churn.
    static std::once_flag Feito;
    std::call_once(Feito, [] { mallopt(M_TRIM_THRESHOLD, 64 << 20); });
#endif
}

} // namespace

struct TZipWriter::TDados
{
    int Threads = 1;
    std::unique_ptr<TPoolCompressao> Pool;
    QFile Arquivo;
    bool Aberto = false;
    bool Inutilizado = false;
    QString FalhaGrave;
    std::vector<char> Buffer;  // written data not yet handed to the file
    qint64 PosGravada = 0;     // file position after the data handed to the file
    std::deque<TEntrada> Pendentes;
    TDiretorioCentral Central;
    std::vector<TBuffer> Livres; // spare block buffers
    qint64 BytesEmVoo = 0;
    int BlocosEmVoo = 0;
    qint64 MaxBytesEmVoo = KMaxBytesEmVoo;
    size_t MaxBuffersLivres = KMaxBuffersLivres;
    int QtdEntradas = 0;
    qint64 BytesOriginais = 0;
    bool UltimaAlterada = false;
    QByteArray Senha; // entries are encrypted when not empty
    int Nivel = KNivelPadrao; // compression level of the entries added next
    const std::atomic<bool> *Interromper = nullptr;
    std::function<void(const TEntradaGravada &)> AoGravar;
    bool HashConteudo = false;
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> EstadoHash{nullptr, &XXH3_freeState};
    std::shared_ptr<IPedacosProntos> Prontos;
    bool RegistrarPedacos = false;
    bool CorteConteudo = false;
    // A stream cut by its content: what was read past the last cut.
    std::vector<unsigned char> Sobra;
    int PedacosReaproveitados = 0;
    qint64 BytesDePedacos = 0;

    qint64 Posicao() const { return PosGravada + qint64(Buffer.size()); }

    [[noreturn]] void Falhar(const QString &AMensagem)
    {
        Inutilizado = true;
        FalhaGrave = AMensagem;
        throw EErroArquivo(AMensagem);
    }
    [[noreturn]] void FalharGravacao()
    {
        Falhar(u"Falha ao gravar o arquivo compactado \"%1\": %2"_s.arg(Arquivo.fileName(), Arquivo.errorString()));
    }

    void VerificarUtilizavel() const
    {
        if (Inutilizado)
            throw EErroArquivo(FalhaGrave);
        if (!Aberto)
            throw EErroArquivo(u"Nenhum arquivo compactado aberto para gravação"_s);
    }

    // A write that stops short (the disk filled up in the middle) is retried
    // with the rest, so the failure comes with the system's reason ("No space
    // left on device") instead of none.
    void GravarTudo(const char *ADados, qint64 ATam)
    {
        while (ATam > 0) {
            const qint64 N = Arquivo.write(ADados, ATam);
            if (N <= 0)
                FalharGravacao();
            ADados += N;
            ATam -= N;
        }
    }

    void GravarDireto(const char *ADados, qint64 ATam)
    {
        GravarTudo(ADados, ATam);
        PosGravada += ATam;
    }

    void Descarregar()
    {
        GravarDireto(Buffer.data(), qint64(Buffer.size()));
        Buffer.clear();
    }

    void Gravar(const void *ADados, size_t ATam)
    {
        if (Buffer.size() + ATam > KTamBufferSaida)
            Descarregar();
        if (ATam >= KTamBufferSaida) {
            GravarDireto(static_cast<const char *>(ADados), qint64(ATam));
            return;
        }
        const auto *P = static_cast<const char *>(ADados);
        Buffer.insert(Buffer.end(), P, P + ATam);
    }
    void Gravar(const TRegistro &ARegistro) { Gravar(ARegistro.Dados(), ARegistro.Tamanho()); }

    void Reposicionar(qint64 APos)
    {
        if (!Arquivo.seek(APos))
            FalharGravacao();
    }

    static bool PrecisaVersao64(const TRegistroCentral &AR)
    {
        return AR.Zip64Local || AR.Offset >= KMax32;
    }
    static quint16 VersaoNecessaria(const TRegistroCentral &AR)
    {
        if (AR.Cifrada)
            return ZipAes::KVersaoNecessaria;
        return PrecisaVersao64(AR) ? KVersaoZip64 : KVersaoDeflate;
    }
    static quint16 Flags(const TRegistroCentral &AR)
    {
        return quint16((AR.Utf8 ? KFlagUtf8 : 0) | (AR.Cifrada ? KFlagCifrada : 0));
    }
    static quint16 Metodo(const TRegistroCentral &AR) { return AR.Cifrada ? ZipAes::KMetodo : KMetodoDeflate; }
    static quint32 CrcGravado(const TRegistroCentral &AR) { return AR.Cifrada ? 0 : AR.Crc; }

    static void ExtraTempo(TRegistro &AExtra, const TRegistroCentral &AR)
    {
        if (!AR.MTime)
            return;
        AExtra.U16(KExtraTempo);
        AExtra.U16(5);
        AExtra.U8(1); // modification time present
        AExtra.U32(quint32(*AR.MTime));
    }

    static void ExtraCifra(TRegistro &AExtra, const TRegistroCentral &AR)
    {
        if (AR.Cifrada)
            AExtra.Bytes(ZipAes::CampoExtra(KMetodoDeflate));
    }

    void GravarCabecalhoLocal(TEntrada &AE, bool AExato)
    {
        TRegistroCentral &R = AE.R;
        R.Offset = quint64(Posicao());
        AE.CabecalhoGravado = true;
        AE.CabecalhoExato = AExato;
        TRegistro Extra;
        if (R.Zip64Local) {
            Extra.U16(KExtraZip64);
            Extra.U16(16);
            Extra.U64(AExato ? R.Original : 0);
            Extra.U64(AExato ? R.Comprimido : 0);
        }
        ExtraTempo(Extra, R);
        ExtraCifra(Extra, R);
        TRegistro H;
        H.U32(KAssinaturaLocal);
        H.U16(VersaoNecessaria(R));
        H.U16(Flags(R));
        H.U16(Metodo(R));
        H.U16(R.Hora);
        H.U16(R.Data);
        H.U32(AExato ? CrcGravado(R) : 0);
        H.U32(R.Zip64Local ? KMax32 : (AExato ? R.Comprimido : 0));
        H.U32(R.Zip64Local ? KMax32 : (AExato ? R.Original : 0));
        H.U16(quint64(R.Nome.size()));
        H.U16(Extra.Tamanho());
        H.Bytes(R.Nome);
        Gravar(H);
        Gravar(Extra);
        AE.InicioDados = Posicao();
    }

    // Puts the final CRC and sizes into a local header written ahead of its data.
    void CompletarCabecalho(const TEntrada &AE)
    {
        const TRegistroCentral &R = AE.R;
        if (!R.Zip64Local && (R.Comprimido >= KMax32 || R.Original >= KMax32))
            Falhar(u"Entrada grande demais sem registro ZIP64 no arquivo compactado: \"%1\""_s
                       .arg(QString::fromUtf8(R.Nome)));
        Descarregar();
        const qint64 Fim = PosGravada;
        TRegistro Campos;
        Campos.U32(CrcGravado(R));
        if (!R.Zip64Local) {
            Campos.U32(R.Comprimido);
            Campos.U32(R.Original);
        }
        Reposicionar(qint64(R.Offset) + 14);
        GravarTudo(Campos.Dados(), qint64(Campos.Tamanho()));
        if (R.Zip64Local) {
            TRegistro Tamanhos;
            Tamanhos.U64(R.Original);
            Tamanhos.U64(R.Comprimido);
            Reposicionar(qint64(R.Offset) + KTamCabecalhoLocal + R.Nome.size() + 4);
            GravarTudo(Tamanhos.Dados(), qint64(Tamanhos.Tamanho()));
        }
        Reposicionar(Fim);
    }

    // The entry's record in the central directory, kept until Fechar.
    void GravarCentral(const TRegistroCentral &R)
    {
        const bool Original64 = R.Zip64Local || R.Original >= KMax32;
        const bool Comprimido64 = R.Zip64Local || R.Comprimido >= KMax32;
        const bool Offset64 = R.Offset >= KMax32;
        TRegistro Extra;
        if (Original64 || Comprimido64 || Offset64) {
            Extra.U16(KExtraZip64);
            Extra.U16(8 * (int(Original64) + int(Comprimido64) + int(Offset64)));
            if (Original64)
                Extra.U64(R.Original);
            if (Comprimido64)
                Extra.U64(R.Comprimido);
            if (Offset64)
                Extra.U64(R.Offset);
        }
        ExtraTempo(Extra, R);
        ExtraCifra(Extra, R);
        TRegistro H;
        H.U32(KAssinaturaCentral);
        H.U16(KVersaoCriador);
        H.U16(VersaoNecessaria(R));
        H.U16(Flags(R));
        H.U16(Metodo(R));
        H.U16(R.Hora);
        H.U16(R.Data);
        H.U32(CrcGravado(R));
        H.U32(Comprimido64 ? KMax32 : R.Comprimido);
        H.U32(Original64 ? KMax32 : R.Original);
        H.U16(quint64(R.Nome.size()));
        H.U16(Extra.Tamanho());
        H.U16(0); // comment
        H.U16(0); // disk
        H.U16(0); // internal attributes
        H.U32(R.AtributosExternos);
        H.U32(Offset64 ? KMax32 : R.Offset);
        H.Bytes(R.Nome);
        Central.Adicionar(H.Dados(), H.Tamanho());
        Central.Adicionar(Extra.Dados(), Extra.Tamanho());
        Central.RegistroConcluido();
    }

    // Writes the blocks at the head of the queue that are already compressed.
    // With AAguardar, waits for the first one if it is not ready. Returns
    // whether anything was written.
    bool Bombear(bool AAguardar)
    {
        bool Gravou = false;
        while (!Pendentes.empty()) {
            TEntrada &E = Pendentes.front();
            if (E.Blocos.empty())
                break; // that file is still being read
            const PBloco B = E.Blocos.front();
            if (!Pool->Pronto(*B)) {
                if (!AAguardar)
                    break;
                Pool->Aguardar(*B);
                AAguardar = false;
            }
            if (B->ErroZlib != Z_OK)
                Falhar(u"Falha interna de compactação (zlib %1) em \"%2\""_s.arg(QString::number(B->ErroZlib),
                                                                                QString::fromUtf8(E.R.Nome)));
            TCifraEntrada *Cifra = E.Cifra.get();
            if (Cifra && !Cifra->Erro.isEmpty())
                Falhar(Cifra->Erro);
            TRegistroCentral &R = E.R;
            if (!E.CabecalhoGravado) {
                // A file of a single block gets its header complete at once,
                // data made elsewhere came with theirs.
                const bool Unico = B->Ultimo && !E.Pronta && !E.Adiada;
                if (Unico) {
                    R.Crc = quint32(B->Crc);
                    R.Comprimido = B->Saida.Tamanho() + (Cifra ? ZipAes::KAcrescimo : 0);
                    R.Original = quint64(B->TamEntrada);
                }
                GravarCabecalhoLocal(E, Unico || E.Pronta);
                if (Cifra) {
                    Gravar(Cifra->Sal.data(), Cifra->Sal.size());
                    Gravar(Cifra->Verificador.data(), Cifra->Verificador.size());
                    if (!E.CabecalhoExato)
                        R.Comprimido += ZipAes::KTamSal + ZipAes::KTamVerificador;
                }
                if (E.Adiada)
                    ReservarInicio(SalaDoInicio(E.TamAdiado));
            }
            if (Cifra && !Cifra->Completa)
                Cifrar(*Cifra, *B);
            if (B->RegistrarPedaco && B->Independente)
                E.Pedacos.push_back({B->HashEntrada, Posicao(), qint64(B->Saida.Tamanho()), B->HashSaida});
            if (B->Reaproveitado) {
                ++PedacosReaproveitados;
                BytesDePedacos += B->TamEntrada;
            }
            Gravar(B->Saida.Dados(), B->Saida.Tamanho());
            if (!E.CabecalhoExato) {
                R.Crc = quint32(crc32_combine(R.Crc, B->Crc, z_off_t(B->TamEntrada)));
                R.Comprimido += B->Saida.Tamanho();
                R.Original += quint64(B->TamEntrada);
            }
            if (Cifra && B->Ultimo && !E.Adiada) {
                Gravar(Cifra->Codigo.data(), Cifra->Codigo.size());
                if (!E.CabecalhoExato)
                    R.Comprimido += ZipAes::KTamCodigo;
            }
            E.Blocos.pop_front();
            Devolver(std::move(B->Entrada));
            Devolver(std::move(B->Saida));
            BytesEmVoo -= B->Peso;
            --BlocosEmVoo;
            Gravou = true;
            if (B->Ultimo && !E.Adiada) {
                if (!E.CabecalhoExato)
                    CompletarCabecalho(E);
                Contar(E);
                GravarCentral(R);
                Pendentes.pop_front();
            }
        }
        return Gravou;
    }

    // The room for the first bytes of an entry, zeros until GravarInicio.
    void ReservarInicio(qint64 ATam)
    {
        static const std::array<char, 65536> Zeros{};
        while (ATam > 0) {
            const qint64 N = std::min<qint64>(ATam, qint64(Zeros.size()));
            Gravar(Zeros.data(), size_t(N));
            ATam -= N;
        }
    }

    // Completes the last entry, whose first bytes were deferred, once every
    // block of the rest is written (the entry is the only one pending): its
    // first TamAdiado bytes, read from AOrigem, go as stored blocks into the
    // room left for them, then the local header gets the final CRC and sizes.
    // An encrypted entry gets its first bytes encrypted from the start of
    // the key stream, and its code, computed over them and the rest read
    // back from the file, after the rest.
    void GravarInicio(QIODevice &AOrigem, const QString &AArquivo)
    {
        TEntrada &E = Pendentes.back();
        TRegistroCentral &R = E.R;
        TCifraEntrada *Cifra = E.Cifra.get();
        std::unique_ptr<ZipAes::TCifra> CifraInicio;
        if (Cifra) {
            if (!Cifra->Erro.isEmpty())
                Falhar(Cifra->Erro);
            if (!Cifra->Cifra)
                Falhar(u"Falha interna de criptografia em \"%1\""_s.arg(QString::fromUtf8(R.Nome)));
            CifraInicio = std::make_unique<ZipAes::TCifra>(Cifra->Chaves);
        }
        Descarregar();
        const qint64 FimResto = PosGravada;
        std::vector<unsigned char> Pedaco(size_t(KCabecalhoArmazenado + KMaxArmazenado));
        qint64 Pos = E.InicioDados + (Cifra ? ZipAes::KTamSal + ZipAes::KTamVerificador : 0);
        const qint64 InicioResto = Pos + SalaDoInicio(E.TamAdiado);
        uLong CrcInicio = 0;
        for (qint64 Feito = 0; Feito < E.TamAdiado;) {
            if (Interromper && Interromper->load())
                throw EZipInterrompido();
            const qint64 N = std::min(E.TamAdiado - Feito, KMaxArmazenado);
            unsigned char *Dados = Pedaco.data() + KCabecalhoArmazenado;
            qint64 Lido = 0;
            while (Lido < N) {
                const qint64 L = AOrigem.read(reinterpret_cast<char *>(Dados) + Lido, N - Lido);
                if (L < 0)
                    throw EErroArquivo(u"Falha ao ler o arquivo \"%1\": %2"_s.arg(TNomeBruto::ParaExibir(AArquivo), AOrigem.errorString()));
                if (L == 0)
                    throw EErroArquivo(u"O início do arquivo \"%1\" ficou menor durante a compactação"_s.arg(
                        TNomeBruto::ParaExibir(AArquivo)));
                Lido += L;
            }
            Pedaco[0] = 0;
            Pedaco[1] = uchar(N & 0xFF);
            Pedaco[2] = uchar(N >> 8);
            Pedaco[3] = uchar(~N & 0xFF);
            Pedaco[4] = uchar((~N >> 8) & 0xFF);
            CrcInicio = crc32_combine(CrcInicio, Crc32(Dados, size_t(N)), z_off_t(N));
            if (CifraInicio)
                CifraInicio->Cifrar(Pedaco.data(), size_t(KCabecalhoArmazenado + N));
            Reposicionar(Pos);
            GravarTudo(reinterpret_cast<const char *>(Pedaco.data()), KCabecalhoArmazenado + N);
            Pos += KCabecalhoArmazenado + N;
            Feito += N;
        }
        Reposicionar(FimResto);
        if (CifraInicio) {
            AutenticarResto(*CifraInicio, InicioResto, FimResto);
            const ZipAes::TCodigo Codigo = CifraInicio->Codigo();
            GravarDireto(reinterpret_cast<const char *>(Codigo.data()), qint64(Codigo.size()));
            R.Comprimido += ZipAes::KTamCodigo;
        }
        R.Crc = quint32(CombinarCrc(CrcInicio, R.Crc, R.Original));
        R.Original += quint64(E.TamAdiado);
        R.Comprimido += quint64(SalaDoInicio(E.TamAdiado));
        CompletarCabecalho(E);
        Contar(E);
        GravarCentral(R);
        Pendentes.pop_back();
    }

    // Feeds ACifra with the encrypted bytes from AInicio to AFim, read back
    // from the file written so far.
    void AutenticarResto(ZipAes::TCifra &ACifra, qint64 AInicio, qint64 AFim)
    {
        QFile Leitura(Arquivo.fileName());
        if (!Leitura.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !Leitura.seek(AInicio))
            Falhar(u"Falha ao reler o arquivo compactado \"%1\": %2"_s.arg(Arquivo.fileName(), Leitura.errorString()));
        std::vector<unsigned char> Bloco(size_t(1) << 20);
        for (qint64 Pos = AInicio; Pos < AFim;) {
            if (Interromper && Interromper->load())
                throw EZipInterrompido();
            const qint64 Pedido = std::min<qint64>(AFim - Pos, qint64(Bloco.size()));
            const qint64 N = Leitura.read(reinterpret_cast<char *>(Bloco.data()), Pedido);
            if (N <= 0)
                Falhar(u"Falha ao reler o arquivo compactado \"%1\": %2"_s.arg(
                    Arquivo.fileName(), N < 0 ? Leitura.errorString() : u"fim inesperado"_s));
            ACifra.AutenticarCifrado(Bloco.data(), size_t(N));
            Pos += N;
        }
    }

    // Tells AoGravar of an entry now complete.
    void Contar(const TEntrada &AE) const
    {
        if (!AoGravar)
            return;
        TEntradaGravada G;
        G.Nome = AE.R.Nome;
        G.Origem = AE.Origem;
        G.Modificacao = AE.Modificacao;
        G.Original = qint64(AE.R.Original);
        G.Hash = AE.Hash;
        G.Crc = AE.R.Crc;
        G.Cifrada = AE.R.Cifrada;
        G.Nivel = AE.Nivel;
        G.InicioDados = AE.InicioDados;
        G.Comprimido = qint64(AE.R.Comprimido);
        G.Pedacos = AE.Pedacos;
        AoGravar(G);
    }

    // A block of a file of several blocks, in the writing thread; the last
    // one also closes the authentication code.
    void Cifrar(TCifraEntrada &ACifra, TBloco &ABloco)
    {
        try {
            if (ACifra.Deslocamento >= 0) {
                ACifra.Cifra->CifrarSemCodigo(ABloco.Saida.Dados(), ABloco.Saida.Tamanho());
                return;
            }
            ACifra.Cifra->Cifrar(ABloco.Saida.Dados(), ABloco.Saida.Tamanho());
            if (ABloco.Ultimo)
                ACifra.Codigo = ACifra.Cifra->Codigo();
        } catch (const std::exception &E) {
            Falhar(MensagemDaExcecao(E));
        }
    }

    void Drenar()
    {
        while (!Pendentes.empty())
            if (!Bombear(true))
                break;
    }

    // Drops the entry being read (the last one) and whatever of it was written.
    void DescartarUltima()
    {
        while (Pendentes.size() > 1)
            if (!Bombear(true))
                break;
        TEntrada &E = Pendentes.back();
        for (const PBloco &B : E.Blocos) {
            Pool->Cancelar(*B);
            BytesEmVoo -= B->Peso;
            --BlocosEmVoo;
        }
        if (E.CabecalhoGravado) {
            const auto Inicio = qint64(E.R.Offset);
            if (Inicio >= PosGravada) {
                Buffer.resize(size_t(Inicio - PosGravada));
            } else {
                Buffer.clear();
                if (!Arquivo.resize(Inicio))
                    FalharGravacao();
                PosGravada = Inicio;
                Reposicionar(Inicio);
            }
        }
        Pendentes.pop_back();
    }

    // Buffers of block size come from the spare ones; small ones are plain
    // allocations (the heap serves them well).
    TBuffer Obter(size_t ACapacidade)
    {
        TBuffer B;
        if (ACapacidade > KLimiteBufferPequeno && !Livres.empty()) {
            B = std::move(Livres.back());
            Livres.pop_back();
        }
        B.DefinirTamanho(0);
        B.Reservar(ACapacidade > KLimiteBufferPequeno ? std::max(ACapacidade, KCapBufferGrande) : ACapacidade);
        return B;
    }
    void Devolver(TBuffer &&ABuffer)
    {
        if (ABuffer.Capacidade() >= KCapBufferGrande && Livres.size() < MaxBuffersLivres)
            Livres.push_back(std::move(ABuffer));
        else
            ABuffer = TBuffer();
    }

    // Reads the next block: APedido bytes unless the source ends first. With
    // ACortar the block ends at a cut of its content and the bytes past it
    // are kept for the next one.
    PBloco LerBloco(QIODevice &AOrigem, qint64 APedido, const QString &AArquivo, bool ACortar = false)
    {
        auto B = std::make_shared<TBloco>();
        B->Nivel = Nivel;
        B->Entrada = Obter(size_t(APedido));
        if (size_t(APedido) > KLimiteBufferPequeno)
            B->Saida = Obter(KCapBufferGrande);
        qint64 Lido = 0;
        if (ACortar && !Sobra.empty()) {
            Lido = qint64(Sobra.size());
            std::memcpy(B->Entrada.Dados(), Sobra.data(), Sobra.size());
            Sobra.clear();
        }
        TBuscaCorte Busca;
        qint64 Corte = -1;
        bool Fim = false;
        while (Lido < APedido && !(ACortar && (Corte = Busca.Procurar(B->Entrada.Dados(), Lido)) >= 0)) {
            const qint64 Pedir = ACortar ? std::min(APedido - Lido, KPassoCorte) : APedido - Lido;
            const qint64 R = AOrigem.read(reinterpret_cast<char *>(B->Entrada.Dados()) + Lido, Pedir);
            if (R < 0)
                throw EErroArquivo(u"Falha ao ler o arquivo \"%1\": %2"_s.arg(TNomeBruto::ParaExibir(AArquivo), AOrigem.errorString()));
            if (R == 0) {
                Fim = true;
                break;
            }
            Lido += R;
        }
        if (ACortar) {
            if (Corte < 0)
                Corte = Busca.Procurar(B->Entrada.Dados(), Lido);
            if (Corte >= 0) {
                Sobra.assign(B->Entrada.Dados() + Corte, B->Entrada.Dados() + Lido);
                Lido = Corte;
            }
        }
        B->Entrada.DefinirTamanho(size_t(Lido));
        B->TamEntrada = Lido;
        B->Curto = Fim && Sobra.empty();
        return B;
    }

    // Size of the next read: whole blocks, and one byte past the expected end
    // so that a short read tells the end of the file without another call.
    static qint64 Pedido(qint64 ATamanho, qint64 ALido)
    {
        const qint64 Resta = ATamanho - ALido;
        return (Resta < 0 || Resta >= KTamBloco) ? KTamBloco : Resta + 1;
    }

    bool Cheio() const { return BytesEmVoo > MaxBytesEmVoo || BlocosEmVoo > KMaxBlocosEmVoo; }

    // Reads the file into blocks and queues them for compression. The entry
    // (the last in Pendentes) may be written and leave the queue meanwhile.
    qint64 LerEEnfileirar(QIODevice &AOrigem, qint64 ATamanho, const QString &AArquivo)
    {
        TEntrada &E = Pendentes.back();
        const bool Zip64 = E.R.Zip64Local;
        const std::shared_ptr<TCifraEntrada> Cifra = E.Cifra;
        bool Primeiro = true;
        qint64 Total = 0;
        std::vector<unsigned char> Cauda;
        XXH3_state_t *Hash = nullptr;
        // The bytes of an entry with a deferred start are not read in order.
        if (HashConteudo && !E.Adiada) {
            if (!EstadoHash)
                EstadoHash.reset(XXH3_createState());
            Hash = EstadoHash.get();
            if (!Hash || XXH3_128bits_reset(Hash) != XXH_OK)
                throw std::bad_alloc();
        }
        // Only a stream (size unknown) is cut by its content: a file is read
        // to one byte past its expected end, which a cut would not keep.
        const bool Cortar = CorteConteudo && ATamanho < 0;
        Sobra.clear();
        PBloco Atual = LerBloco(AOrigem, Pedido(ATamanho, Total), AArquivo, Cortar);
        for (;;) {
            Total += Atual->TamEntrada;
            if (Hash)
                XXH3_128bits_update(Hash, Atual->Entrada.Dados(), Atual->Entrada.Tamanho());
            if (!Zip64 && quint64(Total + E.TamAdiado) >= KLimiteZip64Local)
                throw EErroArquivo(
                    u"O arquivo \"%1\" cresceu durante a compactação e passou do limite de 4 GiB"_s.arg(TNomeBruto::ParaExibir(AArquivo)));
            if (Interromper && Interromper->load())
                throw EZipInterrompido();
            PBloco Proximo;
            if (!Atual->Curto)
                Proximo = LerBloco(AOrigem, Pedido(ATamanho, Total), AArquivo, Cortar);
            Atual->Ultimo = Atual->Curto || Proximo->TamEntrada == 0;
            Atual->Primeiro = std::exchange(Primeiro, false);
            Atual->Cifra = Cifra;
            if (!Cifra) {
                Atual->Prontos = Prontos;
                Atual->RegistrarPedaco = RegistrarPedacos;
            }
            Atual->Dicionario = std::move(Cauda);
            Cauda = {};
            if (!Atual->Ultimo) {
                const unsigned char *Fim = Atual->Entrada.Dados() + Atual->Entrada.Tamanho();
                Cauda.assign(Fim - std::min<size_t>(KJanela, Atual->Entrada.Tamanho()), Fim);
            }
            if (Hash && Atual->Ultimo) {
                XXH128_canonical_t Canonico;
                XXH128_canonicalFromHash(&Canonico, XXH3_128bits_digest(Hash));
                TZipWriter::THashConteudo H;
                std::memcpy(H.data(), Canonico.digest, H.size());
                E.Hash = H;
            }
            Atual->Peso = Cortar ? KTamBloco : Atual->TamEntrada;
            BytesEmVoo += Atual->Peso;
            ++BlocosEmVoo;
            E.Blocos.push_back(Atual);
            Pool->Enviar(Atual);
            if (Atual->Ultimo)
                return Total;
            Bombear(false);
            while (Cheio())
                Bombear(true);
            Atual = std::move(Proximo);
        }
    }

    // Moves AOrigem ABytes on (reads them through when it cannot seek).
    static void Saltar(QIODevice &AOrigem, qint64 ABytes, const QString &AArquivo)
    {
        if (ABytes == 0 || (!AOrigem.isSequential() && AOrigem.seek(ABytes)))
            return;
        std::vector<char> Descarte(size_t(std::min<qint64>(ABytes, KTamBloco)));
        while (ABytes > 0) {
            const qint64 R = AOrigem.read(Descarte.data(), std::min<qint64>(ABytes, qint64(Descarte.size())));
            if (R <= 0)
                throw EErroArquivo(u"Falha ao ler o arquivo \"%1\": %2"_s.arg(
                    TNomeBruto::ParaExibir(AArquivo), R < 0 ? AOrigem.errorString() : u"fim antecipado"_s));
            ABytes -= R;
        }
    }

    // Queues ATam bytes of ADados, already compressed, as the blocks of the
    // last entry, each one checked by AConferir first.
    void CopiarEEnfileirar(QIODevice &ADados, qint64 ATam, const TConferencia &AConferir)
    {
        TEntrada &E = Pendentes.back();
        qint64 Resta = ATam;
        bool Primeiro = true;
        for (;;) {
            if (Interromper && Interromper->load())
                throw EZipInterrompido();
            const qint64 Pedido = std::min(Resta, KTamBloco);
            auto B = std::make_shared<TBloco>();
            B->Saida = Obter(size_t(Pedido));
            qint64 Lido = 0;
            while (Lido < Pedido) {
                const qint64 R = ADados.read(reinterpret_cast<char *>(B->Saida.Dados()) + Lido, Pedido - Lido);
                if (R <= 0)
                    throw EErroArquivo(u"Dados comprimidos incompletos para \"%1\": %2"_s.arg(
                        QString::fromUtf8(E.R.Nome), R < 0 ? ADados.errorString() : u"fim antecipado"_s));
                Lido += R;
            }
            B->Saida.DefinirTamanho(size_t(Pedido));
            Resta -= Pedido;
            B->TamEntrada = Pedido;
            B->Peso = Pedido;
            B->Primeiro = std::exchange(Primeiro, false);
            B->Ultimo = Resta == 0;
            B->Pronto = true; // never goes through the pool
            AConferir(B->Saida.Dados(), Pedido, B->Ultimo);
            BytesEmVoo += Pedido;
            ++BlocosEmVoo;
            E.Blocos.push_back(B);
            if (B->Ultimo)
                return;
            Bombear(false);
            while (Cheio())
                Bombear(true);
        }
    }

    void Fechar()
    {
        if (Arquivo.isOpen())
            Arquivo.close();
        Aberto = false;
    }
};

TZipWriter::TZipWriter(int AThreads)
    : D(std::make_unique<TDados>())
{
    ConfigurarAlocador();
    if (AThreads <= 0)
        AThreads = int(std::thread::hardware_concurrency());
    D->Threads = std::clamp(AThreads, 1, 32);
}

TZipWriter::~TZipWriter()
{
    D->Pool.reset();
    D->Fechar();
}

void TZipWriter::Criar(const QString &ACaminho)
{
    if (D->Pool) {
        // Whatever is still queued belongs to the previous archive.
        for (TEntrada &E : D->Pendentes)
            for (const PBloco &B : E.Blocos)
                D->Pool->Cancelar(*B);
    }
    D->Fechar();
    D->Pendentes.clear();
    D->Central.Limpar();
    D->Buffer.clear();
    D->Buffer.reserve(KTamBufferSaida);
    D->PosGravada = 0;
    D->BytesEmVoo = 0;
    D->BlocosEmVoo = 0;
    D->QtdEntradas = 0;
    D->BytesOriginais = 0;
    D->PedacosReaproveitados = 0;
    D->BytesDePedacos = 0;
    D->Inutilizado = false;
    D->FalhaGrave.clear();

    D->Arquivo.setFileName(ACaminho);
    if (!D->Arquivo.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw EErroArquivo(
            u"Não foi possível criar o arquivo compactado \"%1\": %2"_s.arg(ACaminho, D->Arquivo.errorString()));
    if (D->Arquivo.isSequential()) {
        D->Arquivo.close();
        throw EErroArquivo(u"O arquivo compactado \"%1\" não permite reposicionamento"_s.arg(ACaminho));
    }
    if (!D->Pool)
        D->Pool = std::make_unique<TPoolCompressao>(D->Threads);
    D->Aberto = true;
}

void TZipWriter::AdicionarArquivo(const QString &AArquivo, const QString &ANomeEntrada)
{
    D->VerificarUtilizavel();
    D->UltimaAlterada = false;
    TEntrada E;
    E.R.Nome = NomeDaEntrada(ANomeEntrada, E.R.Utf8);

    TArquivoOrigem::TInfo Info;
    const std::unique_ptr<QIODevice> Origem = AbrirOrigem(AArquivo, Info);
    const qint64 Tamanho = Info.Tamanho;
    DescreverOrigem(E, Info);
    E.Origem = AArquivo;
    E.Nivel = D->Nivel;
    E.R.Zip64Local = quint64(Tamanho) >= KLimiteZip64Local;
    CifrarSeHouverSenha(E, D->Senha);

    D->Pendentes.push_back(std::move(E));
    qint64 Lido = 0;
    try {
        Lido = D->LerEEnfileirar(*Origem, Tamanho, AArquivo);
    } catch (...) {
        if (!D->Inutilizado)
            D->DescartarUltima();
        throw;
    }
    ++D->QtdEntradas;
    D->BytesOriginais += Lido;
    D->UltimaAlterada = Lido != Tamanho;
    D->Bombear(false);
    while (D->Cheio())
        D->Bombear(true);
}

void TZipWriter::AdicionarArquivo(const QString &AArquivo, const QString &ANomeEntrada, const TInicioAdiado &AInicio)
{
    D->VerificarUtilizavel();
    D->UltimaAlterada = false;
    if (AInicio.Tamanho < 0)
        throw EErroArquivo(u"Tamanho inválido para o início adiado de \"%1\""_s.arg(TNomeBruto::ParaExibir(AArquivo)));
    const auto Aguardar = [&AInicio] {
        if (AInicio.Aguardar)
            AInicio.Aguardar();
    };
    TEntrada E;
    E.R.Nome = NomeDaEntrada(ANomeEntrada, E.R.Utf8);

    TArquivoOrigem::TInfo Info;
    std::unique_ptr<QIODevice> Origem = AbrirOrigem(AArquivo, Info);
    const qint64 Tamanho = Info.Tamanho;
    if (Tamanho <= AInicio.Tamanho) {
        // Nothing to read ahead of the first bytes.
        Origem.reset();
        Aguardar();
        AdicionarArquivo(AArquivo, ANomeEntrada);
        return;
    }
    DescreverOrigem(E, Info);
    E.Origem = AArquivo;
    E.Nivel = D->Nivel;
    E.R.Zip64Local = quint64(Tamanho) >= KLimiteZip64Local;
    E.Adiada = true;
    E.TamAdiado = AInicio.Tamanho;
    CifrarSeHouverSenha(E, D->Senha);
    if (E.Cifra)
        E.Cifra->Deslocamento = SalaDoInicio(AInicio.Tamanho);

    D->Pendentes.push_back(std::move(E));
    qint64 Lido = 0;
    try {
        TDados::Saltar(*Origem, AInicio.Tamanho, AArquivo);
        Lido = D->LerEEnfileirar(*Origem, Tamanho - AInicio.Tamanho, AArquivo);
        Origem.reset();
        // The rest is written before the wait; the first bytes go into the
        // room left for them, already on disk.
        D->Drenar();
        Aguardar();
        TArquivoOrigem::TInfo InfoInicio;
        const std::unique_ptr<QIODevice> Inicio = AbrirOrigem(AArquivo, InfoInicio);
        D->GravarInicio(*Inicio, AArquivo);
    } catch (...) {
        if (!D->Inutilizado)
            D->DescartarUltima();
        throw;
    }
    Lido += AInicio.Tamanho;
    ++D->QtdEntradas;
    D->BytesOriginais += Lido;
    D->UltimaAlterada = Lido != Tamanho;
}

void TZipWriter::AdicionarFluxo(QIODevice &AOrigem, const QString &ANomeEntrada, const QDateTime &AModificacao)
{
    D->VerificarUtilizavel();
    D->UltimaAlterada = false;
    TEntrada E;
    E.R.Nome = NomeDaEntrada(ANomeEntrada, E.R.Utf8);
    DataHoraDos(AModificacao, E.R.Hora, E.R.Data);
    if (AModificacao.isValid())
        E.R.MTime = qint32(std::clamp<qint64>(AModificacao.toSecsSinceEpoch(), 0, std::numeric_limits<qint32>::max()));
    E.R.AtributosExternos = ModoUnix(QFileDevice::ReadOwner | QFileDevice::WriteOwner) << 16;
    E.Modificacao = AModificacao;
    E.Nivel = D->Nivel;
    // The size is known only at the end: room for 64-bit sizes up front.
    E.R.Zip64Local = true;
    CifrarSeHouverSenha(E, D->Senha);
    D->Pendentes.push_back(std::move(E));
    qint64 Lido = 0;
    try {
        Lido = D->LerEEnfileirar(AOrigem, -1, ANomeEntrada);
    } catch (...) {
        if (!D->Inutilizado)
            D->DescartarUltima();
        throw;
    }
    ++D->QtdEntradas;
    D->BytesOriginais += Lido;
    D->Bombear(false);
    while (D->Cheio())
        D->Bombear(true);
}

void TZipWriter::AdicionarComprimido(QIODevice &ADados, const TDadosProntos &AProntos, const QString &AOrigem,
                                     const QString &ANomeEntrada, const TConferencia &AConferir)
{
    D->VerificarUtilizavel();
    D->UltimaAlterada = false;
    if (!D->Senha.isEmpty())
        throw EErroArquivo(u"Dados já comprimidos não podem entrar num arquivo compactado cifrado"_s);
    if (AProntos.Comprimido <= 0 || AProntos.Original < 0)
        throw EErroArquivo(u"Tamanhos inválidos para os dados comprimidos de \"%1\""_s.arg(ANomeEntrada));
    TEntrada E;
    E.R.Nome = NomeDaEntrada(ANomeEntrada, E.R.Utf8);
    DescreverOrigem(E, AProntos.Info);
    E.R.Zip64Local = quint64(AProntos.Original) >= KLimiteZip64Local || quint64(AProntos.Comprimido) >= KLimiteZip64Local;
    E.R.Crc = AProntos.Crc;
    E.R.Comprimido = quint64(AProntos.Comprimido);
    E.R.Original = quint64(AProntos.Original);
    E.Pronta = true;
    E.Origem = AOrigem;
    E.Hash = AProntos.Hash;
    E.Nivel = AProntos.Nivel;
    D->Pendentes.push_back(std::move(E));
    try {
        D->CopiarEEnfileirar(ADados, AProntos.Comprimido, AConferir);
    } catch (...) {
        if (!D->Inutilizado)
            D->DescartarUltima();
        throw;
    }
    ++D->QtdEntradas;
    D->BytesOriginais += AProntos.Original;
    D->Bombear(false);
    while (D->Cheio())
        D->Bombear(true);
}

void TZipWriter::DefinirAoGravar(std::function<void(const TEntradaGravada &)> AAoGravar)
{
    D->AoGravar = std::move(AAoGravar);
}

void TZipWriter::DefinirPedacos(std::shared_ptr<IPedacosProntos> AProntos, bool ARegistrar)
{
    D->Prontos = std::move(AProntos);
    D->RegistrarPedacos = ARegistrar;
}

void TZipWriter::DefinirCorteConteudo(bool ACortar)
{
    D->CorteConteudo = ACortar;
}

int TZipWriter::PedacosReaproveitados() const
{
    return D->PedacosReaproveitados;
}

qint64 TZipWriter::BytesDePedacosReaproveitados() const
{
    return D->BytesDePedacos;
}

void TZipWriter::DefinirHashConteudo(bool AHash)
{
    D->HashConteudo = AHash;
}

void TZipWriter::Fechar()
{
    D->VerificarUtilizavel();
    D->Drenar();
    const auto InicioCentral = quint64(D->Posicao());
    D->Central.Percorrer([&](const char *ADados, size_t ATam) { D->Gravar(ADados, ATam); });
    const quint64 TamCentral = quint64(D->Posicao()) - InicioCentral;
    const quint64 Qtd = D->Central.Qtd();
    D->Central.Limpar();
    if (Qtd >= KMax16 || InicioCentral >= KMax32 || TamCentral >= KMax32) {
        const auto InicioFim64 = quint64(D->Posicao());
        TRegistro F;
        F.U32(KAssinaturaFim64);
        F.U64(44); // size of the rest of this record
        F.U16(KVersaoCriador);
        F.U16(KVersaoZip64);
        F.U32(0); // this disk
        F.U32(0); // disk of the central directory
        F.U64(Qtd);
        F.U64(Qtd);
        F.U64(TamCentral);
        F.U64(InicioCentral);
        F.U32(KAssinaturaLocalizador64);
        F.U32(0);
        F.U64(InicioFim64);
        F.U32(1); // number of disks
        D->Gravar(F);
    }
    TRegistro F;
    F.U32(KAssinaturaFim);
    F.U16(0);
    F.U16(0);
    F.U16(std::min(Qtd, KMax16));
    F.U16(std::min(Qtd, KMax16));
    F.U32(std::min(TamCentral, KMax32));
    F.U32(std::min(InicioCentral, KMax32));
    F.U16(0); // comment
    D->Gravar(F);
    D->Descarregar();
    D->Arquivo.close();
    if (D->Arquivo.error() != QFileDevice::NoError)
        D->FalharGravacao();
    D->Aberto = false;
}

void TZipWriter::DefinirSenha(const QString &ASenha)
{
    D->Senha = ASenha.toUtf8();
}

void TZipWriter::DefinirNivel(int ANivel)
{
    if (ANivel < KNivelMinimo || ANivel > KNivelMaximo)
        throw EErroArquivo(u"Nível de compressão inválido: %1"_s.arg(ANivel));
    D->Nivel = ANivel;
}

int TZipWriter::Nivel() const
{
    return D->Nivel;
}

bool TZipWriter::Cifrado() const
{
    return !D->Senha.isEmpty();
}

int TZipWriter::QtdEntradas() const
{
    return D->QtdEntradas;
}

qint64 TZipWriter::BytesOriginais() const
{
    return D->BytesOriginais;
}

bool TZipWriter::Inutilizado() const
{
    return D->Inutilizado;
}

std::unique_ptr<QIODevice> TZipWriter::AbrirOrigem(const QString &AArquivo, TArquivoOrigem::TInfo &AInfo)
{
    return TArquivoOrigem::Abrir(AArquivo, AInfo);
}

void TZipWriter::DefinirLimiteEmVoo(qint64 ABytes)
{
    D->MaxBytesEmVoo = std::clamp(ABytes, KTamBloco, KMaxBytesEmVoo);
    // Spare block buffers beyond what can be in flight would only be kept.
    D->MaxBuffersLivres = std::min(KMaxBuffersLivres, size_t(D->MaxBytesEmVoo / KTamBloco) + 2);
}

void TZipWriter::DefinirInterrupcao(const std::atomic<bool> *AInterromper)
{
    D->Interromper = AInterromper;
}

bool TZipWriter::AlteradaNaLeitura() const
{
    return D->UltimaAlterada;
}

bool TZipWriter::NomeGravavel(const QString &ANomeEntrada)
{
    bool Utf8 = true;
    return !BytesDoNome(ANomeEntrada, Utf8).isEmpty();
}

void TZipWriter::SaltarSaida(qint64 ABytes)
{
    D->VerificarUtilizavel();
    D->Drenar();
    D->Descarregar();
    D->PosGravada += ABytes;
    D->Reposicionar(D->PosGravada);
}
