// The generic derivation runs SHA-1 through OpenSSL's low-level calls, which
// version 3 marks deprecated (they stay available).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "engine/zip/Pbkdf2Sha1.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define LUMIVO_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Pbkdf2Sha1 {

namespace {

constexpr size_t KBlocoSha = 64;
constexpr size_t KDigest = 20;

// The HMAC key as one block: the password, hashed first when longer than a
// block, padded with zeros.
void ChaveHmac(const QByteArray &ASenha, unsigned char (&AChave)[KBlocoSha])
{
    std::memset(AChave, 0, sizeof AChave);
    if (size_t(ASenha.size()) > KBlocoSha)
        SHA1(reinterpret_cast<const unsigned char *>(ASenha.constData()), size_t(ASenha.size()), AChave);
    else
        std::memcpy(AChave, ASenha.constData(), size_t(ASenha.size()));
}

// Through OpenSSL: the HMAC's inner and outer states are hashed once from
// the password and copied per iteration, which halves the work of the
// generic call.
void DerivarOpenSsl(const QByteArray &ASenha, const unsigned char *ASal, size_t ATamSal, int AIteracoes,
                    unsigned char *ASaida, size_t ATam)
{
    unsigned char Chave[KBlocoSha];
    ChaveHmac(ASenha, Chave);
    unsigned char Bloco[KBlocoSha];
    SHA_CTX Interno;
    SHA_CTX Externo;
    for (size_t I = 0; I < sizeof Bloco; ++I)
        Bloco[I] = Chave[I] ^ 0x36;
    SHA1_Init(&Interno);
    SHA1_Update(&Interno, Bloco, sizeof Bloco);
    for (size_t I = 0; I < sizeof Bloco; ++I)
        Bloco[I] = Chave[I] ^ 0x5c;
    SHA1_Init(&Externo);
    SHA1_Update(&Externo, Bloco, sizeof Bloco);
    OPENSSL_cleanse(Chave, sizeof Chave);
    OPENSSL_cleanse(Bloco, sizeof Bloco);

    for (uint32_t Numero = 1; ATam > 0; ++Numero) {
        const unsigned char Indice[4] = {static_cast<unsigned char>(Numero >> 24),
                                         static_cast<unsigned char>(Numero >> 16),
                                         static_cast<unsigned char>(Numero >> 8),
                                         static_cast<unsigned char>(Numero)};
        unsigned char U[KDigest];
        unsigned char T[KDigest];
        SHA_CTX C = Interno;
        SHA1_Update(&C, ASal, ATamSal);
        SHA1_Update(&C, Indice, sizeof Indice);
        SHA1_Final(U, &C);
        C = Externo;
        SHA1_Update(&C, U, sizeof U);
        SHA1_Final(U, &C);
        std::memcpy(T, U, sizeof T);
        for (int Iteracao = 1; Iteracao < AIteracoes; ++Iteracao) {
            C = Interno;
            SHA1_Update(&C, U, sizeof U);
            SHA1_Final(U, &C);
            C = Externo;
            SHA1_Update(&C, U, sizeof U);
            SHA1_Final(U, &C);
            for (size_t K = 0; K < sizeof T; ++K)
                T[K] ^= U[K];
        }
        const size_t N = std::min(ATam, sizeof T);
        std::memcpy(ASaida, T, N);
        ASaida += N;
        ATam -= N;
        OPENSSL_cleanse(U, sizeof U);
        OPENSSL_cleanse(T, sizeof T);
        OPENSSL_cleanse(&C, sizeof C);
    }
    OPENSSL_cleanse(&Interno, sizeof Interno);
    OPENSSL_cleanse(&Externo, sizeof Externo);
}

#ifdef LUMIVO_SHA_X86

bool DetectarSha()
{
    unsigned A = 0, B = 0, C = 0, D = 0;
    if (!__get_cpuid(1, &A, &B, &C, &D))
        return false;
    const bool Sse = (C & bit_SSSE3) && (C & bit_SSE4_1);
    if (!Sse || !__get_cpuid_count(7, 0, &A, &B, &C, &D))
        return false;
    return (B & bit_SHA) != 0;
}

// A SHA-1 state as the SHA instructions hold it: A in the highest lane of
// Abcd, D in the lowest.
struct TEstado
{
    __m128i Abcd;
    uint32_t E;
};

#define LUMIVO_ALVO_SHA __attribute__((target("sha,sse4.1,ssse3")))

// One block of 16 message words for each of N states at once (W0 of state K
// in the highest lane of AM0[K]), round by round: the instructions of the
// states alternate, so each one's latency is covered by the others' work.
template <size_t N>
LUMIVO_ALVO_SHA inline void Comprimir(TEstado (&AEstados)[N], __m128i (&AM0)[N], __m128i (&AM1)[N],
                                      __m128i (&AM2)[N], __m128i (&AM3)[N])
{
    __m128i Abcd[N], AbcdAntes[N], EAntes[N], E[N], Anterior[N];
#define LUMIVO_CADA(...)                      \
    _Pragma("GCC unroll 4") for (size_t K = 0; K < N; ++K) { __VA_ARGS__; }
    // E of the next four rounds, and the state at the start of the last
    // four (whose A, turned by 30 bits, is that E).
    LUMIVO_CADA(AbcdAntes[K] = AEstados[K].Abcd; Abcd[K] = AbcdAntes[K];
                EAntes[K] = _mm_set_epi32(int(AEstados[K].E), 0, 0, 0))
    LUMIVO_CADA(E[K] = _mm_add_epi32(EAntes[K], AM0[K]); Anterior[K] = Abcd[K];
                Abcd[K] = _mm_sha1rnds4_epu32(Abcd[K], E[K], 0))
#define LUMIVO_RODADAS(F, M)                                                                             \
    LUMIVO_CADA(E[K] = _mm_sha1nexte_epu32(Anterior[K], M[K]); Anterior[K] = Abcd[K];                   \
                Abcd[K] = _mm_sha1rnds4_epu32(Abcd[K], E[K], F))
// The next four words of the schedule into MA, which held those sixteen
// words before them; MB, MC and MD hold the words after MA's, in order.
#define LUMIVO_AGENDA(MA, MB, MC, MD)                                                                    \
    LUMIVO_CADA(MA[K] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(MA[K], MB[K]), MC[K]), MD[K]))

    LUMIVO_RODADAS(0, AM1)
    LUMIVO_RODADAS(0, AM2)
    LUMIVO_RODADAS(0, AM3)
    LUMIVO_AGENDA(AM0, AM1, AM2, AM3) LUMIVO_RODADAS(0, AM0)
    LUMIVO_AGENDA(AM1, AM2, AM3, AM0) LUMIVO_RODADAS(1, AM1)
    LUMIVO_AGENDA(AM2, AM3, AM0, AM1) LUMIVO_RODADAS(1, AM2)
    LUMIVO_AGENDA(AM3, AM0, AM1, AM2) LUMIVO_RODADAS(1, AM3)
    LUMIVO_AGENDA(AM0, AM1, AM2, AM3) LUMIVO_RODADAS(1, AM0)
    LUMIVO_AGENDA(AM1, AM2, AM3, AM0) LUMIVO_RODADAS(1, AM1)
    LUMIVO_AGENDA(AM2, AM3, AM0, AM1) LUMIVO_RODADAS(2, AM2)
    LUMIVO_AGENDA(AM3, AM0, AM1, AM2) LUMIVO_RODADAS(2, AM3)
    LUMIVO_AGENDA(AM0, AM1, AM2, AM3) LUMIVO_RODADAS(2, AM0)
    LUMIVO_AGENDA(AM1, AM2, AM3, AM0) LUMIVO_RODADAS(2, AM1)
    LUMIVO_AGENDA(AM2, AM3, AM0, AM1) LUMIVO_RODADAS(2, AM2)
    LUMIVO_AGENDA(AM3, AM0, AM1, AM2) LUMIVO_RODADAS(3, AM3)
    LUMIVO_AGENDA(AM0, AM1, AM2, AM3) LUMIVO_RODADAS(3, AM0)
    LUMIVO_AGENDA(AM1, AM2, AM3, AM0) LUMIVO_RODADAS(3, AM1)
    LUMIVO_AGENDA(AM2, AM3, AM0, AM1) LUMIVO_RODADAS(3, AM2)
    LUMIVO_AGENDA(AM3, AM0, AM1, AM2) LUMIVO_RODADAS(3, AM3)

    LUMIVO_CADA(E[K] = _mm_sha1nexte_epu32(Anterior[K], EAntes[K]);
                AEstados[K].Abcd = _mm_add_epi32(Abcd[K], AbcdAntes[K]);
                AEstados[K].E = uint32_t(_mm_extract_epi32(E[K], 3)))
