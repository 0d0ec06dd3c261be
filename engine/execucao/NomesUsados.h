#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// The entry names already given in one archive, compared without case: no
// two entries may differ only by case. Kept compact for archives of hundreds
// of thousands of entries: the lower-case names (see Chave) go one after the
// other into blocks of memory and an open table of 64-bit hashes points to
// them. A hash that matches is always confirmed against the stored name, so
// two names with the same hash stay two names.
class TNomesUsados
{
public:
    using TFuncaoHash = quint64 (*)(QByteArrayView AChave);
    // AHash: the hash of a key; null takes the usual one (tests pass a weak
    // one to make names collide).
    explicit TNomesUsados(TFuncaoHash AHash = nullptr);

    bool Contem(const QString &ANome) const;
    // Adds ANome; nothing changes when a name equal but for case is there.
    void Inserir(const QString &ANome);
    qsizetype Qtd() const { return FQtd; }
    void Limpar();

    // The key of a name: lower-case UTF-8, half the memory of the text for
    // the usual names; a name that is not valid UTF-16 keeps its code units
    // (after a NUL, which no entry name holds).
    static QByteArray Chave(const QString &ANome);

private:
    struct TPosicao
    {
        quint64 Hash = 0;
        quint32 Bloco = 0;
        quint32 Inicio = 0; // of the key's 4-byte length, then its bytes
    };
    static constexpr quint32 KVazio = 0xFFFFFFFFu;

    // Index of the slot holding AChave, or of the empty slot where it goes.
    size_t Procurar(QByteArrayView AChave, quint64 AHash) const;
    QByteArrayView ChaveEm(const TPosicao &APos) const;
    TPosicao Guardar(QByteArrayView AChave, quint64 AHash);
    void Crescer();

    TFuncaoHash FHash;
    std::vector<TPosicao> FTabela; // size a power of two; Bloco == KVazio: free
    std::vector<std::unique_ptr<char[]>> FBlocos;
    size_t FUsadoUltimo = 0; // bytes used in the last block
    size_t FTamUltimo = 0;   // size of the last block
    qsizetype FQtd = 0;
};
