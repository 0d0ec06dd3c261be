// Walks a raw deflate stream block by block, decoding every code but writing
// no data, to find where its final block starts and where it ends.
#include "engine/zip/DeflateContinuavel.h"

#include <QtEndian>

#include <array>
#include <cstring>

namespace {

constexpr int KMaxBits = 15;
constexpr int KBitsRapidos = 12; // codes up to this length are found in one lookup
constexpr uint32_t KJanela = 32768;

constexpr std::array<uint16_t, 29> KBaseComprimento = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> KExtraComprimento = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> KBaseDistancia = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                     33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                     1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::array<uint8_t, 30> KExtraDistancia = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits are taken from the lowest end, as deflate packs them. Past the end
// the reader sees zeros; Estourou() tells that it went there.
class TBits
{
public:
    TBits(const uint8_t *ADados, size_t ATamanho) : FDados(ADados), FTamanho(ATamanho) {}

    uint32_t Ver(int ABits)
    {
        Encher();
        return uint32_t(FBuf & ((uint64_t(1) << ABits) - 1));
    }
    void Pular(int ABits)
    {
        FBuf >>= ABits;
        FQtd -= ABits;
    }
    uint32_t Ler(int ABits)
    {
        if (ABits == 0)
            return 0;
        const uint32_t V = Ver(ABits);
        Pular(ABits);
        return V;
    }
    // At least 57 bits ready: a whole length/distance pair with its extra
    // bits can then be taken with Espiar and Pular alone.
    void Garantir() { Encher(); }
    uint32_t Espiar(int ABits) const { return uint32_t(FBuf & ((uint64_t(1) << ABits) - 1)); }
    uint32_t Tirar(int ABits)
    {
        const uint32_t V = Espiar(ABits);
        Pular(ABits);
        return V;
    }
    // Bits consumed from the start.
    uint64_t Posicao() const { return uint64_t(FPos) * 8 - uint64_t(FQtd); }
    bool Estourou() const { return Posicao() > uint64_t(FTamanho) * 8; }
    void Alinhar() { Ler(int((8 - Posicao() % 8) % 8)); }
    // Only on a byte boundary.
    void PularBytes(uint64_t ABytes)
    {
        const uint64_t Nova = Posicao() / 8 + ABytes;
        FPos = Nova > FTamanho ? FTamanho + 1 : size_t(Nova); // past the end: Estourou()
        FBuf = 0;
        FQtd = 0;
    }

private:
    void Encher()
    {
        if (FQtd > 56)
            return;
        if (FPos + 8 <= FTamanho) {
            // Eight bytes at once; the bytes that do not fit whole are read
            // again by the next refill, which puts the same bits in the same
            // places.
            FBuf |= qFromLittleEndian<quint64>(FDados + FPos) << FQtd;
            const int Bytes = (63 - FQtd) >> 3;
            FPos += size_t(Bytes);
            FQtd += Bytes * 8;
            return;
        }
        while (FQtd <= 56) {
            const uint64_t Byte = FPos < FTamanho ? FDados[FPos] : 0;
            FBuf |= Byte << FQtd;
            FQtd += 8;
            ++FPos;
        }
    }