#undef LUMIVO_AGENDA
#undef LUMIVO_RODADAS
#undef LUMIVO_CADA
}

// Sixteen big-endian words of a 64-byte block, W0 in the highest lane.
LUMIVO_ALVO_SHA inline __m128i Palavras(const unsigned char *ADados)
{
    const __m128i Inverter = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ADados)), Inverter);
}

LUMIVO_ALVO_SHA inline void ComprimirBloco(TEstado &AEstado, const unsigned char *ABloco)
{
    TEstado Estado[1] = {AEstado};
    __m128i M0[1] = {Palavras(ABloco)}, M1[1] = {Palavras(ABloco + 16)}, M2[1] = {Palavras(ABloco + 32)},
            M3[1] = {Palavras(ABloco + 48)};
    Comprimir(Estado, M0, M1, M2, M3);
    AEstado = Estado[0];
}

// The outer or inner hash of a 20-byte digest of each of N chains: after
// the key's block, the digest's five words, the padding and the length of
// 84 bytes, in bits.
template <size_t N>
LUMIVO_ALVO_SHA inline void ComprimirDigests(TEstado (&AEstados)[N], const TEstado (&ADigests)[N])
{
    __m128i M0[N], M1[N], M2[N], M3[N];
    for (size_t K = 0; K < N; ++K) {
        M0[K] = ADigests[K].Abcd;
        M1[K] = _mm_set_epi32(int(ADigests[K].E), int(0x80000000u), 0, 0);
        M2[K] = _mm_setzero_si128();
        M3[K] = _mm_set_epi32(0, 0, 0, int((KBlocoSha + KDigest) * 8));
    }
    Comprimir(AEstados, M0, M1, M2, M3);
}

