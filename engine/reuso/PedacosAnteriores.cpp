/*
 * Looks up, by content hash and level, compressed pieces lying in an earlier archive and reads
 * them back for the new one. Procurar gives the size, which Ler must then be called with, and both
 * go through Valido, so the same bounds hold for each. Reads share one file position and the
 * refusal record under FMutex; Relatar tells the outcome afterwards.
 */
#include "engine/reuso/PedacosAnteriores.h"

#include "engine/comum/AmbienteEtapa.h"
#include "util/LumivoUtil.h"

#include <xxhash.h>

using namespace Qt::StringLiterals;

TPedacosAnteriores::TPedacosAnteriores(std::shared_ptr<const TIndiceLido> AIndice, const QString &AArquivo)
    : FIndice(std::move(AIndice)), FCaminho(AArquivo), FArquivo(AArquivo)
{
    if (FArquivo.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        FTamanho = FArquivo.size();
}

const TIndiceReuso::TPedaco *TPedacosAnteriores::Valido(const TZipWriter::THashConteudo &AHash, int ANivel) const
{
    const TIndiceReuso::TPedaco *P = FIndice->ProcurarPedaco(AHash);
    // Subtracting keeps the bounds check from overflowing: in an archive of 1000 bytes, a piece at
    // 900 may have 100 bytes, not 101. If the file did not open, FTamanho is 0 and every piece is
    // turned down.
    if (!P || P->Nivel != ANivel || P->Inicio < 0 || P->Comprimido <= 0 || P->Comprimido > FTamanho - P->Inicio)
        return nullptr;
    return P;
}

qint64 TPedacosAnteriores::Procurar(const TZipWriter::THashConteudo &AHash, int ANivel) const
{
    const TIndiceReuso::TPedaco *P = Valido(AHash, ANivel);
    return P ? P->Comprimido : 0;
}

bool TPedacosAnteriores::Ler(const TZipWriter::THashConteudo &AHash, int ANivel, unsigned char *ADestino, qint64 ATam)
{
    const TIndiceReuso::TPedaco *Achado = Valido(AHash, ANivel);
    if (!Achado || Achado->Comprimido != ATam)
        return false;
    const TIndiceReuso::TPedaco &P = *Achado;
    {
        // Seek and read must stay under one lock, or another thread could move the position
        // between them.
        std::lock_guard Trava(FMutex);
        qint64 Lido = 0;
        if (FArquivo.seek(P.Inicio)) {
            while (Lido < ATam) {
                const qint64 N = FArquivo.read(reinterpret_cast<char *>(ADestino) + Lido, ATam - Lido);
                if (N <= 0)
                    break;
                Lido += N;
            }
        }
        if (Lido != ATam) {
            Recusar(u"leitura na posição %1: %2"_s.arg(P.Inicio).arg(FArquivo.errorString()));
            return false;
        }
    }
    // Hashed outside the lock, as ADestino belongs to this call; the mutex is taken again only to
    // note a refusal.
    if (XXH3_64bits(ADestino, size_t(ATam)) != P.Conferencia) {
        std::lock_guard Trava(FMutex);
        Recusar(u"bloco comprimido alterado na posição %1"_s.arg(P.Inicio));
        return false;
    }
    return true;
}

QString TPedacosAnteriores::Falha() const
{
    std::lock_guard Trava(FMutex);
    return FFalha;
}

void TPedacosAnteriores::Relatar(const TZipWriter &AZip, const TAmbienteEtapa &AAmbiente, const QString &AQuais) const
{
    if (AZip.PedacosReaproveitados() > 0)
        AAmbiente.Log(u"INFO"_s, u"ZIP"_s,
                      u"%1 copiados do backup anterior: %2 (%3)"_s.arg(AQuais).arg(AZip.PedacosReaproveitados()).arg(
                          TLumivoUtil::FormatarBytes(AZip.BytesDePedacosReaproveitados())));
    if (Recusados() > 0)
        AAmbiente.Log(u"AVISO"_s, u"ZIP"_s,
                      u"Backup anterior com blocos danificados; %1 bloco(s) compactado(s) de novo: %2"_s.arg(Recusados()).arg(
                          FCaminho),
                      Falha());
}

int TPedacosAnteriores::Recusados() const
{
    std::lock_guard Trava(FMutex);
    return FRecusados;
}

// With FMutex held.
void TPedacosAnteriores::Recusar(const QString &AMotivo)
{
    if (FRecusados++ == 0)
        FFalha = AMotivo;
}