    const uint8_t *FDados;
    size_t FTamanho;
    size_t FPos = 0;
    uint64_t FBuf = 0;
    int FQtd = 0;
};

// Canonical Huffman code: a table for the short codes, the counts per
// length for the rest.
class THuffman
{
public:
    bool Construir(const uint8_t *AComprimentos, int AQtd)
    {
        FContagem.fill(0);
        // A code with no lengths at all is allowed (a block of literals only
        // has no distance codes); decoding with it always fails.
        for (int S = 0; S < AQtd; ++S)
            ++FContagem[AComprimentos[S]];
        int Sobra = 1;
        for (int L = 1; L <= KMaxBits; ++L) {
            Sobra <<= 1;
            Sobra -= FContagem[L];
            if (Sobra < 0)
                return false; // more codes than the lengths allow
        }
        std::array<uint16_t, KMaxBits + 1> Inicio{};
        for (int L = 1; L < KMaxBits; ++L)
            Inicio[L + 1] = uint16_t(Inicio[L] + FContagem[L]);
        for (int S = 0; S < AQtd; ++S)
            if (AComprimentos[S] != 0)
                FSimbolos[Inicio[AComprimentos[S]]++] = uint16_t(S);

        FRapida.fill(0);
        uint32_t Codigo = 0;
        int Indice = 0;
        for (int L = 1; L <= KBitsRapidos; ++L) {
            for (int I = 0; I < FContagem[L]; ++I, ++Codigo, ++Indice) {
                // The code is sent from its highest bit: reversed, it is the
                // value of the next L bits of the buffer.
                uint32_t Invertido = 0;
                for (int B = 0; B < L; ++B)
                    Invertido |= ((Codigo >> B) & 1u) << (L - 1 - B);
                for (uint32_t R = Invertido; R < (1u << KBitsRapidos); R += 1u << L)
                    FRapida[R] = uint16_t((FSimbolos[size_t(Indice)] << 4) | uint16_t(L));
            }
            Codigo <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for bits that are no code.
    int Decodificar(TBits &ABits) const
    {
        ABits.Garantir();
        return DecodificarJa(ABits);
    }
    // The same once the caller made sure of the bits (Garantir).
    int DecodificarJa(TBits &ABits) const
    {
        const uint32_t Proximos = ABits.Espiar(KMaxBits);
        const uint16_t E = FRapida[Proximos & ((1u << KBitsRapidos) - 1)];
        if (E != 0) {
            ABits.Pular(E & 15);
            return E >> 4;
        }
        int Codigo = 0, Primeiro = 0, Indice = 0;
        for (int L = 1; L <= KMaxBits; ++L) {
            Codigo |= int((Proximos >> (L - 1)) & 1u);
            const int Qtd = FContagem[L];
            if (Codigo - Qtd < Primeiro) {
                ABits.Pular(L);
                return FSimbolos[size_t(Indice + (Codigo - Primeiro))];
            }
            Indice += Qtd;
            Primeiro += Qtd;
            Primeiro <<= 1;
            Codigo <<= 1;
        }
        return -1;
    }

private:
    std::array<int, KMaxBits + 1> FContagem{};
    std::array<uint16_t, 288> FSimbolos{};
    std::array<uint16_t, 1u << KBitsRapidos> FRapida{};
};

struct TCaminhada
{
    uint64_t InicioFinal = 0; // bit where the final block's header starts
    uint64_t Fim = 0;         // bit just after the final block
};

class TCaminhante
{
public:
    TCaminhante(const uint8_t *ADados, size_t ATamanho) : FBits(ADados, ATamanho) {}

    bool Caminhar(uint64_t AOriginal, TCaminhada &AResultado)
    {
        for (;;) {
            const uint64_t Inicio = FBits.Posicao();
            const uint32_t Final = FBits.Ler(1);
            const uint32_t Tipo = FBits.Ler(2);
            bool Ok = false;
            if (Tipo == 0)
                Ok = Guardado();
            else if (Tipo == 1)
                Ok = Fixo();
            else if (Tipo == 2)
                Ok = Dinamico();
            if (!Ok || FBits.Estourou() || FSaida > AOriginal)
                return false;
            if (Final) {
                AResultado.InicioFinal = Inicio;
                AResultado.Fim = FBits.Posicao();
                return FSaida == AOriginal;
            }
        }
    }

private:
    bool Guardado()
    {
        FBits.Alinhar();
        const uint32_t Comprimento = FBits.Ler(16);
        const uint32_t Complemento = FBits.Ler(16);
        if ((Comprimento ^ 0xFFFFu) != Complemento)
            return false;
        FBits.PularBytes(Comprimento);
        FSaida += Comprimento;
        return true;
    }

    bool Fixo()
    {
        std::array<uint8_t, 288 + 30> C{};
        std::memset(C.data(), 8, 144);
        std::memset(C.data() + 144, 9, 112);
        std::memset(C.data() + 256, 7, 24);
        std::memset(C.data() + 280, 8, 8);
        std::memset(C.data() + 288, 5, 30);
        return FLiterais.Construir(C.data(), 288) && FDistancias.Construir(C.data() + 288, 30) && Codigos();
    }

    bool Dinamico()
    {
        static constexpr std::array<uint8_t, 19> KOrdem = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        const int QtdLiterais = int(FBits.Ler(5)) + 257;
        const int QtdDistancias = int(FBits.Ler(5)) + 1;
        const int QtdComprimentos = int(FBits.Ler(4)) + 4;
        if (QtdLiterais > 286 || QtdDistancias > 30)
            return false;
        std::array<uint8_t, 19> CC{};
        for (int I = 0; I < QtdComprimentos; ++I)
            CC[KOrdem[size_t(I)]] = uint8_t(FBits.Ler(3));
        THuffman CodigoDosComprimentos;
        if (!CodigoDosComprimentos.Construir(CC.data(), 19))
            return false;
        std::array<uint8_t, 286 + 30> C{};
        const int Total = QtdLiterais + QtdDistancias;
        for (int I = 0; I < Total;) {
            if (FBits.Estourou())
                return false;
            const int S = CodigoDosComprimentos.Decodificar(FBits);
            if (S < 0)
                return false;
            if (S < 16) {
                C[size_t(I++)] = uint8_t(S);
                continue;
            }
            uint8_t Valor = 0;
            int Repetir = 0;
            if (S == 16) {
                if (I == 0)
                    return false;
                Valor = C[size_t(I - 1)];
                Repetir = 3 + int(FBits.Ler(2));
            } else if (S == 17) {
                Repetir = 3 + int(FBits.Ler(3));
            } else {
                Repetir = 11 + int(FBits.Ler(7));
            }
            if (I + Repetir > Total)
                return false;
            while (Repetir-- > 0)
                C[size_t(I++)] = Valor;
        }
        if (C[256] == 0) // no end-of-block code
            return false;
        return FLiterais.Construir(C.data(), QtdLiterais) && FDistancias.Construir(C.data() + QtdLiterais, QtdDistancias)
            && Codigos();
    }

    bool Codigos()
    {
        for (;;) {
            if (FBits.Estourou())
                return false;
            FBits.Garantir();
            const int S = FLiterais.DecodificarJa(FBits);
            if (S < 256) {
                if (S < 0)
                    return false;
                ++FSaida;
                continue;
            }
            if (S == 256)
                return true;
            const int I = S - 257;
            if (I >= 29)
                return false;
            const uint64_t Comprimento = KBaseComprimento[size_t(I)] + FBits.Tirar(KExtraComprimento[size_t(I)]);
            const int D = FDistancias.DecodificarJa(FBits);
            if (D < 0 || D >= 30)
                return false;
            const uint64_t Distancia = KBaseDistancia[size_t(D)] + FBits.Tirar(KExtraDistancia[size_t(D)]);
            // The piece has no dictionary: nothing before its own data.
            if (Distancia > FSaida || Distancia > KJanela)
                return false;
            FSaida += Comprimento;
        }
    }

    TBits FBits;
    THuffman FLiterais;
    THuffman FDistancias;
    uint64_t FSaida = 0;
};

} // namespace

bool TDeflateContinuavel::Converter(uint8_t *ADados, size_t &ATamanho, uint64_t AOriginal)
{
    if (ATamanho == 0)
        return false;
    TCaminhada C;
    if (!TCaminhante(ADados, ATamanho).Caminhar(AOriginal, C))
        return false;
    // The stream must end in its last byte.
    const uint64_t BitsTotais = uint64_t(ATamanho) * 8;
    if (C.Fim > BitsTotais || C.Fim + 8 <= BitsTotais)
        return false;

    ADados[C.InicioFinal / 8] &= uint8_t(~(1u << (C.InicioFinal % 8)));
    // What follows the last code must read as zeros: the header of an empty
    // stored block (not final, type 0) and the padding up to the byte.
    if (C.Fim % 8 != 0)
        ADados[ATamanho - 1] &= uint8_t((1u << (C.Fim % 8)) - 1);
    if (BitsTotais - C.Fim < 3)
        ADados[ATamanho++] = 0;
    const uint8_t Vazio[4] = {0x00, 0x00, 0xFF, 0xFF}; // length 0 and its complement
    std::memcpy(ADados + ATamanho, Vazio, 4);
    ATamanho += 4;
    return true;
}
