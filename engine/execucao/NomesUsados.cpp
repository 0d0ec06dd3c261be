/*
 * Keeps a set of names compared without case, in an open-addressing table over packed key storage.
 * Both lookup and insertion turn the name into a key, hash it and let Procurar walk to its slot;
 * Inserir then stores a new key and points the slot at it. Once allocated, the table has a
 * power-of-two size and keeps some slot free, which the masking and the end of each walk depend
 * on.
 */
#include "engine/execucao/NomesUsados.h"

#include <QHashFunctions>
#include <QStringView>

#include <algorithm>
#include <cstring>

namespace {

// Keys are stored in blocks of this size (a longer key gets a block of its own).
constexpr size_t KTamBloco = size_t(256) << 10;
constexpr size_t KTamComprimento = sizeof(quint32);

quint64 HashPadrao(QByteArrayView AChave)
{
    return quint64(qHash(AChave, size_t(0x9E3779B97F4A7C15u)));
}

bool Iguais(QByteArrayView A, QByteArrayView B)
{
    // Empty views may carry no data pointer at all.
    return A.size() == B.size() && (A.isEmpty() || std::memcmp(A.data(), B.data(), size_t(A.size())) == 0);
}

} // namespace

TNomesUsados::TNomesUsados(TFuncaoHash AHash)
    : FHash(AHash ? AHash : &HashPadrao)
{
}

QByteArray TNomesUsados::Chave(const QString &ANome)
{
    const QString Minusculo = ANome.toLower();
    if (QStringView(Minusculo).isValidUtf16())
        return Minusculo.toUtf8();
    // toUtf8 would replace lone surrogates and so make different names equal; the raw code units
    // keep them apart.
    return QByteArray(1, '\0') + QByteArray(reinterpret_cast<const char *>(Minusculo.utf16()), Minusculo.size() * 2);
}

bool TNomesUsados::Contem(const QString &ANome) const
{
    // Before the first insertion the table has no slots, and Procurar must not run on it.
    if (FQtd == 0)
        return false;
    const QByteArray K = Chave(ANome);
    return FTabela[Procurar(K, FHash(K))].Bloco != KVazio;
}

// A table of 1024 slots takes 819 names (819 * 5 = 4095, not above 4096); the next insertion
// doubles it first, even for a name already there.
void TNomesUsados::Inserir(const QString &ANome)
{
    // At most four fifths of the table in use keeps the probe runs short.
    if (size_t(FQtd + 1) * 5 > FTabela.size() * 4)
        Crescer();
    const QByteArray K = Chave(ANome);
    const quint64 H = FHash(K);
    TPosicao &Pos = FTabela[Procurar(K, H)];
    if (Pos.Bloco != KVazio)
        return;
    // Guardar touches only the blocks, so the reference Pos stays valid.
    Pos = Guardar(K, H);
    ++FQtd;
}

void TNomesUsados::Limpar()
{
    FTabela.clear();
    FTabela.shrink_to_fit();
    FBlocos.clear();
    FBlocos.shrink_to_fit();
    FUsadoUltimo = FTamUltimo = 0;
    FQtd = 0;
}

size_t TNomesUsados::Procurar(QByteArrayView AChave, quint64 AHash) const
{
    const size_t Mascara = FTabela.size() - 1;
    for (size_t I = size_t(AHash) & Mascara;; I = (I + 1) & Mascara) {
        const TPosicao &Pos = FTabela[I];
        if (Pos.Bloco == KVazio || (Pos.Hash == AHash && Iguais(ChaveEm(Pos), AChave)))
            return I;
    }
}

QByteArrayView TNomesUsados::ChaveEm(const TPosicao &APos) const
{
    const char *P = FBlocos[APos.Bloco].get() + APos.Inicio;
    quint32 Tam = 0;
    std::memcpy(&Tam, P, KTamComprimento);
    return QByteArrayView(P + KTamComprimento, qsizetype(Tam));
}

TNomesUsados::TPosicao TNomesUsados::Guardar(QByteArrayView AChave, quint64 AHash)
{
    const size_t Precisa = KTamComprimento + size_t(AChave.size());
    // A key never spans two blocks; what is left of the last one goes unused.
    if (FBlocos.empty() || FUsadoUltimo + Precisa > FTamUltimo) {
        FTamUltimo = std::max(KTamBloco, Precisa);
        FBlocos.emplace_back(new char[FTamUltimo]);
        FUsadoUltimo = 0;
    }
    char *P = FBlocos.back().get() + FUsadoUltimo;
    const auto Tam = quint32(AChave.size());
    std::memcpy(P, &Tam, KTamComprimento);
    // An empty name has no bytes (and possibly no data pointer) to copy.
    if (!AChave.isEmpty())
        std::memcpy(P + KTamComprimento, AChave.data(), size_t(AChave.size()));
    const TPosicao Pos{AHash, quint32(FBlocos.size() - 1), quint32(FUsadoUltimo)};
    FUsadoUltimo += Precisa;
    return Pos;
}

void TNomesUsados::Crescer()
{
    std::vector<TPosicao> Antiga(std::max<size_t>(1024, FTabela.size() * 2), TPosicao{0, KVazio, 0});
    Antiga.swap(FTabela);
    const size_t Mascara = FTabela.size() - 1;
    for (const TPosicao &Pos : Antiga) {
        if (Pos.Bloco == KVazio)
            continue;
        // The stored hash gives the new slot without reading the key, and the keys are already
        // distinct, so the first free slot will do.
        size_t I = size_t(Pos.Hash) & Mascara;
        while (FTabela[I].Bloco != KVazio)
            I = (I + 1) & Mascara;
        FTabela[I] = Pos;
    }
}
