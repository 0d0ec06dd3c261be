// Share of the bytes of <new> that lie in blocks whose content (XXH3-128)
// also is a block of <old>, for fixed blocks and for content-defined blocks
// (a gear rolling hash, cut points between avg/4 and avg*4); and, with every
// block compressed on its own by libdeflate at <level> (4 by default), the
// compressed size and the CPU time of compressing every block against that
// of compressing only the new blocks and inflating (with the CRC-32) the
// compressed bytes of the others, as a second run would check them.
//   lumivo_blocos_bench <old> <new> [level]
//
// With --dias, a sequence of copies of the same database, one a day: the
// first is cut in fixed blocks of <first> KiB; every later day keeps the
// previous day's block positions, takes a block whose content did not
// change and cuts a changed one into blocks of <page> KiB. Prints per day
// the share of bytes taken, the blocks and the compressed size (level 4).
//   lumivo_blocos_bench --dias <first KiB> <page KiB> <day 0> <day 1>...
// A throw-away measuring tool of the benchmarks: not part of the program.
#include <libdeflate.h>
#include <xxhash.h>

#include <ctime>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::vector<unsigned char> Ler(const char *ACaminho)
{
    std::ifstream F(ACaminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>()};
}

std::vector<std::uint64_t> Tabela()
{
    std::vector<std::uint64_t> T(256);
    std::uint64_t S = 0x4c756d69766f2121ULL;
    for (auto &V : T) {
        S += 0x9e3779b97f4a7c15ULL;
        std::uint64_t Z = S;
        Z = (Z ^ (Z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        Z = (Z ^ (Z >> 27)) * 0x94d049bb133111ebULL;
        V = Z ^ (Z >> 31);
    }
    return T;
}

using TBlocos = std::vector<std::pair<std::size_t, std::size_t>>; // offset, length

TBlocos Fixos(std::size_t ATamanho, std::size_t ABloco)
{
    TBlocos R;
    for (std::size_t O = 0; O < ATamanho; O += ABloco)
        R.emplace_back(O, std::min(ABloco, ATamanho - O));
    return R;
}

TBlocos Cdc(const std::vector<unsigned char> &D, std::size_t AMedia)
{
    static const std::vector<std::uint64_t> G = Tabela();
    const std::size_t Min = AMedia / 4, Max = AMedia * 4;
    int Bits = 0;
    while ((std::size_t{1} << Bits) < AMedia - Min)
        ++Bits;
    // The mask takes the top bits: the gear hash mixes the older bytes there.
    const std::uint64_t Mascara = ~std::uint64_t{0} << (64 - Bits);
    TBlocos R;
    std::size_t Inicio = 0;
    while (Inicio < D.size()) {
        const std::size_t Fim = std::min(D.size(), Inicio + Max);
        std::size_t I = std::min(Fim, Inicio + Min);
        std::uint64_t H = 0;
        for (; I < Fim; ++I) {
            H = (H << 1) + G[D[I]];
            if ((H & Mascara) == 0) {
                ++I;
                break;
            }
        }
        R.emplace_back(Inicio, I - Inicio);
        Inicio = I;
    }
    return R;
}

struct TMenor {
    bool operator()(const XXH128_hash_t &A, const XXH128_hash_t &B) const
    {
        return A.high64 != B.high64 ? A.high64 < B.high64 : A.low64 < B.low64;
    }
};

double Cpu()
{
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

int GNivel = 4;

void Medir(const char *ANome, const std::vector<unsigned char> &A, const TBlocos &BA,
           const std::vector<unsigned char> &B, const TBlocos &BB)
{
    std::set<XXH128_hash_t, TMenor> Antes;
    for (const auto &[O, N] : BA)
        Antes.insert(XXH3_128bits(A.data() + O, N));
    std::size_t Iguais = 0, BlocosIguais = 0;
    std::vector<bool> Reusavel;
    for (const auto &[O, N] : BB) {
        Reusavel.push_back(Antes.count(XXH3_128bits(B.data() + O, N)) != 0);
        if (Reusavel.back()) {
            Iguais += N;
            ++BlocosIguais;
        }
    }
    // Every block of the new file compressed on its own, into one buffer
    // kept for the whole pass (fresh memory per block would be timed too).
    libdeflate_compressor *C = libdeflate_alloc_compressor(GNivel);
    libdeflate_decompressor *Dd = libdeflate_alloc_decompressor();
    std::vector<unsigned char> Saida;
    std::size_t Comprimido = 0;
    double Inicio = Cpu(), CpuNovos = 0;
    for (std::size_t I = 0; I < BB.size(); ++I) {
        const auto [O, N] = BB[I];
        const double T0 = Cpu();
        Saida.resize(libdeflate_deflate_compress_bound(C, N));
        Comprimido += libdeflate_deflate_compress(C, B.data() + O, N, Saida.data(), Saida.size());
        (void)libdeflate_crc32(0, B.data() + O, N);
        if (!Reusavel[I])
            CpuNovos += Cpu() - T0;
    }
    const double CpuTudo = Cpu() - Inicio;
    // The compressed pieces of the reusable blocks, as the previous archive
    // would hold them (not timed).
    std::vector<std::vector<unsigned char>> Pedacos(BB.size());
    for (std::size_t I = 0; I < BB.size(); ++I)
        if (Reusavel[I]) {
            Pedacos[I].resize(libdeflate_deflate_compress_bound(C, BB[I].second));
            Pedacos[I].resize(libdeflate_deflate_compress(C, B.data() + BB[I].first, BB[I].second, Pedacos[I].data(),
                                                          Pedacos[I].size()));
        }
    // The check of the copied pieces: inflated and their CRC-32 computed;
    // every block's input is also hashed (XXH3-128) to look it up.
    Inicio = Cpu();
    std::vector<unsigned char> Volta;
    for (std::size_t I = 0; I < BB.size(); ++I) {
        (void)XXH3_128bits(B.data() + BB[I].first, BB[I].second);
        if (!Reusavel[I])
            continue;
        Volta.resize(BB[I].second);
        size_t Real = 0;
        if (libdeflate_deflate_decompress(Dd, Pedacos[I].data(), Pedacos[I].size(), Volta.data(), Volta.size(), &Real)
                != LIBDEFLATE_SUCCESS || Real != BB[I].second)
            std::fprintf(stderr, "falha ao inflar\n");
        (void)libdeflate_crc32(0, Volta.data(), Real);
    }
    const double CpuConferir = Cpu() - Inicio;
    libdeflate_free_compressor(C);
    libdeflate_free_decompressor(Dd);
    std::printf("| %s | %zu | %zu | %.1f %% | %.1f %% | %zu | %.2f s | %.2f s |\n", ANome, BB.size(),
                B.size() / std::max<std::size_t>(1, BB.size()),
                100.0 * double(BlocosIguais) / double(std::max<std::size_t>(1, BB.size())),
                100.0 * double(Iguais) / double(std::max<std::size_t>(1, B.size())), Comprimido, CpuTudo,
                CpuNovos + CpuConferir);
}

// Blocks carried from day to day at the previous day's positions.
int Dias(std::size_t APrimeiro, std::size_t APagina, int AQtd, char **AArquivos)
{
    struct TPedaco {
        std::size_t Offset, Tam;
        XXH128_hash_t Hash;
        std::size_t Comprimido;
    };
    libdeflate_compressor *C = libdeflate_alloc_compressor(GNivel);
    auto Comprimir = [&](const std::vector<unsigned char> &D, std::size_t O, std::size_t N) {
        std::vector<unsigned char> Saida(libdeflate_deflate_compress_bound(C, N));
        return libdeflate_deflate_compress(C, D.data() + O, N, Saida.data(), Saida.size());
    };
    auto Novo = [&](const std::vector<unsigned char> &D, std::size_t O, std::size_t N) {
        return TPedaco{O, N, XXH3_128bits(D.data() + O, N), Comprimir(D, O, N)};
    };
    std::printf("| dia | bytes reaproveitados | blocos | comprimido (nível %d) | blocos de %zu KiB todo dia: reaproveitados / comprimido |\n",
                GNivel, APagina / 1024);
    std::printf("| --- | --- | --- | --- | --- |\n");
    std::vector<TPedaco> Pedacos;
    std::set<XXH128_hash_t, TMenor> PaginasAntes;
    for (int Dia = 0; Dia < AQtd; ++Dia) {
        const auto D = Ler(AArquivos[Dia]);
        if (D.empty()) {
            std::fprintf(stderr, "arquivo vazio ou ilegível: %s\n", AArquivos[Dia]);
            libdeflate_free_compressor(C);
            return 1;
        }
        std::vector<TPedaco> Hoje;
        std::size_t Reusado = 0, Total = 0;
        std::size_t Fim = 0;
        for (const TPedaco &P : Pedacos) {
            if (P.Offset + P.Tam > D.size())
                break;
            Fim = P.Offset + P.Tam;
            const XXH128_hash_t H = XXH3_128bits(D.data() + P.Offset, P.Tam);
            if (H.low64 == P.Hash.low64 && H.high64 == P.Hash.high64) {
                Hoje.push_back(P);
                Reusado += P.Tam;
                continue;
            }
            for (std::size_t O = P.Offset; O < Fim; O += APagina)
                Hoje.push_back(Novo(D, O, std::min(APagina, Fim - O)));
        }
        // What lies past the previous day's end (or the whole first day).
        const std::size_t Bloco = Pedacos.empty() ? APrimeiro : APagina;
        for (std::size_t O = Fim; O < D.size(); O += Bloco)
            Hoje.push_back(Novo(D, O, std::min(Bloco, D.size() - O)));
        for (const TPedaco &P : Hoje)
            Total += P.Comprimido;
        // The same day with page blocks every day, for comparison.
        std::set<XXH128_hash_t, TMenor> Paginas;
        std::size_t ReusadoPaginas = 0, TotalPaginas = 0;
        for (std::size_t O = 0; O < D.size(); O += APagina) {
            const std::size_t N = std::min(APagina, D.size() - O);
            const XXH128_hash_t H = XXH3_128bits(D.data() + O, N);
            if (PaginasAntes.count(H))
                ReusadoPaginas += N;
            Paginas.insert(H);
            TotalPaginas += Comprimir(D, O, N);
        }
        PaginasAntes = std::move(Paginas);
        std::printf("| %d | %.1f %% | %zu | %zu | %.1f %% / %zu |\n", Dia, 100.0 * double(Reusado) / double(D.size()),
                    Hoje.size(), Total, 100.0 * double(ReusadoPaginas) / double(D.size()), TotalPaginas);
        Pedacos = std::move(Hoje);
    }
    libdeflate_free_compressor(C);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && std::string_view(argv[1]) == "--dias")
        return Dias(std::size_t(std::atoi(argv[2])) * 1024, std::size_t(std::atoi(argv[3])) * 1024, argc - 4, argv + 4);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "uso: %s <antes> <depois> [nível]\n", argv[0]);
        return 2;
    }
    if (argc == 4)
        GNivel = std::atoi(argv[3]);
    const auto A = Ler(argv[1]), B = Ler(argv[2]);
    if (A.empty() || B.empty()) {
        std::fprintf(stderr, "arquivo vazio ou ilegível: %s\n", A.empty() ? argv[1] : argv[2]);
        return 1;
    }
    std::printf("| blocos | blocos no novo | tamanho médio | blocos reaproveitáveis | bytes reaproveitáveis "
                "| comprimido (nível %d) | CPU: comprimir tudo | CPU: reaproveitar |\n", GNivel);
    std::printf("| --- | --- | --- | --- | --- | --- | --- | --- |\n");
    char Nome[64];
    for (std::size_t K : {16, 64, 256, 1024}) {
        std::snprintf(Nome, sizeof Nome, "fixos de %zu KiB", K);
        Medir(Nome, A, Fixos(A.size(), K * 1024), B, Fixos(B.size(), K * 1024));
    }
    for (std::size_t K : {16, 64, 256, 1024}) {
        std::snprintf(Nome, sizeof Nome, "CDC média %zu KiB", K);
        Medir(Nome, A, Cdc(A, K * 1024), B, Cdc(B, K * 1024));
    }
    return 0;
}