LUMIVO_ALVO_SHA inline void ComprimirDigest(TEstado &AEstado, const TEstado &ADigest)
{
    TEstado Estado[1] = {AEstado};
    const TEstado Digest[1] = {ADigest};
    ComprimirDigests(Estado, Digest);
    AEstado = Estado[0];
}

// How many output blocks are computed side by side: their chains are
// independent, so the processor overlaps them.
constexpr size_t KLado = 4;

// For salts that fit with the block number and the padding in one block.
LUMIVO_ALVO_SHA void DerivarSha(const QByteArray &ASenha, const unsigned char *ASal, size_t ATamSal, int AIteracoes,
                                unsigned char *ASaida, size_t ATam)
{
    unsigned char Chave[KBlocoSha];
    ChaveHmac(ASenha, Chave);
    unsigned char Bloco[KBlocoSha];
    const TEstado Inicial{_mm_set_epi32(int(0x67452301u), int(0xEFCDAB89u), int(0x98BADCFEu), int(0x10325476u)),
                          0xC3D2E1F0u};
    TEstado Interno = Inicial;
    TEstado Externo = Inicial;
    for (size_t I = 0; I < sizeof Bloco; ++I)
        Bloco[I] = Chave[I] ^ 0x36;
    ComprimirBloco(Interno, Bloco);
    for (size_t I = 0; I < sizeof Bloco; ++I)
        Bloco[I] = Chave[I] ^ 0x5c;
    ComprimirBloco(Externo, Bloco);
    OPENSSL_cleanse(Chave, sizeof Chave);

    // The first message of every chain: the salt, the block's number, the
    // padding and the length in bits (after the key's block).
    std::memset(Bloco, 0, sizeof Bloco);
    std::memcpy(Bloco, ASal, ATamSal);
    Bloco[ATamSal + 4] = 0x80;
    const uint64_t Bits = (KBlocoSha + ATamSal + 4) * 8;
    for (int I = 0; I < 8; ++I)
        Bloco[KBlocoSha - 1 - I] = static_cast<unsigned char>(Bits >> (8 * I));

    uint32_t Numero = 1;
    while (ATam > 0) {
        const size_t Lado = std::min(KLado, (ATam + KDigest - 1) / KDigest);
        TEstado U[KLado];
        TEstado T[KLado];
        for (size_t K = 0; K < Lado; ++K) {
            const uint32_t N = Numero + uint32_t(K);
            Bloco[ATamSal] = static_cast<unsigned char>(N >> 24);
            Bloco[ATamSal + 1] = static_cast<unsigned char>(N >> 16);
            Bloco[ATamSal + 2] = static_cast<unsigned char>(N >> 8);
            Bloco[ATamSal + 3] = static_cast<unsigned char>(N);
            TEstado S = Interno;
            ComprimirBloco(S, Bloco);
            U[K] = Externo;
            ComprimirDigest(U[K], S);
            T[K] = U[K];
        }
        // Every chain's inner hash, then every chain's outer one.
        TEstado S[KLado];
        // Chains past the last one needed run along on copies of the first.
        for (size_t K = Lado; K < KLado; ++K)
            U[K] = U[0];
        for (int Iteracao = 1; Iteracao < AIteracoes; ++Iteracao) {
            for (size_t K = 0; K < KLado; ++K)
                S[K] = Interno;
            ComprimirDigests(S, U);
            for (size_t K = 0; K < KLado; ++K)
                U[K] = Externo;
            ComprimirDigests(U, S);
            for (size_t K = 0; K < Lado; ++K) {
                T[K].Abcd = _mm_xor_si128(T[K].Abcd, U[K].Abcd);
                T[K].E ^= U[K].E;
            }
        }
        for (size_t K = 0; K < Lado; ++K) {
            const uint32_t Palavra[5] = {uint32_t(_mm_extract_epi32(T[K].Abcd, 3)),
                                         uint32_t(_mm_extract_epi32(T[K].Abcd, 2)),
                                         uint32_t(_mm_extract_epi32(T[K].Abcd, 1)),
                                         uint32_t(_mm_extract_epi32(T[K].Abcd, 0)), T[K].E};
            unsigned char Saida[KDigest];
            for (size_t I = 0; I < 5; ++I)
                for (size_t B = 0; B < 4; ++B)
                    Saida[I * 4 + B] = static_cast<unsigned char>(Palavra[I] >> (24 - 8 * B));
            const size_t N = std::min(ATam, KDigest);
            std::memcpy(ASaida, Saida, N);
            ASaida += N;
            ATam -= N;
            OPENSSL_cleanse(Saida, sizeof Saida);
        }
        OPENSSL_cleanse(S, sizeof S);
        OPENSSL_cleanse(U, sizeof U);
        OPENSSL_cleanse(T, sizeof T);
        Numero += uint32_t(Lado);
    }
    OPENSSL_cleanse(Bloco, sizeof Bloco);
    OPENSSL_cleanse(&Interno, sizeof Interno);
    OPENSSL_cleanse(&Externo, sizeof Externo);
}

#undef LUMIVO_ALVO_SHA

#endif

} // namespace

bool InstrucoesSha()
{
#ifdef LUMIVO_SHA_X86
    static const bool Tem = DetectarSha();
    return Tem;
#else
    return false;
#endif
}

void Derivar(const QByteArray &ASenha, const unsigned char *ASal, size_t ATamSal, int AIteracoes,
             unsigned char *ASaida, size_t ATam, TCaminho ACaminho)
{
#ifdef LUMIVO_SHA_X86
    // The salt, the block number, the padding byte and the 8-byte length
    // must fit in one block.
    if (ACaminho == TCaminho::Automatico && InstrucoesSha() && ATamSal + 4 + 1 + 8 <= KBlocoSha) {
        DerivarSha(ASenha, ASal, ATamSal, AIteracoes, ASaida, ATam);
        return;
    }
#else
    (void)ACaminho;
#endif
    DerivarOpenSsl(ASenha, ASal, ATamSal, AIteracoes, ASaida, ATam);
}

} // namespace Pbkdf2Sha1
